/** @file
  Connecting the storage controllers the boot manager left unconnected, and
  the dispatch that follows.
**/
#include "StorageConnect.h"

#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/PciIo.h>
#include <Protocol/StorageControllersConnected.h>

/** TRUE when the function's class code (configuration offsets 0x09-0x0B) gives base class 01h. **/
STATIC
BOOLEAN
IsMassStorageController (
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  )
{
  UINT8  ClassCode[3] = { 0, 0, 0 };

  if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_CLASS_CODE_OFFSET, sizeof (ClassCode), ClassCode))) {
    return FALSE;
  }

  return ClassCode[2] == PCI_CLASS_MASS_STORAGE;
}

/**
  TRUE when a driver manages the controller: some agent holds its PCI I/O
  protocol BY_DRIVER, as a driver's Start does. A controller the boot manager
  connected is skipped, so that nothing is stopped or started twice.
**/
STATIC
BOOLEAN
IsManagedByDriver (
  IN EFI_HANDLE  Controller
  )
{
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *Entries = NULL;
  UINTN                                Count    = 0;

  if (EFI_ERROR (gBS->OpenProtocolInformation (Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) {
    return FALSE;
  }

  ON_SCOPE_EXIT {
    gBS->FreePool (Entries);
  };
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      return TRUE;
    }
  }

  return FALSE;
}

/** The TPL the caller runs at (raised and restored at once). **/
STATIC
EFI_TPL
CurrentTpl (
  VOID
  )
{
  EFI_TPL  Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);

  gBS->RestoreTPL (Tpl);
  return Tpl;
}

/**
  Connects, recursively, every PCI mass-storage controller that no driver
  manages yet, and says how many storage controllers there are and how many
  were connected now (When leads the count: which pass it is).
**/
STATIC
VOID
ConnectUnmanagedStorage (
  IN CONST CHAR8  *Caller,
  IN CONST CHAR8  *When
  )
{
  UINTN       HandleCount = 0;
  EFI_HANDLE  *Handles    = NULL;
  UINT32      Storage     = 0;
  UINT32      Connected   = 0;
  EFI_STATUS  Status      = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &HandleCount, &Handles);

  if (EFI_ERROR (Status)) {
    // No PCI function at all: nothing to connect.
    HandleCount = 0;
    Handles     = NULL;
  }

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    VOID  *PciIo;

    if (EFI_ERROR (HandleProtocolInterface (gBS, Handles[Index], &gEfiPciIoProtocolGuid, &PciIo)) ||
        !IsMassStorageController (static_cast<EFI_PCI_IO_PROTOCOL *>(PciIo)))
    {
      continue;
    }

    Storage++;
    if (IsManagedByDriver (Handles[Index])) {
      continue;
    }

    // EFI_NOT_FOUND: no driver supports the controller; it stays as it is.
    Status = gBS->ConnectController (Handles[Index], NULL, NULL, TRUE);
    DebugPlainForm (DEBUG_VERBOSE, "%a: storage controller %u: ConnectController %r\n", Caller, Storage, Status);
    if (!EFI_ERROR (Status)) {
      Connected++;
    }
  }

  if (Handles != NULL) {
    gBS->FreePool (Handles);
  }

  DebugPlainForm (DEBUG_INFO, "%a: %a%u storage controller(s), %u connected now\n", Caller, When, Storage, Connected);
}

EFI_STATUS
ConnectStorageAndDispatch (
  IN CONST CHAR8  *Caller
  )
{
  VOID  *Gate = NULL;

  if (!EFI_ERROR (gBS->LocateProtocol (&gStorageControllersConnectedProtocolGuid, NULL, &Gate))) {
    DebugPlainForm (DEBUG_INFO, "%a: storage controllers already connected in this boot\n", Caller);
    return EFI_ALREADY_STARTED;
  }

  DebugPlainForm (DEBUG_INFO, "%a: connecting storage controllers at TPL %u\n", Caller, (UINT32)CurrentTpl ());
  ConnectUnmanagedStorage (Caller, "");

  //
  // The gate goes in before the dispatch, so that a driver that waits for it
  // (the inventory's gated FFS file) starts in this dispatch and sees every
  // controller; installed once, it also marks that the helper has acted.
  //
  EFI_HANDLE  GateHandle = NULL;
  EFI_STATUS  Status     = gBS->InstallProtocolInterface (&GateHandle, &gStorageControllersConnectedProtocolGuid,
                                  EFI_NATIVE_INTERFACE, NULL);

  if (EFI_ERROR (Status)) {
    DebugErrorForm ("%a: InstallProtocolInterface failed! Status = %r\n", Caller, Status);
    return Status;
  }

  //
  // A table entry may be there with no table behind it, or the table may not
  // be the DXE services': without its Dispatch the helper cannot dispatch.
  //
  VOID  *Table = NULL;

  Status = EfiGetSystemConfigurationTable (&gEfiDxeServicesTableGuid, &Table);
  if (!EFI_ERROR (Status) && (Table == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  EFI_DXE_SERVICES  *Dxe = static_cast<EFI_DXE_SERVICES *>(Table);

  if (!EFI_ERROR (Status) && ((Dxe->Hdr.Signature != DXE_SERVICES_SIGNATURE) || (Dxe->Dispatch == NULL))) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DebugErrorForm ("%a: no DXE services table! Status = %r\n", Caller, Status);
    return Status;
  }

  Status = Dxe->Dispatch ();
  // EFI_NOT_FOUND: no driver was pending, or none could start.
  DebugPlainForm (DEBUG_INFO, "%a: Dispatch %r\n", Caller, Status);

  //
  // The boot manager connects nothing after a SysPrep application: one that
  // makes drivers available calls ConnectController on the controllers they
  // concern itself. A driver this dispatch started may be a driver-model
  // driver for a storage controller no driver managed so far, so the
  // storage controllers still unmanaged are connected once more. When
  // nothing was started there is nothing to connect.
  //
  if (Status == EFI_SUCCESS) {
    ConnectUnmanagedStorage (Caller, "after Dispatch, ");
  }

  return Status;
}
