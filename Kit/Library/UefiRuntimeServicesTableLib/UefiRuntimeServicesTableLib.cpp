/** @file
  The runtime services table of the running image, kept by the library
  constructor.
**/
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/BaseLib.h>

EFI_RUNTIME_SERVICES  *gRT = NULL;

/** Keeps SystemTable's runtime services table; halts in CpuDeadLoop when it is missing. Returns EFI_SUCCESS. **/
EFI_STATUS
EFIAPI
UefiRuntimeServicesTableLibConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if ((SystemTable == NULL) || (SystemTable->RuntimeServices == NULL)) {
    CpuDeadLoop ();
  }

  gRT = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}
