// The one entry for scenario files: reads the document and hands each section
// to its reader, in the order of the table below.
#include "ScenarioLoader.h"
#include "Scenario/CoreSections.h"
#include "Scenario/Values.h"
#include "Devices/Ata/AtaScenario.h"
#include "Devices/Nvme/NvmeScenario.h"
#include "Devices/PlatformStorage/PlatformStorageScenario.h"
#include "Smm/SmmSections.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace Host {

namespace {

//
// The device models' sections and their readers, one line per section with the
// reader declared in the model's own header. They are applied in this order,
// after the core "smbios", "cmos" and "services" and before "faults", so that
// faults count only the module's calls.
//
const std::vector<std::pair<std::string, ScenarioSectionLoader>> &
DeviceSections ()
{
  static const std::vector<std::pair<std::string, ScenarioSectionLoader>>  Readers = {
    SMM_SCENARIO_SECTIONS
    { "nvme", LoadNvmeSection },
    { "platformStorage", LoadPlatformStorageSection },
    { "ata", LoadAtaSection },
  };

  return Readers;
}

}  // namespace

void
LoadScenario (Platform &P, const nlohmann::json &Scenario)
{
  if (!Scenario.is_object ()) {
    ScenarioBad ("document", "must be a JSON object");
  }

  std::set<std::string>  Registered;

  for (const auto &D : DeviceSections ()) {
    if (!Registered.insert (D.first).second) {
      ScenarioBad (D.first, "section reader listed twice in ScenarioLoader.cpp");
    }
  }

  for (const auto &[Key, Value] : Scenario.items ()) {
    bool  Known = (Key == "smbios") || (Key == "cmos") || (Key == "services") || (Key == "faults") ||
                  (Key == "name") || (Key == "description") || (Key == "comment") || (Registered.count (Key) != 0);

    if (!Known) {
      ScenarioBad (Key, "unknown section");
    }
  }

  if (Scenario.contains ("smbios")) {
    LoadSmbiosSection (P, Scenario["smbios"], Scenario);
  }

  if (Scenario.contains ("cmos")) {
    LoadCmosSection (P, Scenario["cmos"], Scenario);
  }

  if (Scenario.contains ("services")) {
    LoadServicesSection (P, Scenario["services"], Scenario);
  }

  for (const auto &D : DeviceSections ()) {
    if (Scenario.contains (D.first)) {
      D.second (P, Scenario[D.first], Scenario);
    }
  }

  if (Scenario.contains ("faults")) {
    LoadFaultsSection (P, Scenario["faults"], Scenario);
  }
}

void
LoadScenarioFile (Platform &P, const std::string &Path)
{
  // A folder opens as a stream on Linux and fails only when read.
  if (std::filesystem::is_directory (Path)) {
    throw std::runtime_error ("scenario: " + Path + " is a folder, not a file");
  }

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
