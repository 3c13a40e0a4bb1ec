/** @file
  A minimal provider of PLATFORM_STORAGE_PROTOCOL for the host platform: it
  accepts each ReportNvmeDrive call, records its arguments (with copies of
  the strings, taken at the time of the call) and keeps the drive identifier
  text it was handed, as the platform's storage service does. The seven
  members before ReportNvmeDrive are not modelled and fail loudly.
**/
#ifndef HOST_PLATFORM_STORAGE_PROVIDER_H_
#define HOST_PLATFORM_STORAGE_PROVIDER_H_

#include "Core/Platform.h"

#include <Protocol/PlatformStorage.h>

#include <ostream>
#include <string>
#include <vector>

namespace Host {

/** One ReportNvmeDrive call. **/
struct PlatformStorageReport {
  const VOID      *This         = nullptr;
  UINT8           SlotId        = 0;
  UINT8           PowerWattage  = 0;
  std::string     ModelNumber;             ///< copy ("" when the pointer was NULL)
  bool            ModelNumberNull = false;
  UINT32          CapacityMb    = 0;
  std::string     DriveId;                 ///< copy
  bool            DriveIdNull   = false;
  const CHAR8     *DriveIdPointer = nullptr;
  std::string     Image;                   ///< the image that made the call
};

class PlatformStorageProvider {
public:
  explicit PlatformStorageProvider (Platform &Owner, EFI_STATUS ReportStatus = EFI_SUCCESS);
  PlatformStorageProvider (const PlatformStorageProvider &)            = delete;
  PlatformStorageProvider &operator= (const PlatformStorageProvider &) = delete;

  /** Installs the protocol on a new handle; returns it. **/
  EFI_HANDLE Install ();
  EFI_HANDLE Handle () const { return mHandle; }
  PLATFORM_STORAGE_PROTOCOL *Protocol () { return &mBox.Interface; }

  /** What ReportNvmeDrive returns. **/
  void SetReportStatus (EFI_STATUS Status) { mStatus = Status; }
  /** The eighth member, ReportNvmeDrive, is a NULL pointer (Null) or the recording member. **/
  void SetReportNvmeDriveNull (bool Null) { mBox.Interface.ReportNvmeDrive = Null ? nullptr : ReportThunk; }
  const std::vector<PlatformStorageReport> &Reports () const { return mReports; }

private:
  struct PROTOCOL_BOX {
    PLATFORM_STORAGE_PROTOCOL    Interface;
    PlatformStorageProvider      *Self;
  };

  static EFI_STATUS EFIAPI ReportThunk (PLATFORM_STORAGE_PROTOCOL *This, UINT8 SlotId, UINT8 PowerWattage,
                                        CHAR8 *ModelNumber, UINT32 CapacityMb, CHAR8 *DriveId);
  static EFI_STATUS EFIAPI UnmodelledThunk ();

  Platform                              &mOwner;
  EFI_STATUS                            mStatus;
  PROTOCOL_BOX                          mBox {};
  EFI_HANDLE                            mHandle = nullptr;
  std::vector<PlatformStorageReport>    mReports;
};

/** Creates, installs and keeps a provider for Owner's lifetime (one per platform). **/
PlatformStorageProvider &AddPlatformStorage (Platform &Owner, EFI_STATUS ReportStatus = EFI_SUCCESS);
/** The provider added to Owner, or NULL. **/
PlatformStorageProvider *PlatformStorageOf (Platform &Owner);

}  // namespace Host

#endif
