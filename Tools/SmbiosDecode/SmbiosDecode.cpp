// SmbiosDecode <file> [--json]
//
// Reads an SMBIOS table and prints the drive records (OEM type 242) with the
// structures they point to: the type 203 device record named by the drive's
// Type203Handle (its device path text, device kind and PCI identifiers) and
// the type 9 system slot named by that record's associated handle (slot
// type, slot ID, designation).
//
// The file is either a dump in the form `dmidecode --dump-bin` writes (an
// "_SM_" or "_SM3_" entry point at offset 0 whose table address is an offset
// into the file) or a bare table such as /sys/firmware/dmi/tables/DMI.
// Every read stays inside the file and inside the structure it belongs to.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Structure {
  uint8_t                  Type   = 0;
  uint8_t                  Length = 0;
  uint16_t                 Handle = 0;
  Bytes                    Formatted;   // the whole formatted area, header included
  std::vector<std::string> Strings;
};

uint16_t Le16 (const Bytes &B, size_t Offset) { return uint16_t (B[Offset] | (B[Offset + 1] << 8)); }
uint32_t Le32 (const Bytes &B, size_t Offset) { return uint32_t (Le16 (B, Offset)) | (uint32_t (Le16 (B, Offset + 2)) << 16); }
uint64_t Le64 (const Bytes &B, size_t Offset) { return uint64_t (Le32 (B, Offset)) | (uint64_t (Le32 (B, Offset + 4)) << 32); }

// Byte at Offset of the formatted area, or nullopt when the structure is shorter.
std::optional<uint8_t> Field8 (const Structure &S, size_t Offset)
{
  if (Offset >= S.Formatted.size ()) {
    return std::nullopt;
  }

  return S.Formatted[Offset];
}

std::optional<uint16_t> Field16 (const Structure &S, size_t Offset)
{
  if (Offset + 2 > S.Formatted.size ()) {
    return std::nullopt;
  }

  return Le16 (S.Formatted, Offset);
}

// String number N (1-based) of a structure; nullopt for 0 or past the set.
std::optional<std::string> StringAt (const Structure &S, unsigned Number)
{
  if ((Number == 0) || (Number > S.Strings.size ())) {
    return std::nullopt;
  }

  return S.Strings[Number - 1];
}

// The table inside File: after an entry point, or the whole file.
Bytes FindTable (const Bytes &File, std::string &Form)
{
  if ((File.size () >= 0x18) && (std::memcmp (File.data (), "_SM3_", 5) == 0)) {
    uint64_t Address = Le64 (File, 0x10);
    uint64_t Size    = Le32 (File, 0x0C);
    Form = "SMBIOS 3 entry point";
    if (Address >= File.size ()) {
      return {};
    }

    return Bytes (File.begin () + Address, File.begin () + Address + std::min<uint64_t> (Size, File.size () - Address));
  }

  if ((File.size () >= 0x1F) && (std::memcmp (File.data (), "_SM_", 4) == 0)) {
    uint64_t Address = Le32 (File, 0x18);
    uint64_t Size    = Le16 (File, 0x16);
    Form = "SMBIOS 2 entry point";
    if (Address >= File.size ()) {
      return {};
    }

    return Bytes (File.begin () + Address, File.begin () + Address + std::min<uint64_t> (Size, File.size () - Address));
  }

  Form = "bare table";
  return File;
}

// Splits a table into structures; stops at the end structure (type 127) or at
// the first structure that does not fit. Warning says why it stopped early.
std::vector<Structure> ParseTable (const Bytes &Table, std::string &Warning)
{
  std::vector<Structure> Out;
  size_t                 P = 0;

  while (P + 4 <= Table.size ()) {
    Structure S;
    S.Type   = Table[P];
    S.Length = Table[P + 1];
    S.Handle = Le16 (Table, P + 2);
    if ((S.Length < 4) || (P + S.Length > Table.size ())) {
      Warning = "structure at offset " + std::to_string (P) + " has a formatted length that does not fit";
      break;
    }

    S.Formatted.assign (Table.begin () + P, Table.begin () + P + S.Length);
    size_t Q   = P + S.Length;
    bool   End = false;

    // The string set: strings up to a double NUL (an empty set is two NULs).
    if ((Q + 1 < Table.size ()) && (Table[Q] == 0) && (Table[Q + 1] == 0)) {
      Q  += 2;
      End = true;
    } else {
      while (Q < Table.size ()) {
        size_t Start = Q;
        while ((Q < Table.size ()) && (Table[Q] != 0)) {
          Q++;
        }

        if (Q >= Table.size ()) {
          break;
        }

        S.Strings.emplace_back (reinterpret_cast<const char *>(Table.data () + Start), Q - Start);
        Q++;
        if ((Q < Table.size ()) && (Table[Q] == 0)) {
          Q++;
          End = true;
          break;
        }
      }
    }

    if (!End) {
      Warning = "structure at offset " + std::to_string (P) + " has an unterminated string set";
      break;
    }

    Out.push_back (std::move (S));
    if (Out.back ().Type == 127) {
      break;
    }

    P = Q;
  }

  return Out;
}

