/** @file
  The QEMU harness: a UEFI application that OVMF boots as its boot program.
  It supplies the platform services OVMF lacks, runs both inventory images
  and prints what they published, one marked console line per fact, then
  powers the machine off.
**/
#include "DevicePathTextProbe.h"
#include "ModuleLoader.h"
#include "SmmStandIn.h"
#include "StatusCodeCapture.h"

#include "Harness/Bench/InventoryBench.h"
#include "Shared/MarkedLines.h"
#include "Shared/PlatformStorageProvider.h"
#include "Shared/ProcessorRecordReport.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/SmBios.h>
#include <Library/UefiLib.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/ProcessorInfoSmm.h>
#include <Protocol/Smbios.h>

//
// The harness's own status codes (it reports none) carry this identity.
//
EFI_GUID  gEfiCallerIdGuid = {
  0x5D1C6B0E, 0x7C42, 0x4F0B, { 0x9E, 0x51, 0x2A, 0x63, 0x48, 0x0C, 0x91, 0x7A }
};

#define SMBIOS_TYPE_PROCESSOR  4
#define SMBIOS_MAX_STRUCTURE   0x10000
#define PROCESSOR_RECORD_SIZE  64

/** Connects every controller recursively, as a full boot would. **/
STATIC
VOID
ConnectAllControllers (
  VOID
  )
{
  UINTN       Count   = 0;
  EFI_HANDLE  *Handles = NULL;
  EFI_STATUS  Status;

  Status = gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    MarkedLinePrint ("CONNECT status=0x%lx", Status);
    return;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController (Handles[Index], NULL, NULL, TRUE);
  }

  gBS->FreePool (Handles);
  MarkedLinePrint ("CONNECT handles=%lu", (UINT64)Count);
}

/**
  Prints the device path of every handle that carries Protocol, in the order
  LocateHandleBuffer gives them: the paths that the platform's type 203
  records have to name.
**/
STATIC
VOID
PrintControllers (
  EFI_GUID     *Protocol,
  CONST CHAR8  *Kind
  )
{
  UINTN       Count   = 0;
  EFI_HANDLE  *Handles = NULL;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Protocol, NULL, &Count, &Handles))) {
    Count = 0;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handles[Index]);
    CHAR16                    *Text = (Path != NULL) ? ConvertDevicePathToText (Path, FALSE, TRUE) : NULL;
    CHAR8                     Ascii[256];

    Ascii[0] = 0;
    if (Text != NULL) {
      UnicodeStrToAsciiStrS (Text, Ascii, sizeof (Ascii));
      FreePool (Text);
    }

    MarkedLineBegin ("CONTROLLER kind=");
    MarkedLineText (Kind);
    MarkedLineText (" path=");
    MarkedLineHexString (Ascii);
    MarkedLineText (" bytes=");
    MarkedLineHex (Path, GetDevicePathSize (Path));
    MarkedLineEnd ();
  }

  if (Handles != NULL) {
    gBS->FreePool (Handles);
  }
}

/**
  Size of the structure at Record: formatted area plus string set, through
  the double NUL, bounded by SMBIOS_MAX_STRUCTURE. 0 when unbounded.
**/
STATIC
UINTN
StructureSize (
  CONST UINT8  *Record
  )
{
  UINTN  Size = Record[1];

  while (Size + 1 < SMBIOS_MAX_STRUCTURE) {
    if ((Record[Size] == 0) && (Record[Size + 1] == 0)) {
      return Size + 2;
    }

    Size++;
  }

  return 0;
}

