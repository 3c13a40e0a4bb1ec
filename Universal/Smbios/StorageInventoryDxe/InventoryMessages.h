/** @file
  The storage inventory driver's three message forms (progress, error and
  plain) and its module-filter identity. Every file of the driver that sends
  a message includes this header; it depends on the diagnostic library only.
**/
#ifndef INVENTORY_MESSAGES_H_
#define INVENTORY_MESSAGES_H_

#include <Uefi.h>
#include <Library/NorvDebugLib.h>

//
// The driver's module-filter identity: module mask 0, bit 0x800. Progress
// messages whose level is off still pass for this module when CMOS enables
// DEBUG_MODULE_FILTER and sets this bit in module mask 0.
//
#define STORAGE_INVENTORY_DEBUG_MASK_INDEX  0
#define STORAGE_INVENTORY_DEBUG_MODULE_BIT  0x800

//
// Every message passes the emitting routine's name as its first argument,
// printed by the leading "%a".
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
