// The block devices of a running Linux and their pairing with the drive
// records: see BlockDevices.h.
#include "BlockDevices.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace SmbiosDecode {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute is one page at most; anything longer is not one.
constexpr size_t kAttributeLimit = 4096;

// The VPD page 0x80 (Unit Serial Number): page code at byte 1, the length
// of the serial (big-endian) at bytes 2 and 3, the serial from byte 4.
constexpr size_t  kVpdHeaderLength  = 4;
constexpr uint8_t kVpdSerialPage    = 0x80;

// Puts Root in front of an absolute sysfs path. "/tmp/x/" and "/sys/block" give
// "/tmp/x/sys/block"; "/" or an empty Root gives "/sys/block" itself, the running system.
std::string Under (const std::string &Root, const std::string &Path)
{
  std::string Base = Root;
  while ((Base.size () > 1) && (Base.back () == '/')) {
    Base.pop_back ();
  }

  return (Base == "/") ? Path : Base + Path;
}

// An attribute is a regular file, opened without blocking: a FIFO or a
// device in a copied tree (--root) is no attribute, and opening a FIFO to
// read it would wait for a writer for ever.
std::optional<std::string> ReadAttribute (const fs::path &Path)
{
  int Fd = open (Path.c_str (), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) {
    return std::nullopt;
  }

  struct stat Info;
  std::string Text (kAttributeLimit, '\0');
  size_t      Done = 0;
  bool        Ok   = (fstat (Fd, &Info) == 0) && S_ISREG (Info.st_mode);
  while (Ok && (Done < Text.size ())) {
    ssize_t Got = read (Fd, Text.data () + Done, Text.size () - Done);
    if (Got > 0) {
      Done += size_t (Got);
    } else if (Got == 0) {
      break;
    } else if (errno != EINTR) {
      Ok = false;
    }
  }

  close (Fd);
  if (!Ok) {
    return std::nullopt;
  }

  Text.resize (Done);
  return Text;
}

// Trailing blanks, NULs and the line end removed, as the record removes the
// blanks of the identify fields; nullopt when nothing is left.
std::optional<std::string> Trimmed (std::optional<std::string> Text)
{
  if (!Text) {
    return std::nullopt;
  }

  // The length 3 makes the NUL part of the set; without it the literal would end at the NUL.
  // Leading blanks stay, because the serials are compared exactly.
  size_t End = Text->find_last_not_of (std::string (" \n\0", 3));
  if (End == std::string::npos) {
    return std::nullopt;
  }

  Text->resize (End + 1);
  return Text;
}

// The serial of a VPD page 0x80 as sysfs hands it over (binary).
std::optional<std::string> VpdSerial (const std::optional<std::string> &Page)
{
  // The size is checked before byte 1 is read. The casts to uint8_t matter where char is signed:
  // 0x80 would otherwise be negative and never equal the page code.
  if (!Page || (Page->size () < kVpdHeaderLength) || (static_cast<uint8_t>((*Page)[1]) != kVpdSerialPage)) {
    return std::nullopt;
  }

  size_t Length = (static_cast<uint8_t>((*Page)[2]) << 8) | static_cast<uint8_t>((*Page)[3]);
  // Bounds the announced length by the bytes present: a header that says 256 in a 9-byte page
  // yields 5. The subtraction cannot wrap, since at least 4 bytes were ensured above.
  Length = std::min (Length, Page->size () - kVpdHeaderLength);
  return Trimmed (Page->substr (kVpdHeaderLength, Length));
}

// A PCI device's sysfs name: SSSS:BB:DD.F in lowercase hex.
bool IsPciAddress (const std::string &Name)
{
  if (Name.size () != 12) {
    return false;
  }

  for (size_t I = 0; I < Name.size (); I++) {
    char C = Name[I];
    // In 0000:00:1f.2 the colons are at 4 and 7 and the dot at 10; each other position must be a
    // hex digit. Callers rely on these fixed positions when they cut out device and function.
    bool Ok = (I == 4 || I == 7) ? (C == ':') : (I == 10) ? (C == '.') : (std::isxdigit (static_cast<unsigned char>(C)) != 0);
    if (!Ok) {
      return false;
    }
  }

  return true;
}

// Follows every link to the real path, whose folder names then show the hardware above a device. A
// missing or dangling link gives nullopt instead of an exception.
std::optional<fs::path> Resolved (const fs::path &Path)
{
  std::error_code Error;
  fs::path        Real = fs::canonical (Path, Error);
  if (Error) {
    return std::nullopt;
  }

  return Real;
}

