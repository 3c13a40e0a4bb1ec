// The drive record's decoder: see Type242Decoder.h.
#include "Type242Decoder.h"

#include <DriveInfo.h>
#include <OemSmbiosType203.h>

#include <algorithm>
#include <cstring>

namespace SmbiosDecode {

// Turns the raw bytes of a table or dump into drive records joined to their device and slot.
// FindTable cuts the table out of the file, ParseTable splits it into structures that own copies
// of their bytes and strings, and DecodeDrives decodes the drive structures and follows handles
// from drive to device to slot. Damaged or short data yields fewer structures, empty optionals or
// a count, not an exception. The name functions stand apart and turn coded values into fixed text.
const uint8_t kDriveRecordType   = SMBIOS_TYPE_DRIVE_INFO;
const size_t  kDriveRecordLength = sizeof (SMBIOS_TABLE_TYPE242);

namespace {

// SMBIOS type 9 (system slots): the fields a drive's slot is read from.
constexpr uint8_t kSlotType            = 9;
constexpr size_t  kSlotDesignation     = 0x04;   // string number
constexpr size_t  kSlotTypeField       = 0x05;
constexpr size_t  kSlotId              = 0x09;   // WORD

constexpr uint8_t kEndOfTable          = SMBIOS_TYPE_END_OF_TABLE;

// No bounds check here or in the two wider readers built on it: the caller must have proved that
// the bytes exist. Bytes 34 12 read as 0x1234.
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
  // Both bytes must fit: a 10-byte area has a byte at offset 9 but no WORD there, so the result is
  // nullopt.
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

}  // namespace

// The table inside File: after an entry point, or the whole file.
Bytes FindTable (const Bytes &File, std::string &Form)
{
  // The size test covers the last byte read below, since the 8-byte address at 0x10 ends at 0x18.
  // The two anchors differ in their fourth character, so a file matches at most one.
  if ((File.size () >= 0x18) && (std::memcmp (File.data (), "_SM3_", 5) == 0)) {
    uint64_t Address = Le64 (File, 0x10);
    uint64_t Size    = Le32 (File, 0x0C);
    Form = "SMBIOS 3 entry point";
    // Checked first so that File.size () - Address cannot wrap. The stated size is then cut to
    // what the file holds: a 0x120-byte file with address 0x20 and size 0x200 gives 0x100 bytes.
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
    // The length counts the 4-byte header, so a smaller value is malformed. Structures already
    // parsed are still returned.
    if ((S.Length < 4) || (P + S.Length > Table.size ())) {
      Warning = "structure at offset " + std::to_string (P) + " has a formatted length that does not fit";
      break;
    }

    S.Formatted.assign (Table.begin () + P, Table.begin () + P + S.Length);
    size_t Q   = P + S.Length;
    bool   End = false;

    // The string set: strings up to a double NUL (an empty set is two NULs).
    if ((Q + 1 < Table.size ()) && (Table[Q] == 0) && (Table[Q + 1] == 0)) {
      // Both NULs are consumed: with P = 0 and Length = 4, Q moves from 4 to 6, where the next
      // structure starts.
      Q  += 2;
      End = true;
    } else {
      // Each pass takes one string and its NUL; a second NUL right after ends the set. Bytes 41 00
      // 42 00 00 give "A" and "B", with Q just past the last NUL.
      while (Q < Table.size ()) {
        size_t Start = Q;
        while ((Q < Table.size ()) && (Table[Q] != 0)) {
          Q++;
        }

        // The table ran out inside a string. End stays false, so the whole structure is dropped.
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
    // The end structure is itself kept in the result; bytes after it are not parsed.
    if (Out.back ().Type == kEndOfTable) {
      break;
    }

    P = Q;
  }

  return Out;
}

const char *DriveTypeName (uint8_t DriveType)
{
  switch (DriveType) {
    case 0:                           return "not reported";
    case DRIVE_TYPE_NVME:             return "NVMe";
    case DRIVE_TYPE_SATA_ROTATING:    return "SATA, rotating or no rate";
    case DRIVE_TYPE_SATA_SOLID_STATE: return "SATA, solid state";
    default:                          return "not defined";
  }
}

const char *DriveKindName (uint8_t DriveType)
{
  switch (DriveType) {
    case 0:                           return "not_reported";
    case DRIVE_TYPE_NVME:             return "nvme";
    case DRIVE_TYPE_SATA_ROTATING:    return "sata_rotating";
    case DRIVE_TYPE_SATA_SOLID_STATE: return "sata_ssd";
    default:                          return "not_defined";
  }
}

ReadFields FieldsRead (const DriveRecord &Drive)
{
  ReadFields Read;
  bool       Nvme = (Drive.DriveType == DRIVE_TYPE_NVME);
  if (Drive.WorldWideName != 0) {
    if (Nvme) {
      Read.IeeeOui = static_cast<uint32_t>(Drive.WorldWideName & 0xFFFFFF);
    } else {
      Read.WorldWideName = AtaWorldWideName (Drive.WorldWideName);
    }
  }

  Read.PowerOnHours = (Drive.PowerOnHoursLow != 0) || (Drive.PowerOnHoursHigh != 0);
  if (Nvme) {
    Read.PercentageUsed = Drive.PercentageUsed;
    Read.PowerWattage   = Drive.PowerWattage;
    Read.HealthStatus   = Drive.HealthStatus;
  }

  return Read;
}

const char *FormFactorName (uint8_t FormFactor)
{
  static const char *const kNames[] = {
    "not reported", "5.25 inch", "3.5 inch", "2.5 inch", "1.8 inch", "less than 1.8 inch",
    "mSATA", "M.2", "MicroSSD", "CFast",
  };

  return (FormFactor < sizeof (kNames) / sizeof (kNames[0])) ? kNames[FormFactor] : "reserved";
}

const char *HealthStatusName (uint8_t HealthStatus)
{
  switch (HealthStatus) {
    case 0:  return "no warning";
    case 1:  return "warning";
    case 2:  return "critical";
    default: return "not defined";
  }
}

uint64_t AtaWorldWideName (uint64_t RecordValue)
{
  uint64_t Naa = 0;
  for (unsigned Word = 0; Word < 4; Word++) {
    // The lowest word is taken first and pushed up by the later ones, so 0x4444333322221111
    // becomes 0x1111222233334444. Applying the function twice gives the input back.
    Naa = (Naa << 16) | ((RecordValue >> (16 * Word)) & 0xFFFF);
  }

  return Naa;
}

std::optional<DriveRecord> DecodeDrive (uint16_t Handle, const uint8_t *Formatted, size_t Length,
                                        const std::vector<std::string> &Strings)
{
  // Only a shorter area is refused. A longer one is accepted and its extra bytes are ignored.
  if (Length < sizeof (SMBIOS_TABLE_TYPE242)) {
    return std::nullopt;
  }

  SMBIOS_TABLE_TYPE242 R;
  // Copied rather than cast, because Formatted is a plain byte pointer with no promise of
  // alignment.
  std::memcpy (&R, Formatted, sizeof (R));

  auto Field = [&] (uint8_t Number) {
    StringField F;
    F.Number = Number;
    // The number is kept even when no string matches, so a caller can tell "none given" (0) from a
    // number past the set.
    if ((Number != 0) && (Number <= Strings.size ())) {
      F.Text = Strings[Number - 1];
    }

    return F;
  };

  DriveRecord D;
  D.Handle         = Handle;
  D.Type203Handle  = R.Type203Handle;
  D.DriveType      = R.DriveType;
  D.WorldWideName  = R.WorldWideName;
  if (R.DriveType != DRIVE_TYPE_NVME) {
    D.WorldWideNameNaa = AtaWorldWideName (R.WorldWideName);   // only the SATA road leaves other types
  }
  D.CapacityMb     = R.CapacityMb;
  std::memcpy (D.PowerOnHours, R.PowerOnHours, sizeof (D.PowerOnHours));
  // The 16 bytes are split into two 64-bit halves: a count of 2^64 + 5 gives low 5 and high 1.
  Bytes Hours (R.PowerOnHours, R.PowerOnHours + sizeof (R.PowerOnHours));
  D.PowerOnHoursLow  = Le64 (Hours, 0);
  D.PowerOnHoursHigh = Le64 (Hours, 8);
  D.PercentageUsed   = R.PercentageUsed;
  D.PowerWattage     = R.PowerWattage;
  D.FormFactor       = R.FormFactor;
  D.HealthStatus     = R.HealthStatus;
  D.SerialNumber     = Field (R.SerialNumber);
  D.ModelNumber      = Field (R.ModelNumber);
  D.FirmwareVersion  = Field (R.FirmwareVersion);
  return D;
}

void LinkDrive (DriveRecord &Drive, const std::map<uint16_t, const Structure *> &ByHandle)
{
  auto Found = ByHandle.find (Drive.Type203Handle);
  // The handle alone is not enough: it may name a structure of another type, whose bytes would be
  // misread at these offsets. Drive is then left unchanged.
  if ((Found == ByHandle.end ()) || (Found->second->Type != SMBIOS_TYPE_OEM_DEVICE)) {
    return;
  }

  const Structure &T203 = *Found->second;
  auto             PathNumber = Field8 (T203, TYPE203_OFFSET_DEVICE_PATH_STRING);
  DeviceRecord     Device;
  Device.AssociatedHandle = Field16 (T203, TYPE203_OFFSET_ASSOCIATED_HANDLE);
  Device.VendorId         = Field16 (T203, TYPE203_OFFSET_VENDOR_ID);
  Device.DeviceId         = Field16 (T203, TYPE203_OFFSET_DEVICE_ID);
  Device.DeviceKind       = Field8 (T203, TYPE203_OFFSET_DEVICE_KIND);
  Device.DevicePath       = PathNumber ? StringAt (T203, *PathNumber) : std::nullopt;
  // Stored before the slot lookup, so a drive whose slot cannot be found still keeps its device
  // record.
  Drive.Type203           = Device;
  if (!Device.AssociatedHandle) {
    return;
  }

  auto Slot = ByHandle.find (*Device.AssociatedHandle);
  // The slot ID is the furthest field used, ending at byte 11. Its presence proves that offsets 4
  // and 5 exist too, which the unchecked dereferences below rely on.
  if ((Slot == ByHandle.end ()) || (Slot->second->Type != kSlotType) || !Field16 (*Slot->second, kSlotId)) {
    return;
  }

  const Structure &T9 = *Slot->second;
  SlotRecord       S;
  S.Handle      = *Device.AssociatedHandle;
  S.Designation = StringAt (T9, *Field8 (T9, kSlotDesignation));
  S.SlotType    = *Field8 (T9, kSlotTypeField);
  S.SlotId      = *Field16 (T9, kSlotId);
  Drive.Slot    = S;
}

std::vector<DriveRecord> DecodeDrives (const std::vector<Structure> &Structures, size_t &Short)
{
  // Filled completely before any drive is linked, since a drive may name a structure that comes
  // later in the table. It holds pointers into Structures, which must stay unchanged while the map
  // is in use.
  std::map<uint16_t, const Structure *> ByHandle;
  for (const auto &S : Structures) {
    ByHandle.emplace (S.Handle, &S);   // the first structure with a handle wins
  }

  std::vector<DriveRecord> Drives;
  Short = 0;
  for (const auto &S : Structures) {
    if (S.Type != SMBIOS_TYPE_DRIVE_INFO) {
      continue;
    }

    auto Drive = DecodeDrive (S.Handle, S.Formatted.data (), S.Formatted.size (), S.Strings);
    if (!Drive) {
      Short++;   // too short to hold the drive fields; not decoded
      continue;
    }

    LinkDrive (*Drive, ByHandle);
    Drives.push_back (std::move (*Drive));
  }

  return Drives;
}

}  // namespace SmbiosDecode
