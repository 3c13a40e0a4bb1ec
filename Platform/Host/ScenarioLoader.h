/** @file
  Scenario files: one JSON document describes one machine for the host
  platform. LoadScenario applies it to a Platform.

  Core sections:
    "smbios":   [ { "type": 9, "handle": "0x0900" | 2304 (optional: a free one),
                    "bytes": "hex of the formatted area after the 4-byte header",
                    "strings": [ "..." ] } ... ]           (table order)
    "cmos":     { "0xC0": 10, "0xC4": "0x40", ... }         (offset -> byte)
    "services": [ "smbios", "statusCode", ... ]  or  { "smbios": false, ... }
                services left out; names that are not core ones are kept in
                Platform::LeftOutServices () for the device models that own them.
    "faults":   [ { "service": "LocateHandleBuffer", "guid": "<registry form or name>",
                    "status": "EFI_NOT_FOUND", "count": 1, "skip": 0 },
                  { "allocation": 3 },                       (FailAllocationNumber)
                  { "smbiosAdd": 2, "status": "EFI_OUT_OF_RESOURCES" } ]  (FailAdd)
  "name", "description" and "comment" are ignored. Device sections ("nvme",
  "platformStorage", "ata", "smm", ...) are loaded by their owners' loaders,
  listed in Scenario.cpp. An unknown section or a malformed entry throws
  std::runtime_error naming it.
**/
#ifndef HOST_SCENARIO_LOADER_H_
#define HOST_SCENARIO_LOADER_H_

#include "Core/Platform.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace Host {

/** Applies a scenario to Platform; throws std::runtime_error on a malformed one. **/
void LoadScenario (Platform &Platform, const nlohmann::json &Scenario);
/** Reads and applies a scenario file. **/
void LoadScenarioFile (Platform &Platform, const std::string &Path);

/** A device owner's section loader: gets the section's JSON and the whole scenario. **/
using ScenarioSectionLoader = std::function<void (Platform &, const nlohmann::json &Section, const nlohmann::json &Scenario)>;

// Helpers for section loaders.
/** A number given as JSON number or as a string ("0x1F", "31"). Throws naming What. **/
UINT64 ScenarioNumber (const nlohmann::json &Value, const std::string &What);
/** Bytes from a hex string ("00 1a FF", "001AFF") or an array of numbers. **/
std::vector<UINT8> ScenarioBytes (const nlohmann::json &Value, const std::string &What);
/** A status: "EFI_NOT_FOUND", "Not Found" or a number. **/
EFI_STATUS ScenarioStatus (const nlohmann::json &Value, const std::string &What);
/** A GUID: registry form, or a name registered with RegisterScenarioGuid ("smbios", "statusCode", ...). **/
EFI_GUID ScenarioGuid (const nlohmann::json &Value, const std::string &What);
/** Lets a device owner name its protocol GUIDs in "faults" ("nvmePassThru" ...). **/
void RegisterScenarioGuid (const std::string &Name, const EFI_GUID &Guid);

}  // namespace Host

#endif
