/** @file
  StorageConnectDxe: dispatched with the variable services, it registers the
  SysPrep#### option of StorageConnectSysPrep, which does the work at
  TPL_APPLICATION. It also stays for Ready To Boot: on a boot manager that
  starts no SysPrep#### option (or with a variable store it cannot write),
  it acts there instead, at TPL_CALLBACK, once, and closes its event.
**/
#include "StorageConnect.h"

#include <Guid/EventGroup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x79861D2D, 0xEC3A, 0x42E1, { 0xAA, 0x35, 0x90, 0x1A, 0xAA, 0xDB, 0xBA, 0xDB }
};

STATIC EFI_GUID  mSysPrepApplication = STORAGE_CONNECT_SYSPREP_FILE_GUID;

/**
  The first Ready To Boot (the boot manager signals it before each boot option
  it tries): acts when the SysPrep application did not, then closes the event
  so that later boot options find nothing to do.
**/
STATIC
VOID
EFIAPI
StorageConnectAtReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gBS->CloseEvent (Event);
  ConnectStorageAndDispatch ("StorageConnectAtReadyToBoot");
}

EFI_STATUS
EFIAPI
StorageConnectDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CONST CHAR8  *Name = "StorageConnectDxeEntryPoint";

  RegisterSysPrepOption (ImageHandle, &mSysPrepApplication);

  EFI_EVENT   Event  = NULL;
  EFI_STATUS  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, StorageConnectAtReadyToBoot, NULL,
                              &gEfiEventReadyToBootGuid, &Event);

  if (EFI_ERROR (Status)) {
    DebugErrorForm ("%a: CreateEventEx failed! Status = %r\n", Name, Status);
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return StorageConnectDxeEntryPoint (ImageHandle, SystemTable);
}
