/** @file
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL {133DFAE4-9EA2-41F6-B1BD-B3BF86B496CF}:
  the platform's SMM data-extract service, installed by another SMM module.
  Only SetRecordString, its third member, is called here; the first two keep
  their slots.
**/
#ifndef PROTOCOL_NORV_DATA_EXTRACT_SMM_H_
#define PROTOCOL_NORV_DATA_EXTRACT_SMM_H_

#include <Uefi.h>

#define EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL_GUID \
  { 0x133DFAE4, 0x9EA2, 0x41F6, { 0xB1, 0xBD, 0xB3, 0xBF, 0x86, 0xB4, 0x96, 0xCF } }

typedef struct _EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL;

//
// The record class and kind that the processor record's text fields are
// set with.
//
#define NORV_DATA_EXTRACT_RECORD_CLASS  5
#define NORV_DATA_EXTRACT_RECORD_KIND   3

/**
  Attaches String as text field FieldNumber of Record. RecordSize points at
  the record's size word, which the service may update.
**/
typedef EFI_STATUS (EFIAPI *EFI_NORV_DATA_EXTRACT_SET_RECORD_STRING)(
  IN EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL *This, IN UINTN RecordClass, IN UINTN RecordKind, IN UINTN FieldNumber,
  IN OUT UINT16 *RecordSize, IN CONST CHAR8 *String, IN OUT UINT8 *Record);

struct _EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL {
  VOID                                       *Reserved0;
  VOID                                       *Reserved1;
  EFI_NORV_DATA_EXTRACT_SET_RECORD_STRING    SetRecordString;
};
STATIC_ASSERT (OFFSET_OF (EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL, SetRecordString) == 16, "third pointer-sized member");

//
// In C++ the variable is defined here, once for every image; in C (an EDK2
// build) the build defines it from NorvPlatformPkg.dec.
//
#ifdef __cplusplus
inline EFI_GUID  gEfiNorvDataExtractSmmProtocolGuid = EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL_GUID;
#else
extern EFI_GUID  gEfiNorvDataExtractSmmProtocolGuid;
#endif

#endif
