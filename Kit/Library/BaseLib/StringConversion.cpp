/** @file
  Conversion between ASCII and UCS-2 strings, with the safe-string rules of
  AsciiStrCpyS (DestMax in destination elements including the NUL).
**/
#include <Library/BaseLib.h>
#include "SafeStringInternal.h"

/** Widens Source into Destination (DestMax CHAR16 elements). **/
RETURN_STATUS
AsciiStrToUnicodeStrS (
  CONST CHAR8  *Source,
  CHAR16       *Destination,
  UINTN        DestMax
  )
{
  if ((Destination == NULL) || (DestMax == 0)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Source == NULL) {
    Destination[0] = 0;
    return RETURN_INVALID_PARAMETER;
  }

  UINTN  SourceLength = AsciiStrnLenS (Source, DestMax);

  if (SourceLength == DestMax) {
    Destination[0] = 0;
    return RETURN_BUFFER_TOO_SMALL;
  }

  if (SafeStringRangesOverlap (Destination, DestMax * sizeof (CHAR16), Source, SourceLength + 1)) {
    Destination[0] = 0;
    return RETURN_ACCESS_DENIED;
  }

  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Destination[Index] = (CHAR16)(UINT8)Source[Index];
  }

  Destination[SourceLength] = 0;
  return RETURN_SUCCESS;
}

/**
  Narrows Source into Destination (DestMax CHAR8 elements). A character that
  has no 8-bit form becomes '?'.
**/
RETURN_STATUS
UnicodeStrToAsciiStrS (
  CONST CHAR16  *Source,
  CHAR8         *Destination,
  UINTN         DestMax
  )
{
  if ((Destination == NULL) || (DestMax == 0)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (Source == NULL) {
    Destination[0] = '\0';
    return RETURN_INVALID_PARAMETER;
  }

  UINTN  SourceLength = StrnLenS (Source, DestMax);

  if (SourceLength == DestMax) {
    Destination[0] = '\0';
    return RETURN_BUFFER_TOO_SMALL;
  }

  if (SafeStringRangesOverlap (Destination, DestMax, Source, (SourceLength + 1) * sizeof (CHAR16))) {
    Destination[0] = '\0';
    return RETURN_ACCESS_DENIED;
  }

  for (UINTN Index = 0; Index < SourceLength; Index++) {
    CHAR16  Char = Source[Index];

    Destination[Index] = (Char <= 0xFF) ? (CHAR8)Char : '?';
  }

  Destination[SourceLength] = '\0';
  return RETURN_SUCCESS;
}