// Names in a folder, sorted. A folder that does not exist gives an empty list, so a machine
// without NVMe needs no special case.
std::vector<std::string> Entries (const fs::path &Folder)
{
  std::vector<std::string> Names;
  std::error_code          Error;
  for (fs::directory_iterator It (Folder, Error), End; !Error && (It != End); It.increment (Error)) {
    Names.push_back (It->path ().filename ().string ());
  }

  // Directory iteration has no defined order; sorting makes the device order, and with it the
  // output, repeatable.
  std::sort (Names.begin (), Names.end (), [] (const std::string &A, const std::string &B) {
    // nvme2 before nvme10, sdb before sdaa: shorter names first.
    return (A.size () != B.size ()) ? (A.size () < B.size ()) : (A < B);
  });
  return Names;
}

// The block disk of a namespace folder of an NVMe controller: nvme0n1 as it
// is; nvme0c1n2, a path of a multipath disk, as nvme0n2 (subsystem 0,
// namespace 2); nullopt for any other name.
std::optional<std::string> NamespaceDisk (const std::string &Name)
{
  auto Digits = [&] (size_t &At) {
    size_t Start = At;
    while ((At < Name.size ()) && (std::isdigit (static_cast<unsigned char>(Name[At])) != 0)) {
      At++;
    }

    return Name.substr (Start, At - Start);
  };

  if (Name.rfind ("nvme", 0) != 0) {
    return std::nullopt;
  }

  size_t      At        = 4;
  std::string Subsystem = Digits (At);
  if (Subsystem.empty () || (At >= Name.size ())) {
    return std::nullopt;
  }

  if (Name[At] == 'c') {
    At++;
    if (Digits (At).empty () || (At >= Name.size ())) {
      return std::nullopt;
    }
  }

  if (Name[At] != 'n') {
    return std::nullopt;
  }

  At++;
  std::string Namespace = Digits (At);
  if (Namespace.empty () || (At != Name.size ())) {
    return std::nullopt;
  }

  return "nvme" + Subsystem + "n" + Namespace;
}

std::vector<BlockDevice> NvmeControllers (const std::string &Root)
{
  std::vector<BlockDevice> Out;
  fs::path                 Class = Under (Root, "/sys/class/nvme");
  for (const auto &Name : Entries (Class)) {
    BlockDevice D;
    D.Kind         = BlockDeviceKind::Nvme;
    D.Name         = Name;
    D.Node         = "/dev/" + Name;
    D.Serial       = Trimmed (ReadAttribute (Class / Name / "serial"));
    D.SerialSource = D.Serial ? "serial" : "";
    D.Model        = Trimmed (ReadAttribute (Class / Name / "model"));
    D.Firmware     = Trimmed (ReadAttribute (Class / Name / "firmware_rev"));
    for (const auto &Entry : Entries (Class / Name)) {
      auto Disk = NamespaceDisk (Entry);
      if (Disk && (std::find (D.Disks.begin (), D.Disks.end (), *Disk) == D.Disks.end ())) {
        D.Disks.push_back (*Disk);
      }
    }

    auto Device    = Resolved (Class / Name / "device");
    if (Device && IsPciAddress (Device->filename ().string ())) {
      D.PciAddress = Device->filename ().string ();
    }

    Out.push_back (std::move (D));
  }

  return Out;
}

std::vector<BlockDevice> SataDisks (const std::string &Root)
{
  std::vector<BlockDevice> Out;
  fs::path                 Block = Under (Root, "/sys/block");
  for (const auto &Name : Entries (Block)) {
    if (Name.rfind ("sd", 0) != 0) {
      continue;
    }

    auto Device = Resolved (Block / Name / "device");
    if (!Device) {
      continue;
    }

    // .../0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0: the libata port,
    // and the PCI device above it. A disk on no ATA port (USB, SAS) has no
    // SATA record.
    std::optional<std::string> Port;
    std::optional<std::string> Pci;
    for (const auto &Part : *Device) {
      std::string P = Part.string ();
      if (!Port && IsPciAddress (P)) {
        Pci = P;
      } else if (!Port && (P.size () > 3) && (P.rfind ("ata", 0) == 0) &&
                 std::all_of (P.begin () + 3, P.end (), [] (char C) { return std::isdigit (static_cast<unsigned char>(C)) != 0; })) {
        Port = P;
      }
    }

    if (!Port) {
      continue;
    }

    BlockDevice D;
    D.Kind       = BlockDeviceKind::Sata;
    D.Name       = Name;
    D.Node       = "/dev/" + Name;
    D.Disks      = { Name };
    D.AtaPort    = Port;
    D.PciAddress = Pci;
    D.Model      = Trimmed (ReadAttribute (*Device / "model"));
    D.Firmware   = Trimmed (ReadAttribute (*Device / "rev"));
    D.Serial     = Trimmed (ReadAttribute (*Device / "serial"));
    if (D.Serial) {
      D.SerialSource = "serial";
    } else {
      D.Serial = VpdSerial (ReadAttribute (*Device / "vpd_pg80"));
      D.SerialSource = D.Serial ? "vpd_pg80" : "";
    }

    Out.push_back (std::move (D));
  }

  return Out;
}

