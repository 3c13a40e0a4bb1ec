/** @file
  Marked lines of the reference platform code: one fact per text line,
  "@@INV " and a kind, then key=value words, on the debug console
  (PcdMarkedLinePort). Text and binary values travel as lowercase hex, two
  digits per byte, "-" for a NULL string.
**/
#ifndef MARKED_LINE_LIB_H_
#define MARKED_LINE_LIB_H_

#include <Base.h>

/** Prints one whole line, formatted with PrintLib's AsciiVSPrint. **/
VOID
EFIAPI
MarkedLinePrint (
  IN CONST CHAR8  *Format,
  ...
  );

/** Starts a line with Text; MarkedLineText and MarkedLineHex* continue it, MarkedLineEnd ends it. **/
VOID
EFIAPI
MarkedLineBegin (
  IN CONST CHAR8  *Text
  );

VOID
EFIAPI
MarkedLineText (
  IN CONST CHAR8  *Text
  );

/** Appends Length bytes of Data as hex. **/
VOID
EFIAPI
MarkedLineHex (
  IN CONST VOID  *Data,
  IN UINTN       Length
  );

/** Appends the hex of a NUL-terminated string without its NUL, or "-" for NULL. **/
VOID
EFIAPI
MarkedLineHexString (
  IN CONST CHAR8  *String OPTIONAL
  );

VOID
EFIAPI
MarkedLineEnd (
  VOID
  );

#endif
