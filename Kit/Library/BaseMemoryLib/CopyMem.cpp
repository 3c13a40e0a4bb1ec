/** @file
  CopyMem: byte copy that copes with overlapping areas.
**/
#include <Library/BaseMemoryLib.h>

/**
  Copies Length bytes from SourceBuffer to DestinationBuffer. The areas may
  overlap: the copy runs backwards when the destination lies above the source.
  Returns DestinationBuffer.
**/
VOID *
CopyMem (
  VOID        *DestinationBuffer,
  CONST VOID  *SourceBuffer,
  UINTN       Length
  )
{
  UINT8        *Destination = static_cast<UINT8 *>(DestinationBuffer);
  CONST UINT8  *Source      = static_cast<CONST UINT8 *>(SourceBuffer);

  if ((Length == 0) || (Destination == Source)) {
    return DestinationBuffer;
  }

  if ((UINTN)Destination < (UINTN)Source) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Destination[Index] = Source[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
  }

  return DestinationBuffer;
}
