// The storage report: the platform storage service's calls, one line per drive.
#include "Reports/StorageReport.h"
#include "Devices/Nvme/NvmeController.h"
#include "Devices/PlatformStorage/PlatformStorageProvider.h"

#include <sstream>

namespace Host {

// Turns the platform storage service's recorded drive reports into text, and prints that text as a
// section of a scenario run. Printing also marks converted device paths as kept, so it does more
// than write to the stream.
std::string
PlatformStorageReportText (Platform &Owner)
{
  PlatformStorageProvider  *S = PlatformStorageOf (Owner);
  std::ostringstream       Out;

  if (S == nullptr) {
    Out << "Platform storage service: not installed\n";
    return Out.str ();
  }

  Out << "Platform storage reports: " << S->Reports ().size () << "\n";
  for (const auto &R : S->Reports ()) {
    // Without the casts, an 8-bit value would be streamed as a character.
    Out << "  ReportNvmeDrive SlotId=" << (unsigned)R.SlotId << " PowerWattage=" << (unsigned)R.PowerWattage
        << " CapacityMb=" << R.CapacityMb << " ModelNumber=\"" << R.ModelNumber << "\" DriveId=\"" << R.DriveId
        << "\"\n";
  }

  return Out.str ();
}

void
PrintPlatformStorageReports (Platform &Owner, std::ostream &Out)
{
  Out << PlatformStorageReportText (Owner);

  // This runs even without the storage service, since a missing provider ends only the text
  // builder.
  size_t  Paths = KeepConvertedDevicePaths (Owner);

  if (Paths != 0) {
    Out << "  (" << Paths << " converted type 203 device path(s) stay allocated by design)\n";
  }
}

}  // namespace Host
