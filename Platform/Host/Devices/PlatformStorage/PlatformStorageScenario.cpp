// Scenario section "platformStorage": the platform storage service from JSON.
#include "Devices/PlatformStorage/PlatformStorageScenario.h"
#include "Devices/PlatformStorage/PlatformStorageProvider.h"
#include "Scenario/Values.h"

namespace Host {

// Reads the platformStorage setting and, unless it is false or the service is left out, adds a
// provider with the requested status and member pointer. The values are gathered first, with
// defaults that suit a plain true, so no provider is added when a field is rejected.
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
          ScenarioBad ("platformStorage.nullReportNvmeDrive", "must be true or false");
        }

        NullMember = Value.get<bool> ();
      } else if (Key != "comment") {
        ScenarioBad ("platformStorage", "unknown field \"" + Key + "\"");
      }
    }
  } else if (!Section.is_boolean ()) {
    ScenarioBad ("platformStorage", "must be true, false or an object");
  }

  // Tested after parsing, so a malformed section is an error even when the service is left out.
  if (Owner.IsServiceLeftOut ("platformStorage")) {
    return;
  }

  AddPlatformStorage (Owner, Status).SetReportNvmeDriveNull (NullMember);
}

}  // namespace Host
