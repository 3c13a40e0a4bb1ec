/** @file
  Entry point of the storage inventory driver.

  The driver finds every NVMe controller and SATA drive, and publishes one OEM
  SMBIOS type 242 record per drive through EFI_SMBIOS_PROTOCOL, all inside its
  entry point. The entry sits on top of the module: it includes the walks'
  headers, the walks include the message forms (InventoryMessages.h), never
  this header. The walks receive the SMBIOS protocol from the entry.
**/
#ifndef STORAGE_INVENTORY_DXE_H_
#define STORAGE_INVENTORY_DXE_H_

#include <Uefi.h>

#include "InventoryMessages.h"

/**
  The driver entry: locates EFI_SMBIOS_PROTOCOL into mSmbios, then runs the
  NVMe and the SATA inventory in that order, handing each walk that protocol.

  @retval EFI_SUCCESS  The inventory ran (whatever the walks returned).
  @return              The error status of the SMBIOS protocol lookup; nothing
                       was inventoried.
**/
EFI_STATUS
EFIAPI
StorageInventoryDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  );

#endif
