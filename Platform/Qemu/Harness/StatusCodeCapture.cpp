/** @file
  Debug status-code capture for the QEMU harness.

  The router calls the callback at TPL_HIGH_LEVEL from inside
  ReportStatusCode, so the callback only copies into static storage; printing
  happens later from the harness's own flow.
**/
#include "StatusCodeCapture.h"

#include "Shared/DebugRecordDecoder.h"
#include "Shared/MarkedLines.h"

#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/RscHandler.h>

//
// Callers of interest: the inventory driver and the processor service.
//
STATIC CONST EFI_GUID  mStorageInventoryCaller = {
  0x11BE58FA, 0x466D, 0xEE46, { 0x50, 0xCE, 0xCB, 0x8B, 0x15, 0x9A, 0xB2, 0x40 }
};
STATIC CONST EFI_GUID  mProcessorInfoCaller = {
  0xA9CE2938, 0x90E3, 0x405F, { 0xB5, 0x22, 0x1D, 0xA0, 0x8A, 0xA6, 0xE1, 0x78 }
};

#define DEBUG_RECORD_FORMAT       DEBUG_RECORD_FORMAT_OFFSET
// Room for every record of a boot with every level on (the example machine
// sends 669, most for the inactive namespace slots of QEMU's controllers).
#define CAPTURE_MAX_RECORDS       1024

typedef struct {
  EFI_STATUS_CODE_TYPE     Type;
  EFI_STATUS_CODE_VALUE    Value;
  UINT32                   Instance;
  CONST CHAR8              *Caller;
  BOOLEAN                  Debug;
  BOOLEAN                  Valid;
  UINT32                   ErrorLevel;
  CHAR8                    Format[DEBUG_RECORD_MAX_FORMAT + 1];
  CHAR8                    Text[320];
} CAPTURED_CODE;

STATIC CAPTURED_CODE  mCaptured[CAPTURE_MAX_RECORDS];
STATIC UINTN          mCapturedCount;
STATIC UINTN          mPrintedCount;
STATIC UINTN          mSeenCount;
STATIC UINTN          mOursCount;
STATIC UINTN          mDroppedCount;

STATIC
CONST CHAR8 *
CallerName (
  CONST EFI_GUID  *CallerId
  )
{
  if (CallerId == NULL) {
    return NULL;
  }

  if (CompareGuid (CallerId, &mStorageInventoryCaller)) {
    return "StorageInventoryDxe";
  }

  if (CompareGuid (CallerId, &mProcessorInfoCaller)) {
    return "ProcessorInfoSmm";
  }

  if (CompareGuid (CallerId, &gEfiCallerIdGuid)) {
    return "InventoryHarness";
  }

  return NULL;
}

VOID
StatusCodeCaptureRecord (
  EFI_STATUS_CODE_TYPE        CodeType,
  EFI_STATUS_CODE_VALUE       Value,
  UINT32                      Instance,
  CONST EFI_GUID              *CallerId,
  CONST EFI_STATUS_CODE_DATA  *Data
  )
{
  mSeenCount++;
  CONST CHAR8  *Caller = CallerName (CallerId);

  if (Caller == NULL) {
    return;
  }

  mOursCount++;
  if (mCapturedCount >= CAPTURE_MAX_RECORDS) {
    mDroppedCount++;
    return;
  }

  CAPTURED_CODE  *Code = &mCaptured[mCapturedCount++];

  ZeroMem (Code, sizeof (*Code));
  Code->Type     = CodeType;
  Code->Value    = Value;
  Code->Instance = Instance;
  Code->Caller   = Caller;
  if ((Data == NULL) || !CompareGuid (&Data->Type, &gEfiStatusCodeDataTypeDebugGuid)) {
    return;
  }

  Code->Debug = TRUE;
  //
  // A debug record, read inside the sizes its header gives (the firmware
  // side's one decoder); a malformed one is kept with Valid = FALSE.
  //
  STATIC DEBUG_RECORD_VIEW  View;

  Code->Valid = (DebugRecordDecode (Data, &View) == DebugRecordOk);
  CopyMem (Code->Format, View.Format, View.FormatLength + 1);
  Code->ErrorLevel = View.ErrorLevel;
  DebugRecordFormat (&View, Code->Text, sizeof (Code->Text));
}

STATIC
EFI_STATUS
EFIAPI
RouterCallback (
  EFI_STATUS_CODE_TYPE   CodeType,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  EFI_GUID               *CallerId,
  EFI_STATUS_CODE_DATA   *Data
  )
{
  StatusCodeCaptureRecord (CodeType, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}

EFI_STATUS
StatusCodeCaptureStart (
  VOID
  )
{
  EFI_RSC_HANDLER_PROTOCOL  *Router = NULL;
  EFI_STATUS                Status;

  Status = gBS->LocateProtocol (&gEfiRscHandlerProtocolGuid, NULL, reinterpret_cast<VOID **>(&Router));
  if (!EFI_ERROR (Status)) {
    Status = Router->Register (RouterCallback, TPL_HIGH_LEVEL);
  }

  MarkedLinePrint ("ROUTER status=0x%lx", Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // One debug record of the harness's own, built as the modules build theirs,
  // shows that the router delivers records and that the capture decodes them:
  // the modules stay silent on QEMU, whose CMOS upper bank reads 0xFF.
  //
  STATIC CONST CHAR8  Format[] = "%a: status-code self-check %d\n";
  UINT8               Record[DEBUG_RECORD_FORMAT + sizeof (Format)];

  ZeroMem (Record, sizeof (Record));
  WriteLe32 (Record, 0, 0x40);
  WriteLe64 (Record, 4, (UINT64)(UINTN)"InventoryHarness");
  WriteLe64 (Record, 12, 42);
  CopyMem (Record + DEBUG_RECORD_FORMAT, Format, sizeof (Format));
  Status = ReportStatusCodeEx (
             EFI_DEBUG_CODE,
             EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED,
             0,
             NULL,
             &gEfiStatusCodeDataTypeDebugGuid,
             Record,
             sizeof (Record)
             );
  MarkedLinePrint ("SELF-CHECK status=0x%lx", Status);
  StatusCodeCaptureFlush ();
  return Status;
}

VOID
StatusCodeCaptureFlush (
  VOID
  )
{
  for ( ; mPrintedCount < mCapturedCount; mPrintedCount++) {
    CONST CAPTURED_CODE  *Code = &mCaptured[mPrintedCount];
    CHAR8                Head[160];

    AsciiSPrint (
      Head,
      sizeof (Head),
      "MSG caller=%a type=0x%x value=0x%x instance=%u debug=%u valid=%u level=0x%x format=",
      Code->Caller,
      Code->Type,
      Code->Value,
      Code->Instance,
      Code->Debug,
      Code->Valid,
      Code->ErrorLevel
      );
    MarkedLineBegin (Head);
    MarkedLineHexString (Code->Format);
    MarkedLineText (" text=");
    MarkedLineHexString (Code->Text);
    MarkedLineEnd ();
  }
}

VOID
StatusCodeCaptureSummary (
  VOID
  )
{
  StatusCodeCaptureFlush ();
  MarkedLinePrint ("CODES seen=%lu ours=%lu dropped=%lu", (UINT64)mSeenCount, (UINT64)mOursCount, (UINT64)mDroppedCount);
}
