/** @file
  Readers of the core scenario sections (their format: ScenarioLoader.h).
  Each gets its section's JSON and the whole document, and throws
  std::runtime_error naming a malformed entry.
**/
#ifndef HOST_SCENARIO_CORE_SECTIONS_H_
#define HOST_SCENARIO_CORE_SECTIONS_H_

#include "Core/Platform.h"

#include <nlohmann/json.hpp>

namespace Host {

/** "smbios": structures added to the table in list order. **/
void LoadSmbiosSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario);
/** "cmos": offset -> byte. **/
void LoadCmosSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario);
/** "services": the services left out. **/
void LoadServicesSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario);
/** "faults": injected faults, failing allocations and SMBIOS Add failures. **/
void LoadFaultsSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario);

}  // namespace Host

#endif
