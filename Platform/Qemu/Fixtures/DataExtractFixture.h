/** @file
  The data-extract service of the test flash image (DataExtractFixtureSmm) as
  its SMM companions see it: EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL followed by
  a fixture-only tail, through which the processor probe names the record it
  is about to hand to the processor service. Only fixtures look past the
  protocol's three members, and only after checking the signature.

  An SMI-time caller (the mailbox handler) sets Capture: the calls are then
  recorded there, in SMRAM, instead of being printed on the debug console.
**/
#ifndef DATA_EXTRACT_FIXTURE_H_
#define DATA_EXTRACT_FIXTURE_H_

#include <Protocol/NorvDataExtractSmm.h>

#define DATA_EXTRACT_FIXTURE_SIGNATURE  0x58444F4E46584531ULL  // "1EXFNODX"

#define DATA_EXTRACT_CAPTURE_CALLS  4
#define DATA_EXTRACT_CAPTURE_TEXT   0x50

/** One SetRecordString call as the fixture received it. **/
typedef struct {
  UINTN      RecordClass;
  UINTN      RecordKind;
  UINTN      FieldNumber;
  UINT16     SizeWord;         // *RecordSize at the call (0 for a NULL RecordSize)
  BOOLEAN    ThisIsFixture;
  BOOLEAN    RecordIsCurrent;  // Record was CurrentRecord
  BOOLEAN    StringPresent;
  BOOLEAN    StringInSmram;
  UINTN      StringLength;
  CHAR8      String[DATA_EXTRACT_CAPTURE_TEXT];   // NUL-terminated, cut to fit
} DATA_EXTRACT_CALL;

typedef struct {
  UINTN                Count;  // every call, also those past Calls
  DATA_EXTRACT_CALL    Calls[DATA_EXTRACT_CAPTURE_CALLS];
} DATA_EXTRACT_CAPTURE;

typedef struct {
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL    Protocol;
  UINT64                                Signature;
  /** The record the probe is passing to the processor service; NULL between calls. **/
  CONST UINT8                           *CurrentRecord;
  /** Where calls are recorded instead of printed; NULL outside an SMI-time call. **/
  DATA_EXTRACT_CAPTURE                  *Capture;
} DATA_EXTRACT_FIXTURE;

#endif
