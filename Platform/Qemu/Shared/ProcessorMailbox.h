/** @file
  The mailbox through which a running operating system asks the processor
  service for a record with a real SMI (ProcessorMailboxSmm in the test flash
  image, Tools/qemu_run/smi_client.c in the Linux guest).

  One page of EfiReservedMemoryType memory, allocated during boot; its
  physical address is published as an OEM SMBIOS structure of type
  PROCESSOR_MAILBOX_SMBIOS_TYPE:
    0x00  header (type, length PROCESSOR_MAILBOX_SMBIOS_LENGTH, handle)
    0x04  UINT32  PROCESSOR_MAILBOX_SMBIOS_SIGNATURE
    0x08  UINT64  physical address of the page
    0x10  UINT32  size of the mailbox in bytes (one page)
    0x14  UINT8   value the OS writes to the APM control port (0xB2)
  The OS fills a request, writes the request signature last, raises an SMI
  by writing the APM control port, and waits for the answer signature.

  Offsets only (all values little-endian, no alignment assumed), so that the
  firmware side and the C program of the guest read the same layout.
**/
#ifndef PROCESSOR_MAILBOX_H_
#define PROCESSOR_MAILBOX_H_

#define PROCESSOR_MAILBOX_SMBIOS_TYPE       0xE0
#define PROCESSOR_MAILBOX_SMBIOS_LENGTH     0x15
#define PROCESSOR_MAILBOX_SMBIOS_SIGNATURE  0x584F424DU   // "MBOX"
#define PROCESSOR_MAILBOX_APM_PORT          0xB2
#define PROCESSOR_MAILBOX_APM_VALUE         0xE1

#define PROCESSOR_MAILBOX_SIZE  0x1000

//
// Request: written by the OS, read by the handler once into SMRAM.
//
#define PROCESSOR_MAILBOX_SIGNATURE     0x000   // UINT32: request or answer signature
#define PROCESSOR_MAILBOX_COMMAND       0x004   // UINT32: PROCESSOR_MAILBOX_COMMAND_*
#define PROCESSOR_MAILBOX_LENGTH        0x008   // UINT32: bytes of the request record
#define PROCESSOR_MAILBOX_SIZE_IN       0x00C   // UINT16: size word handed to the service
#define PROCESSOR_MAILBOX_REQUEST_SIZE  0x010   // the request header ends here
#define PROCESSOR_MAILBOX_RECORD_IN     0x200   // request record, LENGTH bytes

#define PROCESSOR_MAILBOX_REQUEST_SIGNATURE  0x51524950U   // "PIRQ"
#define PROCESSOR_MAILBOX_ANSWER_SIGNATURE   0x4E414950U   // "PIAN"

#define PROCESSOR_MAILBOX_COMMAND_EMPTY  0   // answered at once, no service call
#define PROCESSOR_MAILBOX_COMMAND_FILL   1   // FillProcessorSnmpRecord on the record

// The record must hold the service's fixed part (0x3B bytes) and fit the
// handler's SMRAM copy; the request record must end inside the page.
#define PROCESSOR_MAILBOX_RECORD_MIN  0x3B
#define PROCESSOR_MAILBOX_RECORD_MAX  0x100

//
// Answer: written by the handler, the answer signature last.
//
#define PROCESSOR_MAILBOX_STATUS         0x010   // UINT64: service status, or why the request was refused
#define PROCESSOR_MAILBOX_SIZE_OUT       0x018   // UINT16: the size word after the call
#define PROCESSOR_MAILBOX_EXTRACT_COUNT  0x01A   // UINT16: SetRecordString calls seen (all, also past the entries)
#define PROCESSOR_MAILBOX_SERIAL         0x01C   // UINT32: requests answered since boot, this one included
#define PROCESSOR_MAILBOX_RECORD_PLACE   0x020   // UINT64: address of the handler's record copy
#define PROCESSOR_MAILBOX_RECORD_SMRAM   0x028   // UINT8: 1 when that copy and its size word lie in SMRAM
#define PROCESSOR_MAILBOX_EXTRACT        0x040   // PROCESSOR_MAILBOX_EXTRACT_ENTRIES entries
#define PROCESSOR_MAILBOX_RECORD_OUT     0x300   // the record after the call, LENGTH bytes

// One SetRecordString call as the data-extract fixture received it.
#define PROCESSOR_MAILBOX_EXTRACT_ENTRIES   4
#define PROCESSOR_MAILBOX_EXTRACT_STRIDE    0x60
#define PROCESSOR_MAILBOX_EXTRACT_FIELD     0x00   // UINT32: field number
#define PROCESSOR_MAILBOX_EXTRACT_SIZE      0x04   // UINT16: *RecordSize at the call
#define PROCESSOR_MAILBOX_EXTRACT_IN_SMRAM  0x06   // UINT8: the string, its NUL included, lies in SMRAM
#define PROCESSOR_MAILBOX_EXTRACT_CALLER    0x07   // UINT8: Record was the handler's record copy
#define PROCESSOR_MAILBOX_EXTRACT_PRESENT   0x08   // UINT8: String was not NULL
#define PROCESSOR_MAILBOX_EXTRACT_CLASS     0x09   // UINT8: record class argument
#define PROCESSOR_MAILBOX_EXTRACT_KIND      0x0A   // UINT8: record kind argument
#define PROCESSOR_MAILBOX_EXTRACT_THIS      0x0B   // UINT8: This was the service's own interface
#define PROCESSOR_MAILBOX_EXTRACT_LENGTH    0x0C   // UINT16: string length (may exceed the copy)
#define PROCESSOR_MAILBOX_EXTRACT_STRING    0x10   // CHAR8[0x50]: the string, NUL-terminated, cut to 0x4F
#define PROCESSOR_MAILBOX_EXTRACT_TEXT_MAX  0x50

#endif
