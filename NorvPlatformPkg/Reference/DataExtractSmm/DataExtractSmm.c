/** @file
  Reference data-extract service. The processor information service hands
  it the text fields of each management record it fills (the family name as
  field 0x12, an empty field 0x13), from SMM, with the record and its size
  word; a platform attaches them to the record it sends on. This one prints
  each call:

    @@INV FIXTURE name=NorvDataExtractSmm status=0x.. service=installed
    @@INV EXTRACT this=0|1 class=N kind=N field=0x.. size=0x.. record=given|null string=<hex>|-

  size= is the record's size word (0xffffffff for a NULL RecordSize).
**/
#include <PiSmm.h>
#include <Library/MarkedLineLib.h>
#include <Library/PrintLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Protocol/NorvDataExtractSmm.h>

STATIC EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  mDataExtract;

/**
  Text field FieldNumber of Record, of record class RecordClass and kind
  RecordKind. String, Record and RecordSize point into SMRAM when the caller
  is an SMM driver; none of them is kept.
**/
STATIC
EFI_STATUS
EFIAPI
SetRecordString (
  IN EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  *This,
  IN UINTN                               RecordClass,
  IN UINTN                               RecordKind,
  IN UINTN                               FieldNumber,
  IN OUT UINT16                          *RecordSize,
  IN CONST CHAR8                         *String,
  IN OUT UINT8                           *Record
  )
{
  CHAR8  Head[160];

  AsciiSPrint (
    Head,
    sizeof (Head),
    "EXTRACT this=%u class=%lu kind=%lu field=0x%lx size=0x%x record=%a string=",
    (UINT32)(This == &mDataExtract),
    (UINT64)RecordClass,
    (UINT64)RecordKind,
    (UINT64)FieldNumber,
    (UINT32)((RecordSize != NULL) ? *RecordSize : 0xFFFFFFFFU),
    (Record != NULL) ? "given" : "null"
    );
  MarkedLineBegin (Head);
  MarkedLineHexString (String);
  MarkedLineEnd ();
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
DataExtractSmmEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle;
  EFI_STATUS  Status;

  //
  // The first two members are the platform's own; only SetRecordString is
  // called by the processor information service.
  //
  mDataExtract.Reserved0       = NULL;
  mDataExtract.Reserved1       = NULL;
  mDataExtract.SetRecordString = SetRecordString;

  Handle = NULL;
  Status = gSmst->SmmInstallProtocolInterface (&Handle, &gEfiNorvDataExtractSmmProtocolGuid, EFI_NATIVE_INTERFACE, &mDataExtract);
  MarkedLinePrint ("FIXTURE name=NorvDataExtractSmm status=0x%lx service=installed", (UINT64)Status);
  return Status;
}
