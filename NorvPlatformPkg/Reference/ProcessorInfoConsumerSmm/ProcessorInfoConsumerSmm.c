/** @file
  Reference SMM caller of the processor information service. A platform's
  management (SNMP) handler asks the service for one socket's record: byte 1
  names the socket (1-based), the service fills the processor fields and
  returns the size of the record's fixed part, and hands the family name to
  the data-extract service. This one asks for socket 1 once, as it starts,
  and prints the answer:

    @@INV FIXTURE name=NorvProcessorInfoConsumerSmm status=0x..
    @@INV PROC socket=1 status=0x.. size=0x.. record=<hex of the 64-byte record>
**/
#include <PiSmm.h>
#include <ProcessorInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MarkedLineLib.h>
#include <Library/PrintLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Protocol/ProcessorInfoSmm.h>

#define CONSUMER_RECORD_SIZE  64
#define CONSUMER_SOCKET       1

//
// An image global: this driver runs in SMRAM, so the record does too.
//
STATIC UINT8  mRecord[CONSUMER_RECORD_SIZE];

EFI_STATUS
EFIAPI
ProcessorInfoConsumerSmmEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PROCESSOR_INFO_SMM_PROTOCOL  *Service;
  EFI_STATUS                   Status;
  UINT16                       RecordSize;
  CHAR8                        Head[96];

  Service = NULL;
  Status  = gSmst->SmmLocateProtocol (&gProcessorInfoSmmProtocolGuid, NULL, (VOID **)&Service);
  MarkedLinePrint ("FIXTURE name=NorvProcessorInfoConsumerSmm status=0x%lx", (UINT64)Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (mRecord, sizeof (mRecord));
  mRecord[PROCESSOR_RECORD_SOCKET_OFFSET] = CONSUMER_SOCKET;
  RecordSize                              = 0;
  Status                                  = Service->FillProcessorSnmpRecord (Service, mRecord, &RecordSize);

  AsciiSPrint (Head, sizeof (Head), "PROC socket=%u status=0x%lx size=0x%x record=", CONSUMER_SOCKET, (UINT64)Status, (UINT32)RecordSize);
  MarkedLineBegin (Head);
  MarkedLineHex (mRecord, sizeof (mRecord));
  MarkedLineEnd ();

  //
  // Nothing of this driver needs to stay in SMRAM.
  //
  return EFI_SUCCESS;
}
