// The platform storage service of the host platform: records ReportNvmeDrive.
#include "PlatformStorageProvider.h"
#include "NvmeController.h"
#include "NvmeModelRegistry.h"
#include "Scenario.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Host {

namespace {

// Records ReportNvmeDrive calls, sets the recorder up from scenario JSON and prints what was
// recorded. LoadPlatformStorageSection calls AddPlatformStorage, which registers and installs a
// provider; protocol calls enter at ReportThunk and append to its reports;
// PlatformStorageReportText later reads them back through PlatformStorageOf. The registry joins
// these steps, since the loading and the printing side are given only the Platform.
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

// Once a handle is held, further calls return it without installing the protocol again.
EFI_HANDLE
PlatformStorageProvider::Install ()
{
  if (mHandle == nullptr) {
    mHandle = mOwner.InstallProtocolOnNewHandle (gPlatformStorageProtocolGuid, &mBox.Interface);
  }

  return mHandle;
}

// No This parameter is declared, so the platform that gets the error is found through
// Platform::Current (); without one the call still returns EFI_UNSUPPORTED.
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

  // Steps from the interface back to its provider: Interface is the first member of PROTOCOL_BOX
  // and shares its address. Putting a field before it would break this cast.
  PlatformStorageProvider  *Self = reinterpret_cast<PROTOCOL_BOX *>(This)->Self;
  PlatformStorageReport    R;

  // The strings are copied during the call, since the caller may change or free them afterwards;
  // the two flags keep a NULL apart from an empty string.
  R.This            = This;
  R.SlotId          = SlotId;
  R.PowerWattage    = PowerWattage;
  R.ModelNumberNull = ModelNumber == nullptr;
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

  PlatformStorageProvider  &S = *E.Models.back ();

  ModelRegistry<PlatformStorageProvider>::Witness (E, S.Install (), gPlatformStorageProtocolGuid, S.Protocol ());
  return S;
}

// Returns the first provider added, or NULL when there is none; a later AddPlatformStorage call
// does not change which one is returned.
PlatformStorageProvider *
PlatformStorageOf (Platform &Owner)
{
  auto  &E = Registry ().Of (Owner);

  return E.Models.empty () ? nullptr : E.Models.front ().get ();
}

void
LoadPlatformStorageSection (Platform &Owner, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  RegisterScenarioGuid ("platformStorage", gPlatformStorageProtocolGuid);
  if (Section.is_boolean () && !Section.get<bool> ()) {
    return;
  }

  EFI_STATUS  Status     = EFI_SUCCESS;
  bool        NullMember = false;

  if (Section.is_object ()) {
    for (const auto &[Key, Value] : Section.items ()) {
      if (Key == "status") {
        Status = ScenarioStatus (Value, "platformStorage.status");
      } else if (Key == "nullReportNvmeDrive") {
        if (!Value.is_boolean ()) {
          throw std::runtime_error ("scenario: platformStorage.nullReportNvmeDrive: must be true or false");
        }

        NullMember = Value.get<bool> ();
      } else if (Key != "comment") {
        throw std::runtime_error ("scenario: platformStorage: unknown field \"" + Key + "\"");
      }
    }
  } else if (!Section.is_boolean ()) {
    throw std::runtime_error ("scenario: platformStorage: must be true, false or an object");
  }

  // Comes after the checks, so errors in the section are thrown even for a service that is left
  // out.
  if (Owner.IsServiceLeftOut ("platformStorage")) {
    return;
  }

  // With nullReportNvmeDrive false this stores ReportThunk again, which changes nothing.
  AddPlatformStorage (Owner, Status).SetReportNvmeDriveNull (NullMember);
}

std::string
PlatformStorageReportText (Platform &Owner)
{
  PlatformStorageProvider  *S = PlatformStorageOf (Owner);
  std::ostringstream       Out;

  if (S == nullptr) {
    Out << "Platform storage service: not installed\n";
    return Out.str ();
  }

  Out << "Platform storage reports: " << S->Reports ().size () << "\n";
  for (const auto &R : S->Reports ()) {
    // A stream prints UINT8 as a character, so without the casts a SlotId of 65 would appear as A.
    // A NULL string prints as "", just like an empty one.
    Out << "  ReportNvmeDrive SlotId=" << (unsigned)R.SlotId << " PowerWattage=" << (unsigned)R.PowerWattage
        << " CapacityMb=" << R.CapacityMb << " ModelNumber=\"" << R.ModelNumber << "\" DriveId=\"" << R.DriveId
        << "\"\n";
  }

  return Out.str ();
}

// Writes the report text, then a line on converted device paths if KeepConvertedDevicePaths
// returns a nonzero count; that call is made even when no provider is installed.
void
PrintPlatformStorageReports (Platform &Owner, std::ostream &Out)
{
  Out << PlatformStorageReportText (Owner);

  size_t  Paths = KeepConvertedDevicePaths (Owner);

  if (Paths != 0) {
    Out << "  (" << Paths << " converted type 203 device path(s) stay allocated by design)\n";
  }
}

}  // namespace Host