// A device-path or sysfs number: decimal, or hex with 0x.
std::optional<unsigned long> Number (std::string Text)
{
  Text.erase (std::remove (Text.begin (), Text.end (), ' '), Text.end ());
  if (Text.empty ()) {
    return std::nullopt;
  }

  // A bare "0x" is not taken as hex; it is parsed as decimal, stops at the x and is refused below.
  // Base 10 is explicit, so "010" is ten and not octal.
  bool           Hex   = (Text.size () > 2) && (Text[0] == '0') && ((Text[1] == 'x') || (Text[1] == 'X'));
  char          *End   = nullptr;
  unsigned long  Value = std::strtoul (Text.c_str () + (Hex ? 2 : 0), &End, Hex ? 16 : 10);
  // Characters left over make the whole text invalid: "1F" without its prefix stops at the F and
  // gives nullopt, not 1.
  return (*End == '\0') ? std::optional<unsigned long> (Value) : std::nullopt;
}

// The nodes of a device-path text: Name(arguments) split at '/'.
struct TextNode {
  std::string              Name;
  std::vector<std::string> Arguments;
};

// Stops at the first piece that is not Name(...) and returns the nodes before it, so cut text
// still yields its leading part. Callers must check that the nodes they need are there.
std::vector<TextNode> TextNodes (const std::string &Text)
{
  std::vector<TextNode> Out;
  size_t                Start = 0;
  while (Start < Text.size ()) {
    size_t      End  = Text.find ('/', Start);
    std::string Node = Text.substr (Start, (End == std::string::npos) ? std::string::npos : End - Start);
    size_t      Open = Node.find ('(');
    // An empty piece, as between two slashes, has no parenthesis and ends here before back () is
    // called on it.
    if ((Open == std::string::npos) || (Node.back () != ')')) {
      break;
    }

    TextNode N;
    N.Name = Node.substr (0, Open);
    // Drops both parentheses: "Pci(0x1F,0x2)" has 13 characters with the opening one at 3, which
    // leaves the 8 characters "0x1F,0x2".
    std::string Inner = Node.substr (Open + 1, Node.size () - Open - 2);
    // The <= lets an empty argument count: "()" gives one empty argument, and a trailing comma
    // gives an empty last one. The callers' tests on the argument count rely on that.
    for (size_t A = 0; A <= Inner.size ();) {
      size_t Comma = Inner.find (',', A);
      N.Arguments.push_back (Inner.substr (A, (Comma == std::string::npos) ? std::string::npos : Comma - A));
      if (Comma == std::string::npos) {
        break;
      }

      A = Comma + 1;
    }

    Out.push_back (std::move (N));
    if (End == std::string::npos) {
      break;
    }

    Start = End + 1;
  }

  return Out;
}

// The _UID of a PCI root bridge node (PciRoot, PcieRoot, or the Acpi form
// with the PCI or PCI Express host bridge ID); nullopt for any other node.
std::optional<unsigned long> RootBridgeUid (const TextNode &N)
{
  if (((N.Name == "PciRoot") || (N.Name == "PcieRoot")) && (N.Arguments.size () == 1)) {
    return Number (N.Arguments[0]);
  }

  if ((N.Name == "Acpi") && (N.Arguments.size () == 2) && ((N.Arguments[0] == "PNP0A03") || (N.Arguments[0] == "PNP0A08"))) {
    return Number (N.Arguments[1]);
  }

  return std::nullopt;
}

