/** @file
  What the emulator tests ask of the probe image: a command block the test
  publishes in the configuration table before RunImage, which the image reads
  and answers in place.
**/
#ifndef PROBE_COMMAND_H_
#define PROBE_COMMAND_H_

#include <Uefi.h>

// {6F1C55D2-3B0A-4E51-9C1E-2A7B7F0D4C11}
inline EFI_GUID  gProbeCommandGuid = { 0x6F1C55D2, 0x3B0A, 0x4E51, { 0x9C, 0x1E, 0x2A, 0x7B, 0x7F, 0x0D, 0x4C, 0x11 } };

#define PROBE_ACTION_COUNT      0   // only count the entry
#define PROBE_ACTION_DEAD_LOOP  1   // halt in the dead loop after counting
#define PROBE_ACTION_CMOS_READ  2   // Result = upper-bank CMOS byte at offset Value, index port restored
#define PROBE_ACTION_LEAK_POOL  3   // allocate Value bytes of pool and keep them; Result = address

typedef struct {
  UINT32    Action;
  UINT32    EntriesBefore;   // the image's entry counter as the entry found it
  UINT64    Value;
  UINT64    Result;
  UINT32    ReachedEnd;      // set just before the entry returns
} PROBE_COMMAND;

#endif
