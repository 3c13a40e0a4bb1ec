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
  and the after fixture, which replaces the boot services' StartImage,
    point=sysPrepStart|sysPrepEnd  around each StartImage of the helper's SysPrep
                              application (an image whose file path ends in
                              FvFile(its file GUID)): the boot manager starts it
                              at TPL_APPLICATION before the first boot option.
  Each image compiles this file with BOOT_TIME_NAME, BOOT_TIME_POINT,
  BOOT_TIME_FILE_GUID and BOOT_TIME_WRAP_START (1 for the after fixture).
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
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

STATIC EFI_IMAGE_START  mStartImage;

/** TRUE when the image's file path ends in FvFile(the helper's SysPrep application). **/
STATIC
BOOLEAN
IsSysPrepApplication (
  EFI_HANDLE  ImageHandle
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Image = NULL;

  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      (Image == NULL) || (Image->FilePath == NULL))
  {
    return FALSE;
  }

  CONST EFI_DEVICE_PATH_PROTOCOL  *Last = NULL;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node = Image->FilePath;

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

/** Puts TimedStartImage in the boot services table, whose CRC then changes. **/
STATIC
VOID
WrapStartImage (
  VOID
  )
{
  mStartImage        = gBS->StartImage;
  gBS->StartImage    = TimedStartImage;
  gBS->Hdr.CRC32     = 0;
  reinterpret_cast<BOOT_TIME_CALCULATE_CRC32>(gBS->CalculateCrc32)(gBS, gBS->Hdr.HeaderSize, &gBS->Hdr.CRC32);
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
  WrapStartImage ();
 #endif
  // The driver stays resident for its notification (and, after the helper, its StartImage); the
  // first Ready To Boot is the helper's.
  return BootTimeAtFirstReadyToBoot (mName, "readyToBootEdge", "StorageConnectDxe");
}
