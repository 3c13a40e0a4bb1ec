/** @file
  ProcessorInfoProbeSmm: an SMM driver of the test flash image, dispatched
  once PROCESSOR_INFO_SMM_PROTOCOL is in the SMM protocol database. Inside
  SMRAM it asks the processor service for socket numbers 0, 1, 2 and 255,
  then once with a NULL record and once with a NULL size, and reports every
  status and the record bytes on QEMU's debug console.

  Each record starts filled with 0xA5 (the socket number in byte 1) and each
  size word with 0xBEEF, so that whatever the service writes or leaves alone
  shows in the reported bytes.
**/
#include "DataExtractFixture.h"

#include "FixtureDispatchFacts.h"

#include "Shared/MarkedLines.h"
#include "Shared/ProcessorRecordReport.h"

#include <Library/BaseMemoryLib.h>
#include <Library/SmmDriverEntryPoint.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ProcessorInfoSmm.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x7872CA21, 0x7861, 0x4D43, { 0xAF, 0x8D, 0x5E, 0x13, 0x4F, 0xC6, 0x57, 0xC2 }
};

#define PROBE_RECORD_SIZE  64
#define PROBE_SIZE_FILL    0xBEEF

//
// An image global: the SMM core loaded this image into SMRAM, so the record
// the service fills lies there too.
//
STATIC UINT8                 mRecord[PROBE_RECORD_SIZE];
STATIC DATA_EXTRACT_FIXTURE  *mExtract;

STATIC
VOID
PrepareRecord (
  UINT8  Socket
  )
{
  SetMem (mRecord, sizeof (mRecord), 0xA5);
  mRecord[1] = Socket;
}

/** Tells the data-extract fixture, when it is there, which record is being filled. **/
STATIC
VOID
NameCurrentRecord (
  CONST UINT8  *Record
  )
{
  if (mExtract != NULL) {
    mExtract->CurrentRecord = Record;
  }
}

STATIC
EFI_STATUS
EFIAPI
ProcessorInfoProbeEntry (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  STATIC CONST UINT8           Sockets[] = { 0, 1, 2, 255 };
  PROCESSOR_INFO_SMM_PROTOCOL  *Service  = NULL;
  VOID                         *Extract  = NULL;
  EFI_STATUS                   Status;
  UINT16                       RecordSize;

  Status = gSmst->SmmLocateProtocol (&gProcessorInfoSmmProtocolGuid, NULL, (VOID **)&Service);
  FixturePrintStart ("ProcessorInfoProbeSmm", Status);
  if (EFI_ERROR (Status) || (Service == NULL)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  mExtract = NULL;
  if (!EFI_ERROR (gSmst->SmmLocateProtocol (&gEfiNorvDataExtractSmmProtocolGuid, NULL, &Extract)) &&
      (static_cast<DATA_EXTRACT_FIXTURE *>(Extract)->Signature == DATA_EXTRACT_FIXTURE_SIGNATURE))
  {
    mExtract = static_cast<DATA_EXTRACT_FIXTURE *>(Extract);
  }

  MarkedLinePrint (FIXTURE_SMM_FACT "probeRecord=0x%lx service=0x%lx", (UINT64)(UINTN)mRecord, (UINT64)(UINTN)Service);

  for (UINTN Index = 0; Index < ARRAY_SIZE (Sockets); Index++) {
    PrepareRecord (Sockets[Index]);
    RecordSize = PROBE_SIZE_FILL;
    NameCurrentRecord (mRecord);
    Status = Service->FillProcessorSnmpRecord (Service, mRecord, &RecordSize);
    NameCurrentRecord (NULL);
    ProcessorRecordReport (NULL, Sockets[Index], Status, RecordSize, mRecord, sizeof (mRecord));
  }

  //
  // A NULL record: the probe's own record (socket 1) and size word must come
  // back as they were.
  //
  PrepareRecord (1);
  RecordSize = PROBE_SIZE_FILL;
  Status     = Service->FillProcessorSnmpRecord (Service, NULL, &RecordSize);
  ProcessorRecordReport ("record", 1, Status, RecordSize, mRecord, sizeof (mRecord));

  //
  // A NULL size: a valid socket, so only the missing size word can make the
  // service refuse; the record must stay as it was.
  //
  PrepareRecord (1);
  RecordSize = PROBE_SIZE_FILL;
  NameCurrentRecord (mRecord);
  Status = Service->FillProcessorSnmpRecord (Service, mRecord, NULL);
  NameCurrentRecord (NULL);
  ProcessorRecordReport ("size", 1, Status, RecordSize, mRecord, sizeof (mRecord));

  //
  // The probe has done its work; nothing of it needs to stay in SMRAM.
  //
  return EFI_SUCCESS;
}

extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = ProcessorInfoProbeEntry;
