/** @file
  NVMe controller discovery and record creation.
**/
#include "NvmeWalk.h"
#include "NvmeDriveFacts.h"
#include "InventoryMessages.h"
#include "Type203Correlation.h"
#include "Type242Record.h"

#include <DriveInfo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/PlatformStorage.h>
#include <Protocol/Smbios.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NorvDebugLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

CONST CHAR8  *const  kWalkName = "CreateNvmeRecord";

constexpr UINT8  kSmbiosTypeSystemSlots = 9;
constexpr UINTN  kSlotTypeOffset        = 5;
constexpr UINTN  kSlotIdOffset          = 9;    // low byte of Slot ID
constexpr UINT8  kSlotTypeNotFound      = 2;    // "Unknown" in the SMBIOS slot type set

// Nominal form factor codes (ATA IDENTIFY word 168).
constexpr UINT8  kFormFactorNotReported = 0;
constexpr UINT8  kFormFactor2_5Inch     = 3;
constexpr UINT8  kFormFactorBelow1_8    = 5;

/** The nominal form factor of a drive in a slot of SlotType: U.2 is 2.5-inch, the M.2 sockets are below 1.8-inch. **/
UINT8
FormFactorFromSlotType (UINT8 SlotType)
{
  switch (SlotType) {
    case 0x20:    // PCI Express Gen 3 SFF-8639 (U.2)
      return kFormFactor2_5Inch;
    case 0x14:    // M.2 Socket 1-DP
    case 0x15:    // M.2 Socket 1-SD
    case 0x16:    // M.2 Socket 2
    case 0x17:    // M.2 Socket 3
      return kFormFactorBelow1_8;
    default:
      return kFormFactorNotReported;
  }
}

/**
  Finds the type 9 record whose handle is SlotHandle and returns its slot type
  and the low byte of its slot ID; the presets stay when there is none or the
  record's formatted area does not hold the field.
**/
VOID
FindSlot (EFI_SMBIOS_PROTOCOL *Smbios, UINT16 SlotHandle, UINT8 *SlotType, UINT8 *SlotId)
{
  EFI_SMBIOS_HANDLE        SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER  *Record      = NULL;

  while (!EFI_ERROR (Smbios->GetNext (Smbios, &SmbiosHandle, NULL, &Record, NULL))) {
    if ((ReadLe8 (Record, 0) != kSmbiosTypeSystemSlots) || (ReadLe16 (Record, 2) != SlotHandle) ||
        (SlotHandle == SMBIOS_HANDLE_PI_RESERVED))
    {
      continue;
    }

    UINT8  Length = ReadLe8 (Record, 1);

    if (Length > kSlotTypeOffset) {
      *SlotType = ReadLe8 (Record, kSlotTypeOffset);
    }

    if (Length > kSlotIdOffset) {
      *SlotId = ReadLe8 (Record, kSlotIdOffset);
    }

    return;
  }
}

/** Prints the controller's device path text, or that it has none. **/
VOID
ReportDevicePath (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  if (DevicePath == NULL) {
    InventoryProgress (DEBUG_INFO, "%a: NULL Device path\n", kWalkName);
    return;
  }

  CHAR16  *Text = ConvertDevicePathToText (DevicePath, FALSE, TRUE);

  InventoryProgress (DEBUG_INFO, "\n%a: NVMe Device Path = \"%s\"\n\n", kWalkName, Text);
  if (Text != NULL) {
    FreePool (Text);
  }
}

} // namespace

