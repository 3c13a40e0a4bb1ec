/** @file
  Entry point and globals of the storage inventory driver. Everything happens
  inside the entry: locate the SMBIOS protocol, inventory the NVMe drives,
  then the SATA drives, and return. Nothing stays active afterwards; what
  remains are the published type 242 records.
**/
#include "StorageInventoryDxe.h"
#include "NvmeWalk.h"
#include "SataWalk.h"

#include <Library/ReportStatusCodeLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>

//
// The module's own GUID, reported as the caller of every status code.
//
EFI_GUID  gEfiCallerIdGuid = { 0x11BE58FA, 0x466D, 0xEE46, { 0x50, 0xCE, 0xCB, 0x8B, 0x15, 0x9A, 0xB2, 0x40 } };

//
// The SMBIOS protocol, located once by the entry; the walks and the
// publication receive it from the entry as their first argument.
//
EFI_SMBIOS_PROTOCOL  *mSmbios;

EFI_STATUS
EFIAPI
StorageInventoryDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CONST CHAR8  *Name = "StorageInventoryDxeEntryPoint";

  InventoryProgress (DEBUG_VERBOSE, "%a\n", Name);

  VOID        *Interface = NULL;
  EFI_STATUS  Status     = LocateProtocolInterface (gBS, &gEfiSmbiosProtocolGuid, &Interface);

  if (EFI_ERROR (Status)) {
    InventoryError ("%a: Unable to locate SMBIOS protocol! Status = %r\n", Name, Status);
    return Status;
  }

  mSmbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Interface);

  //
  // The NVMe walk reports its own "no producer" case; EFI_UNSUPPORTED from it
  // is not a failure of the inventory.
  //
  Status = CreateNvmeRecord (mSmbios);
  if (EFI_ERROR (Status) && (Status != EFI_UNSUPPORTED)) {
    InventoryError ("%a: CreateNvmeRecord failed! Status = %r\n", Name, Status);
  }

  Status = CreateSataRecord (mSmbios);
  if (EFI_ERROR (Status)) {
    InventoryError ("%a: CreateSataRecord failed! Status = %r\n", Name, Status);
  }

  return EFI_SUCCESS;
}
