// The decoder's block devices on small sysfs trees made here, laid out as
// Linux lays them out (class and block links into /sys/devices, relative
// device links, the PCI path of each device): which device each drive
// record is paired with, and how.
#include "BlockDevices.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace SmbiosDecode;

// A sysfs tree in a fresh temporary folder, removed at the end.
class FakeSysfs {
public:
  FakeSysfs ()
  {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char Template[] = "/tmp/fake-sysfs-XXXXXX";
    Root = mkdtemp (Template);
    fs::create_directories (Root / "sys/class/nvme");
    fs::create_directories (Root / "sys/block");
  }

  ~FakeSysfs () { fs::remove_all (Root); }

  // Creates missing parent folders, so callers can write attributes in any order, and replaces a
  // file that is already there. Binary mode keeps the zero bytes of VPD pages as given.
  void Write (const fs::path &Path, const std::string &Text)
  {
    fs::create_directories (Path.parent_path ());
    std::ofstream (Path, std::ios::binary) << Text;
  }

  // A root bridge, pciSSSS:BB, with its ACPI _UID when Uid is given.
  void RootBridge (const std::string &Name, const char *Uid = nullptr)
  {
    fs::create_directories (Root / "sys/devices" / Name);
    // Without Uid there is no uid file, not an empty one. Cases that leave it out still expect
    // PciRoot(0x0) to lead to pci0000:00.
    if (Uid != nullptr) {
      Write (Root / "sys/devices" / Name / "firmware_node/uid", std::string (Uid) + "\n");
    }
  }

  // An NVMe controller at the PCI path Pci (pci0000:00/0000:00:04.0/...),
  // with a serial attribute when given.
  void Nvme (const std::string &Name, const std::string &Pci, const char *Serial)
  {
    fs::path Own = Root / "sys/devices" / Pci / "nvme" / Name;
    // A null serial leaves the attribute out, which differs from a blank one: the cases use it for
    // a device whose serial cannot be known.
    if (Serial != nullptr) {
      Write (Own / "serial", std::string (Serial) + "\n");
    }

    // The blanks before the newline imitate padded identify fields. ReadsWhatSysfsSaysOfEachDevice
    // expects them trimmed, giving "QEMU NVMe Ctrl" and "7.2.22".
    Write (Own / "model", "QEMU NVMe Ctrl                          \n");
    Write (Own / "firmware_rev", "7.2.22  \n");
    // Link targets resolve from the folder that holds the link. From Own, two steps up pass the
    // controller name and "nvme" and reach the PCI device's folder.
    fs::create_directory_symlink ("../..", Own / "device");
    fs::create_directory_symlink ("../../devices/" + Pci + "/nvme/" + Name, Root / "sys/class/nvme" / Name);
  }

  // A SCSI disk at Under/host/target/lun (Under: the PCI path and, for a
  // SATA disk, its ataN port), with a serial attribute and a VPD page 0x80
  // when given.
  void Disk (const std::string &Name, const std::string &Under, const char *Serial, const char *VpdSerial,
             int Host)
  {
    // Host 0 under ata1 gives ata1/host0/target0:0:0/0:0:0:0. Disks in one tree need different
    // host numbers to look like separate SCSI hosts.
    std::string H      = std::to_string (Host);
    std::string Lun    = H + ":0:0:0";
    std::string Device = Under + "/host" + H + "/target" + H + ":0:0/" + Lun;
    fs::path    Dir    = Root / "sys/devices" / Device;
    Write (Dir / "model", "Example HDD 1000\n");
    Write (Dir / "rev", "2.5+\n");
    if (Serial != nullptr) {
      Write (Dir / "serial", std::string (Serial) + "\n");
    }

    if (VpdSerial != nullptr) {
      // The explicit length 3 is needed because the literal starts with a zero byte and would
      // otherwise end there. The header is 00 80 00 14: page code 0x80 in the second byte, then a
      // big-endian length of 20.
      std::string Page = std::string ("\0\x80\0", 3) + char (20) + std::string (VpdSerial);
      // Pads the serial with blanks to the stated 20 bytes after the 4-byte header; a longer one
      // would be cut. "SATA-HDD-0001" has 13 characters and gets 7 blanks.
      Page.resize (4 + 20, ' ');
      Write (Dir / "vpd_pg80", Page);
    }

    fs::create_directories (Dir / "block" / Name);
    // Three steps up from block/sda lead to the target folder, so adding the LUN name comes back
    // to Dir, where model, rev and the serial sources are.
    fs::create_directory_symlink ("../../../" + Lun, Dir / "block" / Name / "device");
    fs::create_directory_symlink ("../devices/" + Device + "/block/" + Name, Root / "sys/block" / Name);
  }

