/** @file
  The constructor list of a DXE image that needs only the UEFI table pointers
  (gRT, then gBS, gST and gImageHandle), for the kit's entry glue. An image
  that links this library names its own entry in ProcessModuleEntryPointList;
  an image with more library constructors writes its own list instead.
**/
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

/** Keeps the service table pointers; EFI_SUCCESS or the first error. **/
EFI_STATUS
EFIAPI
ProcessLibraryConstructorList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status = UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);

  if (EFI_ERROR (Status)) {
    return Status;
  }

  return UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
}
