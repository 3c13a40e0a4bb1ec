/** @file
  Reading the SMRAM map and the SMM fixtures' range checks against it.
**/
#include "SmramMap.h"

#include <Library/UefiBootServicesTableLib.h>

// Fills a caller-owned map from the SMM access protocol, which the two range checks then consult.
// The count is cleared first and set only on success, so a failed read leaves an empty map.
EFI_STATUS
FixtureSmramMapRead (
  FIXTURE_SMRAM_MAP  *Map
  )
{
  EFI_SMM_ACCESS2_PROTOCOL  *Access = NULL;
  UINTN                     Size    = sizeof (Map->Ranges);
  EFI_STATUS                Status;

  Map->Count = 0;
  Status     = gBS->LocateProtocol (&gEfiSmmAccess2ProtocolGuid, NULL, (VOID **)&Access);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = Access->GetCapabilities (Access, &Size, Map->Ranges);
  if (!EFI_ERROR (Status)) {
    Map->Count = Size / sizeof (EFI_SMRAM_DESCRIPTOR);
  }

  return Status;
}

BOOLEAN
FixtureSmramContains (
  CONST FIXTURE_SMRAM_MAP  *Map,
  UINT64                   Address,
  UINT64                   Length
  )
{
  for (UINTN Index = 0; Index < Map->Count; Index++) {
    UINT64  Start = Map->Ranges[Index].CpuStart;
    UINT64  Size  = Map->Ranges[Index].PhysicalSize;

    // Subtracting instead of adding avoids overflow. In a range of 0x1000 bytes, a block at offset
    // 0x800 fits with length 0x800, not 0x801.
    if ((Address >= Start) && (Address - Start < Size) && (Length <= Size - (Address - Start))) {
      return TRUE;
    }
  }

  return FALSE;
}

BOOLEAN
FixtureSmramOutside (
  CONST FIXTURE_SMRAM_MAP  *Map,
  UINT64                   Address,
  UINT64                   Length
  )
{
  if ((Length == 0) || (Address + Length < Address)) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < Map->Count; Index++) {
    UINT64  Start = Map->Ranges[Index].CpuStart;
    UINT64  End   = Start + Map->Ranges[Index].PhysicalSize;

    // Ends are exclusive, so a block that stops exactly where a range starts does not overlap it.
    if ((Address < End) && (Start < Address + Length)) {
      return FALSE;
    }
  }

  return TRUE;
}