  fs::path Root;
};

// Builds a record with a handle of its own, counted up from 0x100 across all tests. A null Serial
// leaves the serial string unset, and a null DevicePath leaves the record with no type 203 record,
// so nothing but the serial can pair it.
DriveRecord Drive (uint8_t Type, const char *Serial, const char *DevicePath)
{
  static uint16_t Handle = 0x100;
  DriveRecord     D;
  D.Handle    = Handle++;
  D.DriveType = Type;
  if (Serial != nullptr) {
    // SMBIOS uses string number 0 for "no string", so a serial that is present needs a non-zero
    // number.
    D.SerialNumber.Number = 1;
    D.SerialNumber.Text   = Serial;
  }

  if (DevicePath != nullptr) {
    D.Type203            = DeviceRecord ();
    D.Type203->DevicePath = DevicePath;
  }

  return D;
}

// Type 0 is none of these; the case of the one disk left on its controller still expects such a
// record to pair with a SATA disk.
constexpr uint8_t kNvme = 1, kSataHdd = 2, kSataSsd = 4;

// One row of the pairing table. Tree fills an empty FakeSysfs. Expected needs one text per entry
// of Drives, since the loop indexes it by record, and WithoutRecord lists nodes in the order
// ReadBlockDevices returns them.
struct PairingCase {
  const char                            *Name;
  std::function<void (FakeSysfs &)>      Tree;
  std::vector<DriveRecord>               Drives;
  std::vector<std::string>               Expected;     // per record: "/dev/x by serial|pciAddress" or "none"
  std::vector<std::string>               WithoutRecord;
};

// Record.Device is an index, so Devices must be the same list that was passed to PairDrives.
std::string Describe (const Pairing &P, const std::vector<BlockDevice> &Devices, size_t R)
{
  const auto &Record = P.Records[R];
  return Record.Device ? Devices[*Record.Device].Node + " by " + PairedByName (Record.By) : "none";
}

// Disks on different ATA ports of this controller share the PCI address 0000:00:1f.2, so a path
// ending in Pci(0x1F,0x2) cannot tell them apart by itself.
const std::string kChipsetSata = "pci0000:00/0000:00:1f.2";