EFI_STATUS
CreateNvmeRecord (
  IN EFI_SMBIOS_PROTOCOL  *Smbios
  )
{
  InventoryProgress (DEBUG_VERBOSE, "%a\n", kWalkName);

  UINTN       HandleCount = 0;
  EFI_HANDLE  *Handles    = NULL;
  EFI_STATUS  Status      = gBS->LocateHandleBuffer (ByProtocol, &gEfiNvmExpressPassThruProtocolGuid, NULL, &HandleCount, &Handles);

  if (Status == EFI_NOT_FOUND) {
    InventoryProgress (DEBUG_INFO, "%a: Could not find any NVMe PassThru Protocol producers\n", kWalkName);
    return EFI_UNSUPPORTED;
  }

  if (EFI_ERROR (Status)) {
    InventoryError ("%a: LocateHandleBuffer failed! Status = %r\n", kWalkName, Status);
    return EFI_UNSUPPORTED;
  }

  ON_SCOPE_EXIT {
    if (Handles != NULL) {
      FreePool (Handles);
    }
  };

  InventoryProgress (DEBUG_VERBOSE, "%a: NVMe PassThru Protocol Handle Count = %d\n", kWalkName, (UINT32)HandleCount);

  PLATFORM_STORAGE_PROTOCOL  *PlatformStorage = NULL;

  Status = LocateProtocolInterface (gBS, &gPlatformStorageProtocolGuid, (VOID **)&PlatformStorage);
  if (EFI_ERROR (Status)) {
    InventoryError ("%a: Could not locate Platform Storage Protocol, Status: %r\n", kWalkName, Status);
    return EFI_UNSUPPORTED;
  }

  //
  // One completion serves every command; it is never examined.
  //
  EFI_NVM_EXPRESS_COMPLETION  Completion;

  ZeroMem (&Completion, sizeof (Completion));

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_HANDLE                          Handle   = Handles[Index];
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru = NULL;

    Status = HandleProtocolInterface (gBS, Handle, &gEfiNvmExpressPassThruProtocolGuid, (VOID **)&PassThru);
    if (EFI_ERROR (Status)) {
      InventoryError ("%a: Failed to locate NVMe PassThru protocol for this Handle %p! Status = %r\n", kWalkName, Handle, Status);
      continue;
    }

    InventoryProgress (
      DEBUG_VERBOSE,
      "%a: Located NVMe PassThru Protocol producer. HandleIndex = %x, Handle = 0x%p\n",
      kWalkName,
      (UINT32)Index,
      Handle
      );

    DRIVE_INFO  DriveInfo;

    ZeroMem (&DriveInfo, sizeof (DriveInfo));

    EFI_DEVICE_PATH_PROTOCOL  *DevicePath = DevicePathFromHandle (Handle);

    ReportDevicePath (DevicePath);

    UINT16   Type203Handle  = SMBIOS_HANDLE_PI_RESERVED;
    BOOLEAN  CreateRecord   = FALSE;
    BOOLEAN  SkipController = FALSE;
    UINT16   SlotHandle     = SMBIOS_HANDLE_PI_RESERVED;

    if (DevicePath != NULL) {
      GetSmbiosHandlesFromType203 (Smbios, DevicePath, &Type203Handle, &CreateRecord, &SkipController, &SlotHandle);
    }

    if (SkipController) {
      InventoryPlain (DEBUG_INFO, "%a: Skip Marvell NVMe Controller.\n", kWalkName);
      continue;
    }

    DriveInfo.Type203Handle = Type203Handle;

    UINT8  SlotType = kSlotTypeNotFound;
    UINT8  SlotId   = 0;

    FindSlot (Smbios, SlotHandle, &SlotType, &SlotId);

    CHAR8              *DriveIdText = NULL;
    NVME_STEP_OUTCOME  Outcome      = NvmeReadControllerFacts (PassThru, &DriveInfo, &Completion, &DriveIdText);

    if (Outcome == NvmeStepSkipController) {
      continue;
    }

    if (Outcome == NvmeStepAbort) {
      return EFI_OUT_OF_RESOURCES;
    }

    DriveInfo.FormFactor = FormFactorFromSlotType (SlotType);

    if ((NvmeReadHealthFacts (PassThru, &DriveInfo, &Completion) == NvmeStepAbort) ||
        (NvmeReadCapacityFacts (PassThru, &DriveInfo, &Completion) == NvmeStepAbort))
    {
      FreePool (DriveIdText);
      return EFI_OUT_OF_RESOURCES;
    }

    //
    // The identifier text stays with the platform storage service. A service
    // without the member is no service for this drive: the text is ours to
    // free, and the record is published all the same.
    //
    if (PlatformStorage->ReportNvmeDrive != NULL) {
      PlatformStorage->ReportNvmeDrive (
                         PlatformStorage,
                         SlotId,
                         DriveInfo.PowerWattage,
                         DriveInfo.ModelNumberStr,
                         DriveInfo.CapacityMb,
                         DriveIdText
                         );
    } else {
      FreePool (DriveIdText);
    }

    Status = AddType242Record (Smbios, &DriveInfo);
    if (EFI_ERROR (Status)) {
      InventoryError ("%a: Failed to add SMBIOS type 242 NVMe record. Status = %r\n", kWalkName, Status);
    }
  }

  return EFI_SUCCESS;
}
