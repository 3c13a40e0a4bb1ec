/** @file
  BootTimeBeforeStorageConnectDxe and BootTimeAfterStorageConnectDxe: the
  counter around the storage connect helper (Universal/StorageConnect), whose
  work happens after its own dispatch. Dispatched right before and right after
  the helper's driver (BEFORE / AFTER its file GUID), each prints
    point=before|after        at its entry: the helper's dispatch lies between;
    point=readyToBootEdge     at its first Ready To Boot notification. The helper
                              creates its Ready To Boot event in its entry, so in
                              the event group it lies between the two fixtures'
                              events, and whichever way the group is notified
                              the two counts bracket its notification;
  and the after fixture, which replaces the boot services' LoadImage and
  StartImage and the DXE services' Dispatch,
    point=sysPrepLoadStart|sysPrepLoadEnd  around each LoadImage of the helper's
                              SysPrep application (a file path that ends in
                              FvFile(its file GUID));
    point=sysPrepStart|sysPrepEnd  around each StartImage of that application:
                              the boot manager starts it at TPL_APPLICATION
                              before the first boot option;
    point=dispatchStart|dispatchEnd  around each Dispatch() call through the
                              DXE services table (the boot manager's and the
                              helper's), the end read after this fixture has
                              printed both lines: the drivers a Dispatch()
                              starts (the inventory, the test image's fixtures
                              dispatched with it) are not the caller's time.
  Each image compiles this file with BOOT_TIME_NAME, BOOT_TIME_POINT,
  BOOT_TIME_FILE_GUID and BOOT_TIME_WRAP_START (1 for the after fixture).
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiDxeCis.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/LoadedImage.h>

#define BOOT_TIME_TEXT(Token)    #Token
#define BOOT_TIME_STRING(Token)  BOOT_TIME_TEXT (Token)

EFI_GUID  gEfiCallerIdGuid = BOOT_TIME_FILE_GUID;

// The longest file path looked at; a loaded image's is a few nodes.
#define BOOT_TIME_MAX_PATH_NODES  32

typedef EFI_STATUS (EFIAPI *BOOT_TIME_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

STATIC CONST CHAR8  *mName = BOOT_TIME_STRING (BOOT_TIME_NAME);

#if BOOT_TIME_WRAP_START
// The helper's SysPrep application (Universal/StorageConnect), by its file GUID.
STATIC EFI_GUID  mSysPrepFile = {
  0x30DA75C3, 0xB442, 0x4BFD, { 0x8C, 0x0D, 0x84, 0xF7, 0x11, 0x5F, 0x8B, 0xC3 }
};

STATIC EFI_IMAGE_LOAD   mLoadImage;
STATIC EFI_IMAGE_START  mStartImage;
STATIC EFI_DISPATCH     mDispatch;

/** TRUE when the file path ends in FvFile(the helper's SysPrep application). **/
STATIC
BOOLEAN
IsSysPrepPath (
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Last = NULL;

  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Count = 0; !IsDevicePathEndType (Node); Count++) {
    if ((Count == BOOT_TIME_MAX_PATH_NODES) || (DevicePathNodeLength (Node) < sizeof (EFI_DEVICE_PATH_PROTOCOL))) {
      return FALSE;
    }

    Last = Node;
    Node = NextDevicePathNode (Node);
  }

  return (Last != NULL) && (DevicePathType (Last) == MEDIA_DEVICE_PATH) &&
         (DevicePathSubType (Last) == MEDIA_PIWG_FW_FILE_DP) &&
         (DevicePathNodeLength (Last) == sizeof (EFI_DEVICE_PATH_PROTOCOL) + sizeof (EFI_GUID)) &&
         CompareGuid (reinterpret_cast<CONST EFI_GUID *>(Last + 1), &mSysPrepFile);
}

/** TRUE when the image's file path ends in FvFile(the helper's SysPrep application). **/
STATIC
BOOLEAN
IsSysPrepApplication (
  EFI_HANDLE  ImageHandle
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image = NULL;

  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      (Image == NULL))
  {
    return FALSE;
  }

  return IsSysPrepPath (Image->FilePath);
}