TEST (BlockDevices, PairsEachRecordWithItsDevice)
{
  const std::vector<PairingCase> Cases = {
    { "serial match beats a type 203 path that names another controller",
      [] (FakeSysfs &F) {
        // The first record carries nvme0's serial but the path Pci(0x5,0x0), which is nvme1's
        // address. Pairing by path first would swap the two drives.
        F.RootBridge ("pci0000:00");
        F.Nvme ("nvme0", "pci0000:00/0000:00:04.0", "NVME-EX-0001        ");
        F.Nvme ("nvme1", "pci0000:00/0000:00:05.0", "NVME-EX-0002        ");
      },
      { Drive (kNvme, "NVME-EX-0001", "PciRoot(0x0)/Pci(0x5,0x0)"), Drive (kNvme, "NVME-EX-0002", nullptr) },
      { "/dev/nvme0 by serial", "/dev/nvme1 by serial" }, {} },
    { "a record serial with trailing blanks matches the device's, trimmed alike",
      [] (FakeSysfs &F) {
        // The third record's serial is all blanks and it has no path, so it must stay unpaired and
        // not match some device by an empty text.
        F.RootBridge ("pci0000:00");
        F.Nvme ("nvme0", "pci0000:00/0000:00:04.0", "NVME-EX-0001        ");
        F.Disk ("sda", kChipsetSata + "/ata1", "SATA-HDD-0001", nullptr, 0);
      },
      { Drive (kNvme, "NVME-EX-0001        ", nullptr), Drive (kSataHdd, "SATA-HDD-0001  ", nullptr),
        Drive (kSataHdd, "    ", nullptr) },
      { "/dev/nvme0 by serial", "/dev/sda by serial", "none" }, {} },
    { "PCI fallback behind a root port, with a namespace node after the controller",
      [] (FakeSysfs &F) {
        // Each Pci node goes one level down: Pci(0x1B,0x0) is 0000:00:1b.0, and Pci(0x0,0x0) is
        // the function below it, 0000:01:00.0. The NVMe node after it must not disturb the
        // address. No controller has a serial here, so the address decides.
        F.RootBridge ("pci0000:00");
        F.Nvme ("nvme0", "pci0000:00/0000:00:1b.0/0000:01:00.0", nullptr);
        F.Nvme ("nvme1", "pci0000:00/0000:00:03.0/0000:02:00.0", nullptr);
      },
      { Drive (kNvme, "EXM2B0000002", "PciRoot(0x0)/Pci(0x1B,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)"),
        Drive (kNvme, "EXU2A0000001", "PcieRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)") },
      { "/dev/nvme0 by pciAddress", "/dev/nvme1 by pciAddress" }, {} },
    { "a device at the record's address whose serial differs is another drive (swapped since boot)",
      [] (FakeSysfs &F) {
        // Both disks sit at the second record's address. The serial of sda is known and differs,
        // which rules it out; sdb has none to contradict the record, so it is the one candidate
        // left.
        F.RootBridge ("pci0000:00");
        F.Nvme ("nvme0", "pci0000:00/0000:00:03.0/0000:02:00.0", "NEWDRIVE99");
        F.Disk ("sda", kChipsetSata + "/ata1", "SATA-NEW-0002", nullptr, 0);
        F.Disk ("sdb", kChipsetSata + "/ata2", nullptr, nullptr, 1);
      },
      { Drive (kNvme, "OLDDRIVE01", "PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)"),
        Drive (kSataHdd, "SATA-OLD-0001", "PciRoot(0x0)/Pci(0x1F,0x2)") },
      { "none", "/dev/sdb by pciAddress" }, { "/dev/nvme0", "/dev/sda" } },
    { "SATA serials from the serial attribute and, without one, from VPD page 0x80",
      [] (FakeSysfs &F) {
        // The page of sda says "WRONG" to prove that the serial attribute wins when both exist.
        // The records come in the opposite order to the disks and share one path, so position and
        // address cannot produce the right pairs.
        F.RootBridge ("pci0000:00");
        F.Disk ("sda", kChipsetSata + "/ata1", "SATA-HDD-0001", "WRONG", 0);
        F.Disk ("sdb", kChipsetSata + "/ata3", nullptr, "SATA-SSD-0002", 2);
      },
      { Drive (kSataSsd, "SATA-SSD-0002", "PciRoot(0x0)/Pci(0x1F,0x2)"),
        Drive (kSataHdd, "SATA-HDD-0001", "PciRoot(0x0)/Pci(0x1F,0x2)") },
      { "/dev/sdb by serial", "/dev/sda by serial" }, {} },
    { "a record without a device and a device without a record on one controller",
      [] (FakeSysfs &F) {
        // Once sda is taken by serial, two disks remain at the second record's address, but both
        // have known serials that differ from "SATA-GONE-0002".
        F.RootBridge ("pci0000:00");
        F.Disk ("sda", kChipsetSata + "/ata1", nullptr, "SATA-HDD-0001", 0);
        F.Disk ("sdb", kChipsetSata + "/ata2", nullptr, "SATA-NEW-0009", 1);
        F.Disk ("sdc", kChipsetSata + "/ata3", nullptr, "SATA-NEW-0010", 2);
      },
      { Drive (kSataHdd, "SATA-HDD-0001", "PciRoot(0x0)/Pci(0x1F,0x2)"),
        Drive (kSataHdd, "SATA-GONE-0002", "PciRoot(0x0)/Pci(0x1F,0x2)") },
      { "/dev/sda by serial", "none" }, { "/dev/sdb", "/dev/sdc" } },
    { "the one disk left on its controller pairs with the record that has no serial",
      [] (FakeSysfs &F) {
        // The serial match has to be settled before the address is tried. With sda taken, sdb is
        // the single disk left at 0000:00:1f.2; before that, the second record would have two
        // candidates.
        F.RootBridge ("pci0000:00");
        F.Disk ("sda", kChipsetSata + "/ata1", nullptr, "SATA-HDD-0001", 0);
        F.Disk ("sdb", kChipsetSata + "/ata2", nullptr, "SATA-HDD-0002", 1);
      },
      { Drive (kSataHdd, "SATA-HDD-0001", "PciRoot(0x0)/Pci(0x1F,0x2)"), Drive (0, nullptr, "PciRoot(0x0)/Pci(0x1F,0x2)") },
      { "/dev/sda by serial", "/dev/sdb by pciAddress" }, {} },
    { "duplicate NVMe serials told apart by their controllers' PCI addresses",
      [] (FakeSysfs &F) {
        // The serial fits both controllers, so the path decides: Pci(0x5,0x0) is 0000:00:05.0,
        // nvme1. The pairing is then reported as made by address, not by serial.
        F.RootBridge ("pci0000:00");
        F.Nvme ("nvme0", "pci0000:00/0000:00:04.0", "DUP");
        F.Nvme ("nvme1", "pci0000:00/0000:00:05.0", "DUP");
      },
      { Drive (kNvme, "DUP", "PciRoot(0x0)/Pci(0x5,0x0)"), Drive (kNvme, "DUP", "PciRoot(0x0)/Pci(0x4,0x0)") },
      { "/dev/nvme1 by pciAddress", "/dev/nvme0 by pciAddress" }, {} },
    { "duplicate SATA serials on one controller stay unpaired",
      [] (FakeSysfs &F) {
        // Serial and address both fit both disks, so any pairing would be a guess; the expected
        // result is none at all.
        F.RootBridge ("pci0000:00");
        F.Disk ("sda", kChipsetSata + "/ata1", "CLONE", nullptr, 0);
        F.Disk ("sdb", kChipsetSata + "/ata2", "CLONE", nullptr, 1);
      },
      { Drive (kSataHdd, "CLONE", "PciRoot(0x0)/Pci(0x1F,0x2)"), Drive (kSataHdd, "CLONE", "PciRoot(0x0)/Pci(0x1F,0x2)") },
      { "none", "none" }, { "/dev/sda", "/dev/sdb" } },
    { "a serial of the other kind, and a disk on no ATA port (USB), are not the record's",
      [] (FakeSysfs &F) {
        // The USB disk has no ataN folder in its path. It is absent even from the expected devices
        // without a record, so the reader must not list it as a drive.
        F.RootBridge ("pci0000:00");
        F.Disk ("sda", kChipsetSata + "/ata1", "SAME-SERIAL", nullptr, 0);
        F.Disk ("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0", "USB-SERIAL", nullptr, 6);
      },
      { Drive (kNvme, "SAME-SERIAL", nullptr), Drive (kSataHdd, "USB-SERIAL", nullptr) },
      { "none", "none" }, { "/dev/sda" } },
    { "a second root bridge found by its ACPI _UID, not its bus number",
      [] (FakeSysfs &F) {
        // Both controllers are device 4, function 0 on their bus, so the bridge alone separates
        // them. UID 1 belongs to pci0000:80, whose bus number is 0x80. The second path also covers
        // numbers written without 0x.
        F.RootBridge ("pci0000:00", "0");
        F.RootBridge ("pci0000:80", "1");
        F.Nvme ("nvme0", "pci0000:00/0000:00:04.0", "A");
        F.Nvme ("nvme1", "pci0000:80/0000:80:04.0", "B");
      },
      { Drive (kNvme, nullptr, "Acpi(PNP0A08,0x1)/Pci(0x4,0x0)"), Drive (kNvme, nullptr, "PciRoot(0)/Pci(4,0)") },
      { "/dev/nvme1 by pciAddress", "/dev/nvme0 by pciAddress" }, {} },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    // Made inside the loop, so that each case starts from an empty tree and its folder is removed
    // before the next case.
    FakeSysfs F;
    C.Tree (F);
    std::vector<BlockDevice> Devices = ReadBlockDevices (F.Root.string ());
    Pairing                  P       = PairDrives (C.Drives, Devices, F.Root.string ());
    // Fatal on a mismatch, because the loop below indexes P.Records by record number.
    ASSERT_EQ (P.Records.size (), C.Drives.size ());
    for (size_t R = 0; R < C.Drives.size (); R++) {
      EXPECT_EQ (Describe (P, Devices, R), C.Expected[R]) << "record " << R;
      // A reason must be given exactly when no device was paired: an unpaired record without one
      // fails, and so does a paired record with one.
      EXPECT_EQ (P.Records[R].Reason.empty (), P.Records[R].Device.has_value ()) << "record " << R << ": " << P.Records[R].Reason;
    }

    std::vector<std::string> Without;
    for (size_t D = 0; D < Devices.size (); D++) {
      if (!P.RecordOf[D]) {
        Without.push_back (Devices[D].Node);
      }
    }

    EXPECT_EQ (Without, C.WithoutRecord);
  }
}

