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

#endif