// The sysfs folder of the root bridge with that _UID (pciSSSS:BB).
std::optional<fs::path> RootBridgeFolder (const std::string &Root, unsigned long Uid)
{
  fs::path Devices = Under (Root, "/sys/devices");
  for (const auto &Name : Entries (Devices)) {
    // Appending ":00.0" turns the "0000:00" of pci0000:00 into a full address, so the same check
    // covers the bridge's segment and bus.
    if ((Name.size () != 10) || (Name.rfind ("pci", 0) != 0) || !IsPciAddress (Name.substr (3) + ":00.0")) {
      continue;
    }

    auto Text = Trimmed (ReadAttribute (Devices / Name / "firmware_node" / "uid"));
    // Only when there is no _UID text does the bus number stand in, read as hex: pci0000:80 then
    // counts as 128. A _UID that is not a number matches nothing.
    auto Seen = Text ? Number (*Text) : Number ("0x" + Name.substr (8, 2));
    if (Seen && (*Seen == Uid)) {
      return Devices / Name;
    }
  }

  return std::nullopt;
}

// Keeps a match from crossing kinds, even when serial or address agree. A DriveType outside the
// listed values rules nothing out.
bool Compatible (const DriveRecord &Drive, const BlockDevice &Device)
{
  switch (Drive.DriveType) {
    case 1:
      return Device.Kind == BlockDeviceKind::Nvme;
    case 0:
    case 2:
    case 4:
      return Device.Kind == BlockDeviceKind::Sata;
    default:
      return true;
  }
}

}  // namespace

// NVMe controllers come first, then SATA disks. PairDrives refers to devices by their index in
// this list, so it must not be reordered between pairing and use.
std::vector<BlockDevice> ReadBlockDevices (const std::string &Root)
{
  std::vector<BlockDevice> Out  = NvmeControllers (Root);
  std::vector<BlockDevice> Sata = SataDisks (Root);
  Out.insert (Out.end (), Sata.begin (), Sata.end ());
  return Out;
}

// Walks the sysfs tree along the text: the first node selects the root bridge's folder, and each
// Pci node that follows goes one folder deeper. The last folder reached gives the address.
std::optional<std::string> PciAddressOfDevicePath (const std::string &Root, const std::string &Text)
{
  std::vector<TextNode> Nodes = TextNodes (Text);
  if (Nodes.empty ()) {
    return std::nullopt;
  }

  auto Uid = RootBridgeUid (Nodes[0]);
  if (!Uid) {
    return std::nullopt;
  }

  auto Folder = RootBridgeFolder (Root, *Uid);
  if (!Folder) {
    return std::nullopt;
  }

  std::optional<std::string> Address;
  // The first node that is not Pci with two arguments, such as Sata or NVMe, ends the walk, and
  // the address reached so far stands. Unreadable numbers or a missing folder give nullopt
  // instead.
  for (size_t I = 1; (I < Nodes.size ()) && (Nodes[I].Name == "Pci") && (Nodes[I].Arguments.size () == 2); I++) {
    auto Device   = Number (Nodes[I].Arguments[0]);
    auto Function = Number (Nodes[I].Arguments[1]);
    if (!Device || !Function) {
      return std::nullopt;
    }

    std::optional<std::string> Child;
    for (const auto &Name : Entries (*Folder)) {
      // A device path holds no bus numbers, so a child is picked by device and function alone:
      // Pci(0x0,0x0) below 0000:00:03.0 finds 0000:05:00.0.
      if (IsPciAddress (Name) && (std::strtoul (Name.substr (8, 2).c_str (), nullptr, 16) == *Device) &&
          (std::strtoul (Name.substr (11, 1).c_str (), nullptr, 16) == *Function) && fs::is_directory (*Folder / Name)) {
        Child = Name;
        break;
      }
    }

    // Keeping the address reached so far would name the bridge above instead of the device that is
    // not there.
    if (!Child) {
      return std::nullopt;
    }

    Folder  = *Folder / *Child;
    Address = Child;
  }

  return Address;
}

