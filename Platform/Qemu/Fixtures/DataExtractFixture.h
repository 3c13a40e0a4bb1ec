/** @file
  The data-extract service of the test flash image (DataExtractFixtureSmm) as
  its SMM companions see it: EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL followed by
  a fixture-only tail, through which the processor probe names the record it
  is about to hand to the processor service. Only fixtures look past the
  protocol's three members, and only after checking the signature.
**/
#ifndef DATA_EXTRACT_FIXTURE_H_
#define DATA_EXTRACT_FIXTURE_H_

#include <Protocol/NorvDataExtractSmm.h>

#define DATA_EXTRACT_FIXTURE_SIGNATURE  0x58444F4E46584531ULL  // "1EXFNODX"

typedef struct {
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL    Protocol;
  UINT64                                Signature;
  /** The record the probe is passing to the processor service; NULL between calls. **/
  CONST UINT8                           *CurrentRecord;
} DATA_EXTRACT_FIXTURE;

#endif
