/** @file
  SetMem and ZeroMem.
**/
#include <Library/BaseMemoryLib.h>

/** Fills Length bytes of Buffer with Value. Returns Buffer. **/
VOID *
SetMem (
  VOID   *Buffer,
  UINTN  Length,
  UINT8  Value
  )
{
  volatile UINT8  *Bytes = static_cast<UINT8 *>(Buffer);

  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }

  return Buffer;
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
