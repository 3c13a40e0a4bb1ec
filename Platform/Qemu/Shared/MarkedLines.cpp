/** @file
  The marked-line writer: lines are gathered in chunks and handed to the
  image's sink (HarnessOutputSink).
**/
#include "MarkedLines.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

#define HARNESS_CHUNK  120

STATIC CHAR8  mChunk[HARNESS_CHUNK];
STATIC UINTN  mChunkLength;

STATIC
VOID
FlushChunk (
  VOID
  )
{
  if (mChunkLength == 0) {
    return;
  }

  HarnessOutputSink (mChunk, mChunkLength);
  mChunkLength = 0;
}

STATIC
VOID
PutChar (
  CHAR8  Char
  )
{
  mChunk[mChunkLength++] = Char;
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
