/** @file
  The firmware side's one reader of debug status-code records: the
  EFI_STATUS_CODE_DATA header (HeaderSize 20, Size, Type) followed by the
  record (ErrorLevel, twelve 8-byte argument slots, the format and its NUL).
  Used by the harness's status-code capture and by the test image's
  status-code listeners (DXE and SMM).

  A record is never read past HeaderSize + Size bytes from the header: a
  record too short for the slots and a format, a format without its NUL
  inside Size, a format longer than 103 characters or a Size that is not
  the format length + 101 are reported as such and not formatted.
**/
#ifndef DEBUG_RECORD_DECODER_H_
#define DEBUG_RECORD_DECODER_H_

#include <Pi/PiStatusCode.h>

#define DEBUG_RECORD_SLOTS           12
#define DEBUG_RECORD_FORMAT_OFFSET   (4 + 8 * DEBUG_RECORD_SLOTS)   // 100
#define DEBUG_RECORD_MAX_FORMAT      103

typedef enum {
  DebugRecordOk,
  DebugRecordNoData,            ///< a debug code without extended data
  DebugRecordNotDebugData,      ///< the data's Type is not the debug data GUID
  DebugRecordBadHeaderSize,     ///< HeaderSize is not 20
  DebugRecordShort,             ///< Size leaves no room for the slots and a format
  DebugRecordUnterminated,      ///< no NUL ends the format inside Size
  DebugRecordFormatTooLong,     ///< the format has more than 103 characters
  DebugRecordSizeMismatch       ///< Size is not the format length + 101
} DEBUG_RECORD_PROBLEM;

typedef struct {
  DEBUG_RECORD_PROBLEM    Problem;
  UINT16                  HeaderSize;     ///< as the header gives them (0 without data)
  UINT16                  Size;
  EFI_GUID                DataType;       ///< zero without data
  UINT32                  ErrorLevel;     ///< valid from DebugRecordSizeMismatch on and for DebugRecordOk
  UINTN                   FormatLength;
  CHAR8                   Format[DEBUG_RECORD_MAX_FORMAT + 1];
  UINT64                  Slots[DEBUG_RECORD_SLOTS];
} DEBUG_RECORD_VIEW;

/**
  Reads the debug record in Data (NULL allowed) into View and returns its
  problem (DebugRecordOk for a well-formed record). Format, ErrorLevel and
  Slots are filled only when the format was found inside Size.
**/
DEBUG_RECORD_PROBLEM DebugRecordDecode (CONST EFI_STATUS_CODE_DATA *Data, DEBUG_RECORD_VIEW *View);

/**
  Formats a well-formed record's message into Text (TextSize bytes, always
  NUL-terminated) with the kit's print engine over its twelve slots. Returns
  the characters written; 0 and an empty text for a record with a problem.
  The slots' string arguments are read in place: call it while the record's
  sender is still inside the report.
**/
UINTN DebugRecordFormat (CONST DEBUG_RECORD_VIEW *View, CHAR8 *Text, UINTN TextSize);

/** A one-word name of the problem ("none", "short", "size-mismatch", ...). **/
CONST CHAR8 *DebugRecordProblemName (DEBUG_RECORD_PROBLEM Problem);

#endif
