/** @file
  UCS-2 string length, comparison, copy and concatenation. The safe routines
  follow the rules of their ASCII counterparts, with DestMax in CHAR16
  elements.
**/
#include <Library/BaseLib.h>
#include "SafeStringInternal.h"

/** Characters of String before its NUL; 0 for NULL. **/
UINTN
StrLen (
  CONST CHAR16  *String
  )
{
  UINTN  Length = 0;

  if (String == NULL) {
    return 0;
  }

  while (String[Length] != 0) {
    Length++;
  }

  return Length;
}

/** Characters of String before its NUL, reading at most MaxSize; 0 for NULL. **/
UINTN
StrnLenS (
  CONST CHAR16  *String,
  UINTN         MaxSize
  )
{
  UINTN  Length = 0;

  if (String == NULL) {
    return 0;
  }

  while ((Length < MaxSize) && (String[Length] != 0)) {
    Length++;
  }

  return Length;
}

/** Bytes of String including its NUL; 0 for NULL. **/
UINTN
StrSize (
  CONST CHAR16  *String
  )
{
  return (String == NULL) ? 0 : (StrLen (String) + 1) * sizeof (CHAR16);
}

/** Compares code units: 0 when equal, else the difference at the first mismatch. **/
INTN
StrCmp (
  CONST CHAR16  *First,
  CONST CHAR16  *Second
  )
{
  return StrnCmp (First, Second, (UINTN)-1);
}

/** StrCmp over at most Length characters. **/
INTN
StrnCmp (
  CONST CHAR16  *First,
  CONST CHAR16  *Second,
  UINTN         Length
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16  A = First[Index];
    CHAR16  B = Second[Index];

    if ((A != B) || (A == 0)) {
      return (INTN)A - (INTN)B;
    }
  }

  return 0;
}

/** Copies Source with its NUL into Destination (DestMax characters). **/
RETURN_STATUS
StrCpyS (
  CHAR16        *Destination,
  UINTN         DestMax,
  CONST CHAR16  *Source
  )
{
  if ((Destination == NULL) || (DestMax == 0)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Source == NULL) {
    Destination[0] = 0;
    return RETURN_INVALID_PARAMETER;
  }

  UINTN  SourceLength = StrnLenS (Source, DestMax);

  if (SourceLength == DestMax) {
    Destination[0] = 0;
    return RETURN_BUFFER_TOO_SMALL;
  }

  return SafeStringPlace (Destination, DestMax, 0, Source, SourceLength, SourceLength + 1);
}

/** Appends Source to the string in Destination (DestMax characters). **/
RETURN_STATUS
StrCatS (
  CHAR16        *Destination,
  UINTN         DestMax,
  CONST CHAR16  *Source
  )
{
  if ((Destination == NULL) || (DestMax == 0)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Source == NULL) {
    Destination[0] = 0;
    return RETURN_INVALID_PARAMETER;
  }

  UINTN  DestLength = StrnLenS (Destination, DestMax);

  if (DestLength == DestMax) {
    Destination[0] = 0;
    return EFI_BAD_BUFFER_SIZE;
  }

  UINTN  Room         = DestMax - DestLength;
  UINTN  SourceLength = StrnLenS (Source, Room);

  if (SourceLength == Room) {
    Destination[0] = 0;
    return RETURN_BUFFER_TOO_SMALL;
  }

  return SafeStringPlace (Destination, DestMax, DestLength, Source, SourceLength, SourceLength + 1);
}
