/** @file
  SATA port walk: controllers, ports and port-multiplier ports, one published
  drive record per device.
**/
#include "SataWalk.h"

#include <DriveInfo.h>
#include <IndustryStandard/SmBios.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AtaPassThru.h>

#include "SataDriveData.h"
#include "InventoryMessages.h"
#include "Type203Correlation.h"
#include "Type242Record.h"

// Cursor value that starts a GetNextPort or GetNextDevice walk; as a port
// multiplier port it also names a drive attached without a port multiplier.
#define ATA_CURSOR_START  0xFFFF

STATIC CONST CHAR8  mCreateSataRecord[] = "CreateSataRecord";

/**
  Correlates, reads and publishes the device at (Port, PortMultiplierPort) of
  the controller Controller.
**/
STATIC
VOID
CreateDeviceRecord (
  IN EFI_SMBIOS_PROTOCOL         *Smbios,
  IN EFI_HANDLE                  Controller,
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  )
{
  DRIVE_INFO                DriveInfo;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  CHAR16                    *PathText;
  UINT16                    Type203Handle;
  BOOLEAN                   CreateRecord;
  BOOLEAN                   SkipController;
  UINT16                    SlotHandle;
  EFI_STATUS                Status;

  InventoryProgress (DEBUG_INFO, "%a: Found multiplier port 0x%04x\n", mCreateSataRecord, (UINT32)PortMultiplierPort);

  ZeroMem (&DriveInfo, sizeof (DriveInfo));

  //
  // Every device of a controller is correlated through the controller's own
  // path; no per-device node is appended.
  //
  DevicePath = DevicePathFromHandle (Controller);
  if (DevicePath == NULL) {
    InventoryProgress (DEBUG_INFO, "%a: NULL Device path\n", mCreateSataRecord);
  } else {
    PathText = ConvertDevicePathToText (DevicePath, FALSE, TRUE);
    InventoryProgress (DEBUG_INFO, "\n%a: SATA Device Path = \"%s\"\n\n", mCreateSataRecord, PathText);
    if (PathText != NULL) {
      FreePool (PathText);
    }
  }

  Type203Handle  = SMBIOS_HANDLE_PI_RESERVED;
  CreateRecord   = TRUE;
  SkipController = FALSE;
  SlotHandle     = SMBIOS_HANDLE_PI_RESERVED;
  if (DevicePath != NULL) {
    //
    // The SATA road looks up no slot record and skips no controller by
    // vendor; only the record handle and the record decision are used.
    //
    GetSmbiosHandlesFromType203 (Smbios, DevicePath, &Type203Handle, &CreateRecord, &SkipController, &SlotHandle);
  }

  DriveInfo.Type203Handle = Type203Handle;
  if (!CreateRecord) {
    return;
  }

  Status = GetSataDrvData (AtaPassThru, Port, PortMultiplierPort, &DriveInfo);
  if (Status == EFI_UNSUPPORTED) {
    InventoryProgress (DEBUG_INFO, "%a: GetSataDrvData failed! Status = %r\n", mCreateSataRecord, Status);
  } else if (EFI_ERROR (Status)) {
    InventoryError ("%a: GetSataDrvData failed! Status = %r\n", mCreateSataRecord, Status);
  }

  //
  // A drive is published with whatever its reads filled in.
  //
  Status = AddType242Record (Smbios, &DriveInfo);
  if (EFI_ERROR (Status)) {
    InventoryError ("%a: Failed to add SMBIOS type 242 SATA record. Status = %r\n", mCreateSataRecord, Status);
  }
}

/**
  Walks the ports of one controller and the devices on each port.
**/
STATIC
VOID
CreateControllerRecords (
  IN EFI_SMBIOS_PROTOCOL         *Smbios,
  IN EFI_HANDLE                  Controller,
  IN EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru
  )
{
  UINT16   Port;
  UINT16   PortMultiplierPort;
  BOOLEAN  DirectDrive;

  Port = ATA_CURSOR_START;
  while (!EFI_ERROR (AtaPassThru->GetNextPort (AtaPassThru, &Port))) {
    InventoryProgress (DEBUG_INFO, "%a: Found port 0x%04x\n", mCreateSataRecord, (UINT32)Port);

    PortMultiplierPort = ATA_CURSOR_START;
    DirectDrive        = FALSE;
    while (!EFI_ERROR (AtaPassThru->GetNextDevice (AtaPassThru, Port, &PortMultiplierPort))) {
      //
      // 0xFFFF is both the start cursor and the number of a directly attached
      // drive. A producer that answers it with that drive again has restarted
      // the port: a directly attached drive is the only device of its port.
      //
      if (DirectDrive && (PortMultiplierPort == ATA_CURSOR_START)) {
        break;
      }

      CreateDeviceRecord (Smbios, Controller, AtaPassThru, Port, PortMultiplierPort);
      DirectDrive = (BOOLEAN)(PortMultiplierPort == ATA_CURSOR_START);
    }
  }

  InventoryProgress (DEBUG_VERBOSE, "%a: Cannot find more legal ports for SATA drive. Done!\n", mCreateSataRecord);
}

EFI_STATUS
CreateSataRecord (
  IN EFI_SMBIOS_PROTOCOL  *Smbios
  )
{
  EFI_STATUS                  Status;
  UINTN                       HandleCount;
  EFI_HANDLE                  *HandleBuffer;
  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru;

  InventoryProgress (DEBUG_VERBOSE, "%a\n", mCreateSataRecord);

  HandleCount  = 0;
  HandleBuffer = NULL;
  Status       = gBS->LocateHandleBuffer (ByProtocol, &gEfiAtaPassThruProtocolGuid, NULL, &HandleCount, &HandleBuffer);
  if (EFI_ERROR (Status)) {
    if (Status == EFI_NOT_FOUND) {
      InventoryProgress (DEBUG_INFO, "%a: Could not find any ATA PassThru Protocol producers\n", mCreateSataRecord);
    } else {
      InventoryError ("%a: LocateHandleBuffer failed! Status = %r\n", mCreateSataRecord, Status);
    }

    return EFI_UNSUPPORTED;
  }

  ON_SCOPE_EXIT {
    if (HandleBuffer != NULL) {
      FreePool (HandleBuffer);
    }
  };

  InventoryProgress (DEBUG_VERBOSE, "%a: SATA handle count = %x\n", mCreateSataRecord, (UINT32)HandleCount);

  for (UINTN Index = 0; Index < HandleCount; Index++) {
    Status = HandleProtocolInterface (gBS, HandleBuffer[Index], &gEfiAtaPassThruProtocolGuid, (VOID **)&AtaPassThru);
    if (EFI_ERROR (Status)) {
      InventoryError ("%a:%d Error HandleProtocol: %r\n", mCreateSataRecord, __LINE__, Status);
      continue;
    }

    InventoryProgress (
      DEBUG_VERBOSE,
      "%a: Located ATA PassThru Protocol producer. HandleIndex = %x, Handle = 0x%p\n",
      mCreateSataRecord, (UINT32)Index, HandleBuffer[Index]
      );

    CreateControllerRecords (Smbios, HandleBuffer[Index], AtaPassThru);
  }

  return EFI_SUCCESS;
}
