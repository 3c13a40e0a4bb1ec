/** @file
  The EXTRACT line of one EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL.SetRecordString
  call, as both data-extract providers of the QEMU bench print it: the
  harness's SMM stand-in and the test flash image's SMM fixture.
**/
#ifndef DATA_EXTRACT_REPORT_H_
#define DATA_EXTRACT_REPORT_H_

#include <Uefi.h>

/**
  Prints the EXTRACT line (Shared/MarkedLines.h) and Tail (NULL for none).
  OurInstance says whether the caller passed the provider's own interface;
  Record is reported as "caller" when it is CallerRecord (the record the
  caller named beforehand), "null" or "other". A NULL RecordSize is reported
  as size 0xffffffff.
**/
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
  );

#endif
