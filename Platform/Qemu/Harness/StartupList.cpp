/** @file
  Constructor and entry-point lists of the QEMU harness image, as the kit's
  entry glue runs them.
**/
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFI_STATUS EFIAPI InventoryHarnessEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS
EFIAPI
ProcessLibraryConstructorList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status = UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);

  if (!EFI_ERROR (Status)) {
    Status = UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  }

  return Status;
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return InventoryHarnessEntryPoint (ImageHandle, SystemTable);
}
