// The drive records as metrics in the Prometheus text exposition format, for
// node-exporter's textfile collector: one info series per drive, one gauge
// family per measured field, each named with the storage_inventory_ prefix
// and its base unit as suffix, and the file replaced in one rename so that
// the collector never reads half of it.
#ifndef TOOLS_SMBIOS_DECODE_PROMETHEUS_TEXT_H_
#define TOOLS_SMBIOS_DECODE_PROMETHEUS_TEXT_H_

#include <nlohmann/json.hpp>

#include <string>

namespace SmbiosDecode {

// What a run gives besides the drives: its exit status (0 decoded, 1 no
// table could be read, 3 the table ends early, 4 this system's table holds
// no drive record), the command's version and the time of the run.
struct RunFacts {
  int         ExitStatus = 0;
  std::string Version;
  double      Timestamp = 0;   // seconds since the epoch
};

// The metrics of one run: its exit status, the number of drive records, the
// records without an identity, the time and the build (written on every run,
// so that a failure shows), and for each drive record (Inventory: the
// command's --json document) the info series and one gauge per field read.
// A drive's series carry its serial, its identity; a record whose serial is
// missing or shared by another record has none (it is counted). A field
// whose --json value is null (not read) has no series. The info series'
// device label is node-exporter's name of the drive's disk (nvme0n1, sda),
// one series per disk, empty where it has none; for this system's table a
// record without a disk and a disk without a record each have a series.
std::string PrometheusText (const nlohmann::json &Inventory, const RunFacts &Run);

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string PrometheusLabelValue (const std::string &Value);

// Writes Text to Path through a temporary file in the same folder, made
// readable by all (the collector runs as its own user), synced and renamed
// over Path. On failure returns false with Reason (one line) and leaves no
// temporary file.
bool WriteFileAtomically (const std::string &Path, const std::string &Text, std::string &Reason);

}  // namespace SmbiosDecode

#endif