const char *DriveKindName (unsigned Kind)
{
  switch (Kind) {
    case 1: return "NVMe";
    case 2: return "SATA HDD";
    case 4: return "SATA SSD";
    default: return "unknown";
  }
}

const char *FormFactorName (unsigned FormFactor)
{
  switch (FormFactor) {
    case 0: return "not reported";
    case 1: return "5.25 inch";
    case 2: return "3.5 inch";
    case 3: return "2.5 inch";
    case 4: return "1.8 inch";
    case 5: return "less than 1.8 inch";
    default: return "other";
  }
}

std::string Hex (uint64_t Value, int Digits = 0)
{
  char Buffer[32];
  std::snprintf (Buffer, sizeof (Buffer), "0x%0*llx", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

// SMBIOS strings are bytes; JSON wants UTF-8. Each byte is taken as one
// Latin-1 character, so every string survives and ASCII stays as it is.
std::string Latin1ToUtf8 (const std::string &S)
{
  std::string Out;
  for (unsigned char C : S) {
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }

  return Out;
}

nlohmann::json OptionalString (const std::optional<std::string> &S)
{
  return S ? nlohmann::json (Latin1ToUtf8 (*S)) : nlohmann::json (nullptr);
}

// One type 242 record with what it points to, in the key names the QEMU
// runner uses (run_qemu.py), so both decodes can be compared.
nlohmann::json DecodeDrive (const Structure &S, const std::map<uint16_t, const Structure *> &ByHandle)
{
  const Bytes &F = S.Formatted;
  uint64_t     PowerOnLow  = Le64 (F, 0x13);
  uint64_t     PowerOnHigh = Le64 (F, 0x1B);
  nlohmann::json J = {
    { "handle",         S.Handle },
    { "type203Handle",  Le16 (F, 0x04) },
    { "driveType",      F[0x06] },
    { "worldWideName",  Le64 (F, 0x07) },
    { "capacityMb",     Le32 (F, 0x0F) },
    { "powerOnHoursLow", PowerOnLow },
    { "powerOnHoursHigh", PowerOnHigh },
    { "percentageUsed", F[0x23] },
    { "powerWattage",   F[0x24] },
    { "formFactor",     F[0x25] },
    { "healthStatus",   F[0x26] },
    { "stringNumbers",  { F[0x27], F[0x28], F[0x29] } },
    { "serialNumber",   OptionalString (StringAt (S, F[0x27])) },
    { "modelNumber",    OptionalString (StringAt (S, F[0x28])) },
    { "firmwareVersion", OptionalString (StringAt (S, F[0x29])) },
    { "type203",        nullptr },
    { "slot",           nullptr },
  };

  auto Found = ByHandle.find (Le16 (F, 0x04));
  if ((Found == ByHandle.end ()) || (Found->second->Type != 203)) {
    return J;
  }

  const Structure &D = *Found->second;
  auto Associated = Field16 (D, 0x04);
  auto PathNumber = Field8 (D, 0x1C);
  J["type203"] = {
    { "associatedHandle", Associated ? nlohmann::json (*Associated) : nlohmann::json (nullptr) },
    { "vendorId",         Field16 (D, 0x08) ? nlohmann::json (*Field16 (D, 0x08)) : nlohmann::json (nullptr) },
    { "deviceId",         Field16 (D, 0x0A) ? nlohmann::json (*Field16 (D, 0x0A)) : nlohmann::json (nullptr) },
    { "deviceKind",       Field8 (D, 0x17) ? nlohmann::json (*Field8 (D, 0x17)) : nlohmann::json (nullptr) },
    { "devicePath",       OptionalString (PathNumber ? StringAt (D, *PathNumber) : std::nullopt) },
  };
  if (!Associated) {
    return J;
  }

  auto Slot = ByHandle.find (*Associated);
  if ((Slot == ByHandle.end ()) || (Slot->second->Type != 9) || !Field16 (*Slot->second, 0x09)) {
    return J;
  }

  const Structure &T9 = *Slot->second;
  J["slot"] = {
    { "handle",      *Associated },
    { "designation", OptionalString (StringAt (T9, *Field8 (T9, 0x04))) },
    { "slotType",    *Field8 (T9, 0x05) },
    { "slotId",      *Field16 (T9, 0x09) },
  };
  return J;
}

std::string Cell (const nlohmann::json &Value)
{
  return Value.is_null () ? "-" : Value.get<std::string> ();
}

void PrintTable (const nlohmann::json &Drives, std::ostream &Out)
{
  std::vector<std::vector<std::string>> Rows = {
    { "Handle", "Kind", "Serial", "Model", "FW", "MB", "WWN", "Form factor", "Health", "Hours", "Used", "W",
      "Type 203", "Device path", "Kind", "Slot" }
  };
  for (const auto &D : Drives) {
    std::string Hours = std::to_string (D["powerOnHoursLow"].get<uint64_t> ());
    if (D["powerOnHoursHigh"].get<uint64_t> () != 0) {
      Hours = Hex (D["powerOnHoursHigh"].get<uint64_t> ()) + ":" + Hex (D["powerOnHoursLow"].get<uint64_t> (), 16);
    }

    std::string Slot = "-";
    if (!D["slot"].is_null ()) {
      Slot = Cell (D["slot"]["designation"]) + " (type " + Hex (D["slot"]["slotType"].get<unsigned> (), 2) + ", ID " +
             std::to_string (D["slot"]["slotId"].get<unsigned> ()) + ")";
    }

    const auto &T = D["type203"];
    Rows.push_back ({
      Hex (D["handle"].get<unsigned> (), 4), DriveKindName (D["driveType"].get<unsigned> ()), Cell (D["serialNumber"]),
      Cell (D["modelNumber"]), Cell (D["firmwareVersion"]), std::to_string (D["capacityMb"].get<uint32_t> ()),
      Hex (D["worldWideName"].get<uint64_t> ()), FormFactorName (D["formFactor"].get<unsigned> ()),
      std::to_string (D["healthStatus"].get<unsigned> ()), Hours,
      std::to_string (D["percentageUsed"].get<unsigned> ()) + "%", std::to_string (D["powerWattage"].get<unsigned> ()),
      Hex (D["type203Handle"].get<unsigned> (), 4),
      T.is_null () ? "(no type 203 record)" : Cell (T["devicePath"]),
      (T.is_null () || T["deviceKind"].is_null ()) ? "-" : std::to_string (T["deviceKind"].get<unsigned> ()), Slot,
    });
  }

  std::vector<size_t> Widths (Rows[0].size (), 0);
  for (const auto &Row : Rows) {
    for (size_t I = 0; I < Row.size (); I++) {
      Widths[I] = std::max (Widths[I], Row[I].size ());
    }
  }

  for (size_t R = 0; R < Rows.size (); R++) {
    std::string Line;
    for (size_t I = 0; I < Rows[R].size (); I++) {
      Line += Rows[R][I] + std::string (Widths[I] - Rows[R][I].size () + 2, ' ');
    }

    Out << Line.substr (0, Line.find_last_not_of (' ') + 1) << "\n";
    if (R == 0) {
      std::string Rule;
      for (size_t W : Widths) {
        Rule += std::string (W, '-') + "  ";
      }

      Out << Rule.substr (0, Rule.size () - 2) << "\n";
    }
  }
}

}  // namespace

int main (int argc, char **argv)
{
  std::string Path;
  bool        Json = false;

  for (int I = 1; I < argc; I++) {
    std::string A = argv[I];
    if (A == "--json") {
      Json = true;
    } else if ((A == "-h") || (A == "--help")) {
      std::cout << "usage: SmbiosDecode <dump or table file> [--json]\n";
      return 0;
    } else if (Path.empty ()) {
      Path = A;
    } else {
      std::cerr << "SmbiosDecode: unexpected argument " << A << "\n";
      return 2;
    }
  }

  if (Path.empty ()) {
    std::cerr << "usage: SmbiosDecode <dump or table file> [--json]\n";
    return 2;
  }

  std::ifstream In (Path, std::ios::binary);
  if (!In) {
    std::cerr << "SmbiosDecode: cannot read " << Path << "\n";
    return 1;
  }

  Bytes                  File ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  std::string            Form;
  std::string            Warning;
  Bytes                  Table      = FindTable (File, Form);
  std::vector<Structure> Structures = ParseTable (Table, Warning);

  std::map<uint16_t, const Structure *> ByHandle;
  for (const auto &S : Structures) {
    ByHandle.emplace (S.Handle, &S);   // the first structure with a handle wins
  }

  nlohmann::json Drives = nlohmann::json::array ();
  size_t         Short  = 0;
  for (const auto &S : Structures) {
    if (S.Type != 242) {
      continue;
    }

    if (S.Length < 0x2A) {
      Short++;   // too short to hold the drive fields; not decoded
      continue;
    }

    Drives.push_back (DecodeDrive (S, ByHandle));
  }

  if (!Warning.empty ()) {
    std::cerr << "SmbiosDecode: " << Warning << "; decoded what came before it\n";
  }

  if (Short != 0) {
    std::cerr << "SmbiosDecode: " << Short << " type 242 structure(s) shorter than 42 bytes left out\n";
  }

  if (Json) {
    nlohmann::json Out = {
      { "form",       Form },
      { "structures", Structures.size () },
      { "drives",     Drives },
    };
    std::cout << Out.dump (2) << "\n";
  } else {
    std::cout << Path << ": " << Form << ", " << Structures.size () << " structures, " << Drives.size ()
              << " drive record(s) (type 242)\n\n";
    PrintTable (Drives, std::cout);
  }

  return Warning.empty () ? 0 : 3;
}
