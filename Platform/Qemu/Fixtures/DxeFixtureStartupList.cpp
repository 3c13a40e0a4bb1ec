/** @file
  Constructor list of the boot-time DXE fixtures: the UEFI table pointers.
**/
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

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
