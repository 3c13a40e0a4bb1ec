/** @file
  PlatformStorageFixtureDxe: a DXE driver of the test flash image that
  installs PLATFORM_STORAGE_PROTOCOL before the storage inventory driver is
  dispatched (its dependency expression puts it right before that driver)
  and reports every ReportNvmeDrive call on QEMU's debug console.
**/
#include "FixtureDispatchFacts.h"
#include "FixtureSettings.h"

#include "Shared/MarkedLines.h"
#include "Shared/PlatformStorageProvider.h"

#include <Library/UefiDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x08BFC50E, 0xAB78, 0x4F50, { 0x9F, 0x19, 0x33, 0x80, 0xBF, 0x50, 0xEC, 0xE2 }
};

/**
  Installs the provider, unless this boot's settings leave it out. The driver stays resident on success, so that the
  protocol's members stay valid for the inventory driver.
**/
EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (FixtureServiceLeftOut ("platformStorage")) {
    FixturePrintServiceStart ("PlatformStorageFixtureDxe", EFI_SUCCESS, "absent");
    FixturePrintDispatchFacts ("PlatformStorageFixtureDxe");
    return EFI_SUCCESS;
  }

  EFI_STATUS  Status = PlatformStorageProviderInstall ();

  FixturePrintServiceStart ("PlatformStorageFixtureDxe", Status, "installed");
  FixturePrintDispatchFacts ("PlatformStorageFixtureDxe");
  return Status;
}
