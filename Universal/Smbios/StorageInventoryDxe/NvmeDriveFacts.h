/** @file
  The three steps that turn one NVMe controller's answers into the facts of a
  drive record: controller (Identify Controller), health (SMART / Health
  Information log) and capacity (Identify Namespace over every namespace).
**/
#ifndef NVME_DRIVE_FACTS_H_
#define NVME_DRIVE_FACTS_H_

#include <Uefi.h>
#include <DriveInfo.h>
#include <Protocol/NvmExpressPassthru.h>

// Size of the drive identifier text buffer ("vvvv_model_serial" and its NUL).
#define NVME_DRIVE_ID_TEXT_SIZE  70

typedef enum {
  NvmeStepDone,             // go on with the controller
  NvmeStepSkipController,   // leave this controller out; nothing is held
  NvmeStepAbort             // a buffer of the step could not be allocated
} NVME_STEP_OUTCOME;

/**
  Identify Controller: fills DriveType, WorldWideName, PowerWattage and the
  serial, model and firmware strings of DriveInfo, dumps the data, and on done
  returns in *DriveIdText a 70-byte pool text "vvvv_model_serial" that the
  caller owns. Skip when the command fails (reported); abort when a buffer
  cannot be allocated.
**/
NVME_STEP_OUTCOME
NvmeReadControllerFacts (
  IN     EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN OUT DRIVE_INFO                          *DriveInfo,
  OUT    EFI_NVM_EXPRESS_COMPLETION          *Completion,
  OUT    CHAR8                               **DriveIdText
  );

/**
  SMART / Health log: fills PowerOnHours, PercentageUsed and HealthStatus and
  dumps the log. A failed command is reported and leaves them as they were;
  the outcome is still done. Abort when the log buffer cannot be allocated.
**/
NVME_STEP_OUTCOME
NvmeReadHealthFacts (
  IN     EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN OUT DRIVE_INFO                          *DriveInfo,
  OUT    EFI_NVM_EXPRESS_COMPLETION          *Completion
  );

/**
  Capacity: sums NSZE x 2^LBADS over every namespace GetNextNamespace lists
  and whose Identify Namespace succeeds with a non-zero NCAP, and stores the
  sum in decimal megabytes in CapacityMb. Abort when a namespace buffer cannot
  be allocated (CapacityMb is then not set).
**/
NVME_STEP_OUTCOME
NvmeReadCapacityFacts (
  IN     EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN OUT DRIVE_INFO                          *DriveInfo,
  OUT    EFI_NVM_EXPRESS_COMPLETION          *Completion
  );

#endif
