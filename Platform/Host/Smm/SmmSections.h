/** @file
  Scenario sections of the SMM pieces: "smm" (SMM services), "dataExtract"
  (the data-extract SMM service) and "smbiosEntryPoints" (the SMBIOS entry
  points in the configuration table), read in SmmSections.cpp.
  SMM_SCENARIO_SECTIONS is their entry list for ScenarioLoader.cpp's table.
**/
#ifndef HOST_SMM_SECTIONS_H_
#define HOST_SMM_SECTIONS_H_

#include "Smm/SmbiosEntryPoints.h"
#include "Smm/SmmServices.h"

#include <nlohmann/json.hpp>

namespace Host {

/**
  "smm": the SMM services and which of their protocols exist; "dataExtract":
  the data-extract SMM service. Without a "smbiosEntryPoints" section both
  install both SMBIOS entry points over the scenario's structures.
**/
void LoadSmmSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario);
void LoadDataExtractSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario);
/** "smbiosEntryPoints": which entry points, NULL entries, raw tables and sizes. **/
void LoadSmbiosEntryPointsSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario);

}  // namespace Host

#define SMM_SCENARIO_SECTIONS \
  { "smbiosEntryPoints", Host::LoadSmbiosEntryPointsSection }, \
  { "smm", Host::LoadSmmSection }, \
  { "dataExtract", Host::LoadDataExtractSection },

#endif
