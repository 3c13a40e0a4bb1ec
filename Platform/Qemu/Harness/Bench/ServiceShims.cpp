/** @file
  The platform services the inventory calls besides the storage producers and
  the memory routines, timed apart during its StartImage: the SMBIOS
  protocol's GetNext and Add, the device-path text protocols, the boot
  services' HandleProtocol, LocateHandleBuffer, LocateProtocol, Stall and
  InstallConfigurationTable (the timer library's counter measurement), the
  platform storage service's ReportNvmeDrive and the status-code service.
**/
#include "ServiceShims.h"

#include "Clock.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/PlatformStorage.h>
#include <Protocol/Smbios.h>
#include <Protocol/StatusCode.h>

namespace Bench {

namespace {

// Shared state of the shims below: the protocol instances ReplaceServices found and the members it
// took out of them and out of the boot services table. The shims call through the saved members,
// since a call through the live table would land in the shim again. A NULL instance pointer means
// that service was not replaced, and both install and restore then leave it alone.
EFI_SMBIOS_PROTOCOL                 *mSmbiosService;
EFI_SMBIOS_GET_NEXT                 mSmbiosGetNext;
EFI_SMBIOS_ADD                      mSmbiosAdd;
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL    *mToText;
EFI_DEVICE_PATH_TO_TEXT_PATH        mToTextPath;
EFI_DEVICE_PATH_TO_TEXT_NODE        mToTextNode;
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL  *mFromText;
EFI_DEVICE_PATH_FROM_TEXT_PATH      mFromTextPath;
EFI_DEVICE_PATH_FROM_TEXT_NODE      mFromTextNode;
EFI_HANDLE_PROTOCOL                 mHandleProtocol;
EFI_LOCATE_HANDLE_BUFFER            mLocateHandleBuffer;
EFI_LOCATE_PROTOCOL                 mLocateProtocol;
PLATFORM_STORAGE_PROTOCOL           *mPlatformStorage;
PLATFORM_STORAGE_REPORT_NVME_DRIVE  mReportNvmeDrive;
EFI_STALL                           mStall;
EFI_STATUS_CODE_PROTOCOL            *mStatusCode;
EFI_REPORT_STATUS_CODE              mReportStatusCode;
EFI_INSTALL_CONFIGURATION_TABLE     mInstallConfigurationTable;

// Shows the pattern of all the shims here: EnterService yields the start count, the saved member
// runs with the caller's arguments unchanged, LeaveService closes the span with that count, and
// the result goes back untouched. A shim must keep the exact signature and EFIAPI, because callers
// reach it through the protocol's own function pointer.
EFI_STATUS
EFIAPI
ShimSmbiosGetNext (
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_SMBIOS_HANDLE          *SmbiosHandle,
  EFI_SMBIOS_TYPE            *Type,
  EFI_SMBIOS_TABLE_HEADER    **Record,
  EFI_HANDLE                 *ProducerHandle
  )
{
  // The order of the two declarations matters: Start has to be taken before the initializer of
  // Status makes the real call. __func__ hands the clock the shim's own name, so renaming a shim
  // changes the name the clock receives.
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mSmbiosGetNext (This, SmbiosHandle, Type, Record, ProducerHandle);

  LeaveService (Start);
  return Status;
}

// The record handle is in and out for the real Add, so the pointer is passed on as it is and the
// caller sees what the service wrote there.
EFI_STATUS
EFIAPI
ShimSmbiosAdd (
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_HANDLE                 ProducerHandle,
  EFI_SMBIOS_HANDLE          *SmbiosHandle,
  EFI_SMBIOS_TABLE_HEADER    *Record
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mSmbiosAdd (This, ProducerHandle, SmbiosHandle, Record);

  LeaveService (Start);
  return Status;
}

// Returns the very pointer the firmware's converter produced, NULL included. The text remains the
// caller's to free, so the shim must neither copy nor release it.
CHAR16 *
EFIAPI
ShimToTextPath (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  BOOLEAN                         DisplayOnly,
  BOOLEAN                         AllowShortcuts
  )
{
  UINT64  Start = EnterService (__func__);
  CHAR16  *Text = mToTextPath (DevicePath, DisplayOnly, AllowShortcuts);

  LeaveService (Start);
  return Text;
}

CHAR16 *
EFIAPI
ShimToTextNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  BOOLEAN                         DisplayOnly,
  BOOLEAN                         AllowShortcuts
  )
{
  UINT64  Start = EnterService (__func__);
  CHAR16  *Text = mToTextNode (DeviceNode, DisplayOnly, AllowShortcuts);

  LeaveService (Start);
  return Text;
}

// Like the to-text shims, this passes ownership straight through: the device path belongs to the
// caller, and a NULL result is handed on without a check.
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
ShimFromTextPath (
  CONST CHAR16  *Text
  )
{
  UINT64                    Start = EnterService (__func__);
  EFI_DEVICE_PATH_PROTOCOL  *Path = mFromTextPath (Text);

  LeaveService (Start);
  return Path;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
ShimFromTextNode (
  CONST CHAR16  *Text
  )
{
  UINT64                    Start = EnterService (__func__);
  EFI_DEVICE_PATH_PROTOCOL  *Path = mFromTextNode (Text);

  LeaveService (Start);
  return Path;
}

// Unlike the protocol shims this one sits in the boot services table, so it sees the calls of any
// code that uses the table while it is installed, drivers included.
EFI_STATUS
EFIAPI
ShimHandleProtocol (
  EFI_HANDLE  Handle,
  EFI_GUID    *Protocol,
  VOID        **Interface
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mHandleProtocol (Handle, Protocol, Interface);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimLocateHandleBuffer (
  EFI_LOCATE_SEARCH_TYPE  SearchType,
  EFI_GUID                *Protocol,
  VOID                    *SearchKey,
  UINTN                   *NoHandles,
  EFI_HANDLE              **Buffer
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mLocateHandleBuffer (SearchType, Protocol, SearchKey, NoHandles, Buffer);

  LeaveService (Start);
  return Status;
}

// ReplaceServices makes its own lookups before it puts this shim in place, so they go to the
// member that was in the table until then.
EFI_STATUS
EFIAPI
ShimLocateProtocol (
  EFI_GUID  *Protocol,
  VOID      *Registration,
  VOID      **Interface
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mLocateProtocol (Protocol, Registration, Interface);

  LeaveService (Start);
  return Status;
}

// Can rely on mReportNvmeDrive being set, because ReplaceServices drops an instance whose member
// is NULL before it installs this shim.
EFI_STATUS
EFIAPI
ShimReportNvmeDrive (
  PLATFORM_STORAGE_PROTOCOL  *This,
  UINT8                      SlotId,
  UINT8                      PowerWattage,
  CHAR8                      *ModelNumber,
  UINT32                     CapacityMb,
  CHAR8                      *DriveId
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mReportNvmeDrive (This, SlotId, PowerWattage, ModelNumber, CapacityMb, DriveId);

  LeaveService (Start);
  return Status;
}

// The whole wait lies between EnterService and LeaveService, so a stall of 1000 microseconds adds
// at least about that much to the span of this call.
EFI_STATUS
EFIAPI
ShimStall (
  UINTN  Microseconds
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mStall (Microseconds);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimInstallConfigurationTable (
  EFI_GUID  *Guid,
  VOID      *Table
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mInstallConfigurationTable (Guid, Table);

  LeaveService (Start);
  return Status;
}

/** The status-code service: with it the harness's capture, which the router calls from inside. **/
EFI_STATUS
EFIAPI
ShimReportStatusCode (
  EFI_STATUS_CODE_TYPE   Type,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  EFI_GUID               *CallerId,
  EFI_STATUS_CODE_DATA   *Data
  )
{
  // No NULL check is needed on the saved member: the shim is installed only where ReportStatusCode
  // was present.
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mReportStatusCode (Type, Value, Instance, CallerId, Data);

  LeaveService (Start);
  return Status;
}

} // namespace

// Install and restore share one body: Install first looks up the instances and saves the members,
// and the conditional writes then store either the shim or the saved member. Calls must alternate,
// starting with TRUE. A restore without an install would write NULL into the boot services table,
// and a second install would save the shims as originals, which would then call themselves.
VOID
ReplaceServices (
  BOOLEAN  Install
  )
{
  // The lookups belong to the install alone. A restore reuses the instances found then, so it
  // writes to the same structures that were changed.
  if (Install) {
    // The status of the lookups is ignored and the pointers alone decide, so they are cleared
    // first; otherwise an instance from an earlier install could survive a failed lookup.
    mSmbiosService = NULL;
    mToText        = NULL;
    mFromText      = NULL;
    gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, reinterpret_cast<VOID **>(&mSmbiosService));
    gBS->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, NULL, reinterpret_cast<VOID **>(&mToText));
    gBS->LocateProtocol (&gEfiDevicePathFromTextProtocolGuid, NULL, reinterpret_cast<VOID **>(&mFromText));
    mPlatformStorage = NULL;
    gBS->LocateProtocol (&gPlatformStorageProtocolGuid, NULL, reinterpret_cast<VOID **>(&mPlatformStorage));
    // An instance without the member counts as absent, so that the shim never has a NULL pointer
    // to call.
    if ((mPlatformStorage != NULL) && (mPlatformStorage->ReportNvmeDrive == NULL)) {
      mPlatformStorage = NULL;
    }

    mStatusCode = NULL;
    gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL, reinterpret_cast<VOID **>(&mStatusCode));
    if ((mStatusCode != NULL) && (mStatusCode->ReportStatusCode == NULL)) {
      mStatusCode = NULL;
    }
  }

