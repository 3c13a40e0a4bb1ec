/** @file
  Start-up list of the storage inventory driver: the library constructors it
  needs, in order, and its entry point.
**/
#include "StorageInventoryDxe.h"

#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

/**
  Keeps the runtime and boot services table pointers, then runs the timer
  library constructor. Returns the first error status, else EFI_SUCCESS.
**/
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

  Status = UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return TscTimerLibConstructor (ImageHandle, SystemTable);
}

/** Runs StorageInventoryDxeEntryPoint and returns its status. **/
EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return StorageInventoryDxeEntryPoint (ImageHandle, SystemTable);
}
