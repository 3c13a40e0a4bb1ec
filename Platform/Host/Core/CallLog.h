/** @file
  What the platform's parts report to instead of calling back into their
  owner: the faults a run injects, the log of service calls, the API errors
  module code makes and the image that is running.
**/
#ifndef HOST_CORE_CALL_LOG_H_
#define HOST_CORE_CALL_LOG_H_

#include "Core/Text.h"

#include <Uefi.h>

#include <optional>
#include <string>
#include <vector>

namespace Host {

/**
  A fault: the named service returns Status instead of doing its work.
  Service names: the boot-services member names ("LocateHandleBuffer",
  "LocateProtocol", "HandleProtocol", "OpenProtocol", "LocateHandle",
  "InstallProtocolInterface", "InstallConfigurationTable", "AllocatePool",
  "AllocatePages", "FreePool", "FreePages"), "SmbiosAdd", "SmbiosGetNext",
  "ReportStatusCode", "SmmLocateProtocol" and the other SMM services, and any
  name a device model checks with CheckFault. With a Guid the fault hits only
  calls for that protocol/table GUID. The first Skip matching calls pass, then
  Count calls fail (-1: all). A protocol lookup faulted with a success status
  succeeds with a NULL interface, as UEFI allows.
**/
struct Fault {
  std::string                Service;
  std::optional<EFI_GUID>    Guid;
  EFI_STATUS                 Status = EFI_DEVICE_ERROR;
  int                        Skip   = 0;
  int                        Count  = -1;
  int                        Seen   = 0;   ///< matching calls so far
  int                        Hits   = 0;   ///< calls made to fail so far
};

/** One call of a boot service (or of SMBIOS/status-code services) by module code. **/
struct ServiceCall {
  std::string                Service;
  std::optional<EFI_GUID>    Guid;
  EFI_STATUS                 Status = EFI_SUCCESS;
  bool                       Faulted = false;
};
/**
  The faults, the call log and the API errors of one platform. Memory, the
  SMBIOS table, the status-code listener and the boot-service thunks report
  here; Platform offers the same members for tests and device models.
**/
class CallLog {
public:
  CallLog ()                           = default;
  CallLog (const CallLog &)            = delete;
  CallLog &operator= (const CallLog &) = delete;

  // Faults.
  Fault &InjectFault (const std::string &Service, EFI_STATUS Status, const EFI_GUID *Guid = nullptr,
                      int Count = -1, int Skip = 0);
  void ClearFaults () { mFaults.clear (); }
  const std::vector<Fault> &Faults () const { return mFaults; }
  /** The status a fault imposes on this call of Service (for Guid), if any; counts the call. **/
  std::optional<EFI_STATUS> CheckFault (const std::string &Service, const EFI_GUID *Guid = nullptr);

  // Service calls.
  void LogCall (const std::string &Service, const EFI_GUID *Guid, EFI_STATUS Status, bool Faulted = false);
  const std::vector<ServiceCall> &ServiceCalls () const { return mCalls; }
  /** How many calls of Service (optionally for Guid) were made. **/
  size_t CallCount (const std::string &Service, const EFI_GUID *Guid = nullptr) const;

  /**
    Records an API error (module code misusing a service), with the running
    image named, and hands it to the installed ApiErrorSink.
  **/
  void ApiError (const std::string &Message);
  const std::vector<std::string> &ApiErrors () const { return mApiErrors; }
  void ClearApiErrors () { mApiErrors.clear (); }
  /** While false, API errors are handed to the sink as expected ones (tests that provoke them). **/
  void SetApiErrorsFailTests (bool Fail) { mApiErrorsFailTests = Fail; }
  bool ApiErrorsFailTests () const { return mApiErrorsFailTests; }

  /** The name of the image being run, or "". **/
  const std::string &RunningImage () const { return mRunning; }
  void SetRunningImage (const std::string &Name) { mRunning = Name; }

private:
  std::vector<Fault>          mFaults;
  std::vector<ServiceCall>    mCalls;
  std::vector<std::string>    mApiErrors;
  bool                        mApiErrorsFailTests = true;
  std::string                 mRunning;
};

}  // namespace Host

#endif
