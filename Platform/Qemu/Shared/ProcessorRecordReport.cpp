/** @file
  The PROC lines shared by the bench's callers of the processor service.
**/
#include "ProcessorRecordReport.h"

#include "MarkedLines.h"

#include <Library/PrintLib.h>

// Prints the line in pieces so that the record's hex never passes through Tail. The formatted part
// needs at most 75 bytes with its NUL: 20 socket digits, 16 status digits, 4 size digits.
VOID
ProcessorRecordReport (
  CONST CHAR8  *NullArgument,
  UINTN        Socket,
  EFI_STATUS   Status,
  UINT16       RecordSize,
  CONST UINT8  *Record,
  UINTN        RecordLength
  )
{
  CHAR8  Tail[96];

  MarkedLineBegin ("PROC");
  if (NullArgument != NULL) {
    // Continues the opening word, giving "PROC-NULL argument=size".
    MarkedLineText ("-NULL argument=");
    MarkedLineText (NullArgument);
  }

  AsciiSPrint (Tail, sizeof (Tail), " socket=%lu status=0x%lx size=0x%x record=", (UINT64)Socket, Status, (UINT32)RecordSize);
  MarkedLineText (Tail);
  MarkedLineHex (Record, RecordLength);
  MarkedLineEnd ();
}
