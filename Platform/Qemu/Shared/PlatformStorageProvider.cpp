/** @file
  PLATFORM_STORAGE_PROTOCOL provider of the QEMU harness.
**/
#include "PlatformStorageProvider.h"

#include "MarkedLines.h"

#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PlatformStorage.h>

//
// The seven members before ReportNvmeDrive belong to the platform; nothing of
// the inventory calls them. Each says so loudly if it ever is called.
//
template <UINTN MEMBER>
STATIC
EFI_STATUS
EFIAPI
UnexpectedMember (
  VOID
  )
{
  MarkedLinePrint ("STORAGE-UNEXPECTED member=%lu", (UINT64)MEMBER);
  return EFI_UNSUPPORTED;
}

STATIC
EFI_STATUS
EFIAPI
ReportNvmeDrive (
  PLATFORM_STORAGE_PROTOCOL  *This,
  UINT8                      SlotId,
  UINT8                      PowerWattage,
  CHAR8                      *ModelNumber,
  UINT32                     CapacityMb,
  CHAR8                      *DriveId
  )
{
  CHAR8  Head[128];

  AsciiSPrint (
    Head,
    sizeof (Head),
    "STORAGE this=%u slot=%u watts=%u capacityMb=%u model=",
    (UINT32)(This != NULL),
    (UINT32)SlotId,
    (UINT32)PowerWattage,
    CapacityMb
    );
  MarkedLineBegin (Head);
  MarkedLineHexString (ModelNumber);
  MarkedLineText (" driveId=");
  MarkedLineHexString (DriveId);
  MarkedLineEnd ();
  return EFI_SUCCESS;
}

STATIC PLATFORM_STORAGE_PROTOCOL  mPlatformStorage;

EFI_STATUS
PlatformStorageProviderInstall (
  VOID
  )
{
  EFI_HANDLE  Handle = NULL;
  EFI_STATUS  Status;

  //
  // Filled here, not by a static initializer: the image has no start-up code
  // that would run dynamic initializers.
  //
  mPlatformStorage.Member0         = reinterpret_cast<VOID *>(UnexpectedMember<0>);
  mPlatformStorage.Member1         = reinterpret_cast<VOID *>(UnexpectedMember<1>);
  mPlatformStorage.Member2         = reinterpret_cast<VOID *>(UnexpectedMember<2>);
  mPlatformStorage.Member3         = reinterpret_cast<VOID *>(UnexpectedMember<3>);
  mPlatformStorage.Member4         = reinterpret_cast<VOID *>(UnexpectedMember<4>);
  mPlatformStorage.Member5         = reinterpret_cast<VOID *>(UnexpectedMember<5>);
  mPlatformStorage.Member6         = reinterpret_cast<VOID *>(UnexpectedMember<6>);
  mPlatformStorage.ReportNvmeDrive = ReportNvmeDrive;
  Status = gBS->InstallProtocolInterface (&Handle, &gPlatformStorageProtocolGuid, EFI_NATIVE_INTERFACE, &mPlatformStorage);
  return Status;
}
