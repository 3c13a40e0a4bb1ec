/** @file
  Sink of the firmware fixtures: QEMU's debug console, one byte per write to
  I/O port 0x402. It needs no boot service and no console, so it serves DXE
  and SMM code alike, from the first dispatch on.
**/
#include "MarkedLines.h"

#include <Library/IoLib.h>

#define QEMU_DEBUG_CONSOLE_PORT  0x402

VOID
MarkedLineSink (
  CONST CHAR8  *Text,
  UINTN        Length
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    IoWrite8 (QEMU_DEBUG_CONSOLE_PORT, (UINT8)Text[Index]);
  }
}
