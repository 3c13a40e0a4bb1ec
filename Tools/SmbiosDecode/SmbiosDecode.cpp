// SmbiosDecode [FILE] [--json] [--prometheus FILE] [--root DIR] | --version
// (installed as storage-inventory)
//
// Reads an SMBIOS table and prints the drive records (OEM type 242) with the
// structures they point to: the type 203 device record named by the drive's
// Type203Handle (its device path text, device kind and PCI identifiers) and
// the type 9 system slot named by that record's associated handle (slot
// type, slot ID, designation).
//
// The file is either a dump in the form `dmidecode --dump-bin` writes (an
// "_SM_" or "_SM3_" entry point at offset 0 whose table address is an offset
// into the file) or a bare table such as /sys/firmware/dmi/tables/DMI; with
// no file, the running system's table is read from there. Every read stays
// inside the file and inside the structure it belongs to.
//
// This system's table is also paired with this system's block devices
// (BlockDevices.h, under --root as the table is): the Device column and
// "device" in --json, with the records that found no device and the devices
// that no record describes named after the table.
//
// --json is one document whose layout schemaVersion names; --prometheus
// writes the metrics on every run that gets that far, a failed one too, with
// the run's exit status among them (PrometheusText.h).
//
// Exit status: 0 records decoded; 1 the input cannot be read (no such file,
// no live table, not root), or the metrics file or standard output cannot be
// written (a full disk, /dev/full); 2 a wrong
// command line; 3 the table ends early (what came before it is decoded); 4
// the live table holds no drive record.

#include "BlockDevices.h"
#include "Command.h"
#include "PrometheusText.h"
#include "TableInput.h"
#include "Type242Decoder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace SmbiosDecode;

