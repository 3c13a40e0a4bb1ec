/** @file
  The SMRAM map of EFI_SMM_ACCESS2_PROTOCOL as the SMM fixtures read it at
  their entry (boot services present), and the checks they make against it.
  Ranges are compared by CpuStart, the address the processor uses, as the
  pointers handed to the fixtures are.
**/
#ifndef SMRAM_MAP_H_
#define SMRAM_MAP_H_

#include <Protocol/SmmAccess2.h>

#define FIXTURE_SMRAM_RANGES  16

typedef struct {
  EFI_SMRAM_DESCRIPTOR    Ranges[FIXTURE_SMRAM_RANGES];
  UINTN                   Count;
} FIXTURE_SMRAM_MAP;

/** Reads the map into Map (Count 0 on failure). Returns the status of locating the protocol or of GetCapabilities. **/
EFI_STATUS
FixtureSmramMapRead (
  FIXTURE_SMRAM_MAP  *Map
  );

/** TRUE when [Address, Address + Length) lies inside one SMRAM range. **/
BOOLEAN
FixtureSmramContains (
  CONST FIXTURE_SMRAM_MAP  *Map,
  UINT64                   Address,
  UINT64                   Length
  );

/** TRUE when [Address, Address + Length) is not empty, does not wrap and overlaps no SMRAM range. **/
BOOLEAN
FixtureSmramOutside (
  CONST FIXTURE_SMRAM_MAP  *Map,
  UINT64                   Address,
  UINT64                   Length
  );

#endif
