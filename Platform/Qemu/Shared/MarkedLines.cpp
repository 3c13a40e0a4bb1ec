/** @file
  The marked-line writer: lines are gathered in chunks and handed to the
  image's sink (MarkedLineSink).
**/
#include "MarkedLines.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

// Collects the characters of marked lines in one static chunk and passes them to MarkedLineSink
// when the chunk fills or the line ends. The calls between MarkedLineBegin and MarkedLineEnd share
// that chunk, so lines must be built one after another.
#define MARKED_LINE_CHUNK  120

STATIC CHAR8  mChunk[MARKED_LINE_CHUNK];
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

  // The sink gets a length and no NUL, which is why the chunk needs no spare cell.
  MarkedLineSink (mChunk, mChunkLength);
  mChunkLength = 0;
}

STATIC
VOID
PutChar (
  CHAR8  Char
  )
{
  mChunk[mChunkLength++] = Char;
  // Flushing at 120 keeps the next write index inside the chunk.
  if (mChunkLength >= MARKED_LINE_CHUNK) {
    FlushChunk ();
  }
}

VOID
MarkedLineText (
  CONST CHAR8  *Text
  )
{
  for (CONST CHAR8 *P = Text; *P != 0; P++) {
    PutChar (*P);
  }
}

VOID
MarkedLineBegin (
  CONST CHAR8  *Text
  )
{
  MarkedLineText (MARKED_LINE_PREFIX);
  MarkedLineText (Text);
}

VOID
MarkedLineHex (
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
MarkedLineHexString (
  CONST CHAR8  *String
  )
{
  if (String == NULL) {
    PutChar ('-');
    return;
  }

  MarkedLineHex (String, AsciiStrLen (String));
}

VOID
MarkedLineEnd (
  VOID
  )
{
  PutChar ('\n');
  FlushChunk ();
}

VOID
MarkedLinePrint (
  CONST CHAR8  *Format,
  ...
  )
{
  // Formatted text beyond 511 characters is cut; the prefix is added later and does not count.
  CHAR8    Line[512];
  VA_LIST  Marker;

  VA_START (Marker, Format);
  AsciiVSPrint (Line, sizeof (Line), Format, Marker);
  VA_END (Marker);
  MarkedLineBegin (Line);
  MarkedLineEnd ();
}
