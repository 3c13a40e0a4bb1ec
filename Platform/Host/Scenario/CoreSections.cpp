// Applies a scenario file (one machine described in JSON) to a Platform.
#include "ScenarioLoader.h"
#include "Smm/SmmSections.h"
#include "Devices/Ata/AtaScenario.h"
#include "Devices/Nvme/NvmeScenario.h"
#include "Devices/PlatformStorage/PlatformStorageProvider.h"

#include <Protocol/DevicePath.h>

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace Host {

namespace {

[[noreturn]] void
Bad (const std::string &What, const std::string &Why)
{
  throw std::runtime_error ("scenario: " + What + ": " + Why);
}

std::map<std::string, EFI_GUID> &
GuidNames ()
{
  static std::map<std::string, EFI_GUID>  Names = {
    { "smbios",     gEfiSmbiosProtocolGuid },
    { "statusCode", gEfiStatusCodeRuntimeProtocolGuid },
    { "devicePath", gEfiDevicePathProtocolGuid },
  };

  return Names;
}

void
LoadSmbios (Platform &P, const nlohmann::json &Section)
{
  if (!Section.is_array ()) {
    Bad ("smbios", "must be a list of structures");
  }

  size_t  Index = 0;

  for (const auto &S : Section) {
    std::string  What = "smbios[" + std::to_string (Index++) + "]";
    if (!S.is_object () || !S.contains ("type")) {
      Bad (What, "needs at least \"type\"");
    }

    UINT64  Type   = ScenarioNumber (S["type"], What + ".type");
    UINT64  Handle = S.contains ("handle") ? ScenarioNumber (S["handle"], What + ".handle") : SMBIOS_HANDLE_PI_RESERVED;
    auto    Bytes  = S.contains ("bytes") ? ScenarioBytes (S["bytes"], What + ".bytes") : std::vector<UINT8> ();
    std::vector<std::string>  Strings;

    if (S.contains ("strings")) {
      if (!S["strings"].is_array ()) {
        Bad (What + ".strings", "must be a list of strings");
      }

      for (const auto &Str : S["strings"]) {
        if (!Str.is_string ()) {
          Bad (What + ".strings", "must be a list of strings");
        }

        Strings.push_back (Str.get<std::string> ());
      }
    }

    if ((Type > 0xFF) || (Handle > 0xFFFF)) {
      Bad (What, "type or handle out of range");
    }

    try {
      P.Smbios ().AddStructure ((UINT8)Type, (UINT16)Handle, Bytes, Strings);
    } catch (const std::invalid_argument &E) {
      Bad (What, E.what ());
    }
  }
}

void
LoadCmos (Platform &P, const nlohmann::json &Section)
{
  if (!Section.is_object ()) {
    Bad ("cmos", "must map offsets to byte values");
  }

  for (const auto &[Key, Value] : Section.items ()) {
    UINT64  Offset = ScenarioNumber (Key, "cmos offset " + Key);
    UINT64  Byte   = ScenarioNumber (Value, "cmos[" + Key + "]");
    if ((Offset > 0xFF) || (Byte > 0xFF)) {
      Bad ("cmos[" + Key + "]", "offset and value must fit in a byte");
    }

    P.Cmos ().Set ((UINT8)Offset, (UINT8)Byte);
  }
}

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

  P.LeftOutServices ().insert (Name);
}

void
LoadServices (Platform &P, const nlohmann::json &Section)
{
  if (Section.is_array ()) {
    for (const auto &N : Section) {
      if (!N.is_string ()) {
        Bad ("services", "a list holds the names of services to leave out");
      }

      LeaveOut (P, N.get<std::string> ());
    }
  } else if (Section.is_object ()) {
    for (const auto &[Name, On] : Section.items ()) {
      if (!On.is_boolean ()) {
        Bad ("services." + Name, "must be true or false");
      }

      if (!On.get<bool> ()) {
        LeaveOut (P, Name);
      }
    }
  } else {
    Bad ("services", "must be a list of names or an object of booleans");
  }
}

void
LoadFaults (Platform &P, const nlohmann::json &Section)
{
  if (!Section.is_array ()) {
    Bad ("faults", "must be a list");
  }

  size_t  Index = 0;

  for (const auto &F : Section) {
    std::string  What = "faults[" + std::to_string (Index++) + "]";
    if (!F.is_object ()) {
      Bad (What, "must be an object");
    }

    if (F.contains ("allocation")) {
      P.Memory ().FailAllocationNumber (ScenarioNumber (F["allocation"], What + ".allocation"));
    } else if (F.contains ("smbiosAdd")) {
      P.Smbios ().FailAdd (ScenarioNumber (F["smbiosAdd"], What + ".smbiosAdd"),
                           F.contains ("status") ? ScenarioStatus (F["status"], What + ".status") : EFI_OUT_OF_RESOURCES);
    } else if (F.contains ("service")) {
      if (!F["service"].is_string ()) {
        Bad (What + ".service", "must be a service name");
      }

      if (!F.contains ("status")) {
        Bad (What, "needs a \"status\"");
      }

      std::optional<EFI_GUID>  Guid;
      if (F.contains ("guid")) {
        Guid = ScenarioGuid (F["guid"], What + ".guid");
      }

      int  Count = F.contains ("count") ? (int)ScenarioNumber (F["count"], What + ".count") : -1;
      int  Skip  = F.contains ("skip") ? (int)ScenarioNumber (F["skip"], What + ".skip") : 0;
      P.InjectFault (F["service"].get<std::string> (), ScenarioStatus (F["status"], What + ".status"),
                     Guid ? &*Guid : nullptr, Count, Skip);
    } else {
      Bad (What, "needs \"service\", \"allocation\" or \"smbiosAdd\"");
    }
  }
}

//
// Device owners: one line per section of yours, e.g.
//   { "nvme", LoadNvmeSection },
// with the loader declared in your own header (included above). Sections are
// loaded in this order, after "smbios", "cmos" and "services" and before "faults".
//
const std::vector<std::pair<std::string, ScenarioSectionLoader>> &
DeviceSections ()
{
  static const std::vector<std::pair<std::string, ScenarioSectionLoader>>  Loaders = {
    SMM_SCENARIO_SECTIONS
    { "nvme", LoadNvmeSection },
    { "platformStorage", LoadPlatformStorageSection },
    { "ata", LoadAtaSection },
  };

  return Loaders;
}

}  // namespace