Pairing PairDrives (const std::vector<DriveRecord> &Drives, const std::vector<BlockDevice> &Devices,
                    const std::string &Root)
{
  Pairing P;
  P.Records.resize (Drives.size ());
  P.RecordOf.resize (Devices.size ());

  auto Pair = [&] (size_t R, size_t D, PairedBy By) {
    P.Records[R].Device = D;
    P.Records[R].By     = By;
    P.RecordOf[D]       = R;
  };

  // By serial: a serial that one record and one device carry. The record's
  // serial is trimmed as the device's is (a record may keep the identify
  // field's trailing blanks).
  std::vector<std::optional<std::string>>    RecordSerials (Drives.size ());
  std::map<std::string, std::vector<size_t>> RecordsBySerial;
  std::map<std::string, std::vector<size_t>> DevicesBySerial;
  for (size_t R = 0; R < Drives.size (); R++) {
    RecordSerials[R] = Trimmed (Drives[R].SerialNumber.Text);
    if (RecordSerials[R]) {
      RecordsBySerial[*RecordSerials[R]].push_back (R);
    }
  }

  for (size_t D = 0; D < Devices.size (); D++) {
    if (Devices[D].Serial) {
      DevicesBySerial[*Devices[D].Serial].push_back (D);
    }
  }

  for (size_t R = 0; R < Drives.size (); R++) {
    const auto &Serial = RecordSerials[R];
    if (!Serial) {
      P.Records[R].Reason = "no serial number in the record";
      continue;
    }

    const auto &Records = RecordsBySerial[*Serial];
    const auto &Found   = DevicesBySerial[*Serial];
    if ((Records.size () == 1) && (Found.size () == 1) && Compatible (Drives[R], Devices[Found[0]])) {
      Pair (R, Found[0], PairedBy::Serial);
    } else if ((Records.size () > 1) || (Found.size () > 1)) {
      P.Records[R].Reason = "serial " + *Serial + " is carried by " + std::to_string (Records.size ()) +
                            " record(s) and " + std::to_string (Found.size ()) + " device(s)";
    } else {
      P.Records[R].Reason = "no device of its kind has serial " + *Serial;
    }
  }

  // By PCI address: one record and one device left at the address the
  // record's type 203 device path names, whose serials do not tell them
  // apart: one of them has none, or both carry one that more than one record
  // or device carries. Two different serials are two drives, whatever the
  // bay (a drive swapped in since boot).
  auto SerialsAgree = [&] (size_t R, size_t D) {
    return !RecordSerials[R] || !Devices[D].Serial || (*RecordSerials[R] == *Devices[D].Serial);
  };

  for (size_t R = 0; R < Drives.size (); R++) {
    const auto &Path = Drives[R].Type203 ? Drives[R].Type203->DevicePath : std::nullopt;
    if (Path) {
      P.Records[R].PciAddress = PciAddressOfDevicePath (Root, *Path);
    }
  }

  for (size_t R = 0; R < Drives.size (); R++) {
    auto &Record = P.Records[R];
    if (Record.Device) {
      continue;
    }

    if (!Record.PciAddress) {
      Record.Reason += Drives[R].Type203 ? "; its type 203 device path names no PCI device here"
                                         : "; no type 203 record names its controller";
      continue;
    }

    std::vector<size_t> Left;
    std::string         OtherDrives;
    for (size_t D = 0; D < Devices.size (); D++) {
      if (!P.RecordOf[D] && (Devices[D].PciAddress == Record.PciAddress) && Compatible (Drives[R], Devices[D])) {
        if (SerialsAgree (R, D)) {
          Left.push_back (D);
        } else {
          OtherDrives += "; " + Devices[D].Node + " there has serial " + *Devices[D].Serial + ", another drive";
        }
      }
    }

    size_t Others = 0;
    for (size_t O = 0; O < Drives.size (); O++) {
      Others += (!P.Records[O].Device && (P.Records[O].PciAddress == Record.PciAddress) &&
                 ((Left.size () != 1) || SerialsAgree (O, Left[0]))) ? 1 : 0;
    }

    if ((Left.size () == 1) && (Others == 1)) {
      Pair (R, Left[0], PairedBy::PciAddress);
      Record.Reason.clear ();
    } else {
      Record.Reason += "; " + std::to_string (Others) + " record(s) and " + std::to_string (Left.size ()) +
                       " device(s) left at " + *Record.PciAddress + OtherDrives;
    }
  }

  return P;
}

// Returns null for a value that is neither way of pairing, so call it only for a record that has a
// device, or check the result before printing.
const char *PairedByName (PairedBy By)
{
  switch (By) {
    case PairedBy::Serial:     return "serial";
    case PairedBy::PciAddress: return "pciAddress";
    default:                   return nullptr;
  }
}

const char *BlockDeviceKindName (BlockDeviceKind Kind)
{
  return (Kind == BlockDeviceKind::Nvme) ? "nvme" : "sata";
}

}  // namespace SmbiosDecode
