/** @file
  Image entry of an SMM driver: library constructors, the driver entry inside
  a SetJump frame that ExitDriver returns to, and the library destructors when
  the entry failed.
**/
#include <Library/SmmDriverEntryPoint.h>
#include <Library/BaseLib.h>

EFI_STATUS                       mDriverEntryPointStatus = EFI_LOAD_ERROR;
static BASE_LIBRARY_JUMP_BUFFER  mJumpContext;

VOID EFIAPI
ExitDriver (
  EFI_STATUS  Status
  )
{
  if (!EFI_ERROR (Status) || EFI_ERROR (mDriverEntryPointStatus)) {
    mDriverEntryPointStatus = Status;
  }

  LongJump (&mJumpContext, (UINTN)-1);
}

EFI_STATUS EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mDriverEntryPointStatus = EFI_LOAD_ERROR;
  if (SetJump (&mJumpContext) == 0) {
    ExitDriver (gSmmDriverModuleEntryPoint (ImageHandle, SystemTable));
  }

  return mDriverEntryPointStatus;
}

extern "C" __attribute__ ((visibility ("default"))) EFI_STATUS EFIAPI
_ModuleEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  ProcessLibraryConstructorList (ImageHandle, SystemTable);
  Status = ProcessModuleEntryPointList (ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    ProcessLibraryDestructorList (ImageHandle, SystemTable);
  }

  return Status;
}