UINT64
ScenarioNumber (const nlohmann::json &Value, const std::string &What)
{
  if (Value.is_number_unsigned ()) {
    return Value.get<UINT64> ();
  }

  if (Value.is_number_integer ()) {
    if (Value.get<INT64> () < 0) {
      Bad (What, "must not be negative");
    }

    return (UINT64)Value.get<INT64> ();
  }

  if (Value.is_string ()) {
    const std::string  Text = Value.get<std::string> ();
    size_t             Used = 0;
    try {
      UINT64  V = std::stoull (Text, &Used, 0);
      if ((Used == Text.size ()) && !Text.empty () && (Text[0] != '-')) {
        return V;
      }
    } catch (const std::exception &) {
    }
  }

  Bad (What, "must be a number (or a string such as \"0x1F\"), not " + Value.dump ());
}

std::vector<UINT8>
ScenarioBytes (const nlohmann::json &Value, const std::string &What)
{
  std::vector<UINT8>  Out;

  if (Value.is_array ()) {
    for (const auto &B : Value) {
      UINT64  V = ScenarioNumber (B, What);
      if (V > 0xFF) {
        Bad (What, "byte value above 0xFF");
      }

      Out.push_back ((UINT8)V);
    }

    return Out;
  }

  if (!Value.is_string ()) {
    Bad (What, "must be a hex string or a list of bytes");
  }

  std::string  Digits;

  for (char C : Value.get<std::string> ()) {
    if ((C == ' ') || (C == ':') || (C == '-') || (C == '\n') || (C == '\t')) {
      continue;
    }

    if (!isxdigit ((unsigned char)C)) {
      Bad (What, std::string ("not a hex digit: '") + C + "'");
    }

    Digits += C;
  }

  if (Digits.size () % 2 != 0) {
    Bad (What, "odd number of hex digits");
  }

  for (size_t Index = 0; Index < Digits.size (); Index += 2) {
    Out.push_back ((UINT8)std::stoul (Digits.substr (Index, 2), nullptr, 16));
  }

  return Out;
}

EFI_STATUS
ScenarioStatus (const nlohmann::json &Value, const std::string &What)
{
  if (Value.is_number ()) {
    return ScenarioNumber (Value, What);
  }

  if (Value.is_string ()) {
    if (auto S = StatusFromString (Value.get<std::string> ())) {
      return *S;
    }
  }

  Bad (What, "not a status: " + Value.dump ());
}

EFI_GUID
ScenarioGuid (const nlohmann::json &Value, const std::string &What)
{
  if (Value.is_string ()) {
    auto  &Names = GuidNames ();
    auto  It     = Names.find (Value.get<std::string> ());
    if (It != Names.end ()) {
      return It->second;
    }

    if (auto G = GuidFromString (Value.get<std::string> ())) {
      return *G;
    }
  }

  Bad (What, "not a GUID or GUID name: " + Value.dump ());
}

void
RegisterScenarioGuid (const std::string &Name, const EFI_GUID &Guid)
{
  GuidNames ()[Name] = Guid;
}

void
LoadScenario (Platform &P, const nlohmann::json &Scenario)
{
  if (!Scenario.is_object ()) {
    Bad ("document", "must be a JSON object");
  }

  std::set<std::string>  Registered;

  for (const auto &D : DeviceSections ()) {
    if (!Registered.insert (D.first).second) {
      Bad (D.first, "section loader listed twice in Scenario.cpp");
    }
  }

  for (const auto &[Key, Value] : Scenario.items ()) {
    bool  Known = (Key == "smbios") || (Key == "cmos") || (Key == "services") || (Key == "faults") ||
                  (Key == "name") || (Key == "description") || (Key == "comment");
    for (const auto &D : DeviceSections ()) {
      Known = Known || (D.first == Key);
    }

    if (!Known) {
      Bad (Key, "unknown section");
    }
  }

  if (Scenario.contains ("smbios")) {
    LoadSmbios (P, Scenario["smbios"]);
  }

  if (Scenario.contains ("cmos")) {
    LoadCmos (P, Scenario["cmos"]);
  }

  if (Scenario.contains ("services")) {
    LoadServices (P, Scenario["services"]);
  }

  for (const auto &D : DeviceSections ()) {
    if (Scenario.contains (D.first)) {
      D.second (P, Scenario[D.first], Scenario);
    }
  }

  if (Scenario.contains ("faults")) {
    LoadFaults (P, Scenario["faults"]);
  }
}

void
LoadScenarioFile (Platform &P, const std::string &Path)
{
  std::ifstream  In (Path);

  if (!In) {
    throw std::runtime_error ("scenario: cannot open " + Path);
  }

  nlohmann::json  Doc;

  try {
    Doc = nlohmann::json::parse (In, nullptr, true, true);
  } catch (const nlohmann::json::parse_error &E) {
    throw std::runtime_error ("scenario: " + Path + ": " + E.what ());
  }

  LoadScenario (P, Doc);
}

}  // namespace Host
