/** @file
  SMBIOS structure header and entry points (DMTF SMBIOS reference
  specification, sections 5 and 6). Structures are byte-aligned; modules read
  outside SMBIOS data by offset (ReadLe16 ...) rather than through these types.
**/
#ifndef KIT_INDUSTRY_STANDARD_SMBIOS_H_
#define KIT_INDUSTRY_STANDARD_SMBIOS_H_

#include <Base.h>

// Declares the header that starts every SMBIOS structure and the two entry points that lead to the
// structure table. A reader recognises an entry point by its anchor string, follows TableAddress
// and steps from structure to structure until type 127.
typedef UINT8  SMBIOS_TYPE;
typedef UINT16 SMBIOS_HANDLE;

#define SMBIOS_HANDLE_PI_RESERVED  0xFFFE
#define SMBIOS_TYPE_PROCESSOR_INFORMATION  4
#define SMBIOS_TYPE_END_OF_TABLE   127

#pragma pack(push, 1)

// Length covers this header and the formatted area, not the strings behind it, so the next
// structure starts only after the double NUL that ends the string set.
typedef struct {
  SMBIOS_TYPE      Type;
  UINT8            Length;
  SMBIOS_HANDLE    Handle;
} SMBIOS_STRUCTURE;
static_assert (sizeof (SMBIOS_STRUCTURE) == 4, "SMBIOS header");

typedef struct {
  UINT8     AnchorString[4];          // "_SM_"
  UINT8     EntryPointStructureChecksum;
  UINT8     EntryPointLength;         // 0x1F
  UINT8     MajorVersion;
  UINT8     MinorVersion;
  UINT16    MaxStructureSize;
  UINT8     EntryPointRevision;
  UINT8     FormattedArea[5];
  // Offset 0x10 starts a part with its own checksum: these last 0x0F bytes must sum to 0 modulo
  // 256.
  UINT8     IntermediateAnchorString[5];  // "_DMI_"
  UINT8     IntermediateChecksum;
  UINT16    TableLength;
  UINT32    TableAddress;
  UINT16    NumberOfSmbiosStructures;
  UINT8     SmbiosBcdRevision;
} SMBIOS_TABLE_ENTRY_POINT;
// Without the packing, the UINT32 member would pad the size to 0x20.
static_assert (sizeof (SMBIOS_TABLE_ENTRY_POINT) == 0x1F, "SMBIOS 2.x entry point");
static_assert (offsetof (SMBIOS_TABLE_ENTRY_POINT, TableLength) == 0x16, "layout");
static_assert (offsetof (SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 0x18, "layout");

typedef struct {
  UINT8     AnchorString[5];          // "_SM3_"
  UINT8     EntryPointStructureChecksum;
  UINT8     EntryPointLength;         // 0x18
  UINT8     MajorVersion;
  UINT8     MinorVersion;
  UINT8     DocRev;
  UINT8     EntryPointRevision;
  UINT8     Reserved;
  // An upper bound, not the exact table length.
  UINT32    TableMaximumSize;
  UINT64    TableAddress;
} SMBIOS_TABLE_3_0_ENTRY_POINT;
static_assert (sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "SMBIOS 3 entry point");
static_assert (offsetof (SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 0x0C, "layout");
static_assert (offsetof (SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 0x10, "layout");

#pragma pack(pop)

#endif
