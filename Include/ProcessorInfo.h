/** @file
  One socket's processor facts, as the processor information SMM service
  keeps them: filled from the SMBIOS type 4 structures and the platform's OEM
  type 197 structures once, at start-up.
**/
#ifndef PROCESSOR_INFO_H_
#define PROCESSOR_INFO_H_

#include <Base.h>

typedef struct {
  UINT16    Handle;           // SMBIOS handle of the type 4 structure that filled the entry
  UINT32    OemValue;         // byte 8 of the OEM type 197 structure naming this processor, else 0
  UINT32    CurrentSpeed;     // type 4 CurrentSpeed (MHz)
  UINT32    Stepping;         // bits 3:0 of the type 4 ProcessorId signature
  UINT32    FixedValue;       // always 4
  UINT32    ExternalClock;    // type 4 ExternalClock (MHz)
  UINT32    SocketNumber;     // 1-based type 4 position, or byte 9 of a naming type 197
  CHAR8     *FamilyName;      // SMM pool copy of the family name, or NULL
} PROCESSOR_INFO_ENTRY;
STATIC_ASSERT (OFFSET_OF (PROCESSOR_INFO_ENTRY, OemValue) == 4, "entry layout");
STATIC_ASSERT (OFFSET_OF (PROCESSOR_INFO_ENTRY, SocketNumber) == 24, "entry layout");
STATIC_ASSERT (OFFSET_OF (PROCESSOR_INFO_ENTRY, FamilyName) == 32, "entry layout");
STATIC_ASSERT (sizeof (PROCESSOR_INFO_ENTRY) == 40, "entry layout");

#define PROCESSOR_INFO_FIXED_VALUE  4

//
// The OEM structure that adds facts to a type 4 structure.
//
#define SMBIOS_TYPE_OEM_PROCESSOR_EXTRA            197
#define SMBIOS_TYPE197_PROCESSOR_HANDLE_OFFSET     0x04
#define SMBIOS_TYPE197_VALUE_OFFSET                0x08
#define SMBIOS_TYPE197_SOCKET_OFFSET               0x09

//
// The management (SNMP variable) record that the service fills: offsets of
// the bytes it reads and writes. Values are little-endian and unaligned.
//
#define PROCESSOR_RECORD_SOCKET_OFFSET          0x01
#define PROCESSOR_RECORD_OEM_VALUE_OFFSET       0x23
#define PROCESSOR_RECORD_CURRENT_SPEED_OFFSET   0x27
#define PROCESSOR_RECORD_STEPPING_OFFSET        0x2B
#define PROCESSOR_RECORD_FIXED_VALUE_OFFSET     0x2F
#define PROCESSOR_RECORD_EXTERNAL_CLOCK_OFFSET  0x33
#define PROCESSOR_RECORD_SOCKET_NUMBER_OFFSET   0x37
#define PROCESSOR_RECORD_FIXED_SIZE             0x3B

#define PROCESSOR_RECORD_FIELD_FAMILY_NAME  0x12
#define PROCESSOR_RECORD_FIELD_RESERVED     0x13

#endif
