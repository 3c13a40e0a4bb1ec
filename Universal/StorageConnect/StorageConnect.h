/** @file
  The storage connect helper: what the boot manager leaves undone when it
  connects only the boot devices. Two images share this folder:
    StorageConnectDxe      DXE driver: registers the SysPrep#### load option
                           that starts StorageConnectSysPrep, and acts at
                           Ready To Boot when no SysPrep option ran.
    StorageConnectSysPrep  application the boot manager starts at
                           TPL_APPLICATION before the first boot option.
  Both connect the PCI mass-storage controllers no driver manages yet, install
  STORAGE_CONTROLLERS_CONNECTED_PROTOCOL, run the DXE dispatcher and, when it
  started drivers, connect the storage controllers still unmanaged.
**/
#ifndef STORAGE_CONNECT_H_
#define STORAGE_CONNECT_H_

#include <Uefi.h>
#include <Library/NorvDebugLib.h>

// File GUID of the application that the SysPrep#### option names.
#define STORAGE_CONNECT_SYSPREP_FILE_GUID \
  { 0x30DA75C3, 0xB442, 0x4BFD, { 0x8C, 0x0D, 0x84, 0xF7, 0x11, 0x5F, 0x8B, 0xC3 } }

// The helper sends its messages in the diagnostic library's error form and
// plain form (DebugErrorForm, DebugPlainForm), each led by the routine's name.

/**
  Once per boot: connects (recursively) every PCI controller of base class 01h
  that no driver has opened its PCI I/O protocol BY_DRIVER, installs
  STORAGE_CONTROLLERS_CONNECTED_PROTOCOL, then runs the DXE dispatcher; when
  that started a driver, connects again the storage controllers no driver
  manages (a driver-model driver it started may support one). Returns
  EFI_ALREADY_STARTED when the protocol was already installed (the
  helper acted earlier in this boot), else the dispatcher's status
  (EFI_SUCCESS: drivers started; EFI_NOT_FOUND: nothing was pending).
  Caller names the routine for the messages.
**/
EFI_STATUS
ConnectStorageAndDispatch (
  IN CONST CHAR8  *Caller
  );

/**
  Makes sure SysPrepOrder lists a SysPrep#### option that starts the
  application file ApplicationFile of the firmware volume ImageHandle was
  loaded from. Writes nothing when such an option is already listed and
  still resolves (this volume's, or another volume's that holds the file),
  whether active or not; rewrites a listed one whose file is gone, keeping a
  cleared LOAD_OPTION_ACTIVE bit. Registers nothing, and returns the read's
  status, when SysPrepOrder or a SysPrep#### it looks at cannot be read
  (only EFI_NOT_FOUND means a variable is absent).
**/
EFI_STATUS
RegisterSysPrepOption (
  IN EFI_HANDLE      ImageHandle,
  IN CONST EFI_GUID  *ApplicationFile
  );

#endif
