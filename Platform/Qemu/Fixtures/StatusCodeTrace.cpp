/** @file
  TRACE lines of the status-code listeners.
**/
#include "StatusCodeTrace.h"

#include "Shared/DebugRecordDecoder.h"
#include "Shared/MarkedLines.h"

#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>

// Turns one reported status code into one marked line. The record is decoded into the shared view,
// which filters out codes that are not debug messages, then supplies the head fields, the format
// string and the expanded text. The view and text buffer are overwritten by each report.
#define TRACE_TEXT_SIZE  1024

//
// Static: a listener's stack may be small (SMM), and one report is printed
// at a time.
//
STATIC DEBUG_RECORD_VIEW  mView;
STATIC CHAR8              mText[TRACE_TEXT_SIZE];

VOID
StatusCodeTracePrint (
  CONST CHAR8                 *Listener,
  EFI_STATUS_CODE_TYPE        CodeType,
  EFI_STATUS_CODE_VALUE       Value,
  UINT32                      Instance,
  CONST EFI_GUID              *CallerId,
  CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  DEBUG_RECORD_PROBLEM  Problem = DebugRecordDecode (Data, &mView);
  BOOLEAN               DebugCode = (CodeType & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE;

  // Either sign is enough: a code of another type still prints if its data is debug data, even
  // malformed, and a debug code prints even with no data.
  if (!DebugCode && (Problem == DebugRecordNoData || Problem == DebugRecordNotDebugData)) {
    return;
  }

  CHAR8  Head[256];
  // A GUID prints as 36 characters, 37 with the terminator, so 40 holds it whole.
  CHAR8  Caller[40];
  CHAR8  DataType[40];

  if (CallerId != NULL) {
    AsciiSPrint (Caller, sizeof (Caller), "%g", CallerId);
  } else {
    AsciiSPrint (Caller, sizeof (Caller), "-");
  }

  if (Data != NULL) {
    AsciiSPrint (DataType, sizeof (DataType), "%g", &mView.DataType);
  } else {
    AsciiSPrint (DataType, sizeof (DataType), "-");
  }

  AsciiSPrint (
    Head,
    sizeof (Head),
    "TRACE listener=%a caller=%a type=0x%x value=0x%x instance=%u data=%a headerSize=%u size=%u problem=%a "
    "level=0x%x format=",
    Listener,
    Caller,
    CodeType,
    Value,
    Instance,
    DataType,
    (UINT32)mView.HeaderSize,
    (UINT32)mView.Size,
    DebugRecordProblemName (Problem),
    mView.ErrorLevel
    );
  MarkedLineBegin (Head);
  // On a size mismatch the format is still shown, but text stays "-" because only an intact record
  // is expanded.
  if ((Problem == DebugRecordOk) || (Problem == DebugRecordSizeMismatch)) {
    MarkedLineHexString (mView.Format);
  } else {
    MarkedLineText ("-");
  }

  MarkedLineText (" text=");
  if (Problem == DebugRecordOk) {
    DebugRecordFormat (&mView, mText, sizeof (mText));
    MarkedLineHexString (mText);
  } else {
    MarkedLineText ("-");
  }

  MarkedLineEnd ();
}