TEST (BlockDevices, ReadsWhatSysfsSaysOfEachDevice)
{
  FakeSysfs F;
  F.RootBridge ("pci0000:00");
  // Made before nvme2, and also first in plain text order, so the expected nvme2, nvme10 sequence
  // shows that the numbers are compared as numbers.
  F.Nvme ("nvme10", "pci0000:00/0000:00:05.0", "NVME-EX-0002        ");
  F.Nvme ("nvme2", "pci0000:00/0000:00:04.0", "NVME-EX-0001");
  F.Disk ("sda", kChipsetSata + "/ata1", nullptr, "  LEADING-BLANKS", 0);
  fs::create_directories (F.Root / "sys/block/loop0");   // no device link: not a disk
  std::vector<BlockDevice> D = ReadBlockDevices (F.Root.string ());

  ASSERT_EQ (D.size (), 3u);
  EXPECT_EQ (D[0].Node, "/dev/nvme2");   // in number order
  EXPECT_EQ (D[1].Node, "/dev/nvme10");
  EXPECT_EQ (*D[1].Serial, "NVME-EX-0002");
  EXPECT_EQ (*D[1].Model, "QEMU NVMe Ctrl");
  EXPECT_EQ (*D[1].Firmware, "7.2.22");
  EXPECT_EQ (*D[1].PciAddress, "0000:00:05.0");
  EXPECT_FALSE (D[1].AtaPort.has_value ());
  EXPECT_EQ (D[2].Kind, BlockDeviceKind::Sata);
  EXPECT_EQ (*D[2].Serial, "  LEADING-BLANKS");   // the record keeps leading blanks too
  EXPECT_EQ (D[2].SerialSource, "vpd_pg80");
  EXPECT_EQ (*D[2].PciAddress, "0000:00:1f.2");
  EXPECT_EQ (*D[2].AtaPort, "ata1");
  EXPECT_EQ (*D[2].Firmware, "2.5+");
}

