/** @file
  The standard debug print: the level test, and the packing of a message into
  a debug status-code record (format string and raw arguments; the listener
  formats the text).
**/
#include "NorvDebugLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ReportStatusCodeLib.h>

/** TRUE when ErrorLevel shares a bit with the CMOS level mask (loaded on first use). **/
BOOLEAN
DebugPrintLevelEnabled (
  IN UINTN  ErrorLevel
  )
{
  if (!mDebugConfigLoaded) {
    LoadDebugConfiguration ();
  }

  return (BOOLEAN)((ErrorLevel & mDebugPrintErrorLevel) != 0);
}

/** Sends Format and its arguments at ErrorLevel when that level is enabled. **/
VOID
DebugPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  ...
  )
{
  if (!DebugPrintLevelEnabled (ErrorLevel)) {
    return;
  }

  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugPrintWorker (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

/**
  Builds one debug record from Format and the arguments in Marker and reports
  it as an EFI_DEBUG_CODE status code. Arguments are stored one per 8-byte
  slot as their directives ask: "*" a UINTN, "p" and "l"/"L" integers 64
  bits, other integers 32 bits in the slot's low half, "a" "s" "S" "g" "t" a
  pointer, "c" and "r" a UINTN. A format longer than 103 characters, or one
  that needs more than twelve slots, is dropped: nothing is sent.
**/
VOID
DebugPrintWorker (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  IN VA_LIST      Marker
  )
{
  if (Format == NULL) {
    return;
  }

  UINTN  Length = AsciiStrnLenS (Format, DEBUG_RECORD_FORMAT_AREA);

  if (Length > DEBUG_MAX_FORMAT_LENGTH) {
    return;
  }

  alignas (8) UINT8  Buffer[DEBUG_RECORD_BUFFER_SIZE];

  ZeroMem (Buffer, sizeof (Buffer));
  UINT8  *Record      = Buffer + DEBUG_RECORD_OFFSET;
  UINT8  *Slots       = Record + DEBUG_RECORD_SLOTS_OFFSET;
  CHAR8  *FormatArea  = reinterpret_cast<CHAR8 *>(Record + DEBUG_RECORD_FORMAT_OFFSET);
  UINTN  SlotCount    = 0;

  WriteLe32 (Record, 0, (UINT32)ErrorLevel);
  AsciiStrCpyS (FormatArea, DEBUG_RECORD_FORMAT_AREA, Format);

  //
  // Takes the next slot; FALSE when all twelve are in use (the message is
  // then dropped before anything is stored past the twelfth).
  //
  auto  NextSlot = [&] (UINT8 **Slot) -> BOOLEAN {
                     if (SlotCount == DEBUG_MAX_ARGUMENT_SLOTS) {
                       return FALSE;
                     }

                     *Slot = Slots + 8 * SlotCount++;
                     return TRUE;
                   };

  for (CONST CHAR8 *Walk = FormatArea; *Walk != '\0'; Walk++) {
    if (*Walk != '%') {
      continue;
    }

    BOOLEAN  Long = FALSE;
    UINT8    *Slot;

    //
    // Flags, width and precision up to the conversion character. The
    // thousands flag "," is one too: the formatter passes over it, so
    // taking it for a conversion would shift every later argument slot.
    //
    for (Walk++; ; Walk++) {
      CHAR8  Char = *Walk;

      if ((Char == '.') || (Char == '-') || (Char == '+') || (Char == ' ') || (Char == ',') ||
          ((Char >= '0') && (Char <= '9')))
      {
        continue;
      }

      if ((Char == 'l') || (Char == 'L')) {
        Long = TRUE;
        continue;
      }

      if (Char == '*') {
        if (!NextSlot (&Slot)) {
          return;
        }

        WriteLe64 (Slot, 0, (UINT64)VA_ARG (Marker, UINTN));
        continue;
      }

      break;
    }

    CHAR8  Conversion = *Walk;

    if (Conversion == '\0') {
      //
      // A lone "%" at the end of the format takes no slot.
      //
      break;
    }

    switch (Conversion) {
      case 'p':
        if (!NextSlot (&Slot)) {
          return;
        }

        WriteLe64 (Slot, 0, (UINT64)(UINTN)VA_ARG (Marker, VOID *));
        break;

      case 'd':
      case 'u':
      case 'x':
      case 'X':
        if (!NextSlot (&Slot)) {
          return;
        }

        if (Long) {
          WriteLe64 (Slot, 0, VA_ARG (Marker, UINT64));
        } else {
          WriteLe32 (Slot, 0, VA_ARG (Marker, UINT32));
        }

        break;

      case 's':
      case 'S':
      case 'a':
      case 'g':
      case 't':
        if (!NextSlot (&Slot)) {
          return;
        }

        WriteLe64 (Slot, 0, (UINT64)(UINTN)VA_ARG (Marker, VOID *));
        break;

      case 'c':
      case 'r':
        if (!NextSlot (&Slot)) {
          return;
        }

        WriteLe64 (Slot, 0, (UINT64)VA_ARG (Marker, UINTN));
        break;

      default:
        //
        // "%%" and unknown conversions take no argument.
        //
        break;
    }
  }

  ReportStatusCodeEx (
    EFI_DEBUG_CODE,
    EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED,
    0,
    NULL,
    &gEfiStatusCodeDataTypeDebugGuid,
    Record,
    Length + DEBUG_RECORD_FORMAT_OFFSET + 1
    );
}
