/** @file
  Value readers for scenario section readers. Each takes the JSON value and
  What, the path of the value in the document ("nvme[0].smart.temperature"),
  and throws std::runtime_error "scenario: <What>: <why>" when the value is
  malformed; ScenarioBad is that one way of refusing an entry.
**/
#ifndef HOST_SCENARIO_VALUES_H_
#define HOST_SCENARIO_VALUES_H_

#include <Uefi.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Host {

/** Refuses an entry: throws std::runtime_error ("scenario: " + What + ": " + Why). **/
[[noreturn]] void ScenarioBad (const std::string &What, const std::string &Why);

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