/** Prints every structure GetNext yields; returns the number of type 4 structures. **/
STATIC
UINTN
PrintSmbiosTable (
  VOID
  )
{
  EFI_SMBIOS_PROTOCOL  *Smbios = NULL;
  EFI_STATUS           Status;
  UINTN                Count      = 0;
  UINTN                Processors = 0;

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, reinterpret_cast<VOID **>(&Smbios));
  if (EFI_ERROR (Status)) {
    MarkedLinePrint ("SMBIOS-END status=0x%lx count=0", Status);
    return 0;
  }

  MarkedLinePrint ("SMBIOS-VERSION major=%u minor=%u", (UINT32)Smbios->MajorVersion, (UINT32)Smbios->MinorVersion);
  //
  // The entry points the firmware published (the processor service finds
  // the table through them).
  //
  VOID  *Entry2 = NULL;
  VOID  *Entry3 = NULL;

  EfiGetSystemConfigurationTable (&gEfiSmbiosTableGuid, &Entry2);
  EfiGetSystemConfigurationTable (&gEfiSmbios3TableGuid, &Entry3);
  MarkedLinePrint ("SMBIOS-ENTRY smbios2=%u smbios3=%u", (UINT32)(Entry2 != NULL), (UINT32)(Entry3 != NULL));
  EFI_SMBIOS_HANDLE        Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER  *Record;

  while (!EFI_ERROR (Smbios->GetNext (Smbios, &Handle, NULL, &Record, NULL))) {
    CONST UINT8  *Bytes = reinterpret_cast<CONST UINT8 *>(Record);
    UINTN        Size   = StructureSize (Bytes);

    if (Bytes[0] == SMBIOS_TYPE_PROCESSOR) {
      Processors++;
    }

    MarkedLineBegin ("SMBIOS ");
    MarkedLineHex (Bytes, (Size != 0) ? Size : Bytes[1]);
    MarkedLineEnd ();
    Count++;
  }

  MarkedLinePrint ("SMBIOS-END status=0x0 count=%lu", (UINT64)Count);
  return Processors;
}

/**
  Asks the processor service for sockets 1 to Sockets + 1 (the last one is
  out of range). The record starts filled with 0xA5 so that the bytes the
  service must leave alone can be checked.
**/
STATIC
VOID
QueryProcessorService (
  UINTN  Sockets
  )
{
  PROCESSOR_INFO_SMM_PROTOCOL  *Service = NULL;
  EFI_STATUS                   Status;

  Status = SmmStandInLocateProtocol (&gProcessorInfoSmmProtocolGuid, reinterpret_cast<VOID **>(&Service));
  MarkedLinePrint ("PROC-SERVICE status=0x%lx sockets=%lu", Status, (UINT64)Sockets);
  if (EFI_ERROR (Status)) {
    return;
  }

  for (UINTN Socket = 1; Socket <= Sockets + 1; Socket++) {
    UINT8   Record[PROCESSOR_RECORD_SIZE];
    UINT16  RecordSize = 0xBEEF;

    SetMem (Record, sizeof (Record), 0xA5);
    Record[1] = (UINT8)Socket;
    SmmStandInSetCurrentRecord (Record);
    Status = Service->FillProcessorSnmpRecord (Service, Record, &RecordSize);
    SmmStandInSetCurrentRecord (NULL);
    ProcessorRecordReport (NULL, Socket, Status, RecordSize, Record, sizeof (Record));
  }
}

/** The harness's entry point, run by the kit's entry glue after the constructors. **/
EFI_STATUS
EFIAPI
InventoryHarnessEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  gBS->SetWatchdogTimer (0, 0, 0, NULL);
  MarkedLinePrint ("BEGIN");
  InventoryBenchDetect ();
  UINT64  ConnectStart = AsmReadTsc ();

  ConnectAllControllers ();
  InventoryBenchConnectTime (AsmReadTsc () - ConnectStart);
  PrintControllers (&gEfiNvmExpressPassThruProtocolGuid, "nvme");
  PrintControllers (&gEfiAtaPassThruProtocolGuid, "ata");
  ProbeDevicePathText ();
  MarkedLinePrint ("STORAGE-INSTALL status=0x%lx", PlatformStorageProviderInstall ());
  StatusCodeCaptureStart ();

  InventoryBenchBegin ();
  LoadAndStartModule (u"StorageInventoryDxe.efi");
  InventoryBenchEnd ();
  StatusCodeCaptureFlush ();
  UINTN  Sockets = PrintSmbiosTable ();

  SmmStandInInstall ();
  LoadAndStartModule (u"ProcessorInfoSmm.efi");
  StatusCodeCaptureFlush ();
  QueryProcessorService (Sockets);
  StatusCodeCaptureSummary ();
  MarkedLinePrint ("END");

  gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
