// The one decoder of the drive record (OEM SMBIOS type 242) and of the
// structures it points to: the type 203 device record named by its
// Type203Handle and the type 9 system slot named by that record's associated
// handle. Built from the layouts in Include/DriveInfo.h and
// Include/OemSmbiosType203.h; nothing else in the tools knows the record's
// offsets. Every read stays inside the structure it belongs to.
#ifndef TOOLS_SMBIOS_DECODE_TYPE242_DECODER_H_
#define TOOLS_SMBIOS_DECODE_TYPE242_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace SmbiosDecode {

using Bytes = std::vector<uint8_t>;

// One structure of a table: its formatted area (header included) and strings.
struct Structure {
  uint8_t                  Type   = 0;
  uint8_t                  Length = 0;
  uint16_t                 Handle = 0;
  Bytes                    Formatted;
  std::vector<std::string> Strings;
};

// The table inside File: after an "_SM_" or "_SM3_" entry point whose table
// address is an offset into the file (dmidecode --dump-bin), or the whole
// file (a bare table such as /sys/firmware/dmi/tables/DMI). Form names which.
Bytes FindTable (const Bytes &File, std::string &Form);

// Splits a table into structures; stops at the end structure (type 127) or at
// the first structure that does not fit. Warning says why it stopped early.
std::vector<Structure> ParseTable (const Bytes &Table, std::string &Warning);

// The SMBIOS type and formatted length of the drive record.
extern const uint8_t kDriveRecordType;
extern const size_t  kDriveRecordLength;

// A string field: the string number as stored and the string it names
// (nullopt for number 0 or a number past the string set).
struct StringField {
  uint8_t                    Number = 0;
  std::optional<std::string> Text;
};

// The type 203 device record a drive names; a field is nullopt when the
// record's formatted area is too short to hold it.
struct DeviceRecord {
  std::optional<uint16_t>    AssociatedHandle;
  std::optional<uint16_t>    VendorId;
  std::optional<uint16_t>    DeviceId;
  std::optional<uint8_t>     DeviceKind;
  std::optional<std::string> DevicePath;
};

// The type 9 system slot the device record's associated handle names.
struct SlotRecord {
  uint16_t                   Handle   = 0;
  std::optional<std::string> Designation;
  uint8_t                    SlotType = 0;
  uint16_t                   SlotId   = 0;
};

struct DriveRecord {
  uint16_t                    Handle        = 0;
  uint16_t                    Type203Handle = 0;
  uint8_t                     DriveType     = 0;
  uint64_t                    WorldWideName = 0;       // as the record holds it
  std::optional<uint64_t>     WorldWideNameNaa;        // SATA: in the drive's order (see AtaWorldWideName)
  uint32_t                    CapacityMb    = 0;
  uint8_t                     PowerOnHours[16] = {};   // 128-bit little-endian count
  uint64_t                    PowerOnHoursLow  = 0;    // its low and high 64 bits
  uint64_t                    PowerOnHoursHigh = 0;
  uint8_t                     PercentageUsed = 0;
  uint8_t                     PowerWattage   = 0;
  uint8_t                     FormFactor     = 0;
  uint8_t                     HealthStatus   = 0;
  StringField                 SerialNumber;
  StringField                 ModelNumber;
  StringField                 FirmwareVersion;
  std::optional<DeviceRecord> Type203;   // set by LinkDrive
  std::optional<SlotRecord>   Slot;
};

// The names of the record's coded fields, each set once for every tool that
// prints them. Drive type: 1, 2 and 4 as the record defines them, 0 for a
// record whose drive data was not read (the field stays 0), any other value
// "not defined". Form factor: the nominal form factor codes of ATA IDENTIFY
// word 168 (0 to 9); the record holds that word's whole low byte, so 10 to 255
// (reserved codes, or reserved bits 7:4 set) are "reserved". Health: 0 to 2,
// any other value "not defined".
const char *DriveTypeName (uint8_t DriveType);
const char *FormFactorName (uint8_t FormFactor);
const char *HealthStatusName (uint8_t HealthStatus);

// The drive type as one short word, for labels and scripts: "nvme",
// "sata_rotating", "sata_ssd", "not_reported" (0), "not_defined".
const char *DriveKindName (uint8_t DriveType);

// The fields the record holds where the drive gave them, and 0 where it was
// not read. Each is nullopt where it was not: the world wide name (SATA, in
// the drive's order) and the NVMe controller's IEEE OUI (the low 24 bits of
// that field, whose byte above them is the controller's multi-path I/O
// capabilities) where the field is 0; the power-on hours where they are 0
// (a count the drive did not give; the record cannot tell a new drive's 0
// apart); percentage used, power and health for any drive but NVMe, the only
// one they are read for.
struct ReadFields {
  std::optional<uint64_t> WorldWideName;
  std::optional<uint32_t> IeeeOui;
  bool                    PowerOnHours = false;
  std::optional<uint8_t>  PercentageUsed;
  std::optional<uint8_t>  PowerWattage;
  std::optional<uint8_t>  HealthStatus;
};

ReadFields FieldsRead (const DriveRecord &Drive);

// The record keeps IDENTIFY words 108 to 111 as they lie (word 108 in the low
// 16 bits); the drive's NAA name has word 108 as its most significant 16 bits,
// as the drive's own tools print it.
uint64_t AtaWorldWideName (uint64_t RecordValue);

// The drive fields of one type 242 structure (Formatted: its formatted area,
// header included; Strings: its string set); nullopt when the formatted area
// is shorter than kDriveRecordLength.
std::optional<DriveRecord> DecodeDrive (uint16_t Handle, const uint8_t *Formatted, size_t Length,
                                        const std::vector<std::string> &Strings);

// Fills Type203 and Slot from the structures of the table by handle (the
// first structure with a handle wins).
void LinkDrive (DriveRecord &Drive, const std::map<uint16_t, const Structure *> &ByHandle);

// Every drive record of a table, linked; Short counts the type 242
// structures too short to decode (left out).
std::vector<DriveRecord> DecodeDrives (const std::vector<Structure> &Structures, size_t &Short);

}  // namespace SmbiosDecode

#endif
