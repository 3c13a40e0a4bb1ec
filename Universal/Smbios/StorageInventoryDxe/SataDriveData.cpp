/** @file
  Turns IDENTIFY DEVICE data and the General Statistics page into the facts of
  a DRIVE_INFO record.
**/
#include "SataDriveData.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "AtaCommands.h"
#include "InventoryMessages.h"
#include "Type242Record.h"

static_assert (ATA_ID_ROTATION_RATE * 2 + 2 <= ATA_IDENTIFY_DATA_SIZE, "identify words lie in the 512 bytes");
static_assert (ATA_DEVSTAT_POWER_ON_HOURS + 8 <= ATA_LOG_PAGE_SIZE, "statistics lie in the 512 bytes");

/** Identify word Word (0..255), least significant byte first. **/
STATIC
UINT16
IdentifyWord (
  IN CONST UINT8  *IdentifyData,
  IN UINTN        Word
  )
{
  if (Word >= ATA_IDENTIFY_DATA_SIZE / 2) {
    return 0;
  }

  return ReadLe16 (IdentifyData, Word * 2);
}

/**
  Copies WordCount words of an ATA string, each word high byte first, into
  Field (FieldSize bytes, at least 2 * WordCount + 1), ends it with NUL and
  removes its trailing blanks.
**/
STATIC
VOID
CopyAtaString (
  OUT CHAR8        *Field,
  IN  UINTN        FieldSize,
  IN  CONST UINT8  *IdentifyData,
  IN  UINTN        FirstWord,
  IN  UINTN        WordCount
  )
{
  for (UINTN Index = 0; Index < WordCount && 2 * Index + 1 < FieldSize; Index++) {
    UINT16  Word = IdentifyWord (IdentifyData, FirstWord + Index);

    Field[2 * Index]     = (CHAR8)(Word >> 8);
    Field[2 * Index + 1] = (CHAR8)(Word & 0xFF);
  }

  Field[FieldSize - 1] = '\0';
  TrimTrailingSpaces (Field, (INTN)FieldSize);
}

/**
  Bytes in a logical sector: words 117-118 (a count of words) when word 106
  is valid and its bit 12 says the logical sector is longer than 256 words,
  else 512. A 512e drive (bit 13 alone: larger physical sectors) counts 512.
**/
STATIC
UINT64
IdentifyLogicalSectorBytes (
  IN CONST UINT8  *IdentifyData
  )
{
  UINT16  SectorSize = IdentifyWord (IdentifyData, ATA_ID_SECTOR_SIZE);
  UINT64  Words;

  if (((SectorSize & (ATA_ID_SECTOR_SIZE_VALID | ATA_ID_SECTOR_SIZE_INVALID)) != ATA_ID_SECTOR_SIZE_VALID) ||
      ((SectorSize & ATA_ID_LONG_LOGICAL_SECTOR) == 0))
  {
    return 512;
  }

  Words = ((UINT64)IdentifyWord (IdentifyData, ATA_ID_LOGICAL_SECTOR_WORDS + 1) << 16) |
          IdentifyWord (IdentifyData, ATA_ID_LOGICAL_SECTOR_WORDS);
  //
  // Bit 12 promises more than 256 words; a smaller count contradicts it.
  //
  return (Words > 256) ? Words * 2 : 512;
}

/** Capacity in megabytes of 10^6 bytes (sectors times the logical sector size), low 32 bits. **/
STATIC
UINT32
IdentifyCapacityMb (
  IN CONST UINT8  *IdentifyData
  )
{
  UINT64  Sectors;

  if ((IdentifyWord (IdentifyData, ATA_ID_GENERAL_CONFIG) & ATA_ID_NOT_ATA_DEVICE) != 0) {
    return 0;
  }

  if ((IdentifyWord (IdentifyData, ATA_ID_COMMAND_SET_2) & ATA_ID_48BIT_ADDRESS) != 0) {
    Sectors = ReadLe64 (IdentifyData, ATA_ID_LBA48_SECTORS * 2);
  } else {
    Sectors = ((UINT64)IdentifyWord (IdentifyData, ATA_ID_LBA28_SECTORS + 1) * 65536) +
              IdentifyWord (IdentifyData, ATA_ID_LBA28_SECTORS);
  }

  return (UINT32)(((Sectors / 1000) * IdentifyLogicalSectorBytes (IdentifyData)) / 1000);
}

STATIC
VOID
DumpIdentifyFacts (
  IN CONST UINT8       *IdentifyData,
  IN CONST DRIVE_INFO  *DriveInfo,
  IN UINT32            CapacityMb
  )
{
  InventoryProgress (DEBUG_INFO, "\n====== SATA Drive Identify Controller ======\n");
  InventoryProgress (DEBUG_INFO, "       Serial Number       : %a\n", DriveInfo->SerialNumberStr);
  InventoryProgress (DEBUG_INFO, "       Model Name          : %a\n", DriveInfo->ModelNumberStr);
  InventoryProgress (DEBUG_INFO, "       FW Version          : %a\n", DriveInfo->FwVersionStr);
  InventoryProgress (DEBUG_INFO, "       Capacity            : %d MB.\n", CapacityMb);
  InventoryProgress (DEBUG_INFO, "       World Wide Name     : 0x%x", (UINT32)IdentifyWord (IdentifyData, ATA_ID_WORLD_WIDE_NAME));
  InventoryProgress (DEBUG_INFO, "%x", (UINT32)IdentifyWord (IdentifyData, ATA_ID_WORLD_WIDE_NAME + 1));
  InventoryProgress (DEBUG_INFO, "%x", (UINT32)IdentifyWord (IdentifyData, ATA_ID_WORLD_WIDE_NAME + 2));
  InventoryProgress (DEBUG_INFO, "%x\n", (UINT32)IdentifyWord (IdentifyData, ATA_ID_WORLD_WIDE_NAME + 3));
  InventoryProgress (DEBUG_INFO, "       Media Rotation Rate : 0x%x\n", (UINT32)IdentifyWord (IdentifyData, ATA_ID_ROTATION_RATE));
  InventoryProgress (DEBUG_INFO, "       Form Factor         : 0x%x\n", (UINT32)IdentifyWord (IdentifyData, ATA_ID_FORM_FACTOR));
  InventoryProgress (DEBUG_INFO, "\n=============================================\n\n");
}

