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

  return SafeStringPlace (Destination, DestMax, 0, Source, SourceLength, SourceLength + 1);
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

  return SafeStringPlace (Destination, DestMax, 0, Source, SourceLength, SourceLength + 1);
}
