/** @file
  SMBIOS entry points in the configuration table of the host platform: an
  SMBIOS 3 (64-bit, "_SM3_") and a 32-bit ("_SM_") entry point over one packed
  structure table, built from the platform's SMBIOS structures or given as raw
  bytes (for odd tables). Either entry point can be left out or be installed
  as a NULL table.

  The table lies below 4 GiB (the 32-bit entry point can address it) and ends
  right before an inaccessible guard page, so any read past the end of the
  area faults.
**/
#ifndef HOST_SMBIOS_ENTRY_POINTS_H_
#define HOST_SMBIOS_ENTRY_POINTS_H_

#include "Core/Platform.h"

#include <nlohmann/json.hpp>

namespace Host {

struct SmbiosEntryPointOptions {
  bool                                 Smbios3       = true;   ///< install the SMBIOS 3 entry point
  bool                                 Smbios2       = true;   ///< install the 32-bit entry point
  bool                                 Smbios3Null   = false;  ///< its configuration-table entry points at NULL
                                                               ///< (set in the system table's array; install no
                                                               ///< other table afterwards)
  bool                                 Smbios2Null   = false;
  std::optional<std::vector<UINT8>>    RawTable;               ///< the table bytes; else Smbios ().TableBytes ()
  std::optional<UINT32>                TableMaximumSize;       ///< SMBIOS 3 bound; else the table size
  std::optional<UINT16>                TableLength;            ///< 32-bit length; else the table size
  std::optional<std::vector<UINT8>>    RawTable2;              ///< a different table for the 32-bit entry point
};

/** What was installed: the table (or tables) and the entry points. **/
struct SmbiosEntryPoints {
  const UINT8    *Table       = nullptr;
  size_t         TableSize    = 0;        ///< bytes of the area (the guard page follows)
  const UINT8    *Table2      = nullptr;  ///< the 32-bit entry point's table
  size_t         Table2Size   = 0;
  const UINT8    *Smbios3     = nullptr;  ///< the 24-byte entry point, or NULL
  const UINT8    *Smbios2     = nullptr;  ///< the 31-byte entry point, or NULL
};

/** Builds the table(s) and installs the entry points in P's configuration table. **/
SmbiosEntryPoints InstallSmbiosEntryPoints (Platform &P, const SmbiosEntryPointOptions &Options = {});

}  // namespace Host

#endif
