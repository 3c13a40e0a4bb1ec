/** @file
  Marked console lines through the system table's ConOut (OVMF sends it to
  the serial port).
**/
#include "HarnessOutput.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Widens marked ASCII lines to CHAR16 and sends them to ConOut in chunks. HarnessLineBegin opens a
// line, the text and hex calls extend it and HarnessLineEnd closes it; HarnessPrint does all of
// this for one formatted line. The characters gather in one static buffer, so two lines must not
// be built at once.
#define HARNESS_CHUNK  120

// The spare cells cover a newline arriving at length 119: CR goes in cell 119, LF in cell 120 and
// the terminator in cell 121.
STATIC CHAR16  mChunk[HARNESS_CHUNK + 4];
STATIC UINTN   mChunkLength;

STATIC
VOID
FlushChunk (
  VOID
  )
{
  if (mChunkLength == 0) {
    return;
  }

  mChunk[mChunkLength] = 0;
  // Without a console the chunk is dropped, as the length is reset either way.
  if ((gST != NULL) && (gST->ConOut != NULL)) {
    gST->ConOut->OutputString (gST->ConOut, mChunk);
  }

  mChunkLength = 0;
}

STATIC
VOID
PutChar (
  CHAR8  Char
  )
{
  if (Char == '\n') {
    mChunk[mChunkLength++] = u'\r';
  }

  mChunk[mChunkLength++] = (CHAR16)(UINT8)Char;
  if (mChunkLength >= HARNESS_CHUNK) {
    FlushChunk ();
  }
}

VOID
HarnessLineText (
  CONST CHAR8  *Text
  )
{
  for (CONST CHAR8 *P = Text; *P != 0; P++) {
    PutChar (*P);
  }
}

VOID
HarnessLineBegin (
  CONST CHAR8  *Text
  )
{
  HarnessLineText (HARNESS_MARKER);
  HarnessLineText (Text);
}

VOID
HarnessLineHex (
  CONST VOID  *Data,
  UINTN       Length
  )
{
  STATIC CONST CHAR8  Digits[] = "0123456789abcdef";
  CONST UINT8         *Bytes   = static_cast<CONST UINT8 *>(Data);

  for (UINTN Index = 0; Index < Length; Index++) {
    PutChar (Digits[Bytes[Index] >> 4]);
    PutChar (Digits[Bytes[Index] & 0xF]);
  }
}

VOID
HarnessLineHexString (
  CONST CHAR8  *String
  )
{
  if (String == NULL) {
    PutChar ('-');
    return;
  }

  HarnessLineHex (String, AsciiStrLen (String));
}

VOID
HarnessLineEnd (
  VOID
  )
{
  PutChar ('\n');
  FlushChunk ();
}

VOID
HarnessPrint (
  CONST CHAR8  *Format,
  ...
  )
{
  CHAR8    Line[512];
  VA_LIST  Marker;

  VA_START (Marker, Format);
  AsciiVSPrint (Line, sizeof (Line), Format, Marker);
  VA_END (Marker);
  HarnessLineBegin (Line);
  HarnessLineEnd ();
}