/** LoadImage, with the counter read around the helper's SysPrep application (printed after it returned). **/
STATIC
EFI_STATUS
EFIAPI
TimedLoadImage (
  BOOLEAN                   BootPolicy,
  EFI_HANDLE                ParentImageHandle,
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  VOID                      *SourceBuffer,
  UINTN                     SourceSize,
  EFI_HANDLE                *ImageHandle
  )
{
  if (!IsSysPrepPath (DevicePath)) {
    return mLoadImage (BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
  }

  UINT64      Start  = AsmReadTsc ();
  EFI_STATUS  Status = mLoadImage (BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
  UINT64      End    = AsmReadTsc ();

  BootTimePrintCounter (mName, "sysPrepLoadStart", "StorageConnectSysPrep", Start);
  BootTimePrintCounter (mName, "sysPrepLoadEnd", "StorageConnectSysPrep", End);
  return Status;
}

/** Dispatch(), with the counter read before it and again after this fixture's two lines. **/
STATIC
EFI_STATUS
EFIAPI
TimedDispatch (
  VOID
  )
{
  UINT64      Start  = AsmReadTsc ();
  EFI_STATUS  Status = mDispatch ();

  BootTimePrintCounter (mName, "dispatchStart", "StorageConnectDxe", Start);
  BootTimePrintCounter (mName, "dispatchEnd", "StorageConnectDxe", AsmReadTsc ());
  return Status;
}

/** StartImage, with the counter read around the helper's SysPrep application (printed after it returned). **/
STATIC
EFI_STATUS
EFIAPI
TimedStartImage (
  EFI_HANDLE  ImageHandle,
  UINTN       *ExitDataSize,
  CHAR16      **ExitData
  )
{
  if (!IsSysPrepApplication (ImageHandle)) {
    return mStartImage (ImageHandle, ExitDataSize, ExitData);
  }

  UINT64      Start  = AsmReadTsc ();
  EFI_STATUS  Status = mStartImage (ImageHandle, ExitDataSize, ExitData);
  UINT64      End    = AsmReadTsc ();

  BootTimePrintCounter (mName, "sysPrepStart", "StorageConnectSysPrep", Start);
  BootTimePrintCounter (mName, "sysPrepEnd", "StorageConnectSysPrep", End);
  return Status;
}

/** The table's CRC32 over its header's HeaderSize bytes, after a member changed. **/
STATIC
VOID
UpdateTableCrc (
  EFI_TABLE_HEADER  *Header
  )
{
  Header->CRC32 = 0;
  reinterpret_cast<BOOT_TIME_CALCULATE_CRC32>(gBS->CalculateCrc32)(Header, Header->HeaderSize, &Header->CRC32);
}

/**
  Puts TimedLoadImage and TimedStartImage in the boot services table and
  TimedDispatch in the DXE services table (when the system table lists it);
  their CRCs then change.
**/
STATIC
VOID
WrapServices (
  VOID
  )
{
  mLoadImage      = gBS->LoadImage;
  mStartImage     = gBS->StartImage;
  gBS->LoadImage  = TimedLoadImage;
  gBS->StartImage = TimedStartImage;
  UpdateTableCrc (&gBS->Hdr);
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    EFI_DXE_SERVICES  *Dxe = static_cast<EFI_DXE_SERVICES *>(gST->ConfigurationTable[Index].VendorTable);

    if (CompareGuid (&gST->ConfigurationTable[Index].VendorGuid, &gEfiDxeServicesTableGuid) && (Dxe != NULL) &&
        (Dxe->Hdr.Signature == DXE_SERVICES_SIGNATURE))
    {
      mDispatch     = Dxe->Dispatch;
      Dxe->Dispatch = TimedDispatch;
      UpdateTableCrc (&Dxe->Hdr);
      return;
    }
  }
}
#endif

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BootTimePrint (mName, BOOT_TIME_STRING (BOOT_TIME_POINT), "StorageConnectDxe", AsmReadTsc ());
 #if BOOT_TIME_WRAP_START
  WrapServices ();
 #endif
  // The driver stays resident for its notification (and, after the helper, its wrapped services); the
  // first Ready To Boot is the helper's.
  return BootTimeAtFirstReadyToBoot (mName, "readyToBootEdge", "StorageConnectDxe");
}
