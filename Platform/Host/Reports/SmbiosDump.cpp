// SMBIOS table dumps in the file form dmidecode reads with --from-dump.
#include "Reports/SmbiosDump.h"
#include "Core/Platform.h"

#include <IndustryStandard/SmBios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Host {

namespace {

// Builds a dump from an SMBIOS table: a 32-byte block holding a 2.x or 3.x entry point, then the
// table bytes unchanged. The block starts out zeroed, and the fields a checksum covers must be
// written before that checksum is computed. WriteFile puts such a byte vector on disk.
constexpr size_t  kTableOffset = 0x20;

// Gives the byte that brings the sum to 0 modulo 256: a sum of 0xF0 yields 0x10, and 0 yields 0.
// The checksum field itself must still be 0 when this runs.
UINT8
Checksum (const UINT8 *Bytes, size_t Length)
{
  UINT8  Sum = 0;

  for (size_t Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }

  return (UINT8)(0x100 - Sum);
}

// Number of structures and the largest one, walking the packed table.
void
Measure (const std::vector<UINT8> &Table, UINT16 *Count, UINT16 *MaxSize)
{
  size_t  Pos = 0;

  *Count   = 0;
  *MaxSize = 0;
  while (Pos + 4 <= Table.size ()) {
    size_t  End = Pos + Table[Pos + 1];
    // Skips the strings up to the double zero. At Pos 0, with length 5 and the one string A, End
    // goes from 5 to 6 and then to 8, the full size. Without a double zero, End passes the table
    // size below and the structure is not counted.
    while ((End + 1 < Table.size ()) && !((Table[End] == 0) && (Table[End + 1] == 0))) {
      End++;
    }

    End += 2;
    if (End > Table.size ()) {
      break;
    }

    (*Count)++;
    if (End - Pos > *MaxSize) {
      *MaxSize = (UINT16)(End - Pos);
    }

    UINT8  Type = Table[Pos];
    Pos = End;
    if (Type == SMBIOS_TYPE_END_OF_TABLE) {
      break;
    }
  }
}

}  // namespace

std::vector<UINT8>
BuildSmbiosDump (const std::vector<UINT8> &Table, const SmbiosDumpOptions &Options)
{
  std::vector<UINT8>  Out (kTableOffset, 0);

  if (Options.Kind == SmbiosEntryKind::Smbios2) {
    if (Table.size () > 0xFFFF) {
      throw std::invalid_argument ("an SMBIOS 2.x table is at most 65535 bytes");
    }

    UINT16  Count;
    UINT16  MaxSize;

    Measure (Table, &Count, &MaxSize);
    UINT8  *E = Out.data ();
    memcpy (E, "_SM_", 4);
    E[0x05] = 0x1F;
    E[0x06] = Options.MajorVersion;
    E[0x07] = Options.MinorVersion;
    WriteLe16 (E, 0x08, MaxSize);
    E[0x0A] = 0;
    memcpy (E + 0x10, "_DMI_", 5);
    WriteLe16 (E, 0x16, (UINT16)Table.size ());
    WriteLe32 (E, 0x18, (UINT32)kTableOffset);
    WriteLe16 (E, 0x1C, Count);
    E[0x1E] = (UINT8)(((Options.MajorVersion & 0xF) << 4) | (Options.MinorVersion & 0xF));
    // The order matters: the checksum at 0x15 lies inside the range of the one at 0x04, so it has
    // to be final first.
    E[0x15] = Checksum (E + 0x10, 0x0F);
    E[0x04] = Checksum (E, 0x1F);
  } else {
    UINT8  *E = Out.data ();
    memcpy (E, "_SM3_", 5);
    E[0x06] = 0x18;
    E[0x07] = Options.MajorVersion;
    E[0x08] = Options.MinorVersion;
    E[0x09] = 0;
    E[0x0A] = 1;
    WriteLe32 (E, 0x0C, (UINT32)Table.size ());
    WriteLe64 (E, 0x10, kTableOffset);
    E[0x05] = Checksum (E, 0x18);
  }

  Out.insert (Out.end (), Table.begin (), Table.end ());
  return Out;
}

std::vector<UINT8>
BuildSmbiosDump (SmbiosTable &Table, SmbiosEntryKind Kind)
{
  SmbiosDumpOptions  O;

  O.Kind         = Kind;
  O.MajorVersion = Table.Protocol ()->MajorVersion;
  O.MinorVersion = Table.Protocol ()->MinorVersion;
  return BuildSmbiosDump (Table.TableBytes (), O);
}

bool
WriteFile (const std::string &Path, const std::vector<UINT8> &Bytes, std::string *Error)
{
  FILE  *F = fopen (Path.c_str (), "wb");

  if (F == nullptr) {
    if (Error != nullptr) {
      *Error = Path + ": " + strerror (errno);
    }

    return false;
  }

  bool  Ok = fwrite (Bytes.data (), 1, Bytes.size (), F) == Bytes.size ();

  // fclose stands first so that the file is closed even after a short write; its result counts
  // because buffered bytes may fail to reach the file only then.
  Ok = (fclose (F) == 0) && Ok;
  if (!Ok && (Error != nullptr)) {
    *Error = Path + ": write failed";
  }

  return Ok;
}

}  // namespace Host