TEST (BlockDevices, VpdPageBoundsAndBlankSerials)
{
  FakeSysfs F;
  F.RootBridge ("pci0000:00");
  F.Disk ("sda", kChipsetSata + "/ata1", "    ", nullptr, 0);   // a blank serial attribute: no serial
  // No serial source is given here, so that the page written next is the only one. Its path has to
  // repeat the layout Disk builds for host 1. Its length bytes 01 00 mean 256, while five bytes
  // follow.
  F.Disk ("sdb", kChipsetSata + "/ata2", nullptr, nullptr, 1);
  // A page length past the file's end: only the bytes there are read.
  F.Write (F.Root / "sys/devices" / kChipsetSata / "ata2/host1/target1:0:0/1:0:0:0/vpd_pg80",
           std::string ("\0\x80\x01\x00", 4) + "SHORT");
  // The page written for this disk has a correct length of 5 and readable text, so its code 0x83
  // is the one reason to reject it.
  F.Disk ("sdc", kChipsetSata + "/ata3", nullptr, nullptr, 2);
  // Another page than 0x80: no serial.
  F.Write (F.Root / "sys/devices" / kChipsetSata / "ata3/host2/target2:0:0/2:0:0:0/vpd_pg80",
           std::string ("\0\x83\x00\x05", 4) + "NAAID");
  std::vector<BlockDevice> D = ReadBlockDevices (F.Root.string ());

  ASSERT_EQ (D.size (), 3u);
  EXPECT_FALSE (D[0].Serial.has_value ());
  EXPECT_EQ (D[0].SerialSource, "");
  EXPECT_EQ (*D[1].Serial, "SHORT");
  EXPECT_FALSE (D[2].Serial.has_value ());
}

