/** @file
  Length of a NUL-terminated string that must not be read past a limit: the
  strings of an SMBIOS string set and those inside device path nodes. Inline,
  since it runs for every string of every type 203 record examined.
**/
#ifndef BOUNDED_STRING_H_
#define BOUNDED_STRING_H_

#include <Uefi.h>

/** Length of the NUL-terminated string at Start, or Limit when no NUL lies in the Limit bytes. **/
inline UINTN
BoundedStrLen (CONST UINT8 *Start, UINTN Limit)
{
  UINTN  Length = 0;

  //
  // Eight bytes at a time while eight lie inside the limit: a word holds a
  // zero byte exactly when (Word - 0x01..01) & ~Word & 0x80..80 is not 0, and
  // the lowest bit set marks the first zero byte (a false mark can only lie
  // above a true one). Bytes are read little-endian, the first in bits 0-7.
  //
  while (Limit - Length >= sizeof (UINT64)) {
    UINT64  Word;

    __builtin_memcpy (&Word, Start + Length, sizeof (Word));
    UINT64  Zeros = (Word - 0x0101010101010101ULL) & ~Word & 0x8080808080808080ULL;

    if (Zeros != 0) {
      return Length + (UINTN)__builtin_ctzll (Zeros) / 8;
    }

    Length += sizeof (UINT64);
  }

  while (Length < Limit && Start[Length] != 0) {
    Length++;
  }

  return Length;
}

#endif
