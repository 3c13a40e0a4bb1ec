/** @file
  The SMM event-log message library: the data-extract service is looked up
  once, by the constructor, and every text field goes to its SetRecordString.
**/
#include <Library/NorvEvlMsgLib.h>
#include <Library/NorvDebugLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/SmmServicesTableLib.h>

// Keeps one pointer, mDataExtractProtocol, between the constructor that finds the SMM data-extract
// protocol and the setter that calls through it. The constructor has to run first: until its
// lookup has succeeded the pointer is NULL and EvlSetRecordString answers EFI_NOT_READY. Once it
// is set, the setter adds the fixed record class and kind and hands back the protocol's own
// status.
EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  *mDataExtractProtocol = NULL;

EFI_STATUS EFIAPI
NorvEvlMsgLibSmmConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  *Protocol;
  EFI_STATUS                          Status;

  mDataExtractProtocol = NULL;
  // The result goes to a local first, so a failed lookup leaves mDataExtractProtocol NULL,
  // whatever was written to Protocol.
  Status = SmmLocateProtocolInterface (gSmst, &gEfiNorvDataExtractSmmProtocolGuid, (VOID **)&Protocol);
  if (EFI_ERROR (Status)) {
    DebugErrorForm (
      "%a: Failed to located gEfiNorvDataExtractSmmProtocolGuid Status = %r\n",
      "NorvEvlMsgLibSmmConstructor",
      Status
      );
    return Status;
  }

  mDataExtractProtocol = Protocol;
  return Status;
}

EFI_STATUS
EvlSetRecordString (
  UINT8        *Record,
  UINT16       *RecordSize,
  UINTN        FieldNumber,
  CONST CHAR8  *String
  )
{
  if (mDataExtractProtocol == NULL) {
    return EFI_NOT_READY;
  }

  return mDataExtractProtocol->SetRecordString (
                                 mDataExtractProtocol,
                                 NORV_DATA_EXTRACT_RECORD_CLASS,
                                 NORV_DATA_EXTRACT_RECORD_KIND,
                                 FieldNumber,
                                 RecordSize,
                                 String,
                                 Record
                                 );
}
