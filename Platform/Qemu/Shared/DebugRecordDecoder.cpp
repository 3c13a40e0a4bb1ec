/** @file
  Debug status-code records read by offset, inside the sizes they give.
**/
#include "DebugRecordDecoder.h"

#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>

// Turns a raw status-code record into a checked view, then into message text. DebugRecordDecode
// tests the header, the size and the format in that order, stops at the first problem and stores
// it in the view; DebugRecordFormat relies on that stored result, so decoding must come first.
DEBUG_RECORD_PROBLEM
DebugRecordDecode (
  CONST EFI_STATUS_CODE_DATA  *Data,
  DEBUG_RECORD_VIEW           *View
  )
{
  // Clearing the view first leaves an empty format and zero length on early returns, so a caller
  // may copy FormatLength + 1 bytes whatever the result.
  ZeroMem (View, sizeof (*View));
  if (Data == NULL) {
    return View->Problem = DebugRecordNoData;
  }

  //
  // The header may sit unaligned in its sender's buffer: read it by offset.
  //
  CONST UINT8  *Header = reinterpret_cast<CONST UINT8 *>(Data);

  View->HeaderSize = ReadLe16 (Header, 0);
  View->Size       = ReadLe16 (Header, 2);
  CopyMem (&View->DataType, Header + 4, sizeof (EFI_GUID));
  if (!CompareGuid (&View->DataType, &gEfiStatusCodeDataTypeDebugGuid)) {
    return View->Problem = DebugRecordNotDebugData;
  }

  if (View->HeaderSize != sizeof (EFI_STATUS_CODE_DATA)) {
    return View->Problem = DebugRecordBadHeaderSize;
  }

  CONST UINT8  *Record = Header + sizeof (EFI_STATUS_CODE_DATA);
  UINTN        Size    = View->Size;

  // Size 100 holds only the level and the slots; 101 is the least that also fits an empty format's
  // NUL.
  if (Size <= DEBUG_RECORD_FORMAT_OFFSET) {
    return View->Problem = DebugRecordShort;
  }

  UINTN  Length = 0;

  // The bound is tested before the byte is read, so the scan stays inside Size.
  while ((DEBUG_RECORD_FORMAT_OFFSET + Length < Size) && (Record[DEBUG_RECORD_FORMAT_OFFSET + Length] != 0)) {
    Length++;
  }

  if (DEBUG_RECORD_FORMAT_OFFSET + Length == Size) {
    return View->Problem = DebugRecordUnterminated;
  }

  if (Length > DEBUG_RECORD_MAX_FORMAT) {
    return View->Problem = DebugRecordFormatTooLong;
  }

  View->FormatLength = Length;
  CopyMem (View->Format, Record + DEBUG_RECORD_FORMAT_OFFSET, Length);
  View->Format[Length] = 0;
  View->ErrorLevel     = ReadLe32 (Record, 0);
  for (UINTN Index = 0; Index < DEBUG_RECORD_SLOTS; Index++) {
    View->Slots[Index] = ReadLe64 (Record, 4 + 8 * Index);
  }

  // Checked last so that a mismatched record still shows its format, level and slots. A
  // 3-character format needs Size 104: 100 + 3 + 1.
  if (Size != DEBUG_RECORD_FORMAT_OFFSET + Length + 1) {
    return View->Problem = DebugRecordSizeMismatch;
  }

  return View->Problem = DebugRecordOk;
}

UINTN
DebugRecordFormat (
  CONST DEBUG_RECORD_VIEW  *View,
  CHAR8                    *Text,
  UINTN                    TextSize
  )
{
  if (TextSize == 0) {
    return 0;
  }

  // Text is emptied before the problem check, so a rejected record still gives a terminated
  // string.
  Text[0] = 0;
  if (View->Problem != DebugRecordOk) {
    return 0;
  }

  return AsciiBSPrintBounded (Text, TextSize, View->Format, View->Slots, DEBUG_RECORD_SLOTS);
}

CONST CHAR8 *
DebugRecordProblemName (
  DEBUG_RECORD_PROBLEM  Problem
  )
{
  switch (Problem) {
    case DebugRecordOk:            return "none";
    case DebugRecordNoData:        return "no-data";
    case DebugRecordNotDebugData:  return "not-debug-data";
    case DebugRecordBadHeaderSize: return "header-size";
    case DebugRecordShort:         return "short";
    case DebugRecordUnterminated:  return "unterminated";
    case DebugRecordFormatTooLong: return "format-too-long";
    case DebugRecordSizeMismatch:  return "size-mismatch";
  }

  return "unknown";
}