namespace {

std::string Hex (uint64_t Value, int Digits = 0)
{
  char Buffer[32];
  std::snprintf (Buffer, sizeof (Buffer), "0x%0*llx", Digits, static_cast<unsigned long long>(Value));
  return Buffer;
}

// SMBIOS strings are bytes, and so are the sysfs names and attributes read
// beside them (and the reasons quoting them); JSON wants UTF-8. Each byte is
// taken as one Latin-1 character, so every string survives and ASCII stays as
// it is.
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

template <typename T>
nlohmann::json Optional (const std::optional<T> &V)
{
  return V ? nlohmann::json (*V) : nlohmann::json (nullptr);
}

// The version of the --json document's layout, raised whenever a key
// changes meaning or goes away (adding a key leaves it as it is).
constexpr int kSchemaVersion = 2;

// A handle as the table, the metrics and dmidecode write it: 0x0002.
std::string HandleText (uint16_t Handle)
{
  return Hex (Handle, 4);
}

template <typename T>
nlohmann::json OptionalHandle (const std::optional<T> &V)
{
  return V ? nlohmann::json (HandleText (*V)) : nlohmann::json (nullptr);
}

// A 64-bit value as a number and as "0x..." text beside it (a JSON reader
// that keeps numbers as doubles, as jq 1.6 does, loses the low bits).
template <typename T>
void Wide (nlohmann::json &J, const char *Key, const std::optional<T> &V, int Digits)
{
  J[Key]                   = V ? nlohmann::json (*V) : nlohmann::json (nullptr);
  J[std::string (Key) + "Hex"] = V ? nlohmann::json (Hex (*V, Digits)) : nlohmann::json (nullptr);
}

// The 128-bit power-on hours as hex text (exact) and as a number (exact up
// to 64 bits, a double above).
std::string HoursHex (const DriveRecord &D)
{
  return (D.PowerOnHoursHigh != 0) ? Hex (D.PowerOnHoursHigh) + Hex (D.PowerOnHoursLow, 16).substr (2)
                                   : Hex (D.PowerOnHoursLow);
}

// One drive record with what it points to. A field the drive did not give
// (Type242Decoder.h, FieldsRead) is null; "raw" keeps the record's own values
// of those fields for whoever needs the bytes (the QEMU runner compares them
// with the guest's dmidecode).
nlohmann::json DriveJson (const DriveRecord &D)
{
  ReadFields Read = FieldsRead (D);
  nlohmann::json J = {
    { "handle",         HandleText (D.Handle) },
    { "type203Handle",  HandleText (D.Type203Handle) },
    { "driveType",      D.DriveType },
    { "driveTypeName",  DriveTypeName (D.DriveType) },
    { "kind",           DriveKindName (D.DriveType) },
    { "ieeeOui",        Optional (Read.IeeeOui) },
    { "capacityMb",     D.CapacityMb },
    { "percentageUsed", Optional (Read.PercentageUsed) },
    { "powerWattage",   Optional (Read.PowerWattage) },
    { "formFactor",     D.FormFactor },
    { "formFactorName", FormFactorName (D.FormFactor) },
    { "healthStatus",   Optional (Read.HealthStatus) },
    { "healthStatusName", Read.HealthStatus ? nlohmann::json (HealthStatusName (*Read.HealthStatus)) : nlohmann::json (nullptr) },
    { "stringNumbers",  { D.SerialNumber.Number, D.ModelNumber.Number, D.FirmwareVersion.Number } },
    { "serialNumber",   OptionalString (D.SerialNumber.Text) },
    { "modelNumber",    OptionalString (D.ModelNumber.Text) },
    { "firmwareVersion", OptionalString (D.FirmwareVersion.Text) },
    { "type203",        nullptr },
    { "slot",           nullptr },
  };
  Wide (J, "worldWideName", Read.WorldWideName, 16);
  if (!Read.PowerOnHours) {
    J["powerOnHours"]    = nullptr;
    J["powerOnHoursHex"] = nullptr;
  } else {
    J["powerOnHours"] = (D.PowerOnHoursHigh == 0) ? nlohmann::json (D.PowerOnHoursLow)
                                                  : nlohmann::json (double (D.PowerOnHoursHigh) * 18446744073709551616.0 +
                                                                    double (D.PowerOnHoursLow));
    J["powerOnHoursHex"] = HoursHex (D);
  }

  J["raw"] = {
    { "worldWideName",    D.WorldWideName },
    { "worldWideNameHex", Hex (D.WorldWideName, 16) },
    { "powerOnHoursLow",  D.PowerOnHoursLow },
    { "powerOnHoursHigh", D.PowerOnHoursHigh },
    { "percentageUsed",   D.PercentageUsed },
    { "powerWattage",     D.PowerWattage },
    { "healthStatus",     D.HealthStatus },
  };
  if (D.Type203) {
    J["type203"] = {
      { "associatedHandle", OptionalHandle (D.Type203->AssociatedHandle) },
      { "vendorId",         Optional (D.Type203->VendorId) },
      { "deviceId",         Optional (D.Type203->DeviceId) },
      { "deviceKind",       Optional (D.Type203->DeviceKind) },
      { "devicePath",       OptionalString (D.Type203->DevicePath) },
    };
  }

  if (D.Slot) {
    J["slot"] = {
      { "handle",      HandleText (D.Slot->Handle) },
      { "designation", OptionalString (D.Slot->Designation) },
      { "slotType",    D.Slot->SlotType },
      { "slotId",      D.Slot->SlotId },
    };
  }

  return J;
}

// Adds each drive's device to its JSON ("device", "pairedBy", the PCI
// address its type 203 device path names here, and why it has no device),
// and returns the devices with the handle of the record that describes them.
nlohmann::json DisksJson (const BlockDevice &B)
{
  nlohmann::json Out = nlohmann::json::array ();
  for (const auto &Disk : B.Disks) {
    Out.push_back (Latin1ToUtf8 (Disk));
  }

  return Out;
}

nlohmann::json PairingJson (const Pairing &P, const std::vector<BlockDevice> &Devices,
                            const std::vector<DriveRecord> &Records, nlohmann::json &Drives)
{
  for (size_t R = 0; R < P.Records.size (); R++) {
    const auto &Record = P.Records[R];
    const char *By     = PairedByName (Record.By);
    Drives[R]["device"]           = Record.Device ? nlohmann::json (Latin1ToUtf8 (Devices[*Record.Device].Node)) : nlohmann::json (nullptr);
    Drives[R]["disks"]            = Record.Device ? DisksJson (Devices[*Record.Device]) : nlohmann::json::array ();
    Drives[R]["pairedBy"]         = By ? nlohmann::json (By) : nlohmann::json (nullptr);
    Drives[R]["recordPciAddress"] = OptionalString (Record.PciAddress);
    Drives[R]["noDeviceReason"]   = Record.Device ? nlohmann::json (nullptr) : nlohmann::json (Latin1ToUtf8 (Record.Reason));
  }

  nlohmann::json Out = nlohmann::json::array ();
  for (size_t D = 0; D < Devices.size (); D++) {
    const auto &B = Devices[D];
    Out.push_back ({
      { "device",       Latin1ToUtf8 (B.Node) },
      { "kind",         BlockDeviceKindName (B.Kind) },
      { "serial",       OptionalString (B.Serial) },
      { "serialSource", B.SerialSource.empty () ? nlohmann::json (nullptr) : nlohmann::json (B.SerialSource) },
      { "model",        OptionalString (B.Model) },
      { "firmware",     OptionalString (B.Firmware) },
      { "pciAddress",   OptionalString (B.PciAddress) },
      { "ataPort",      OptionalString (B.AtaPort) },
      { "disks",        DisksJson (B) },
      { "recordHandle", P.RecordOf[D] ? nlohmann::json (HandleText (Records[*P.RecordOf[D]].Handle)) : nlohmann::json (nullptr) },
    });
  }

  return Out;
}

std::string Cell (const nlohmann::json &Value)
{
  return Value.is_null () ? "-" : Value.get<std::string> ();
}

void PrintTable (const nlohmann::json &Drives, std::ostream &Out)
{
  std::vector<std::vector<std::string>> Rows = {
    { "Handle", "Drive type", "Serial", "Model", "FW", "MB", "WWN", "IEEE OUI", "Form factor", "Health", "Hours",
      "Used", "W", "Type 203", "Device path", "Device kind", "Slot" }
  };
  // A field the drive did not give (null in --json) is "-".
  auto Count = [] (const nlohmann::json &Value, const char *Unit = "") {
    return Value.is_null () ? std::string ("-") : std::to_string (Value.get<uint64_t> ()) + Unit;
  };
  for (const auto &D : Drives) {
    // Above 64 bits the JSON number is a double, which no uint64_t holds: the hex form.
    const auto &PowerOn = D["powerOnHours"];
    std::string Hours   = (PowerOn.is_null () || PowerOn.is_number_unsigned ()) ? Count (PowerOn)
                                                                              : D["powerOnHoursHex"].get<std::string> ();

    std::string Slot = "-";
    if (!D["slot"].is_null ()) {
      Slot = Cell (D["slot"]["designation"]) + " (type " + Hex (D["slot"]["slotType"].get<unsigned> (), 2) + ", ID " +
             std::to_string (D["slot"]["slotId"].get<unsigned> ()) + ")";
    }

    const auto &T = D["type203"];
    Rows.push_back ({
      D["handle"].get<std::string> (), D["driveTypeName"].get<std::string> (), Cell (D["serialNumber"]),
      Cell (D["modelNumber"]), Cell (D["firmwareVersion"]), std::to_string (D["capacityMb"].get<uint32_t> ()),
      Cell (D["worldWideNameHex"]), D["ieeeOui"].is_null () ? "-" : Hex (D["ieeeOui"].get<uint32_t> (), 6),
      D["formFactorName"].get<std::string> (), Cell (D["healthStatusName"]), Hours, Count (D["percentageUsed"], "%"),
      Count (D["powerWattage"]), D["type203Handle"].get<std::string> (),
      T.is_null () ? "(no type 203 record)" : Cell (T["devicePath"]),
      (T.is_null () || T["deviceKind"].is_null ()) ? "-" : std::to_string (T["deviceKind"].get<unsigned> ()), Slot,
    });
  }

  // Paired with this system's block devices: the device beside the handle.
  if (!Drives.empty () && Drives[0].contains ("device")) {
    Rows[0].insert (Rows[0].begin () + 1, "Device");
    for (size_t R = 1; R < Rows.size (); R++) {
      const auto &Device = Drives[R - 1]["device"];
      Rows[R].insert (Rows[R].begin () + 1, Device.is_null () ? "(none)" : Device.get<std::string> ());
    }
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

// After the table: the records that found no device and why, and the
// devices that no record describes.
void PrintPairingNotes (const nlohmann::json &Drives, const nlohmann::json &Devices, std::ostream &Out)
{
  Out << "\n" << Devices.size () << " block device(s) under sysfs\n";
  for (const auto &D : Drives) {
    if (D["device"].is_null ()) {
      Out << "Record " << D["handle"].get<std::string> () << " (serial " << Cell (D["serialNumber"])
          << ") has no device: " << D["noDeviceReason"].get<std::string> () << "\n";
    }
  }

  for (const auto &B : Devices) {
    if (B["recordHandle"].is_null ()) {
      Out << "Device " << B["device"].get<std::string> () << " (" << (B["kind"] == "nvme" ? "NVMe" : "SATA") << ", serial "
          << Cell (B["serial"]) << ", " << (B["ataPort"].is_null () ? "" : B["ataPort"].get<std::string> () + " ")
          << "at " << Cell (B["pciAddress"]) << ") has no record\n";
    }
  }
}

const char *const kUsage =
  "usage: %s [FILE] [--json] [--prometheus FILE] [--root DIR]\n"
  "  FILE               an SMBIOS dump (dmidecode --dump-bin) or a bare table; without it, this\n"
  "                     system's table, /sys/firmware/dmi/tables/DMI (readable by root only),\n"
  "                     each record with its block device (/sys: NVMe controllers, SATA disks)\n"
  "  --json             the drive records as JSON instead of the table (not with --prometheus -)\n"
  "  --prometheus FILE  the drive records and the run's status as Prometheus metrics in FILE,\n"
  "                     replaced in one rename on every run, failed ones too (for node-exporter's\n"
  "                     textfile collector; - for standard output)\n"
  "  --root DIR         read this system's table and block devices under DIR instead of /\n"
  "  --version          the name and version of the command\n"
  "exit status: 0 decoded; 1 input unreadable (no such file, no table, not root) or FILE or\n"
  "standard output not written; 2 wrong command line; 3 table ends early; 4 this system's table\n"
  "has no drive record\n";

int Usage (const std::string &Program, std::ostream &Out, int Status)
{
  std::string Text = kUsage;
  Text.replace (Text.find ("%s"), 2, Program);
  Out << Text;
  return Status;
}

}  // namespace

int SmbiosDecode::RunCommand (const std::string &Program, int argc, char **argv)
{
  std::string Path;
  std::string PrometheusPath;
  std::string Root;
  bool        Json = false;

  for (int I = 1; I < argc; I++) {
    std::string A = argv[I];
    if (A == "--json") {
      Json = true;
    } else if ((A == "--prometheus") || (A == "--root")) {
      if ((I + 1 >= argc) || (argv[I + 1][0] == '\0')) {
        std::cerr << Program << ": " << A << " needs a " << (A == "--root" ? "folder" : "file") << "\n";
        return 2;
      }

      (A == "--root" ? Root : PrometheusPath) = argv[++I];
    } else if ((A == "-h") || (A == "--help")) {
      return Usage (Program, std::cout, 0);
    } else if (A == "--version") {
      std::cout << Program << " " << STORAGE_INVENTORY_VERSION << "\n";
      return 0;
    } else if ((A.size () > 1) && (A[0] == '-')) {
      std::cerr << Program << ": unknown option " << A << " (" << Program << " --help lists them)\n";
      return 2;
    } else if (Path.empty ()) {
      Path = A;
    } else {
      std::cerr << Program << ": unexpected argument " << A << " (one file at most)\n";
      return 2;
    }
  }

  if (Json && (PrometheusPath == "-")) {
    std::cerr << Program << ": --json and --prometheus - both write to standard output; give --prometheus a file\n";
    return 2;
  }

  bool Live = Path.empty ();
  if (Live) {
    Path = LiveTablePath (Root.empty () ? "/" : Root);
  } else if (!Root.empty ()) {
    std::cerr << Program << ": --root names where this system's table is; it does not go with a FILE\n";
    return 2;
  }

  // The metrics file is written on every run that has one, whatever the
  // run's status, so that a failed run shows in the collector's scrape
  // instead of leaving the last good file (or none) in place.
  RunFacts Run;
  Run.Version   = STORAGE_INVENTORY_VERSION;
  Run.Timestamp = double (std::time (nullptr));
  auto WriteMetrics = [&] (const nlohmann::json &Inventory, int Status) {
    if (PrometheusPath.empty ()) {
      return Status;
    }

    Run.ExitStatus      = Status;
    std::string Metrics = PrometheusText (Inventory, Run);
    std::string Failure;
    if (PrometheusPath == "-") {
      std::cout << Metrics;
    } else if (!WriteFileAtomically (PrometheusPath, Metrics, Failure)) {
      std::cerr << Program << ": " << Failure << "\n";
      return 1;
    }

    return Status;
  };

  Bytes       File;
  std::string Reason;
  if (!ReadTableInput (Path, Live, File, Reason)) {
    std::cerr << Program << ": " << Reason << "\n";
    WriteMetrics (nlohmann::json::object (), 1);
    return 1;
  }

  std::string            Form;
  std::string            Warning;
  Bytes                  Table      = FindTable (File, Form);
  std::vector<Structure> Structures = ParseTable (Table, Warning);

  size_t                   Short   = 0;
  nlohmann::json           Drives  = nlohmann::json::array ();
  std::vector<DriveRecord> Records = DecodeDrives (Structures, Short);
  for (const auto &D : Records) {
    Drives.push_back (DriveJson (D));
  }

  // This system's records describe this system's devices; a dump's, another machine's.
  nlohmann::json Devices;
  if (Live) {
    std::string              DeviceRoot = Root.empty () ? "/" : Root;
    std::vector<BlockDevice> Found      = ReadBlockDevices (DeviceRoot);
    Devices = PairingJson (PairDrives (Records, Found, DeviceRoot), Found, Records, Drives);
  }

  if (!Warning.empty ()) {
    std::cerr << Program << ": " << Warning << "; decoded what came before it\n";
  }

  if (Short != 0) {
    std::cerr << Program << ": " << Short << " type 242 structure(s) shorter than " << kDriveRecordLength
              << " bytes left out\n";
  }

  int Status = Warning.empty () ? 0 : 3;
  if (Live && Drives.empty () && (Status == 0)) {
    std::cerr << Program << ": this system's SMBIOS table (" << Path << ") holds no drive record (type 242): "
              << "the firmware's storage inventory did not run, or found no drive\n";
    Status = 4;
  }

  nlohmann::json Out = {
    { "schemaVersion", kSchemaVersion },
    { "toolVersion",   STORAGE_INVENTORY_VERSION },
    { "form",          Form },
    { "structures",    Structures.size () },
    { "drives",        Drives },
  };
  if (Live) {
    Out["blockDevices"] = Devices;
  }

  if (WriteMetrics (Out, Status) == 1) {
    return 1;
  }

  if (Json) {
    // The document's version and the tool's first, then the rest in the order written.
    nlohmann::ordered_json Ordered;
    for (const char *Key : { "schemaVersion", "toolVersion", "form", "structures", "drives", "blockDevices" }) {
      if (Out.contains (Key)) {
        Ordered[Key] = nlohmann::ordered_json::parse (Out[Key].dump ());
      }
    }

    std::cout << Ordered.dump (2) << "\n";
  } else if (PrometheusPath.empty ()) {
    std::cout << Path << ": " << Form << ", " << Structures.size () << " structures, " << Drives.size ()
              << " drive record(s) (type 242)\n\n";
    PrintTable (Drives, std::cout);
    if (Live) {
      PrintPairingNotes (Drives, Devices, std::cout);
    }
  }

  return Status;
}
