/** @file
  CopyMem, SetMem and ZeroMem of the firmware build: string-instruction moves.
**/
#include <Library/BaseMemoryLib.h>

#include "InternalMemory.h"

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
  return InternalMemCopyMem (DestinationBuffer, SourceBuffer, Length);
}

/** Fills Length bytes of Buffer with Value. Returns Buffer. **/
VOID *
SetMem (
  VOID   *Buffer,
  UINTN  Length,
  UINT8  Value
  )
{
  return InternalMemSetMem (Buffer, Length, Value);
}

/** Zeroes Length bytes of Buffer. Returns Buffer. **/
VOID *
ZeroMem (
  VOID   *Buffer,
  UINTN  Length
  )
{
  return InternalMemSetMem (Buffer, Length, 0);
}
