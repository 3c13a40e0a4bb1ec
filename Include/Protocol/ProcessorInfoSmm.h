/** @file
  PROCESSOR_INFO_SMM_PROTOCOL {2FEB6FDC-F47E-4B6A-B12E-55503E17AD9C}: copies a
  socket's processor facts into a caller's management record. Installed in
  the SMM protocol database.
**/
#ifndef PROTOCOL_PROCESSOR_INFO_SMM_H_
#define PROTOCOL_PROCESSOR_INFO_SMM_H_

#include <Uefi.h>

#define PROCESSOR_INFO_SMM_PROTOCOL_GUID \
  { 0x2FEB6FDC, 0xF47E, 0x4B6A, { 0xB1, 0x2E, 0x55, 0x50, 0x3E, 0x17, 0xAD, 0x9C } }

typedef struct _PROCESSOR_INFO_SMM_PROTOCOL PROCESSOR_INFO_SMM_PROTOCOL;

/**
  Fills the record's processor fields for the socket named by Record[1]
  (1-based), stores the size of the record's fixed part (0x3B) in
  *RecordSize and hands the family name (field 0x12) and an empty field 0x13
  to the data-extract service. EFI_INVALID_PARAMETER, with nothing written,
  for a NULL Record, a socket number of 0 or above the socket count, or a
  NULL RecordSize; EFI_SUCCESS otherwise.
**/
typedef EFI_STATUS (EFIAPI *PROCESSOR_INFO_FILL_SNMP_RECORD)(
  IN CONST PROCESSOR_INFO_SMM_PROTOCOL *This, IN OUT UINT8 *Record, OUT UINT16 *RecordSize);

struct _PROCESSOR_INFO_SMM_PROTOCOL {
  PROCESSOR_INFO_FILL_SNMP_RECORD    FillProcessorSnmpRecord;
};
STATIC_ASSERT (sizeof (PROCESSOR_INFO_SMM_PROTOCOL) == 8, "one member");

//
// In C++ the variable is defined here, once for every image; in C (an EDK2
// build) the build defines it from NorvPlatformPkg.dec.
//
#ifdef __cplusplus
inline EFI_GUID  gProcessorInfoSmmProtocolGuid = PROCESSOR_INFO_SMM_PROTOCOL_GUID;
#else
extern EFI_GUID  gProcessorInfoSmmProtocolGuid;
#endif

#endif
