// The one entry for scenario files: reads the document and hands each section
// to its reader, in the order of the table below.
#include "ScenarioLoader.h"
#include "Scenario/CoreSections.h"
#include "Scenario/Values.h"
#include "Devices/Ata/AtaScenario.h"
#include "Devices/Nvme/NvmeScenario.h"
#include "Devices/PlatformStorage/PlatformStorageScenario.h"
#include "Smm/SmmSections.h"

#include <fstream>
#include <set>
#include <stdexcept>

namespace Host {

namespace {

//
// Every section and its reader, in the order they are applied: the core
// "smbios", "cmos" and "services" first, then the device models (one line per
// section, the reader declared in the model's own header), "faults" last so
// that faults count only the module's calls.
//
const std::vector<std::pair<std::string, ScenarioSectionLoader>> &
Sections ()
{
  static const std::vector<std::pair<std::string, ScenarioSectionLoader>>  Readers = {
    { "smbios", LoadSmbiosSection },
    { "cmos", LoadCmosSection },
    { "services", LoadServicesSection },
    SMM_SCENARIO_SECTIONS
    { "nvme", LoadNvmeSection },
    { "platformStorage", LoadPlatformStorageSection },
    { "ata", LoadAtaSection },
    { "faults", LoadFaultsSection },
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

  for (const auto &S : Sections ()) {
    if (!Registered.insert (S.first).second) {
      ScenarioBad (S.first, "section reader listed twice in ScenarioLoader.cpp");
    }
  }

  for (const auto &[Key, Value] : Scenario.items ()) {
    bool  Known = (Key == "name") || (Key == "description") || (Key == "comment") || (Registered.count (Key) != 0);

    if (!Known) {
      ScenarioBad (Key, "unknown section");
    }
  }

  for (const auto &S : Sections ()) {
    if (Scenario.contains (S.first)) {
      S.second (P, Scenario[S.first], Scenario);
    }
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