TEST (BlockDevices, PciAddressOfDevicePathTexts)
{
  FakeSysfs F;
  F.RootBridge ("pci0000:00");
  // The device path text carries no bus numbers. Bus 05 below the root port can be learned only
  // from the folder name, and it differs from the port's device number 3 so that the two cannot be
  // confused.
  fs::create_directories (F.Root / "sys/devices/pci0000:00/0000:00:03.0/0000:05:00.0");
  fs::create_directories (F.Root / "sys/devices/pci0000:00/0000:00:1f.2");
  const std::string Root = F.Root.string ();

  EXPECT_EQ (PciAddressOfDevicePath (Root, "PciRoot(0x0)/Pci(0x1F,0x2)"), "0000:00:1f.2");
  // Pci(0x3,0x0) leads to 0000:00:03.0 and Pci(0x0,0x0) to the function 00.0 beneath it,
  // 0000:05:00.0. The Sata node names no PCI device and leaves that result as it is.
  EXPECT_EQ (PciAddressOfDevicePath (Root, "PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)/Sata(0x0,0xFFFF,0x0)"), "0000:05:00.0");
  // Decimal 31 equals 0x1F, so this text must give the same address as the first one.
  EXPECT_EQ (PciAddressOfDevicePath (Root, "Acpi(PNP0A03,0)/Pci(31,2)"), "0000:00:1f.2");
  EXPECT_EQ (PciAddressOfDevicePath (Root, "PciRoot(0x0)/Pci(0x1F,0x3)"), std::nullopt);   // no such function
  EXPECT_EQ (PciAddressOfDevicePath (Root, "PciRoot(0x1)/Pci(0x1F,0x2)"), std::nullopt);   // no such root bridge
  EXPECT_EQ (PciAddressOfDevicePath (Root, "PciRoot(0x0)"), std::nullopt);                 // no PCI device named
  EXPECT_EQ (PciAddressOfDevicePath (Root, "Pci(0x1F,0x2)"), std::nullopt);                // no root bridge first
  EXPECT_EQ (PciAddressOfDevicePath (Root, "PciRoot(0x0)/Pci(0x1F"), std::nullopt);        // cut text
  EXPECT_EQ (PciAddressOfDevicePath (Root, ""), std::nullopt);
}

}  // namespace
