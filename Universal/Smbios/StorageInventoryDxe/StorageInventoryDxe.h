/** @file
  Globals and debug-message helpers of the storage inventory driver.

  The driver finds every NVMe controller and SATA drive, and publishes one OEM
  SMBIOS type 242 record per drive through EFI_SMBIOS_PROTOCOL, all inside its
  entry point.
**/
#ifndef STORAGE_INVENTORY_DXE_H_
#define STORAGE_INVENTORY_DXE_H_

#include <Uefi.h>
#include <Protocol/Smbios.h>
#include <Library/NorvDebugLib.h>

//
// The driver's module-filter identity: module mask 0, bit 0x800. Progress
// messages whose level is off still pass for this module when CMOS enables
// DEBUG_MODULE_FILTER and sets this bit in module mask 0.
//
#define STORAGE_INVENTORY_DEBUG_MASK_INDEX  0
#define STORAGE_INVENTORY_DEBUG_MODULE_BIT  0x800

/** The SMBIOS protocol, located by the entry point before any walk runs. **/
extern EFI_SMBIOS_PROTOCOL  *mSmbios;

/**
  The driver entry: locates EFI_SMBIOS_PROTOCOL into mSmbios, then runs the
  NVMe and the SATA inventory in that order.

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

//
// The driver's message forms. Every message passes the emitting routine's
// name as its first argument, printed by the leading "%a".
//

/** Progress form for this module at Level (DEBUG_INFO or DEBUG_VERBOSE). **/
template <typename... ARGS>
inline VOID
InventoryProgress (UINTN Level, CONST CHAR8 *Format, ARGS... Args)
{
  DebugProgressForm (STORAGE_INVENTORY_DEBUG_MASK_INDEX, STORAGE_INVENTORY_DEBUG_MODULE_BIT, Level, Format, Args...);
}

/** Error form (DEBUG_ERROR, no module-filtered alternative). **/
template <typename... ARGS>
inline VOID
InventoryError (CONST CHAR8 *Format, ARGS... Args)
{
  DebugErrorForm (Format, Args...);
}

/** Plain form at Level (no module-filtered alternative). **/
template <typename... ARGS>
inline VOID
InventoryPlain (UINTN Level, CONST CHAR8 *Format, ARGS... Args)
{
  DebugPlainForm (Level, Format, Args...);
}

#endif
