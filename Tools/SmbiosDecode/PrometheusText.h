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

// The metrics of Drives (the command's --json drive objects; the info
// series' device label is a drive's "device", its paired block device, and
// empty where it has none). Every series
// carries the drive's handle and serial, so that two drives never share a
// series. The fields the record holds for NVMe drives only (percentage used,
// health, power) have series for NVMe drives only: a SATA record's 0 there
// means "not read", not a value.
std::string PrometheusText (const nlohmann::json &Drives);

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
