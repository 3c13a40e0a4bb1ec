/** @file
  The image entry of a DXE driver: library constructors, then the module's
  entry point, whose status the image returns. There is no destructor step.
**/
#include <Library/UefiDriverEntryPoint.h>

//
// The host build loads images as shared objects; only the image entry and
// the kit hooks are exported from them.
//
extern "C" __attribute__ ((visibility ("default"))) EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status = ProcessLibraryConstructorList (ImageHandle, SystemTable);

  //
  // A library that could not start leaves the module without a service it
  // relies on; the entry point does not run then.
  //
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return ProcessModuleEntryPointList (ImageHandle, SystemTable);
}
