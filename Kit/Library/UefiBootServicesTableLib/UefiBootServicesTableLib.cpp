/** @file
  The image handle, system table and boot services table of the running
  image, kept by the library constructor for every routine of the module.
**/
#include <Library/UefiBootServicesTableLib.h>
#include <Library/BaseLib.h>

EFI_HANDLE         gImageHandle = NULL;
EFI_SYSTEM_TABLE   *gST         = NULL;
EFI_BOOT_SERVICES  *gBS         = NULL;

/**
  Keeps ImageHandle, SystemTable and its boot services table. An image
  started without them cannot run at all, so it halts in CpuDeadLoop.
  Returns EFI_SUCCESS.
**/
EFI_STATUS
EFIAPI
UefiBootServicesTableLibConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if ((ImageHandle == NULL) || (SystemTable == NULL) || (SystemTable->BootServices == NULL)) {
    CpuDeadLoop ();
  }

  gImageHandle = ImageHandle;
  gST          = SystemTable;
  gBS          = SystemTable->BootServices;
  return EFI_SUCCESS;
}
