/** @file
  PROCESSOR_INFO_SMM_PROTOCOL of the driver: one socket's facts into a
  caller's management record.
**/
#ifndef PROCESSOR_INFO_SERVICE_H_
#define PROCESSOR_INFO_SERVICE_H_

#include <Protocol/ProcessorInfoSmm.h>

/** The driver's one protocol instance. **/
extern CONST PROCESSOR_INFO_SMM_PROTOCOL  mProcessorInfoSmmProtocol;

/**
  Copies entry Record[1] - 1 of mProcessorTable into Record at 0x23-0x3A,
  stores 0x3B in *RecordSize and hands the family name (field 0x12) and the
  empty string (field 0x13) to the data-extract service. Returns
  EFI_INVALID_PARAMETER with nothing written when Record is NULL, its socket
  number is 0 or above mSocketCount, or RecordSize is NULL (checked in this
  order); EFI_SUCCESS otherwise, whatever the data-extract service reports.
**/
EFI_STATUS EFIAPI FillProcessorSnmpRecord (
  CONST PROCESSOR_INFO_SMM_PROTOCOL  *This,
  UINT8                              *Record,
  UINT16                             *RecordSize
  );

#endif
