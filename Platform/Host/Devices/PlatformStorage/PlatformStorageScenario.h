/** @file
  The scenario section of the platform storage service.
**/
#ifndef HOST_PLATFORM_STORAGE_SCENARIO_H_
#define HOST_PLATFORM_STORAGE_SCENARIO_H_

#include "Core/Platform.h"

#include <nlohmann/json.hpp>

namespace Host {

/**
  Scenario section "platformStorage": true, or { "status": "EFI_SUCCESS",
  "nullReportNvmeDrive": false } (what ReportNvmeDrive returns; a NULL eighth
  member instead of ReportNvmeDrive); false installs nothing. The provider is not
  installed either when "services" leaves "platformStorage" out. Throws
  std::runtime_error on a malformed section.
**/
void LoadPlatformStorageSection (Platform &Owner, const nlohmann::json &Section, const nlohmann::json &Scenario);

}  // namespace Host

#endif
