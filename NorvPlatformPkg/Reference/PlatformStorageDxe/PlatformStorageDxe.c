/** @file
  Reference platform storage service. The storage inventory calls
  ReportNvmeDrive once for each NVMe drive it finds, before it publishes the
  drive's SMBIOS type 242 record; a platform keeps these facts (its slot
  table, its power budget, a management controller's inventory). This one
  prints each call:

    @@INV FIXTURE name=NorvPlatformStorageDxe status=0x.. service=installed
    @@INV STORAGE this=0|1 slot=N watts=N capacityMb=N model=<hex>|- driveId=<hex>|-
**/
#include <Uefi.h>
#include <Library/MarkedLineLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PlatformStorage.h>

/**
  One NVMe drive: its slot's ID (0 when the inventory found no slot record),
  power state 0's maximum power in watts, its model number, its capacity in
  decimal megabytes and its identifier ("vvvv_model_serial"). The strings
  stay the inventory's; copy what is kept.
**/
STATIC
EFI_STATUS
EFIAPI
ReportNvmeDrive (
  IN PLATFORM_STORAGE_PROTOCOL  *This,
  IN UINT8                      SlotId,
  IN UINT8                      PowerWattage,
  IN CHAR8                      *ModelNumber,
  IN UINT32                     CapacityMb,
  IN CHAR8                      *DriveId
  )
{
  CHAR8  Head[128];

  AsciiSPrint (
    Head,
    sizeof (Head),
    "STORAGE this=%u slot=%u watts=%u capacityMb=%u model=",
    (UINT32)(This != NULL),
    (UINT32)SlotId,
    (UINT32)PowerWattage,
    CapacityMb
    );
  MarkedLineBegin (Head);
  MarkedLineHexString (ModelNumber);
  MarkedLineText (" driveId=");
  MarkedLineHexString (DriveId);
  MarkedLineEnd ();
  return EFI_SUCCESS;
}

//
// The seven members before ReportNvmeDrive are the platform's own; the
// storage inventory never calls them.
//
STATIC PLATFORM_STORAGE_PROTOCOL  mPlatformStorage = {
  NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  ReportNvmeDrive
};

EFI_STATUS
EFIAPI
PlatformStorageDxeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle;
  EFI_STATUS  Status;

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (&Handle, &gPlatformStorageProtocolGuid, EFI_NATIVE_INTERFACE, &mPlatformStorage);
  MarkedLinePrint ("FIXTURE name=NorvPlatformStorageDxe status=0x%lx service=installed", (UINT64)Status);
  return Status;
}
