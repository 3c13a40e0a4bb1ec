/** @file
  Marked lines written byte by byte to the debug console port, so that they
  show in a RELEASE build too, where DEBUG () prints nothing, and in SMM.
**/
#include <Base.h>
#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/MarkedLineLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>

#define MARKED_LINE_PREFIX  "@@INV "

STATIC
VOID
Write (
  IN CONST CHAR8  *Text,
  IN UINTN        Length
  )
{
  UINTN  Index;

  for (Index = 0; Index < Length; Index++) {
    IoWrite8 (FixedPcdGet16 (PcdMarkedLinePort), (UINT8)Text[Index]);
  }
}

VOID
EFIAPI
MarkedLineText (
  IN CONST CHAR8  *Text
  )
{
  Write (Text, AsciiStrLen (Text));
}

VOID
EFIAPI
MarkedLineBegin (
  IN CONST CHAR8  *Text
  )
{
  MarkedLineText (MARKED_LINE_PREFIX);
  MarkedLineText (Text);
}

VOID
EFIAPI
MarkedLineEnd (
  VOID
  )
{
  Write ("\n", 1);
}

VOID
EFIAPI
MarkedLineHex (
  IN CONST VOID  *Data,
  IN UINTN       Length
  )
{
  STATIC CONST CHAR8  Digits[] = "0123456789abcdef";
  CONST UINT8         *Bytes   = (CONST UINT8 *)Data;
  CHAR8               Pair[2];
  UINTN               Index;

  for (Index = 0; Index < Length; Index++) {
    Pair[0] = Digits[Bytes[Index] >> 4];
    Pair[1] = Digits[Bytes[Index] & 0x0F];
    Write (Pair, sizeof (Pair));
  }
}

VOID
EFIAPI
MarkedLineHexString (
  IN CONST CHAR8  *String OPTIONAL
  )
{
  if (String == NULL) {
    MarkedLineText ("-");
  } else {
    MarkedLineHex (String, AsciiStrLen (String));
  }
}

VOID
EFIAPI
MarkedLinePrint (
  IN CONST CHAR8  *Format,
  ...
  )
{
  CHAR8    Line[256];
  VA_LIST  Marker;

  VA_START (Marker, Format);
  AsciiVSPrint (Line, sizeof (Line), Format, Marker);
  VA_END (Marker);
  MarkedLineBegin (Line);
  MarkedLineEnd ();
}