STATIC
VOID
DumpStatistics (
  IN CONST UINT8  *Page,
  IN UINT64       PowerOnHours
  )
{
  InventoryProgress (DEBUG_INFO, "\n====== SATA Drive Device Statistic Log ======\n");
  InventoryProgress (DEBUG_INFO, "       Log Page Number     : %x\n", (UINT32)ReadLe8 (Page, ATA_DEVSTAT_PAGE_NUMBER));
  InventoryProgress (DEBUG_INFO, "       Log Revision Number : %x\n", (UINT32)ReadLe16 (Page, ATA_DEVSTAT_REVISION));
  //
  // "%x" carries 32 bits: the low halves of the two 64-bit statistics.
  //
  InventoryProgress (DEBUG_INFO, "       Power On Reset      : %x\n", (UINT32)ReadLe64 (Page, ATA_DEVSTAT_POWER_ON_RESETS));
  InventoryProgress (DEBUG_INFO, "       Power On Hours      : %x\n", (UINT32)PowerOnHours);
  InventoryProgress (DEBUG_INFO, "\n=============================================\n\n");
}

EFI_STATUS
GetSataDrvData (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN     UINT16                      Port,
  IN     UINT16                      PortMultiplierPort,
  IN OUT DRIVE_INFO                  *DriveInfo
  )
{
  //
  // IdentifySata copies the identify data here from its own transfer page.
  //
  alignas (8) UINT8  IdentifyData[ATA_IDENTIFY_DATA_SIZE];
  EFI_STATUS         Status;
  UINT32             CapacityMb;
  VOID               *LogBuffer;
  UINT64             PowerOnHours;

  ZeroMem (IdentifyData, sizeof (IdentifyData));
  Status = IdentifySata (AtaPassThru, Port, PortMultiplierPort, IdentifyData);
  if (Status == EFI_OUT_OF_RESOURCES) {
    //
    // The firmware is short of memory (for the transfer pages, or inside the
    // producer), which is no fault of the drive: passed on, as for the log
    // buffer below, so that the walk reports it as an error.
    //
    return Status;
  }

  if (EFI_ERROR (Status)) {
    InventoryError ("%a: IdentifySata failed! Status = %r\n", "GetSataDrvData", Status);
    return EFI_UNSUPPORTED;
  }

  CopyAtaString (DriveInfo->SerialNumberStr, sizeof (DriveInfo->SerialNumberStr), IdentifyData, ATA_ID_SERIAL_NUMBER, 10);
  CopyAtaString (DriveInfo->ModelNumberStr, sizeof (DriveInfo->ModelNumberStr), IdentifyData, ATA_ID_MODEL_NUMBER, 20);
  CopyAtaString (DriveInfo->FwVersionStr, sizeof (DriveInfo->FwVersionStr), IdentifyData, ATA_ID_FIRMWARE_REVISION, 4);

  CapacityMb            = IdentifyCapacityMb (IdentifyData);
  DriveInfo->CapacityMb = CapacityMb;

  //
  // Words 108 to 111 as they lie: word 108 in the low 16 bits.
  //
  DriveInfo->WorldWideName = ReadLe64 (IdentifyData, ATA_ID_WORLD_WIDE_NAME * 2);

  DumpIdentifyFacts (IdentifyData, DriveInfo, CapacityMb);

  DriveInfo->DriveType = (IdentifyWord (IdentifyData, ATA_ID_ROTATION_RATE) == ATA_ROTATION_NON_ROTATING) ?
                         DRIVE_TYPE_SATA_SOLID_STATE : DRIVE_TYPE_SATA_ROTATING;
  DriveInfo->FormFactor = (UINT8)IdentifyWord (IdentifyData, ATA_ID_FORM_FACTOR);

  LogBuffer = AllocateZeroPool (ATA_LOG_PAGE_SIZE);
  if (LogBuffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ON_SCOPE_EXIT {
    FreePool (LogBuffer);
  };

  Status = GetSataLog (AtaPassThru, Port, PortMultiplierPort, &LogBuffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // Power-on Hours statistic: the count lies in bits 31:0, the flags in bits
  // 63:56. The count is kept whole; the flags are not tested.
  //
  PowerOnHours = ReadLe64 (LogBuffer, ATA_DEVSTAT_POWER_ON_HOURS) & 0xFFFFFFFFULL;
  WriteLe64 (DriveInfo->PowerOnHours, 0, PowerOnHours);

  DumpStatistics (static_cast<CONST UINT8 *>(LogBuffer), PowerOnHours);

  return Status;
}
