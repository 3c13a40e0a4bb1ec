/** @file
  Debug configuration from the upper CMOS bank: the level selector, the
  custom level mask and the four module masks.

  Every read sequence puts back the value that it found in the index port,
  which other code shares.
**/
#include "NorvDebugLibInternal.h"

#include <Library/IoLib.h>

BOOLEAN  mDebugConfigLoaded;
UINT32   mDebugPrintErrorLevel;
UINT32   mDebugModuleMask[DEBUG_MODULE_MASK_COUNT];

STATIC CONST UINT8  mCmosIndexPort = 0x72;
STATIC CONST UINT8  mCmosDataPort  = 0x73;

//
// Level mask of each selector value. Selector 9 takes the custom mask from
// CMOS; any selector not listed here enables nothing.
//
#define DEBUG_SELECTOR_CUSTOM  9

STATIC constexpr UINT32  mLevelBySelector[] = {
  0x00000000,   // 0: none
  0x80000000,   // 1: DEBUG_ERROR
  0x80000046,   // 2: DEBUG_ERROR, DEBUG_INFO, DEBUG_LOAD, DEBUG_WARN
  0x80004046,   // 3: as 2, plus DEBUG_NET
  0x00000000,   // 4
  0x00000000,   // 5
  0x00000000,   // 6
  0x00000000,   // 7
  0x00000000,   // 8
  0x00000000,   // 9: custom, read from CMOS
  0x804041CE,   // 10: ERROR, VERBOSE, NET, VARIABLE, DISPATCH, INFO, FS, LOAD, WARN
};

/** Reads one CMOS byte at Offset of the upper bank. **/
STATIC
UINT8
CmosRead8 (
  IN UINT8  Offset
  )
{
  UINT8  SavedIndex = IoRead8 (mCmosIndexPort);

  IoWrite8 (mCmosIndexPort, Offset);
  UINT8  Value = IoRead8 (mCmosDataPort);

  IoWrite8 (mCmosIndexPort, SavedIndex);
  return Value;
}

/**
  Reads the little-endian UINT32 at Offset..Offset+3 of the upper CMOS bank,
  putting back the index port's value once, after the fourth byte.
**/
UINT32
CmosRead32 (
  IN UINT8  Offset
  )
{
  UINT8   SavedIndex = IoRead8 (mCmosIndexPort);
  UINT32  Value      = 0;

  for (UINT32 Index = 0; Index < 4; Index++) {
    IoWrite8 (mCmosIndexPort, (UINT8)(Offset + Index));
    Value |= (UINT32)IoRead8 (mCmosDataPort) << (8 * Index);
  }

  IoWrite8 (mCmosIndexPort, SavedIndex);
  return Value;
}

/**
  Reads the debug level mask and the module masks from CMOS. The loaded flag
  is set first, so the CMOS is read once per image whatever it holds.
**/
VOID
LoadDebugConfiguration (
  VOID
  )
{
  mDebugConfigLoaded = TRUE;

  UINT8  Selector = CmosRead8 (CMOS_DEBUG_LEVEL_SELECTOR);

  if (Selector == DEBUG_SELECTOR_CUSTOM) {
    mDebugPrintErrorLevel = CmosRead32 (CMOS_DEBUG_CUSTOM_LEVEL);
  } else if (Selector < ARRAY_SIZE (mLevelBySelector)) {
    mDebugPrintErrorLevel = mLevelBySelector[Selector];
  } else {
    mDebugPrintErrorLevel = 0;
  }

  for (UINT32 Index = 0; Index < DEBUG_MODULE_MASK_COUNT; Index++) {
    mDebugModuleMask[Index] = CmosRead32 ((UINT8)(CMOS_DEBUG_MODULE_MASK + 4 * Index));
  }
}
