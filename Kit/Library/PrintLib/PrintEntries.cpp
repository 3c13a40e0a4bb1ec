/** @file
  The PrintLib entry points. Each one sets up where the output goes and where
  the arguments come from, and hands over to PrintEngine.
**/
#include <Library/PrintLib.h>
#include "PrintEngine.h"

/**
  Prepares an ASCII sink over BufferSize bytes. FALSE when nothing can be
  written (NULL buffer or size 0).
**/
STATIC BOOLEAN
AsciiSink (
  PRINT_SINK  *Sink,
  CHAR8       *Buffer,
  UINTN       BufferSize
  )
{
  if ((Buffer == NULL) || (BufferSize == 0)) {
    return FALSE;
  }

  *Sink = { Buffer, NULL, BufferSize - 1, 0 };
  return TRUE;
}

/** Prepares a UCS-2 sink over BufferSize bytes (BufferSize / 2 characters). **/
STATIC BOOLEAN
WideSink (
  PRINT_SINK  *Sink,
  CHAR16      *Buffer,
  UINTN       BufferSize
  )
{
  if ((Buffer == NULL) || (BufferSize < sizeof (CHAR16))) {
    return FALSE;
  }

  *Sink = { NULL, Buffer, BufferSize / sizeof (CHAR16) - 1, 0 };
  return TRUE;
}

/**
  Formats into Sink with the arguments taken from a copy of Marker, so the
  caller's list is left as it was. Returns the characters written.
**/
STATIC UINTN
PrintVaList (
  PRINT_SINK   *Sink,
  CONST CHAR8  *FormatString,
  VA_LIST      Marker
  )
{
  VA_LIST  Copy;

  VA_COPY (Copy, Marker);
  PRINT_ARGUMENTS  Arguments = { PrintArgumentsVaList, &Copy, NULL, 0, 0 };
  UINTN            Count     = PrintEngine (Sink, FormatString, &Arguments);

  VA_END (Copy);
  return Count;
}

/**
  Formats into Sink with the arguments taken from SlotCount 8-byte slots at
  Slots. Returns the characters written.
**/
STATIC UINTN
PrintSlots (
  PRINT_SINK   *Sink,
  CONST CHAR8  *FormatString,
  CONST UINT8  *Slots,
  UINTN        SlotCount
  )
{
  PRINT_ARGUMENTS  Arguments = { PrintArgumentsSlots, NULL, Slots, SlotCount, 0 };

  return PrintEngine (Sink, FormatString, &Arguments);
}

/** Formats into an ASCII buffer of BufferSize bytes. Returns the characters written, NUL excluded. **/
UINTN
AsciiVSPrint (
  CHAR8        *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  VA_LIST      Marker
  )
{
  PRINT_SINK  Sink;

  if (!AsciiSink (&Sink, StartOfBuffer, BufferSize)) {
    return 0;
  }

  return PrintVaList (&Sink, FormatString, Marker);
}

/** Formats into an ASCII buffer of BufferSize bytes. Returns the characters written, NUL excluded. **/
UINTN
AsciiSPrint (
  CHAR8        *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;

  VA_START (Marker, FormatString);
  UINTN  Count = AsciiVSPrint (StartOfBuffer, BufferSize, FormatString, Marker);

  VA_END (Marker);
  return Count;
}

/**
  Formats over a list of 8-byte argument slots. The list must hold every slot
  the format asks for; AsciiBSPrintBounded is the variant for untrusted lists.
**/
UINTN
AsciiBSPrint (
  CHAR8        *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  BASE_LIST    Marker
  )
{
  PRINT_SINK  Sink;

  if (!AsciiSink (&Sink, StartOfBuffer, BufferSize)) {
    return 0;
  }

  return PrintSlots (&Sink, FormatString, reinterpret_cast<CONST UINT8 *>(Marker), (UINTN)-1);
}

/**
  Formats over SlotCount 8-byte argument slots; a directive beyond the last
  slot reads 0 (a NULL pointer prints "<null string>"). No slot outside
  Slots[0 .. SlotCount - 1] is read.
**/
UINTN
AsciiBSPrintBounded (
  CHAR8         *StartOfBuffer,
  UINTN         BufferSize,
  CONST CHAR8   *FormatString,
  CONST UINT64  *Slots,
  UINTN         SlotCount
  )
{
  PRINT_SINK  Sink;

  if (!AsciiSink (&Sink, StartOfBuffer, BufferSize)) {
    return 0;
  }

  return PrintSlots (&Sink, FormatString, reinterpret_cast<CONST UINT8 *>(Slots), (Slots != NULL) ? SlotCount : 0);
}

/** Formats an ASCII format into a UCS-2 buffer of BufferSize bytes. Returns the characters written. **/
UINTN
UnicodeVSPrintAsciiFormat (
  CHAR16       *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  VA_LIST      Marker
  )
{
  PRINT_SINK  Sink;

  if (!WideSink (&Sink, StartOfBuffer, BufferSize)) {
    return 0;
  }

  return PrintVaList (&Sink, FormatString, Marker);
}

/** Formats an ASCII format into a UCS-2 buffer of BufferSize bytes. Returns the characters written. **/
UINTN
UnicodeSPrintAsciiFormat (
  CHAR16       *StartOfBuffer,
  UINTN        BufferSize,
  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;

  VA_START (Marker, FormatString);
  UINTN  Count = UnicodeVSPrintAsciiFormat (StartOfBuffer, BufferSize, FormatString, Marker);

  VA_END (Marker);
  return Count;
}
