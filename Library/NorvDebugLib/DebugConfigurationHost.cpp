/** @file
  Host build only: the reset of the debug configuration between runs of a
  host program that links the library in directly.
**/
#include "NorvDebugLibHost.h"
#include "NorvDebugLibInternal.h"

VOID
NorvDebugLibResetForTest (
  VOID
  )
{
  mDebugConfigLoaded    = FALSE;
  mDebugPrintErrorLevel = 0;
  for (UINTN Index = 0; Index < DEBUG_MODULE_MASK_COUNT; Index++) {
    mDebugModuleMask[Index] = 0;
  }
}
