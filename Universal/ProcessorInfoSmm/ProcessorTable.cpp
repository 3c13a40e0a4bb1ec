/** @file
  The processor table from SMBIOS: finding the structure table through the
  configuration table, measuring it, and walking it for the type 4
  (processor) structures and the OEM type 197 structures.

  Every byte read lies inside the table: a structure whose fields or string
  set would run past the table's end is not used, and the walk ends there.
**/
#include "ProcessorTable.h"
#include "ProcessorFamilyNames.h"
#include "ProcessorInfoSmm.h"
#include <IndustryStandard/SmBios.h>
#include <Guid/SmBios.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NorvDebugLib.h>
#include <Library/UefiLib.h>

//
// Fields read from the entry points and the structures (byte offsets).
//
#define SMBIOS3_EP_TABLE_MAXIMUM_SIZE  0x0C
#define SMBIOS3_EP_TABLE_ADDRESS       0x10
#define SMBIOS_EP_TABLE_LENGTH         0x16
#define SMBIOS_EP_TABLE_ADDRESS        0x18

#define SMBIOS_HDR_TYPE                0x00
#define SMBIOS_HDR_LENGTH              0x01
#define SMBIOS_HDR_HANDLE              0x02

#define TYPE4_PROCESSOR_FAMILY         0x06
#define TYPE4_PROCESSOR_ID             0x08
#define TYPE4_EXTERNAL_CLOCK           0x12
#define TYPE4_CURRENT_SPEED            0x16
#define TYPE4_PROCESSOR_FAMILY2        0x28
//
// Bytes of a type 4 structure that are read: up to CurrentSpeed, and up to
// ProcessorFamily2 when ProcessorFamily refers to it.
//
#define TYPE4_READ_SIZE                0x18
#define TYPE4_READ_SIZE_FAMILY2        0x2A
#define TYPE197_READ_SIZE              0x0A

#define PROCESSOR_FAMILY_INDICATOR_FAMILY2  0xFE
#define SMBIOS_STEPPING_MASK                0x0F
#define SMBIOS_MAX_STRINGS_STEPPED          65534

/**
  Size of the structure at Offset: from Offset through the first two
  consecutive NULs at or after its formatted area. 0 when they do not lie
  below Limit.
**/
static UINTN
StructureSize (
  CONST UINT8  *Table,
  UINTN        Offset,
  UINTN        Limit
  )
{
  UINTN  Cursor;

  if (Limit - Offset < 2) {
    return 0;
  }

  Cursor = Offset + Table[Offset + SMBIOS_HDR_LENGTH];
  while ((Cursor < Limit) && (Limit - Cursor >= 2)) {
    if ((Table[Cursor] == 0) && (Table[Cursor + 1] == 0)) {
      return Cursor + 2 - Offset;
    }

    Cursor++;
  }

  return 0;
}

UINTN
MeasureSmbios3Table (
  CONST UINT8  *Table,
  UINTN        MaximumSize
  )
{
  UINTN  Offset = 0;

  while (Offset < MaximumSize) {
    UINTN  Size = StructureSize (Table, Offset, MaximumSize);

    if (Size == 0) {
      return Offset;
    }

    if (Table[Offset + SMBIOS_HDR_TYPE] == SMBIOS_TYPE_END_OF_TABLE) {
      return Offset + Size;
    }

    Offset += Size;
  }

  return Offset;
}

/**
  Offset of the structure after the one at Offset: past its formatted area
  and its strings, one at a time, up to the NUL that ends the set. End when
  the set does not end inside the table or holds more strings than a
  structure may carry.
**/
static UINTN
NextStructureOffset (
  CONST UINT8  *Table,
  UINTN        Offset,
  UINTN        End
  )
{
  UINTN  Cursor = Offset + Table[Offset + SMBIOS_HDR_LENGTH];

  if (Cursor >= End) {
    return End;
  }

  for (UINTN Strings = 0; Strings < SMBIOS_MAX_STRINGS_STEPPED; Strings++) {
    while ((Cursor < End) && (Table[Cursor] != 0)) {
      Cursor++;
    }

    if (End - Cursor <= 1) {
      return End;
    }

    Cursor++;
    if (Table[Cursor] == 0) {
      return Cursor + 1;
    }
  }

  return End;
}