  // In this block and those after it the member is saved before it is overwritten. The reverse
  // order would save the shim itself.
  if (mStatusCode != NULL) {
    if (Install) {
      mReportStatusCode = mStatusCode->ReportStatusCode;
    }

    mStatusCode->ReportStatusCode = Install ? ShimReportStatusCode : mReportStatusCode;
  }

  if (mPlatformStorage != NULL) {
    if (Install) {
      mReportNvmeDrive = mPlatformStorage->ReportNvmeDrive;
    }

    mPlatformStorage->ReportNvmeDrive = Install ? ShimReportNvmeDrive : mReportNvmeDrive;
  }

  if (mSmbiosService != NULL) {
    if (Install) {
      mSmbiosGetNext = mSmbiosService->GetNext;
      mSmbiosAdd     = mSmbiosService->Add;
    }

    mSmbiosService->GetNext = Install ? ShimSmbiosGetNext : mSmbiosGetNext;
    mSmbiosService->Add     = Install ? ShimSmbiosAdd : mSmbiosAdd;
  }

  // Both converters of the instance are replaced together, so path and node conversions are each
  // timed under their own shim.
  if (mToText != NULL) {
    if (Install) {
      mToTextPath = mToText->ConvertDevicePathToText;
      mToTextNode = mToText->ConvertDeviceNodeToText;
    }

    mToText->ConvertDevicePathToText = Install ? ShimToTextPath : mToTextPath;
    mToText->ConvertDeviceNodeToText = Install ? ShimToTextNode : mToTextNode;
  }

