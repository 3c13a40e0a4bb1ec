/** @file
  The SMM event-log message library: hands text fields of a management
  record to the platform's data-extract SMM service.
**/
#ifndef NORV_EVL_MSG_LIB_H_
#define NORV_EVL_MSG_LIB_H_

#include <Uefi.h>
#include <Protocol/NorvDataExtractSmm.h>

/** The data-extract service found by the constructor, or NULL. **/
extern EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  *mDataExtractProtocol;

/**
  Looks up the data-extract service in the SMM protocol database, once. On a
  failure reports it (error form) and leaves mDataExtractProtocol NULL.
  Returns the lookup's status.
**/
EFI_STATUS EFIAPI NorvEvlMsgLibSmmConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/**
  Hands text field FieldNumber of Record to the data-extract service.
  EFI_NOT_READY, with no other effect, when the service was not found;
  otherwise the service's status.
**/
EFI_STATUS EvlSetRecordString (UINT8 *Record, UINT16 *RecordSize, UINTN FieldNumber, CONST CHAR8 *String);

#endif
