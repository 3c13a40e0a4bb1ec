/** @file
  The EXTRACT line shared by the bench's data-extract providers.
**/
#include "DataExtractReport.h"

#include "MarkedLines.h"

#include <Library/PrintLib.h>

// Builds the numeric part of the line in a local buffer, then appends the string as hex and the
// optional tail before ending the line. Record is only compared by address, never read.
VOID
DataExtractReportCall (
  BOOLEAN       OurInstance,
  UINTN         RecordClass,
  UINTN         RecordKind,
  UINTN         FieldNumber,
  CONST UINT16  *RecordSize,
  CONST CHAR8   *String,
  CONST UINT8   *Record,
  CONST UINT8   *CallerRecord,
  CONST CHAR8   *Tail
  )
{
  CHAR8  Head[200];

  // A real 16-bit size is at most 0xFFFF, so 0xffffffff cannot be mistaken for one.
  AsciiSPrint (
    Head,
    sizeof (Head),
    "EXTRACT this=%u class=%lu kind=%lu field=0x%lx size=0x%x record=%a string=",
    (UINT32)OurInstance,
    (UINT64)RecordClass,
    (UINT64)RecordKind,
    (UINT64)FieldNumber,
    (UINT32)((RecordSize != NULL) ? *RecordSize : 0xFFFFFFFFU),
    (Record == NULL) ? "null" : ((Record == CallerRecord) ? "caller" : "other")
    );
  MarkedLineBegin (Head);
  MarkedLineHexString (String);
  if (Tail != NULL) {
    MarkedLineText (Tail);
  }

  MarkedLineEnd ();
}
