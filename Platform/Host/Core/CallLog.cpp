// Faults, the service-call log and API errors of one platform.
#include "Core/CallLog.h"
#include "Core/ApiErrorSink.h"

namespace Host {

Fault &
CallLog::InjectFault (const std::string &Service, EFI_STATUS Status, const EFI_GUID *Guid, int Count, int Skip)
{
  Fault  F;

  F.Service = Service;
  if (Guid != nullptr) {
    F.Guid = *Guid;
  }

  F.Status = Status;
  F.Count  = Count;
  F.Skip   = Skip;
  // The returned reference points into the mFaults vector, so it holds only until another
  // InjectFault grows the vector or ClearFaults empties it.
  mFaults.push_back (F);
  return mFaults.back ();
}

std::optional<EFI_STATUS>
CallLog::CheckFault (const std::string &Service, const EFI_GUID *Guid)
{
  for (auto &F : mFaults) {
    if (F.Service != Service) {
      continue;
    }

    if (F.Guid.has_value () && ((Guid == nullptr) || !(*F.Guid == *Guid))) {
      continue;
    }

    // Seen also counts the calls a fault lets pass. With Skip 1 and Count 2, call 1 passes, calls
    // 2 and 3 get Status, and from call 4 on the search moves to later faults. The first fault
    // that fires ends the search, so later ones do not count that call.
    F.Seen++;
    if (F.Seen <= F.Skip) {
      continue;
    }

    if ((F.Count >= 0) && (F.Hits >= F.Count)) {
      continue;
    }

    F.Hits++;
    return F.Status;
  }

  return std::nullopt;
}

void
CallLog::LogCall (const std::string &Service, const EFI_GUID *Guid, EFI_STATUS Status, bool Faulted)
{
  ServiceCall  C;

  C.Service = Service;
  if (Guid != nullptr) {
    C.Guid = *Guid;
  }

  C.Status  = Status;
  C.Faulted = Faulted;
  mCalls.push_back (C);
}

size_t
CallLog::CallCount (const std::string &Service, const EFI_GUID *Guid) const
{
  size_t  Count = 0;

  for (const auto &C : mCalls) {
    // A null Guid counts the service's calls for every GUID; a given Guid leaves out calls logged
    // without one.
    if ((C.Service == Service) && ((Guid == nullptr) || (C.Guid.has_value () && (*C.Guid == *Guid)))) {
      Count++;
    }
  }

  return Count;
}

void
CallLog::ApiError (const std::string &Message)
{
  std::string  Text = Message;

  if (!mRunning.empty ()) {
    Text += " [while running " + mRunning + "]";
  }

  mApiErrors.push_back (Text);
  ApiErrorSink::Current ().Report (Text, !mApiErrorsFailTests);
}

}  // namespace Host
