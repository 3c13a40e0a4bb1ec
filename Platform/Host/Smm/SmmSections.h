/** @file
  Scenario sections of the SMM pieces: "smm" (SMM services), "dataExtract"
  (the data-extract SMM service) and "smbiosEntryPoints" (the SMBIOS entry
  points in the configuration table). SMM_SCENARIO_SECTIONS is the entry list
  for Scenario.cpp's section table.
**/
#ifndef HOST_SMM_SECTIONS_H_
#define HOST_SMM_SECTIONS_H_

#include "Smm/SmbiosEntryPoints.h"
#include "Smm/SmmServices.h"

#define SMM_SCENARIO_SECTIONS \
  { "smbiosEntryPoints", Host::LoadSmbiosEntryPointsSection }, \
  { "smm", Host::LoadSmmSection }, \
  { "dataExtract", Host::LoadDataExtractSection },

#endif
