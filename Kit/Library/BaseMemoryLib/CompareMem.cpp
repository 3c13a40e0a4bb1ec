/** @file
  CompareMem: byte comparison.
**/
#include <Library/BaseMemoryLib.h>

/**
  Compares Length bytes. Returns 0 when they are equal, otherwise the first
  differing byte of DestinationBuffer minus that of SourceBuffer (as unsigned
  bytes).
**/
INTN
CompareMem (
  CONST VOID  *DestinationBuffer,
  CONST VOID  *SourceBuffer,
  UINTN       Length
  )
{
  CONST UINT8  *First  = static_cast<CONST UINT8 *>(DestinationBuffer);
  CONST UINT8  *Second = static_cast<CONST UINT8 *>(SourceBuffer);

  for (UINTN Index = 0; Index < Length; Index++) {
    if (First[Index] != Second[Index]) {
      return (INTN)First[Index] - (INTN)Second[Index];
    }
  }

  return 0;
}
