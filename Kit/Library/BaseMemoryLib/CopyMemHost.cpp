/** @file
  CopyMem, SetMem and ZeroMem of the host build: the host C library's memmove
  and memset, which the sanitizers see (a string instruction in inline
  assembly escapes their checks). The firmware build's moves
  (InternalMemory.cpp) are built here too, for their tests and benchmarks.
**/
#include <Library/BaseMemoryLib.h>

/**
  Copies Length bytes from SourceBuffer to DestinationBuffer; the areas may
  overlap. Returns DestinationBuffer.
**/
VOID *
CopyMem (
  VOID        *DestinationBuffer,
  CONST VOID  *SourceBuffer,
  UINTN       Length
  )
{
  if (Length == 0) {
    return DestinationBuffer;
  }

  return __builtin_memmove (DestinationBuffer, SourceBuffer, Length);
}

/** Fills Length bytes of Buffer with Value. Returns Buffer. **/
VOID *
SetMem (
  VOID   *Buffer,
  UINTN  Length,
  UINT8  Value
  )
{
  if (Length == 0) {
    return Buffer;
  }

  return __builtin_memset (Buffer, Value, Length);
}

/** Zeroes Length bytes of Buffer. Returns Buffer. **/
VOID *
ZeroMem (
  VOID   *Buffer,
  UINTN  Length
  )
{
  return SetMem (Buffer, Length, 0);
}
