/** @file
  Globals of the storage inventory driver, set by its entry point (in
  StorageInventoryDxe.cpp) before any walk runs and read by the walks.
**/
#ifndef INVENTORY_GLOBALS_H_
#define INVENTORY_GLOBALS_H_

#include <Uefi.h>
#include <Protocol/Smbios.h>

/** The SMBIOS protocol, located by the entry point before any walk runs. **/
extern EFI_SMBIOS_PROTOCOL  *mSmbios;

#endif
