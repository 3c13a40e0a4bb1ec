/** @file
  StorageConnectSysPrep: the application that the SysPrep#### option of
  StorageConnectDxe names. The boot manager starts it with StartImage at
  TPL_APPLICATION, after its own connect and before the first boot option
  and Ready To Boot, so the drivers its dispatch starts (the storage
  inventory among them) run at TPL_APPLICATION as in any dispatch.
**/
#include "StorageConnect.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = STORAGE_CONNECT_SYSPREP_FILE_GUID;

/**
  Connects and dispatches; EFI_SUCCESS also when nothing was pending or the
  helper already acted in this boot, so that the boot manager reports no
  failed SysPrep option.
**/
EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status = ConnectStorageAndDispatch ("StorageConnectSysPrep");

  if ((Status == EFI_NOT_FOUND) || (Status == EFI_ALREADY_STARTED)) {
    return EFI_SUCCESS;
  }

  return Status;
}
