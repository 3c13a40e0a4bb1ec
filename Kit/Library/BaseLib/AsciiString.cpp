/** @file
  ASCII string length, comparison and the safe copy/concatenate routines.

  Safe routines: DestMax counts destination characters including the NUL.
  Errors: RETURN_INVALID_PARAMETER for a NULL pointer or DestMax 0,
  EFI_BAD_BUFFER_SIZE when the destination of AsciiStrCatS holds no NUL within
  DestMax, RETURN_BUFFER_TOO_SMALL when the result would not fit, and
  RETURN_ACCESS_DENIED when source and destination overlap. Nothing is ever
  written past DestMax; on an error Destination[0] is set to NUL when
  Destination is usable.
**/
#include <Library/BaseLib.h>
#include "SafeStringInternal.h"

/** Characters of String before its NUL; 0 for NULL. **/
UINTN
AsciiStrLen (
  CONST CHAR8  *String
  )
{
  UINTN  Length = 0;

  if (String == NULL) {
    return 0;
  }

  while (String[Length] != '\0') {
    Length++;
  }

  return Length;
}

/** Characters of String before its NUL, reading at most MaxSize; 0 for NULL. **/
UINTN
AsciiStrnLenS (
  CONST CHAR8  *String,
  UINTN        MaxSize
  )
{
  UINTN  Length = 0;

  if (String == NULL) {
    return 0;
  }

  while ((Length < MaxSize) && (String[Length] != '\0')) {
    Length++;
  }

  return Length;
}

/** Bytes of String including its NUL; 0 for NULL. **/
UINTN
AsciiStrSize (
  CONST CHAR8  *String
  )
{
  return (String == NULL) ? 0 : AsciiStrLen (String) + 1;
}

/** Compares as unsigned bytes: 0 when equal, else the difference at the first mismatch. **/
INTN
AsciiStrCmp (
  CONST CHAR8  *First,
  CONST CHAR8  *Second
  )
{
  return AsciiStrnCmp (First, Second, (UINTN)-1);
}

/** AsciiStrCmp over at most Length characters. **/
INTN
AsciiStrnCmp (
  CONST CHAR8  *First,
  CONST CHAR8  *Second,
  UINTN        Length
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8  A = (UINT8)First[Index];
    UINT8  B = (UINT8)Second[Index];

    if ((A != B) || (A == 0)) {
      return (INTN)A - (INTN)B;
    }
  }

  return 0;
}

/**
  Copies Source with its NUL into Destination. Returns RETURN_SUCCESS, or an
  error as described at the top of this file.
**/
RETURN_STATUS
AsciiStrCpyS (
  CHAR8        *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source
  )
{
  //
  // With no length limit AsciiStrnCpyS reads Source up to its NUL, as a
  // plain copy does.
  //
  return AsciiStrnCpyS (Destination, DestMax, Source, (UINTN)-1);
}

/**
  Copies at most Length characters of Source (fewer when Source ends first)
  into Destination and terminates it. Source is read no further than Length
  characters, so it may be a fixed-size field without a NUL.
**/
RETURN_STATUS
AsciiStrnCpyS (
  CHAR8        *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source,
  UINTN        Length
  )
{
  if ((Destination == NULL) || (DestMax == 0)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Source == NULL) {
    Destination[0] = '\0';
    return RETURN_INVALID_PARAMETER;
  }

  UINTN  Limit        = (Length < DestMax) ? Length : DestMax;
  UINTN  SourceLength = AsciiStrnLenS (Source, Limit);

  if (SourceLength == DestMax) {
    Destination[0] = '\0';
    return RETURN_BUFFER_TOO_SMALL;
  }

  //
  // The bytes of Source that are read: the copied characters, and its NUL
  // when it ended before Length.
  //
  UINTN  SourceRead = (SourceLength < Length) ? SourceLength + 1 : SourceLength;

  return SafeStringPlace (Destination, DestMax, 0, Source, SourceLength, SourceRead);
}

/**
  Appends Source to the NUL-terminated string in Destination. Returns
  RETURN_SUCCESS, or an error as described at the top of this file.
**/
RETURN_STATUS
AsciiStrCatS (
  CHAR8        *Destination,
  UINTN        DestMax,
  CONST CHAR8  *Source
  )
{
  if ((Destination == NULL) || (DestMax == 0)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Source == NULL) {
    Destination[0] = '\0';
    return RETURN_INVALID_PARAMETER;
  }

  UINTN  DestLength = AsciiStrnLenS (Destination, DestMax);

  if (DestLength == DestMax) {
    Destination[0] = '\0';
    return EFI_BAD_BUFFER_SIZE;
  }

  UINTN  Room         = DestMax - DestLength;
  UINTN  SourceLength = AsciiStrnLenS (Source, Room);

  if (SourceLength == Room) {
    Destination[0] = '\0';
    return RETURN_BUFFER_TOO_SMALL;
  }

  return SafeStringPlace (Destination, DestMax, DestLength, Source, SourceLength, SourceLength + 1);
}
