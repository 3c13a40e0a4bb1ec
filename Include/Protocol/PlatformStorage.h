/** @file
  PLATFORM_STORAGE_PROTOCOL: the platform's DXE storage service, which
  receives the facts of each NVMe drive the inventory finds. The interface is
  a table of pointer-sized members; the inventory calls only the eighth,
  ReportNvmeDrive. The seven before it belong to the provider.
**/
#ifndef PLATFORM_STORAGE_PROTOCOL_H_
#define PLATFORM_STORAGE_PROTOCOL_H_

#include <Uefi.h>

#define PLATFORM_STORAGE_PROTOCOL_GUID \
  { 0xBD4F2D06, 0x4E1B, 0x509E, { 0x80, 0x5F, 0xFB, 0xB8, 0x40, 0x36, 0x8E, 0x21 } }
//
// In C++ the variable is defined here, once for every image; in C (an EDK2
// build) the build defines it from NorvPlatformPkg.dec.
//
#ifdef __cplusplus
inline EFI_GUID  gPlatformStorageProtocolGuid = PLATFORM_STORAGE_PROTOCOL_GUID;
#else
extern EFI_GUID  gPlatformStorageProtocolGuid;
#endif

typedef struct _PLATFORM_STORAGE_PROTOCOL PLATFORM_STORAGE_PROTOCOL;

/**
  Reports one NVMe drive: the low byte of its slot's ID (0 when no slot record
  was found), its power state 0 maximum power in whole watts, its trimmed model
  number, its capacity in decimal megabytes and its identifier text
  ("vvvv_model_serial"). The strings stay with the caller's allocation; the
  caller never frees DriveId.
**/
typedef EFI_STATUS (EFIAPI *PLATFORM_STORAGE_REPORT_NVME_DRIVE)(
  IN PLATFORM_STORAGE_PROTOCOL *This, IN UINT8 SlotId, IN UINT8 PowerWattage,
  IN CHAR8 *ModelNumber, IN UINT32 CapacityMb, IN CHAR8 *DriveId);

struct _PLATFORM_STORAGE_PROTOCOL {
  VOID                                  *Member0;
  VOID                                  *Member1;
  VOID                                  *Member2;
  VOID                                  *Member3;
  VOID                                  *Member4;
  VOID                                  *Member5;
  VOID                                  *Member6;
  PLATFORM_STORAGE_REPORT_NVME_DRIVE    ReportNvmeDrive;
};
STATIC_ASSERT (OFFSET_OF (PLATFORM_STORAGE_PROTOCOL, ReportNvmeDrive) == 0x38, "eighth member");
STATIC_ASSERT (sizeof (PLATFORM_STORAGE_PROTOCOL) == 0x40, "layout");

#endif
