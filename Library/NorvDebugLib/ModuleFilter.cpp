/** @file
  Module-filtered messages: a message whose level is off may still pass for
  the modules that a CMOS module mask selects, while DEBUG_MODULE_FILTER is
  enabled. Such a message is sent with DEBUG_MODULE_FILTER added to its level.
**/
#include "NorvDebugLibInternal.h"

/**
  TRUE when ModuleBit is set in module mask MaskIndex (loaded on first use).
  FALSE for a MaskIndex above 3, which names no mask.
**/
BOOLEAN
NorvDebugPrintEnabled (
  IN UINTN  MaskIndex,
  IN UINTN  ModuleBit
  )
{
  if (!mDebugConfigLoaded) {
    LoadDebugConfiguration ();
  }

  if (MaskIndex >= DEBUG_MODULE_MASK_COUNT) {
    return FALSE;
  }

  return (BOOLEAN)((ModuleBit & mDebugModuleMask[MaskIndex]) != 0);
}

/** TRUE when a module-filtered message of (MaskIndex, ModuleBit) may pass. **/
STATIC
BOOLEAN
ModuleFilterPasses (
  IN UINTN  MaskIndex,
  IN UINTN  ModuleBit
  )
{
  return (BOOLEAN)(DebugPrintLevelEnabled (DEBUG_MODULE_FILTER) && NorvDebugPrintEnabled (MaskIndex, ModuleBit));
}

/**
  Sends Format at ErrorLevel | DEBUG_MODULE_FILTER when the module filter is
  on and selects (MaskIndex, ModuleBit). ErrorLevel itself is not tested.
**/
VOID
NorvDebugPrint (
  IN UINTN        MaskIndex,
  IN UINTN        ModuleBit,
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  ...
  )
{
  if (!ModuleFilterPasses (MaskIndex, ModuleBit)) {
    return;
  }

  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugPrintWorker (ErrorLevel | DEBUG_MODULE_FILTER, Format, Marker);
  VA_END (Marker);
}

/**
  Progress form: the message at Level when Level is enabled; otherwise the
  module-filtered message for (MaskIndex, ModuleBit).
**/
VOID
DebugProgressForm (
  IN UINTN        MaskIndex,
  IN UINTN        ModuleBit,
  IN UINTN        Level,
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;

  if (DebugPrintLevelEnabled (Level)) {
    VA_START (Marker, Format);
    DebugPrintWorker (Level, Format, Marker);
    VA_END (Marker);
    return;
  }

  if (ModuleFilterPasses (MaskIndex, ModuleBit)) {
    VA_START (Marker, Format);
    DebugPrintWorker (Level | DEBUG_MODULE_FILTER, Format, Marker);
    VA_END (Marker);
  }
}
