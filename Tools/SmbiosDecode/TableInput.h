// Where the command's SMBIOS table comes from: a file the administrator names
// (a dump or a bare table), or the running system's own table, which Linux
// exposes to root as /sys/firmware/dmi/tables/DMI. Each way it can fail has
// its own one-line reason, so that "not root", "no table" and "no such file"
// read differently.
#ifndef TOOLS_SMBIOS_DECODE_TABLE_INPUT_H_
#define TOOLS_SMBIOS_DECODE_TABLE_INPUT_H_

#include "Type242Decoder.h"

#include <string>

namespace SmbiosDecode {

// The live table below Root ("/" on the machine itself; a test's folder
// otherwise): Root/sys/firmware/dmi/tables/DMI.
std::string LiveTablePath (const std::string &Root);

// The largest input read: far above any SMBIOS table, and a bound for a
// regular file that is not one.
extern const size_t kLargestInput;

// Reads the whole of Path, a regular file, into Out (a FIFO, a device or a
// folder is refused, never waited for). On failure returns false with Reason,
// one line that names the file and why. Live: Path is the live table, whose
// absence and permission have their own words.
bool ReadTableInput (const std::string &Path, bool Live, Bytes &Out, std::string &Reason);

}  // namespace SmbiosDecode

#endif
