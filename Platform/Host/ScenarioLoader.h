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
                A lookup ("LocateProtocol", "HandleProtocol", "OpenProtocol",
                "SmmLocateProtocol") made to answer "EFI_SUCCESS" hands out a
                NULL interface. GUID names: "smbios", "statusCode",
                "devicePath", "devicePathToText", "devicePathFromText",
                "platformStorage", "nvmePassThru", "ataPassThru", "smmBase2",
                "smmAccess2", "smmStatusCode", "dataExtract".
  "name", "description" and "comment" are ignored. Device sections ("nvme",
  "platformStorage", "ata", "smm", ...) are read by their owners' readers,
  listed with the core ones in ScenarioLoader.cpp; readers use the value
  readers of Scenario/Values.h. An unknown section or a malformed entry
  throws std::runtime_error naming it.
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

/** A section reader: gets the section's JSON and the whole scenario. **/
using ScenarioSectionLoader = std::function<void (Platform &, const nlohmann::json &Section, const nlohmann::json &Scenario)>;

}  // namespace Host

#endif
