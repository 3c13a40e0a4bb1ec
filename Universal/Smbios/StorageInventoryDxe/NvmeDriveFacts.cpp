/** @file
  NVMe drive facts from Identify Controller, the SMART / Health Information
  log and Identify Namespace. Device answers are read by offset (NVM Express
  base specification field names).
**/
#include "NvmeDriveFacts.h"
#include "NvmeAdminCommands.h"
#include "InventoryMessages.h"
#include "Type242Record.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NorvDebugLib.h>
#include <Library/PrintLib.h>

namespace {

// The steps run inside the NVMe walk and report under its name.
CONST CHAR8  *const  kWalkName = "CreateNvmeRecord";

// Identify Controller data.
constexpr UINTN  kIdVid   = 0;
constexpr UINTN  kIdSn    = 4;
constexpr UINTN  kSnSize  = 20;
constexpr UINTN  kIdMn    = 24;
constexpr UINTN  kMnSize  = 40;
constexpr UINTN  kIdFr    = 64;
constexpr UINTN  kFrSize  = 8;
constexpr UINTN  kIdIeee  = 73;   // IEEE OUI (3 bytes) and CMIC above it
constexpr UINTN  kIdNn    = 516;
constexpr UINTN  kIdPsd0Mp    = 2048;
constexpr UINTN  kIdPsd0Flags = 2051;   // bit 0: MXPS

// SMART / Health Information log.
constexpr UINTN  kLogCriticalWarning = 0;
constexpr UINTN  kLogTemperature     = 1;
constexpr UINTN  kLogAvailableSpare  = 3;
constexpr UINTN  kLogPercentageUsed  = 5;
constexpr UINTN  kLogPowerCycles     = 112;
constexpr UINTN  kLogPowerOnHours    = 128;

// Identify Namespace data.
constexpr UINTN  kNsNsze  = 0;
constexpr UINTN  kNsNcap  = 8;
constexpr UINTN  kNsFlbas = 26;
constexpr UINTN  kNsEui64 = 120;
constexpr UINTN  kNsLbaf  = 128;   // LBA format i at 128 + 4 i; LBADS is its byte 2

constexpr UINT64  kBytesPerMb = 1000000;

/** Power state 0 maximum power in whole watts: MP in 0.01 W, or in 0.0001 W when MXPS is set. **/
UINT8
PowerWattage (UINT16 MaxPower, BOOLEAN MaxPowerScale)
{
  return (UINT8)(MaxPowerScale ? (MaxPower / 10000) : (MaxPower / 100));
}

/** 2 for reliability degraded, read-only or volatile backup failed; 1 for spare or temperature; else 0. **/
UINT8
HealthStatus (UINT8 CriticalWarning)
{
  if ((CriticalWarning & (BIT2 | BIT3 | BIT4)) != 0) {
    return 2;
  }

  return ((CriticalWarning & (BIT0 | BIT1)) != 0) ? 1 : 0;
}

/** The dump's value: 1 when any of bits 4:0 is set, ORed with bits 7:5 moved to bits 2:0. **/
UINT32
CriticalWarningDumpValue (UINT8 CriticalWarning)
{
  return (((CriticalWarning & 0x1F) != 0) ? 1U : 0U) | ((UINT32)CriticalWarning >> 5);
}

/** NSZE x 2^LBADS modulo 2^64; a block size of 2^64 or more adds nothing. **/
UINT64
NamespaceBytes (UINT64 Nsze, UINT8 Lbads)
{
  return (Lbads < 64) ? (Nsze << Lbads) : 0;
}

/** 2^LBADS modulo 2^32. **/
UINT32
BlockSize32 (UINT8 Lbads)
{
  return (Lbads < 32) ? (1U << Lbads) : 0;
}

/** Copies at most FieldSize characters of an identify field into String (FieldSize + 1 bytes), NUL-terminates and trims it. **/
VOID
CopyIdentifyString (CHAR8 *String, UINTN FieldSize, CONST UINT8 *Field)
{
  AsciiStrnCpyS (String, FieldSize + 1, (CONST CHAR8 *)Field, FieldSize);
  String[FieldSize] = '\0';
  TrimTrailingSpaces (String, (INTN)(FieldSize + 1));
}

} // namespace

