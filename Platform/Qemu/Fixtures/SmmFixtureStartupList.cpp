/** @file
  Constructor and destructor lists of the test image's SMM fixtures, as the
  kit's SMM entry glue runs them: the UEFI table pointers and gSmst. Each
  fixture names its own entry in gSmmDriverModuleEntryPoint.
**/
#include <Library/SmmDriverEntryPoint.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

VOID EFIAPI
ProcessLibraryConstructorList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);
  UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  SmmServicesTableLibConstructor (ImageHandle, SystemTable);
}

VOID EFIAPI
ProcessLibraryDestructorList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
}
