// The block devices of a running Linux as its sysfs shows them (NVMe
// controllers and SATA disks), and the pairing of each drive record with the
// device it describes: by serial number first, then by the PCI address that
// the record's type 203 device path names.
//
// Every path is read under a root folder ("/" on the machine itself), so
// that a copy of another machine's sysfs, or a small tree made by a test,
// reads the same way.
#ifndef TOOLS_SMBIOS_DECODE_BLOCK_DEVICES_H_
#define TOOLS_SMBIOS_DECODE_BLOCK_DEVICES_H_

#include "Type242Decoder.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace SmbiosDecode {

enum class BlockDeviceKind { Nvme, Sata };

struct BlockDevice {
  BlockDeviceKind            Kind = BlockDeviceKind::Nvme;
  std::string                Name;           // nvme0, sda
  std::string                Node;           // /dev/nvme0, /dev/sda
  std::optional<std::string> Serial;         // trailing blanks and NULs removed, as the record keeps it
  std::string                SerialSource;   // the file it came from: "serial", "vpd_pg80" ("" for none)
  std::optional<std::string> Model;
  std::optional<std::string> Firmware;
  std::optional<std::string> PciAddress;     // NVMe: the controller; SATA: its AHCI controller (0000:00:1f.2)
  std::optional<std::string> AtaPort;        // SATA: the libata port of the disk (ata1)
  std::vector<std::string>   Disks;          // its block disks as /proc/diskstats names them: nvme0n1, sda
};

// The NVMe controllers of Root/sys/class/nvme and the SATA disks of
// Root/sys/block/sd* (those behind an ATA port), NVMe first, each in name
// order. An unreadable or missing folder gives no devices. A controller's
// disks are its namespaces' block devices: nvme0n1 in its folder, or, under
// native NVMe multipath, the path device nvme0c0n1, whose disk (the one
// /proc/diskstats lists) is nvme0n1.
std::vector<BlockDevice> ReadBlockDevices (const std::string &Root);

// The PCI address (SSSS:BB:DD.F) of the device that the PciRoot/PcieRoot
// (or Acpi(PNP0A03|PNP0A08,UID)) and Pci(Device,Function) nodes at the start
// of Text name, found by walking Root/sys/devices from the root bridge down
// (a device path names the slots on the way, not the bus numbers). A root
// bridge matches by its ACPI _UID (firmware_node/uid) when sysfs has it, by
// its bus number otherwise. nullopt when Text does not start with a root
// bridge and one Pci node, or when no such device is there.
std::optional<std::string> PciAddressOfDevicePath (const std::string &Root, const std::string &Text);

// Why a record has no device, or how it got its device.
enum class PairedBy { None, Serial, PciAddress };

struct RecordPairing {
  std::optional<size_t>      Device;        // index into the device list
  PairedBy                   By = PairedBy::None;
  std::optional<std::string> PciAddress;    // what the record's type 203 device path names here
  std::string                Reason;        // for a record without a device: why
};

struct Pairing {
  std::vector<RecordPairing>         Records;     // one per drive record, in order
  std::vector<std::optional<size_t>> RecordOf;    // one per device: index of its drive record
};

// Pairs each drive with a device of its kind (drive type 1 NVMe, 0, 2 and 4
// SATA). First by serial number (trailing blanks removed on both sides),
// where exactly one drive record and exactly one device carry it; then, for
// the drives left, by the PCI address of their type 203 device path, where
// exactly one drive left and exactly one device left sit at that address (an
// NVMe controller; a SATA controller with one disk) and their serials do not
// tell them apart: one side has none, or both carry the same duplicate
// serial. A device whose serial differs from the record's is never paired
// with it.
Pairing PairDrives (const std::vector<DriveRecord> &Drives, const std::vector<BlockDevice> &Devices,
                    const std::string &Root);

const char *PairedByName (PairedBy By);   // "serial", "pciAddress", nullptr for None
const char *BlockDeviceKindName (BlockDeviceKind Kind);   // "nvme", "sata"

}  // namespace SmbiosDecode

#endif
