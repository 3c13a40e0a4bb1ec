/** @file
  The PROC and PROC-NULL lines of one PROCESSOR_INFO_SMM_PROTOCOL
  FillProcessorSnmpRecord call, as both callers of the QEMU bench print it:
  the harness (through the SMM stand-in) and the test flash image's probe
  inside SMRAM.
**/
#ifndef PROCESSOR_RECORD_REPORT_H_
#define PROCESSOR_RECORD_REPORT_H_

#include <Uefi.h>

/**
  Prints the PROC line (Shared/MarkedLines.h), or with NullArgument ("record"
  or "size": the argument the call was given as NULL) the PROC-NULL line.
  Socket is the socket number the record asked for, RecordSize the size word
  after the call and Record the caller's RecordLength bytes after it.
**/
VOID
ProcessorRecordReport (
  CONST CHAR8  *NullArgument,
  UINTN        Socket,
  EFI_STATUS   Status,
  UINT16       RecordSize,
  CONST UINT8  *Record,
  UINTN        RecordLength
  );

#endif