  if (mFromText != NULL) {
    if (Install) {
      mFromTextPath = mFromText->ConvertTextToDevicePath;
      mFromTextNode = mFromText->ConvertTextToDeviceNode;
    }

    mFromText->ConvertTextToDevicePath = Install ? ShimFromTextPath : mFromTextPath;
    mFromText->ConvertTextToDeviceNode = Install ? ShimFromTextNode : mFromTextNode;
  }

  // The boot services table is there at any time in the boot phase, so it needs no lookup and no
  // NULL check. Saving comes after the lookups above, which still use the table's members.
  if (Install) {
    mHandleProtocol     = gBS->HandleProtocol;
    mLocateHandleBuffer = gBS->LocateHandleBuffer;
    mLocateProtocol     = gBS->LocateProtocol;
    mStall              = gBS->Stall;
    mInstallConfigurationTable = gBS->InstallConfigurationTable;
  }

  // These writes change members that the table header's CRC32 covers, and nothing here recomputes
  // it; UpdateBootServicesCrc in Shims.cpp does that.
  gBS->HandleProtocol     = Install ? ShimHandleProtocol : mHandleProtocol;
  gBS->LocateHandleBuffer = Install ? ShimLocateHandleBuffer : mLocateHandleBuffer;
  gBS->LocateProtocol     = Install ? ShimLocateProtocol : mLocateProtocol;
  gBS->Stall              = Install ? ShimStall : mStall;
  gBS->InstallConfigurationTable = Install ? ShimInstallConfigurationTable : mInstallConfigurationTable;
}

} // namespace Bench
