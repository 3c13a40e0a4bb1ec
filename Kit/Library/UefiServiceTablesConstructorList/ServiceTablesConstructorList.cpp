/** @file
  Constructor list of the bench's DXE images (the harness application and the
  DXE fixtures), as the kit's entry glue runs it: the UEFI table pointers.
  Each image names its own entry in ProcessModuleEntryPointList.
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