/** Fills Entry from the type 4 structure at Structure (TYPE4_READ_SIZE bytes at least, more for Family 2). **/
static VOID
FillEntryFromType4 (
  PROCESSOR_INFO_ENTRY  *Entry,
  CONST UINT8           *Structure,
  UINT8                 Index
  )
{
  UINT8        Family  = ReadLe8 (Structure, TYPE4_PROCESSOR_FAMILY);
  UINT16       Family2 = 0;
  CONST CHAR8  *Name;

  if (Family == PROCESSOR_FAMILY_INDICATOR_FAMILY2) {
    Family2 = ReadLe16 (Structure, TYPE4_PROCESSOR_FAMILY2);
  }

  Entry->CurrentSpeed  = ReadLe16 (Structure, TYPE4_CURRENT_SPEED);
  Entry->FixedValue    = PROCESSOR_INFO_FIXED_VALUE;
  Entry->Stepping      = ReadLe32 (Structure, TYPE4_PROCESSOR_ID) & SMBIOS_STEPPING_MASK;
  Entry->ExternalClock = ReadLe16 (Structure, TYPE4_EXTERNAL_CLOCK);
  Entry->SocketNumber  = (UINT32)Index + 1;
  Entry->Handle        = ReadLe16 (Structure, SMBIOS_HDR_HANDLE);

  Name              = ProcessorFamilyName (Family, Family2);
  Entry->FamilyName = NULL;
  if (Name != NULL) {
    Entry->FamilyName = static_cast<CHAR8 *>(AllocateCopyPool (AsciiStrSize (Name), Name));
  }
}

/** Applies a type 197 structure to every entry that holds the processor handle it names. **/
static VOID
ApplyType197 (
  CONST UINT8  *Structure
  )
{
  UINT16  Handle = ReadLe16 (Structure, SMBIOS_TYPE197_PROCESSOR_HANDLE_OFFSET);

  for (UINTN Index = 0; Index < mSocketCount; Index++) {
    if (mProcessorTable[Index].Handle == Handle) {
      mProcessorTable[Index].SocketNumber = ReadLe8 (Structure, SMBIOS_TYPE197_SOCKET_OFFSET);
      mProcessorTable[Index].OemValue     = ReadLe8 (Structure, SMBIOS_TYPE197_VALUE_OFFSET);
    }
  }
}

/** Walks the Length bytes of structures at Table and fills the processor table. **/
static VOID
WalkProcessorStructures (
  CONST UINT8  *Table,
  UINTN        Length
  )
{
  UINTN  Offset     = 0;
  UINT8  Type4Index = 0;

  while ((Offset < Length) && (Length - Offset >= 2)) {
    CONST UINT8  *Structure = Table + Offset;
    UINTN        Available  = Length - Offset;

    switch (Structure[SMBIOS_HDR_TYPE]) {
      case SMBIOS_TYPE_PROCESSOR_INFORMATION:
        //
        // Entries beyond the table's capacity are left out.
        //
        if (Type4Index < mSocketCount) {
          UINTN  Needed = TYPE4_READ_SIZE;

          if ((Available > TYPE4_PROCESSOR_FAMILY) &&
              (Structure[TYPE4_PROCESSOR_FAMILY] == PROCESSOR_FAMILY_INDICATOR_FAMILY2))
          {
            Needed = TYPE4_READ_SIZE_FAMILY2;
          }

          if (Available >= Needed) {
            FillEntryFromType4 (&mProcessorTable[Type4Index], Structure, Type4Index);
            Type4Index++;
          }
        }

        break;

      case SMBIOS_TYPE_OEM_PROCESSOR_EXTRA:
        if ((mSocketCount != 0) && (Available >= TYPE197_READ_SIZE)) {
          ApplyType197 (Structure);
        }

        break;

      default:
        break;
    }

    Offset = NextStructureOffset (Table, Offset, Length);
  }
}

EFI_STATUS
FillSnmpVariableData (
  VOID
  )
{
  VOID         *EntryPoint = NULL;
  CONST UINT8  *Table;
  UINTN        Length;
  EFI_STATUS   Status;

  Status = EfiGetSystemConfigurationTable (&gEfiSmbios3TableGuid, &EntryPoint);
  if (!EFI_ERROR (Status) && (EntryPoint != NULL)) {
    Table  = reinterpret_cast<CONST UINT8 *>((UINTN)ReadLe64 (EntryPoint, SMBIOS3_EP_TABLE_ADDRESS));
    Length = (Table == NULL) ? 0 : MeasureSmbios3Table (Table, ReadLe32 (EntryPoint, SMBIOS3_EP_TABLE_MAXIMUM_SIZE));
  } else {
    EntryPoint = NULL;
    Status     = EfiGetSystemConfigurationTable (&gEfiSmbiosTableGuid, &EntryPoint);
    if (EFI_ERROR (Status) || (EntryPoint == NULL)) {
      DebugErrorForm ("%a: Get System Configuration table returns %r", "FillSnmpVariableData", Status);
      return Status;
    }

    Table  = reinterpret_cast<CONST UINT8 *>((UINTN)ReadLe32 (EntryPoint, SMBIOS_EP_TABLE_ADDRESS));
    Length = (Table == NULL) ? 0 : ReadLe16 (EntryPoint, SMBIOS_EP_TABLE_LENGTH);
  }

  WalkProcessorStructures (Table, Length);
  return EFI_SUCCESS;
}
