/** @file
  Sink of the harness application: the system table's ConOut, which OVMF
  sends to the serial port. Each '\n' goes out as CR LF.
**/
#include "MarkedLines.h"

#include <Library/UefiBootServicesTableLib.h>

#define CONSOLE_CHUNK  64

VOID
MarkedLineSink (
  CONST CHAR8  *Text,
  UINTN        Length
  )
{
  CHAR16  Chunk[CONSOLE_CHUNK + 2];
  UINTN   Used = 0;

  if ((gST == NULL) || (gST->ConOut == NULL)) {
    return;
  }

  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] == '\n') {
      Chunk[Used++] = u'\r';
    }

    Chunk[Used++] = (CHAR16)(UINT8)Text[Index];
    if ((Used >= CONSOLE_CHUNK) || (Index + 1 == Length)) {
      Chunk[Used] = 0;
      gST->ConOut->OutputString (gST->ConOut, Chunk);
      Used = 0;
    }
  }
}
