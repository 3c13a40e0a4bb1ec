/** @file
  Helpers shared by the safe string routines of BaseLib.
**/
#ifndef KIT_SAFE_STRING_INTERNAL_H_
#define KIT_SAFE_STRING_INTERNAL_H_

#include <Base.h>

/** TRUE when the byte ranges [First, First + FirstSize) and [Second, Second + SecondSize) share a byte. **/
static inline BOOLEAN
SafeStringRangesOverlap (
  CONST VOID  *First,
  UINTN       FirstSize,
  CONST VOID  *Second,
  UINTN       SecondSize
  )
{
  UINTN  A = (UINTN)First;
  UINTN  B = (UINTN)Second;

  if ((FirstSize == 0) || (SecondSize == 0)) {
    return FALSE;
  }

  if (A <= B) {
    return (BOOLEAN)(B - A < FirstSize);
  }

  return (BOOLEAN)(A - B < SecondSize);
}

/**
  A Source character as a DEST_CHAR: an ASCII character widens unchanged, a
  UCS-2 character narrows to itself when it has an 8-bit form, else to '?'.
**/
template <typename DEST_CHAR, typename SOURCE_CHAR>
static inline DEST_CHAR
SafeStringCharacter (
  SOURCE_CHAR  Char
  )
{
  if constexpr (sizeof (SOURCE_CHAR) == 1) {
    return (DEST_CHAR)(UINT8)Char;
  } else if constexpr (sizeof (DEST_CHAR) == 1) {
    return (Char <= 0xFF) ? (DEST_CHAR)Char : (DEST_CHAR)'?';
  } else {
    return (DEST_CHAR)Char;
  }
}

/**
  The last step of a safe copy, once the lengths are known to fit: when the
  SourceRead elements read from Source overlap Destination[0 .. DestMax - 1],
  sets Destination[0] to NUL and returns RETURN_ACCESS_DENIED; else writes the
  SourceLength characters of Source from Destination[At], a NUL after them,
  and returns RETURN_SUCCESS.
**/
template <typename DEST_CHAR, typename SOURCE_CHAR>
static inline RETURN_STATUS
SafeStringPlace (
  DEST_CHAR          *Destination,
  UINTN              DestMax,
  UINTN              At,
  CONST SOURCE_CHAR  *Source,
  UINTN              SourceLength,
  UINTN              SourceRead
  )
{
  if (SafeStringRangesOverlap (Destination, DestMax * sizeof (DEST_CHAR), Source, SourceRead * sizeof (SOURCE_CHAR))) {
    Destination[0] = 0;
    return RETURN_ACCESS_DENIED;
  }

  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Destination[At + Index] = SafeStringCharacter<DEST_CHAR> (Source[Index]);
  }

  Destination[At + SourceLength] = 0;
  return RETURN_SUCCESS;
}

#endif
