// The platform storage service of the host platform: records ReportNvmeDrive.
#include "Devices/PlatformStorage/PlatformStorageProvider.h"
#include "Devices/ModelRegistry.h"

#include <cstring>
#include <stdexcept>

namespace Host {

namespace {

// Models a storage service that writes down the ReportNvmeDrive calls made to it.
// AddPlatformStorage creates a provider, keeps it in the per-platform registry and installs its
// protocol; a call then enters through ReportThunk, which finds the provider from the interface
// pointer, appends a report and returns the configured status. The interface handed out lies
// inside the provider, so the provider must outlive its users.
ModelRegistry<PlatformStorageProvider> &
Registry ()
{
  static ModelRegistry<PlatformStorageProvider>  R;

  return R;
}

}  // namespace

PlatformStorageProvider::PlatformStorageProvider (Platform &Owner, EFI_STATUS ReportStatus)
  : mOwner (Owner), mStatus (ReportStatus)
{
  // Filling the other slots means that a call to a member that is not modelled ends in an API
  // error and EFI_UNSUPPORTED, not in a jump through NULL.
  VOID  *Unmodelled = reinterpret_cast<VOID *>(&UnmodelledThunk);

  mBox.Interface.Member0 = Unmodelled;
  mBox.Interface.Member1 = Unmodelled;
  mBox.Interface.Member2 = Unmodelled;
  mBox.Interface.Member3 = Unmodelled;
  mBox.Interface.Member4 = Unmodelled;
  mBox.Interface.Member5 = Unmodelled;
  mBox.Interface.Member6 = Unmodelled;
  mBox.Interface.ReportNvmeDrive = ReportThunk;
  mBox.Self = this;
}

EFI_HANDLE
PlatformStorageProvider::Install ()
{
  if (mHandle == nullptr) {
    mHandle = mOwner.InstallProtocolOnNewHandle (gPlatformStorageProtocolGuid, &mBox.Interface);
  }

  return mHandle;
}

EFI_STATUS EFIAPI
PlatformStorageProvider::UnmodelledThunk ()
{
  Platform  *P = Platform::Current ();

  if (P != nullptr) {
    P->ApiError ("PLATFORM_STORAGE_PROTOCOL: only ReportNvmeDrive (the eighth member) is modelled");
  }

  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
PlatformStorageProvider::ReportThunk (PLATFORM_STORAGE_PROTOCOL *This, UINT8 SlotId, UINT8 PowerWattage,
                                      CHAR8 *ModelNumber, UINT32 CapacityMb, CHAR8 *DriveId)
{
  if (This == nullptr) {
    Platform  *P = Platform::Current ();
    if (P != nullptr) {
      P->ApiError ("ReportNvmeDrive called with a NULL This");
    }

    return EFI_INVALID_PARAMETER;
  }

  // Works only because Interface is the first member of PROTOCOL_BOX, so both have the same
  // address; This must be the pointer this class installed, not a copy of the structure.
  PlatformStorageProvider  *Self = reinterpret_cast<PROTOCOL_BOX *>(This)->Self;
  PlatformStorageReport    R;

  R.This            = This;
  R.SlotId          = SlotId;
  R.PowerWattage    = PowerWattage;
  R.ModelNumberNull = ModelNumber == nullptr;
  // std::string must not be built from NULL, so NULL is stored as "" and the flag above tells it
  // from a truly empty string.
  R.ModelNumber     = ModelNumber == nullptr ? "" : std::string (ModelNumber);
  R.CapacityMb      = CapacityMb;
  R.DriveIdNull     = DriveId == nullptr;
  R.DriveId         = DriveId == nullptr ? "" : std::string (DriveId);
  R.DriveIdPointer  = DriveId;
  R.Image           = Self->mOwner.RunningImage ();
  Self->mReports.push_back (R);

  //
  // The service keeps the identifier text it is handed; the block is no leak.
  //
  if ((DriveId != nullptr) && Self->mOwner.Memory ().IsLive (DriveId)) {
    Self->mOwner.Memory ().Keep (DriveId, "NVMe drive identifier text held by the platform storage service");
  }

  return Self->mStatus;
}

PlatformStorageProvider &
AddPlatformStorage (Platform &Owner, EFI_STATUS ReportStatus)
{
  auto  &E = Registry ().Of (Owner);

  E.Models.push_back (std::make_unique<PlatformStorageProvider> (Owner, ReportStatus));

  // Models holds owning pointers, so this reference stays valid if the list grows later.
  PlatformStorageProvider  &S = *E.Models.back ();

  ModelRegistry<PlatformStorageProvider>::Witness (E, S.Install (), gPlatformStorageProtocolGuid, S.Protocol ());
  return S;
}

PlatformStorageProvider *
PlatformStorageOf (Platform &Owner)
{
  auto  &E = Registry ().Of (Owner);

  return E.Models.empty () ? nullptr : E.Models.front ().get ();
}

}  // namespace Host
