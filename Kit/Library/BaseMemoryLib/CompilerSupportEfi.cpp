/** @file
  The four memory routines that the compiler may call on its own in
  freestanding code (structure copies and initialisation). Firmware images
  have no C library, so the kit provides them.
**/
#include <Library/BaseMemoryLib.h>

extern "C" {

VOID *
memcpy (
  VOID        *Destination,
  CONST VOID  *Source,
  size_t      Length
  )
{
  return CopyMem (Destination, Source, Length);
}

VOID *
memmove (
  VOID        *Destination,
  CONST VOID  *Source,
  size_t      Length
  )
{
  return CopyMem (Destination, Source, Length);
}

VOID *
memset (
  VOID    *Buffer,
  int     Value,
  size_t  Length
  )
{
  return SetMem (Buffer, Length, (UINT8)Value);
}

int
memcmp (
  CONST VOID  *First,
  CONST VOID  *Second,
  size_t      Length
  )
{
  INTN  Result = CompareMem (First, Second, Length);

  return (Result < 0) ? -1 : ((Result > 0) ? 1 : 0);
}

}
