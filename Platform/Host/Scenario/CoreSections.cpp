// The core scenario sections: "smbios", "cmos", "services" and "faults".
#include "Scenario/CoreSections.h"
#include "Scenario/Values.h"

#include <optional>
#include <stdexcept>

namespace Host {

namespace {

// Applies four scenario sections to a Platform: SMBIOS structures, CMOS bytes, left-out services
// and faults. A malformed entry is refused through ScenarioBad, which throws, so entries applied
// before it stay in place. Values pass through the shared value readers together with a path such
// as smbios[0].type for the message. Both forms of the services section end in LeaveOut, which
// switches off the protocols it knows by name.
void
LeaveOut (Platform &P, const std::string &Name)
{
  if (Name == "smbios") {
    P.SetSmbiosProtocolInstalled (false);
  } else if (Name == "statusCode") {
    P.SetStatusCodeProtocolInstalled (false);
  } else if (Name == "devicePathToText") {
    P.SetDevicePathToTextProtocolInstalled (false);
  } else if (Name == "devicePathFromText") {
    P.SetDevicePathFromTextProtocolInstalled (false);
  }

  // The name is recorded whether or not a branch above matched, so an unknown name raises no error
  // here.
  P.LeftOutServices ().insert (Name);
}

}  // namespace

// Each entry is read and checked in full before its AddStructure call, so a refused entry adds
// nothing itself.
void
LoadSmbiosSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  if (!Section.is_array ()) {
    ScenarioBad ("smbios", "must be a list of structures");
  }

  size_t  Index = 0;

  for (const auto &S : Section) {
    std::string  What = "smbios[" + std::to_string (Index++) + "]";
    if (!S.is_object () || !S.contains ("type")) {
      ScenarioBad (What, "needs at least \"type\"");
    }

    UINT64  Type   = ScenarioNumber (S["type"], What + ".type");
    // Without a handle the reserved value is passed on, which asks for a free one.
    UINT64  Handle = S.contains ("handle") ? ScenarioNumber (S["handle"], What + ".handle") : SMBIOS_HANDLE_PI_RESERVED;
    auto    Bytes  = S.contains ("bytes") ? ScenarioBytes (S["bytes"], What + ".bytes") : std::vector<UINT8> ();
    std::vector<std::string>  Strings;

    if (S.contains ("strings")) {
      if (!S["strings"].is_array ()) {
        ScenarioBad (What + ".strings", "must be a list of strings");
      }

      for (const auto &Str : S["strings"]) {
        if (!Str.is_string ()) {
          ScenarioBad (What + ".strings", "must be a list of strings");
        }

        Strings.push_back (Str.get<std::string> ());
      }
    }

    // This must come before the casts below, which would cut a type of 0x109 down to 9.
    if ((Type > 0xFF) || (Handle > 0xFFFF)) {
      ScenarioBad (What, "type or handle out of range");
    }

    // The exception is turned into a scenario error so that the message names the list entry.
    try {
      P.Smbios ().AddStructure ((UINT8)Type, (UINT16)Handle, Bytes, Strings);
    } catch (const std::invalid_argument &E) {
      ScenarioBad (What, E.what ());
    }
  }
}

void
LoadCmosSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  if (!Section.is_object ()) {
    ScenarioBad ("cmos", "must map offsets to byte values");
  }

  for (const auto &[Key, Value] : Section.items ()) {
    // JSON object keys are text, so the offset uses the string form of ScenarioNumber: "0xC0" and
    // "192" name the same byte.
    UINT64  Offset = ScenarioNumber (Key, "cmos offset " + Key);
    UINT64  Byte   = ScenarioNumber (Value, "cmos[" + Key + "]");
    if ((Offset > 0xFF) || (Byte > 0xFF)) {
      ScenarioBad ("cmos[" + Key + "]", "offset and value must fit in a byte");
    }

    P.Cmos ().Set ((UINT8)Offset, (UINT8)Byte);
  }
}

// Takes a list of names to leave out, or an object in which only false has an effect. A true value
// does not bring back a service left out earlier.
void
LoadServicesSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  if (Section.is_array ()) {
    for (const auto &N : Section) {
      if (!N.is_string ()) {
        ScenarioBad ("services", "a list holds the names of services to leave out");
      }

      LeaveOut (P, N.get<std::string> ());
    }
  } else if (Section.is_object ()) {
    for (const auto &[Name, On] : Section.items ()) {
      if (!On.is_boolean ()) {
        ScenarioBad ("services." + Name, "must be true or false");
      }

      if (!On.get<bool> ()) {
        LeaveOut (P, Name);
      }
    }
  } else {
    ScenarioBad ("services", "must be a list of names or an object of booleans");
  }
}

// The first key found, in the order allocation, smbiosAdd, service, decides the kind of fault, so
// an entry holding two of them applies only the first.
void
LoadFaultsSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  if (!Section.is_array ()) {
    ScenarioBad ("faults", "must be a list");
  }

  size_t  Index = 0;

  for (const auto &F : Section) {
    std::string  What = "faults[" + std::to_string (Index++) + "]";
    if (!F.is_object ()) {
      ScenarioBad (What, "must be an object");
    }

    if (F.contains ("allocation")) {
      P.Memory ().FailAllocationNumber (ScenarioNumber (F["allocation"], What + ".allocation"));
    } else if (F.contains ("smbiosAdd")) {
      // A missing status means EFI_OUT_OF_RESOURCES here, whereas a service fault must name its
      // status.
      P.Smbios ().FailAdd (ScenarioNumber (F["smbiosAdd"], What + ".smbiosAdd"),
                           F.contains ("status") ? ScenarioStatus (F["status"], What + ".status") : EFI_OUT_OF_RESOURCES);
    } else if (F.contains ("service")) {
      if (!F["service"].is_string ()) {
        ScenarioBad (What + ".service", "must be a service name");
      }

      if (!F.contains ("status")) {
        ScenarioBad (What, "needs a \"status\"");
      }

      // Declared outside the inner block so that the pointer taken from it below is still valid
      // during the InjectFault call; without a "guid" that call gets a null pointer.
      std::optional<EFI_GUID>  Guid;
      if (F.contains ("guid")) {
        Guid = ScenarioGuid (F["guid"], What + ".guid");
      }

      int  Count = F.contains ("count") ? (int)ScenarioNumber (F["count"], What + ".count") : -1;
      int  Skip  = F.contains ("skip") ? (int)ScenarioNumber (F["skip"], What + ".skip") : 0;
      P.InjectFault (F["service"].get<std::string> (), ScenarioStatus (F["status"], What + ".status"),
                     Guid ? &*Guid : nullptr, Count, Skip);
    } else {
      ScenarioBad (What, "needs \"service\", \"allocation\" or \"smbiosAdd\"");
    }
  }
}

}  // namespace Host
