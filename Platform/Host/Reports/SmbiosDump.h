/** @file
  Writes an SMBIOS table in the file form `dmidecode --dump-bin` produces and
  `dmidecode --from-dump` reads: an entry point at offset 0 whose table address
  is 0x20, and the table itself from offset 0x20 on.
**/
#ifndef HOST_SMBIOS_DUMP_H_
#define HOST_SMBIOS_DUMP_H_

#include <Base.h>

#include <string>
#include <vector>

namespace Host {

class SmbiosTable;

enum class SmbiosEntryKind {
  Smbios2,   ///< 31-byte "_SM_" entry point with its "_DMI_" part
  Smbios3,   ///< 24-byte "_SM3_" entry point
};

struct SmbiosDumpOptions {
  SmbiosEntryKind    Kind         = SmbiosEntryKind::Smbios3;
  UINT8              MajorVersion = 3;
  UINT8              MinorVersion = 2;
};

/** The dump file bytes for a packed table (structures ending with type 127). **/
std::vector<UINT8> BuildSmbiosDump (const std::vector<UINT8> &Table, const SmbiosDumpOptions &Options = {});
/** The dump of a platform table (its TableBytes () and protocol version). **/
std::vector<UINT8> BuildSmbiosDump (SmbiosTable &Table, SmbiosEntryKind Kind = SmbiosEntryKind::Smbios3);
/** Writes Bytes to Path; false (and Error set) on failure. **/
bool WriteFile (const std::string &Path, const std::vector<UINT8> &Bytes, std::string *Error = nullptr);

}  // namespace Host

#endif