NVME_STEP_OUTCOME
NvmeReadControllerFacts (
  IN     EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN OUT DRIVE_INFO                          *DriveInfo,
  OUT    EFI_NVM_EXPRESS_COMPLETION          *Completion,
  OUT    CHAR8                               **DriveIdText
  )
{
  UINT8  *Data = (UINT8 *)AllocateZeroPool (NVME_IDENTIFY_DATA_SIZE);

  if (Data == NULL) {
    return NvmeStepAbort;
  }

  ON_SCOPE_EXIT {
    FreePool (Data);
  };

  EFI_STATUS  Status = NvmeIdentify (PassThru, 0, NVME_IDENTIFY_CNS_CONTROLLER, Data, Completion);

  if (EFI_ERROR (Status)) {
    InventoryError ("%a: Failed to get NVMe Controller Data. Status = %r\n", kWalkName, Status);
    return NvmeStepSkipController;
  }

  UINT16   Vid      = ReadLe16 (Data, kIdVid);
  UINT32   Ieee     = ReadLe32 (Data, kIdIeee);
  UINT16   MaxPower = ReadLe16 (Data, kIdPsd0Mp);
  BOOLEAN  Mxps     = (ReadLe8 (Data, kIdPsd0Flags) & BIT0) != 0;

  DriveInfo->DriveType     = 1;
  DriveInfo->WorldWideName = Ieee;
  DriveInfo->PowerWattage  = PowerWattage (MaxPower, Mxps);

  //
  // SN and MN carry no NUL of their own: the dump prints NUL-terminated
  // copies, trailing blanks included.
  //
  CHAR8  Sn[kSnSize + 1];
  CHAR8  Mn[kMnSize + 1];

  CopyMem (Sn, Data + kIdSn, kSnSize);
  Sn[kSnSize] = '\0';
  CopyMem (Mn, Data + kIdMn, kMnSize);
  Mn[kMnSize] = '\0';

  InventoryProgress (DEBUG_INFO, "\n====== Dump Nvme Identify Controller Data Structure ======\n");
  InventoryProgress (DEBUG_INFO, "       PCI Vendor ID     : 0x%x\n", (UINT32)Vid);
  InventoryProgress (DEBUG_INFO, "       Serial Number     : %a\n", Sn);
  InventoryProgress (DEBUG_INFO, "       Model Name        : %a\n", Mn);
  //
  // "%x" carries 32 bits: the low half of the 64-bit FR field.
  //
  InventoryProgress (DEBUG_INFO, "       Firmware Version  : 0x%x\n", (UINT32)ReadLe64 (Data, kIdFr));
  InventoryProgress (DEBUG_INFO, "       IEEE OUI          : 0x%x\n", Ieee);
  InventoryProgress (DEBUG_INFO, "       Namespace Number  : 0x%x\n", ReadLe32 (Data, kIdNn));
  InventoryProgress (DEBUG_INFO, "       Max Power         : 0x%x\n", (UINT32)MaxPower);
  InventoryProgress (DEBUG_INFO, "       Max Power Scale   : 0x%x\n", (UINT32)Mxps);
  InventoryProgress (DEBUG_INFO, "       Power Wattage     : %d\n", (UINT32)DriveInfo->PowerWattage);
  InventoryProgress (DEBUG_INFO, "==========================================================\n\n");

  CopyIdentifyString (DriveInfo->SerialNumberStr, kSnSize, Data + kIdSn);
  InventoryProgress (DEBUG_VERBOSE, "%a: SerialNumberStr = %a\n", kWalkName, DriveInfo->SerialNumberStr);
  CopyIdentifyString (DriveInfo->ModelNumberStr, kMnSize, Data + kIdMn);
  InventoryProgress (DEBUG_VERBOSE, "%a: ModelNumberStr = %a\n", kWalkName, DriveInfo->ModelNumberStr);
  CopyIdentifyString (DriveInfo->FwVersionStr, kFrSize, Data + kIdFr);
  InventoryProgress (DEBUG_VERBOSE, "%a: FwVersionStr = %a\n", kWalkName, DriveInfo->FwVersionStr);

  CHAR8  *Text = (CHAR8 *)AllocateZeroPool (NVME_DRIVE_ID_TEXT_SIZE);

  if (Text == NULL) {
    return NvmeStepAbort;
  }

  AsciiSPrint (Text, NVME_DRIVE_ID_TEXT_SIZE, "%04x", (UINT32)Vid);
  AsciiStrCatS (Text, NVME_DRIVE_ID_TEXT_SIZE, "_");
  AsciiStrCatS (Text, NVME_DRIVE_ID_TEXT_SIZE, DriveInfo->ModelNumberStr);
  AsciiStrCatS (Text, NVME_DRIVE_ID_TEXT_SIZE, "_");
  AsciiStrCatS (Text, NVME_DRIVE_ID_TEXT_SIZE, DriveInfo->SerialNumberStr);
  *DriveIdText = Text;
  return NvmeStepDone;
}

