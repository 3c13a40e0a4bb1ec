/** @file
  The processor information service: a socket's processor facts copied into
  a management record, its text fields attached by the data-extract service.
**/
#include "ProcessorInfoService.h"
#include "ProcessorInfoSmm.h"
#include <Library/NorvEvlMsgLib.h>

CONST PROCESSOR_INFO_SMM_PROTOCOL  mProcessorInfoSmmProtocol = {
  FillProcessorSnmpRecord
};

EFI_STATUS EFIAPI
FillProcessorSnmpRecord (
  CONST PROCESSOR_INFO_SMM_PROTOCOL  *This,
  UINT8                              *Record,
  UINT16                             *RecordSize
  )
{
  CONST PROCESSOR_INFO_ENTRY  *Entry;
  UINT8                       Socket;

  if (Record == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Socket = Record[PROCESSOR_RECORD_SOCKET_OFFSET];
  if ((Socket == 0) || (Socket > mSocketCount) || (RecordSize == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Entry = &mProcessorTable[Socket - 1];
  WriteLe32 (Record, PROCESSOR_RECORD_OEM_VALUE_OFFSET, Entry->OemValue);
  WriteLe32 (Record, PROCESSOR_RECORD_CURRENT_SPEED_OFFSET, Entry->CurrentSpeed);
  WriteLe32 (Record, PROCESSOR_RECORD_STEPPING_OFFSET, Entry->Stepping);
  WriteLe32 (Record, PROCESSOR_RECORD_FIXED_VALUE_OFFSET, Entry->FixedValue);
  WriteLe32 (Record, PROCESSOR_RECORD_EXTERNAL_CLOCK_OFFSET, Entry->ExternalClock);
  WriteLe32 (Record, PROCESSOR_RECORD_SOCKET_NUMBER_OFFSET, Entry->SocketNumber);
  WriteLe16 (RecordSize, 0, PROCESSOR_RECORD_FIXED_SIZE);

  //
  // The text fields are best effort: without the data-extract service the
  // fixed part is all the caller gets.
  //
  EvlSetRecordString (
    Record,
    RecordSize,
    PROCESSOR_RECORD_FIELD_FAMILY_NAME,
    (Entry->FamilyName != NULL) ? Entry->FamilyName : ""
    );
  EvlSetRecordString (Record, RecordSize, PROCESSOR_RECORD_FIELD_RESERVED, "");
  return EFI_SUCCESS;
}
