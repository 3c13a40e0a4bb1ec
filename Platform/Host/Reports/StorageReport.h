/** @file
  The storage report of a scenario run: what the platform storage service was
  told.
**/
#ifndef HOST_REPORTS_STORAGE_REPORT_H_
#define HOST_REPORTS_STORAGE_REPORT_H_

#include "Core/Platform.h"

#include <ostream>
#include <string>

namespace Host {

/** A text report of the provider's calls, one line per drive. **/
std::string PlatformStorageReportText (Platform &Owner);

/**
  The scenario runner's report section: the provider's calls, then marks the
  converted type 203 device paths as kept (KeepConvertedDevicePaths), which
  the inventory leaves allocated by design.
**/
void PrintPlatformStorageReports (Platform &Owner, std::ostream &Out);

}  // namespace Host

#endif
