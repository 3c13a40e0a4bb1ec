// Scenario section "nvme": NVMe controller models from JSON.
#include "Devices/Nvme/NvmeScenario.h"
#include "Devices/Nvme/NvmeController.h"
#include "Scenario/Values.h"

#include <stdexcept>

namespace Host {

namespace {

// Turns a JSON list of NVMe controller descriptions into controller models on the platform.
// LoadNvmeSection goes through the list, has LoadController build the data, options and device
// path of an entry, and hands them to AddNvmeController. Each object is first checked against its
// allowed keys, so a misspelt field is an error and not a silently ignored setting. A path such as
// nvme[0].faults[2] travels down with the value, so that an error names its place. The helpers
// depend on ScenarioBad not returning, since they go on to use the value just checked.
void
CheckKeys (const nlohmann::json &Object, const std::string &What, std::initializer_list<const char *> Keys)
{
  if (!Object.is_object ()) {
    ScenarioBad (What, "must be an object");
  }

  for (const auto &[Key, Value] : Object.items ()) {
    bool  Known = Key == "comment";
    for (const char *K : Keys) {
      Known = Known || (Key == K);
    }

    if (!Known) {
      ScenarioBad (What, "unknown field \"" + Key + "\"");
    }
  }
}

std::string
Text (const nlohmann::json &Value, const std::string &What)
{
  if (!Value.is_string ()) {
    ScenarioBad (What, "must be a string");
  }

  return Value.get<std::string> ();
}

NvmeCommandKind
Kind (const nlohmann::json &Value, const std::string &What)
{
  // Text refuses anything but a string first; an unknown name gives an empty optional, which must
  // be caught before K is dereferenced.
  auto  K = NvmeCommandKindFromString (Text (Value, What));

  if (!K.has_value ()) {
    ScenarioBad (What, "unknown command (identifyController, identifyNamespace, smartLog, getNextNamespace)");
  }

  return *K;
}

NvmeNamespace
LoadNamespace (const nlohmann::json &J, const std::string &What)
{
  CheckKeys (J, What, { "nsid", "nsze", "ncap", "flbas", "lbads", "eui64" });

  NvmeNamespace  N;

  // The default is passed as a JSON value, so value () returns the raw field and ScenarioNumber
  // converts both cases alike. Entries without "nsid" each get 1.
  N.Nsid = (UINT32)ScenarioNumber (J.value ("nsid", nlohmann::json (1)), What + ".nsid");
  N.Nsze = ScenarioNumber (J.value ("nsze", nlohmann::json (0)), What + ".nsze");
  // Needs Nsze already set: with "nsze" 1000 and no "ncap", Ncap becomes 1000.
  N.Ncap = J.contains ("ncap") ? ScenarioNumber (J["ncap"], What + ".ncap") : N.Nsze;
  N.Flbas = (UINT8)ScenarioNumber (J.value ("flbas", nlohmann::json (0)), What + ".flbas");
  if (J.contains ("lbads")) {
    if (!J["lbads"].is_array ()) {
      ScenarioBad (What + ".lbads", "must be a list of LBADS values");
    }

    // The list in the file replaces the one the structure starts with; without this its values
    // would be appended. An empty list leaves Lbads empty.
    N.Lbads.clear ();
    for (const auto &L : J["lbads"]) {
      N.Lbads.push_back ((UINT8)ScenarioNumber (L, What + ".lbads"));
    }
  }

  if (J.contains ("eui64")) {
    N.Eui64 = ScenarioNumber (J["eui64"], What + ".eui64");
  }

  return N;
}

// Returns the controller data, and writes DevicePath and Options only for fields that are present,
// so the caller must pass both already initialised. An absent top-level number keeps the default
// of NvmeControllerData, while absent strings are set to "".
NvmeControllerData
LoadController (const nlohmann::json &J, const std::string &What, std::string *DevicePath,
                NvmeControllerOptions *Options)
{
  CheckKeys (J, What, { "devicePath", "vid", "sn", "mn", "fr", "ieeeOui", "cmic", "nn", "mp", "mxps", "ioAlign",
                        "smart", "namespaces", "faults", "patches" });

  NvmeControllerData  D;

  if (J.contains ("devicePath") && !J["devicePath"].is_null ()) {
    *DevicePath = Text (J["devicePath"], What + ".devicePath");
  }

  if (J.contains ("vid")) {
    D.Vid = (UINT16)ScenarioNumber (J["vid"], What + ".vid");
  }

  D.Sn = J.contains ("sn") ? Text (J["sn"], What + ".sn") : "";
  D.Mn = J.contains ("mn") ? Text (J["mn"], What + ".mn") : "";
  D.Fr = J.contains ("fr") ? Text (J["fr"], What + ".fr") : "";
  if (J.contains ("ieeeOui")) {
    D.IeeeOui = (UINT32)ScenarioNumber (J["ieeeOui"], What + ".ieeeOui");
  }

  if (J.contains ("cmic")) {
    D.Cmic = (UINT8)ScenarioNumber (J["cmic"], What + ".cmic");
  }

  if (J.contains ("nn")) {
    D.Nn = (UINT32)ScenarioNumber (J["nn"], What + ".nn");
  }

  if (J.contains ("mp")) {
    D.Mp = (UINT16)ScenarioNumber (J["mp"], What + ".mp");
  }

  if (J.contains ("mxps")) {
    D.Mxps = ScenarioNumber (J["mxps"], What + ".mxps") != 0;
  }

  if (J.contains ("ioAlign")) {
    Options->IoAlign = (UINT32)ScenarioNumber (J["ioAlign"], What + ".ioAlign");
  }

  // Once "smart" is present, its missing fields get the defaults written here: { "temperature":
  // 310 } gives temperature 310, spare 100 and threshold 10. Without "smart", D.Smart stays as
  // constructed.
  if (J.contains ("smart")) {
    const auto         &S = J["smart"];
    const std::string  W  = What + ".smart";

    CheckKeys (S, W, { "criticalWarning", "temperature", "availableSpare", "spareThreshold", "percentageUsed",
                       "powerCycles", "powerCyclesHigh", "powerOnHours", "powerOnHoursHigh" });
    auto  Get = [&](const char *Key, UINT64 Default) {
      return S.contains (Key) ? ScenarioNumber (S[Key], W + "." + Key) : Default;
    };
    D.Smart.CriticalWarning = (UINT8)Get ("criticalWarning", 0);
    D.Smart.Temperature     = (UINT16)Get ("temperature", 0);
    D.Smart.AvailableSpare  = (UINT8)Get ("availableSpare", 100);
    D.Smart.SpareThreshold  = (UINT8)Get ("spareThreshold", 10);
    D.Smart.PercentageUsed  = (UINT8)Get ("percentageUsed", 0);
    // These counters are held as two 64-bit halves, low half first, so "powerCycles" 42 alone
    // gives { 42, 0 }.
    D.Smart.PowerCycles[0]  = Get ("powerCycles", 0);
    D.Smart.PowerCycles[1]  = Get ("powerCyclesHigh", 0);
    D.Smart.PowerOnHours[0] = Get ("powerOnHours", 0);
    D.Smart.PowerOnHours[1] = Get ("powerOnHoursHigh", 0);
  }

  if (J.contains ("namespaces")) {
    if (!J["namespaces"].is_array ()) {
      ScenarioBad (What + ".namespaces", "must be a list");
    }

    for (size_t I = 0; I < J["namespaces"].size (); I++) {
      D.Namespaces.push_back (LoadNamespace (J["namespaces"][I], What + ".namespaces[" + std::to_string (I) + "]"));
    }
  }

  if (J.contains ("faults")) {
    for (size_t I = 0; I < J["faults"].size (); I++) {
      const auto         &F = J["faults"][I];
      const std::string  W  = What + ".faults[" + std::to_string (I) + "]";
      NvmeCommandFault   Fault;

      CheckKeys (F, W, { "command", "status", "nsid", "call", "shortTransfer" });
      if (!F.contains ("command")) {
        ScenarioBad (W, "needs \"command\"");
      }

      Fault.Kind   = Kind (F["command"], W + ".command");
      Fault.Status = F.contains ("status") ? ScenarioStatus (F["status"], W + ".status") : EFI_DEVICE_ERROR;
      if (F.contains ("shortTransfer")) {
        if (F.contains ("status") || (Fault.Kind == NvmeCommandKind::GetNextNamespace)) {
          ScenarioBad (W + ".shortTransfer", "a short transfer is a command that succeeds: no \"status\" beside it, "
                       "not for getNextNamespace");
        }

        Fault.ShortTransfer = (UINT32)ScenarioNumber (F["shortTransfer"], W + ".shortTransfer");
        // Overrides the EFI_DEVICE_ERROR that the missing "status" gave above: { "command":
        // "smartLog", "shortTransfer": 16 } ends as EFI_SUCCESS with ShortTransfer 16.
        Fault.Status        = EFI_SUCCESS;
      }

      if (F.contains ("nsid")) {
        Fault.Nsid = (UINT32)ScenarioNumber (F["nsid"], W + ".nsid");
      }

      if (F.contains ("call")) {
        Fault.Call = (UINT32)ScenarioNumber (F["call"], W + ".call");
      }

      D.Faults.push_back (Fault);
    }
  }

  if (J.contains ("patches")) {
    for (size_t I = 0; I < J["patches"].size (); I++) {
      const auto         &P = J["patches"][I];
      const std::string  W  = What + ".patches[" + std::to_string (I) + "]";
      NvmeDataPatch      Patch;

      CheckKeys (P, W, { "command", "nsid", "offset", "bytes" });
      // Must precede the reads below: P is const, and operator[] on a const JSON object requires
      // the key to exist.
      if (!P.contains ("command") || !P.contains ("offset") || !P.contains ("bytes")) {
        ScenarioBad (W, "needs \"command\", \"offset\" and \"bytes\"");
      }

      Patch.Kind   = Kind (P["command"], W + ".command");
      Patch.Offset = (size_t)ScenarioNumber (P["offset"], W + ".offset");
      Patch.Bytes  = ScenarioBytes (P["bytes"], W + ".bytes");
      if (P.contains ("nsid")) {
        Patch.Nsid = (UINT32)ScenarioNumber (P["nsid"], W + ".nsid");
      }

      D.Patches.push_back (Patch);
    }
  }

  return D;
}

}  // namespace

// Validates and adds one controller at a time, so list order is the order of the AddNvmeController
// calls. When an entry is rejected, those before it have already been added.
void
LoadNvmeSection (Platform &Owner, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  RegisterScenarioGuid ("nvmePassThru", gEfiNvmExpressPassThruProtocolGuid);
  if (!Section.is_array ()) {
    ScenarioBad ("nvme", "must be a list of controllers");
  }

  for (size_t I = 0; I < Section.size (); I++) {
    const std::string      What = "nvme[" + std::to_string (I) + "]";
    // Path and Options start fresh for each entry, so one controller's settings do not carry over
    // to the next; Path stays empty without a devicePath.
    std::string            Path;
    NvmeControllerOptions  Options;
    NvmeControllerData     Data = LoadController (Section[I], What, &Path, &Options);

    try {
      AddNvmeController (Owner, Path, std::move (Data), Options);
    } catch (const std::invalid_argument &E) {
      // An std::invalid_argument from adding the controller is reported against devicePath, in the
      // same form as the other scenario errors.
      ScenarioBad (What + ".devicePath", E.what ());
    }
  }
}

}  // namespace Host
