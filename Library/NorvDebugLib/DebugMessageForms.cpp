/** @file
  The error and plain message forms: a message at a level goes out when that
  level is enabled, and otherwise nothing happens.
**/
#include "NorvDebugLibInternal.h"

/** DebugPrint (DEBUG_ERROR, Format, ...) when DEBUG_ERROR is enabled. **/
VOID
DebugErrorForm (
  IN CONST CHAR8  *Format,
  ...
  )
{
  if (!DebugPrintLevelEnabled (DEBUG_ERROR)) {
    return;
  }

  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugPrintWorker (DEBUG_ERROR, Format, Marker);
  VA_END (Marker);
}

/** DebugPrint (Level, Format, ...) when Level is enabled. **/
VOID
DebugPlainForm (
  IN UINTN        Level,
  IN CONST CHAR8  *Format,
  ...
  )
{
  if (!DebugPrintLevelEnabled (Level)) {
    return;
  }

  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugPrintWorker (Level, Format, Marker);
  VA_END (Marker);
}