NVME_STEP_OUTCOME
NvmeReadHealthFacts (
  IN     EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN OUT DRIVE_INFO                          *DriveInfo,
  OUT    EFI_NVM_EXPRESS_COMPLETION          *Completion
  )
{
  UINT8  *Log = (UINT8 *)AllocateZeroPool (NVME_SMART_LOG_SIZE);

  if (Log == NULL) {
    return NvmeStepAbort;
  }

  ON_SCOPE_EXIT {
    FreePool (Log);
  };

  EFI_STATUS  Status = NvmeGetSmartHealthLog (PassThru, Log, Completion);

  if (EFI_ERROR (Status)) {
    InventoryError ("%a: Failed to get NVMe Smart Health Log Data. Status = %r\n", kWalkName, Status);
    return NvmeStepDone;
  }

  UINT8  CriticalWarning = ReadLe8 (Log, kLogCriticalWarning);

  CopyMem (DriveInfo->PowerOnHours, Log + kLogPowerOnHours, sizeof (DriveInfo->PowerOnHours));
  DriveInfo->PercentageUsed = ReadLe8 (Log, kLogPercentageUsed);
  DriveInfo->HealthStatus   = HealthStatus (CriticalWarning);

  //
  // "%016x" carries 32 bits: the low halves of the 128-bit counters.
  //
  InventoryProgress (DEBUG_INFO, "\n========== Dump Nvme Smart Health Log  ========\n");
  InventoryProgress (DEBUG_INFO, "           Composite Temp       : 0x%x\n", (UINT32)ReadLe16 (Log, kLogTemperature));
  InventoryProgress (DEBUG_INFO, "           Available Spare      : 0x%x\n", (UINT32)ReadLe8 (Log, kLogAvailableSpare));
  InventoryProgress (DEBUG_INFO, "           Percentage Used      : %d\n", (UINT32)ReadLe8 (Log, kLogPercentageUsed));
  InventoryProgress (DEBUG_INFO, "           Power On Hours       : 0x%016x\n", (UINT32)ReadLe64 (Log, kLogPowerOnHours));
  InventoryProgress (DEBUG_INFO, "           Power Cycles         : 0x%016x\n", (UINT32)ReadLe64 (Log, kLogPowerCycles));
  InventoryProgress (DEBUG_INFO, "           Critical Warning     : 0x%x\n", CriticalWarningDumpValue (CriticalWarning));
  InventoryProgress (DEBUG_INFO, "\n===============================================\n\n");
  return NvmeStepDone;
}

NVME_STEP_OUTCOME
NvmeReadCapacityFacts (
  IN     EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN OUT DRIVE_INFO                          *DriveInfo,
  OUT    EFI_NVM_EXPRESS_COMPLETION          *Completion
  )
{
  UINT64  TotalBytes  = 0;
  UINT32  NamespaceId = NVME_ALL_NAMESPACES;

  //
  // 0xFFFFFFFF starts the list and never names a namespace: a producer that
  // hands it back has ended its list (asking again would start it over).
  //
  while ((PassThru != NULL) && !EFI_ERROR (PassThru->GetNextNamespace (PassThru, &NamespaceId)) &&
         (NamespaceId != NVME_ALL_NAMESPACES))
  {
    UINT8  *Data = (UINT8 *)AllocateZeroPool (NVME_IDENTIFY_DATA_SIZE);

    if (Data == NULL) {
      return NvmeStepAbort;
    }

    ON_SCOPE_EXIT {
      FreePool (Data);
    };

    EFI_STATUS  Status = NvmeIdentify (PassThru, NamespaceId, NVME_IDENTIFY_CNS_NAMESPACE, Data, Completion);
    UINT64      Ncap   = ReadLe64 (Data, kNsNcap);

    if (EFI_ERROR (Status) || (Ncap == 0)) {
      InventoryError ("%a: Failed to get NVMe Namespace Data. Status = %r\n", kWalkName, Status);
      continue;
    }

    UINT64  Nsze   = ReadLe64 (Data, kNsNsze);
    UINT8   Format = ReadLe8 (Data, kNsFlbas) & 0x0F;
    UINT8   Lbads0 = ReadLe8 (Data, kNsLbaf + 2);
    UINT8   Lbads  = ReadLe8 (Data, kNsLbaf + 4 * (UINTN)Format + 2);

    TotalBytes += NamespaceBytes (Nsze, Lbads);

    //
    // "%x" carries 32 bits: 64-bit values print their low halves.
    //
    InventoryProgress (DEBUG_INFO, "\n======= NVMe Identify Namespace Data ========\n");
    InventoryProgress (DEBUG_INFO, "        Namespace Id          : %d\n", NamespaceId);
    InventoryProgress (DEBUG_INFO, "        Namespace Size        : 0x%x\n", (UINT32)Nsze);
    InventoryProgress (DEBUG_INFO, "        Namespace Capacity    : 0x%x\n", (UINT32)Ncap);
    InventoryProgress (DEBUG_INFO, "        LBA 0 Data Size       : 0x%x\n", (UINT32)Lbads0);
    InventoryProgress (DEBUG_INFO, "        LBA %d Data Size      : 0x%x\n", (UINT32)Format, (UINT32)Lbads);
    InventoryProgress (DEBUG_INFO, "        Eui64                 : 0x%x\n", (UINT32)ReadLe64 (Data, kNsEui64));
    InventoryProgress (DEBUG_INFO, "        Block Size            : 0x%x\n", BlockSize32 (Lbads));
    InventoryProgress (DEBUG_INFO, "        Last Block            : 0x%x\n", (UINT32)(Nsze - 1));
    InventoryProgress (DEBUG_INFO, "        Namespace Capacity    : 0x%x Bytes\n", (UINT32)TotalBytes);
    InventoryProgress (DEBUG_INFO, "\n=============================================\n\n");
  }

  DriveInfo->CapacityMb = (UINT32)(TotalBytes / kBytesPerMb);
  InventoryProgress (DEBUG_INFO, "%a: Total NVMe Drive Capacity = %d  MB.\n", kWalkName, DriveInfo->CapacityMb);
  return NvmeStepDone;
}
