/** @file
  The kit's print formatter.

  One engine serves every entry point. Directives: %a %s %r %x %X %d %u %p %c
  %g %t and %%, with the flags '-', '+', ' ', '0', ',', a width and a precision
  (digits or '*'), and 'l'/'L' for 64-bit integers. %s and %S take UCS-2, %a
  ASCII; %r prints an EFI_STATUS by name ("Success", "Not Found", ...); %g a
  GUID (8-4-4-4-12, upper case); %t an EFI_TIME ("MM/DD/YYYY  HH:MM"). %x
  prints lower-case hex, %X upper case; %p sixteen upper-case hex digits.
  Without 'l' %d %u %x %X take 32 bits (an int in a VA_LIST, the low four
  bytes of a slot). A NULL %a/%s prints "<null string>"; an unknown %r value
  prints as upper-case hex; a format that ends inside a directive (a lone
  trailing '%') ends the output there. The output is always NUL-terminated and never exceeds
  BufferSize bytes (Ascii) or BufferSize bytes, i.e. BufferSize / 2 characters
  (Unicode). Results are the number of characters written, NUL excluded.
**/
#ifndef KIT_PRINT_LIB_H_
#define KIT_PRINT_LIB_H_

#include <Base.h>

UINTN AsciiSPrint (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);
UINTN AsciiVSPrint (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker);
/** Formats over a list of 8-byte argument slots (a debug record's BASE_LIST). **/
UINTN AsciiBSPrint (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, BASE_LIST Marker);
/** Same slots, but never reads past SlotCount slots (missing ones read as 0). **/
UINTN AsciiBSPrintBounded (CHAR8 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, CONST UINT64 *Slots, UINTN SlotCount);

UINTN UnicodeSPrintAsciiFormat (CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, ...);
UINTN UnicodeVSPrintAsciiFormat (CHAR16 *StartOfBuffer, UINTN BufferSize, CONST CHAR8 *FormatString, VA_LIST Marker);

/** The name %r prints for Status ("Success", "Unsupported", ...), or NULL. **/
CONST CHAR8 *EfiStatusName (EFI_STATUS Status);

#endif
