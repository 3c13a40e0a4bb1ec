// The administrator's command (storage-inventory) on an SMBIOS table and a
// small sysfs tree made from the input, run in this process as main runs it:
// the table form, --json (which must parse back, with every pairing told the
// same way from both sides) and --prometheus - (which must follow the text
// exposition format's grammar: UTF-8, HELP and TYPE lines, samples with
// escaped label values, each series once, each family in one group).
//
// Input:
//   u8 mode: bit 0 the table is this system's, under --root with the tree
//            (else a FILE, and no tree is read); bits 1 and 2: root bridges
//            pci0000:00 and pci0000:80 have an ACPI _UID (firmware_node/uid)
//   u8 _UID of pci0000:00, u8 _UID of pci0000:80
//   u8 device count (up to 8), then per device:
//     u8 flags: bit 0 a SATA disk (else an NVMe controller); bits 1, 2, 3 a
//               serial, model, firmware attribute; bit 4 the serial is a FIFO;
//               bit 5 a VPD page 0x80; bit 6 behind a bridge (one more PCI
//               level); bit 7 under root bridge pci0000:80
//     u8 PCI device (bits 7..3) and function (bits 2..0)
//     u8 ATA port and SCSI host number
//     text8 name after "nvme" or "sd" (at most 16 bytes; '/' and NUL dropped)
//     text8 serial, text8 model, text8 firmware, blob8 VPD page 0x80
//   the rest: the table (bare, or a dump with its entry point)
#include "Command.h"
#include "FuzzSupport.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxDevices    = 8;
constexpr size_t kMaxNameSuffix = 16;
const char      *kProgram       = "storage-inventory";

// A fresh folder for one input, on tmpfs when there is one (every input
// writes a small tree), removed when the input is done.
class WorkFolder {
public:
  WorkFolder ()
  {
    std::string Template = (fs::is_directory ("/dev/shm") && (access ("/dev/shm", W_OK) == 0))
                             ? "/dev/shm/storage-inventory-fuzz-XXXXXX"
                             : (fs::temp_directory_path () / "storage-inventory-fuzz-XXXXXX").string ();
    if (mkdtemp (Template.data ()) == nullptr) {
      Fuzz::Fail ("cannot make a work folder from " + Template);
    }

    Path = Template;
  }

  ~WorkFolder ()
  {
    std::error_code E;
    fs::remove_all (Path, E);
  }

  WorkFolder (const WorkFolder &)            = delete;
  WorkFolder &operator= (const WorkFolder &) = delete;

  fs::path Path;
};

void WriteFile (const fs::path &Path, const std::string &Bytes)
{
  std::error_code E;
  fs::create_directories (Path.parent_path (), E);
  std::ofstream (Path, std::ios::binary) << Bytes;
}

std::string Hex2 (unsigned Value)
{
  static const char *Digits = "0123456789abcdef";
  return std::string (1, Digits[(Value >> 4) & 0xF]) + Digits[Value & 0xF];
}

// A sysfs name from the input: no '/' or NUL, short enough for any folder.
std::string NameSuffix (std::string Text)
{
  std::string Out;
  for (char C : Text) {
    if ((C != '/') && (C != '\0') && (Out.size () < kMaxNameSuffix)) {
      Out += C;
    }
  }

  return (Out == "." || Out == "..") ? Out + "x" : Out;
}

// The devices of the input under Root/sys, laid out as Linux lays them out
// (class and block links into /sys/devices, the PCI path of each device).
void MakeTree (Fuzz::Reader &In, const fs::path &Root, uint8_t Mode)
{
  std::error_code E;
  uint8_t         Uids[2] = { In.U8 (), In.U8 () };
  const char     *Bridges[2] = { "pci0000:00", "pci0000:80" };
  for (int B = 0; B < 2; B++) {
    fs::create_directories (Root / "sys/devices" / Bridges[B], E);
    if ((Mode & (2 << B)) != 0) {
      WriteFile (Root / "sys/devices" / Bridges[B] / "firmware_node/uid", std::to_string (Uids[B]) + "\n");
    }
  }

  fs::create_directories (Root / "sys/class/nvme", E);
  fs::create_directories (Root / "sys/block", E);
  size_t Count = In.U8 () % (kMaxDevices + 1);
  for (size_t I = 0; I < Count; I++) {
    uint8_t     Flags    = In.U8 ();
    uint8_t     Slot     = In.U8 ();
    uint8_t     Port     = In.U8 ();
    std::string Suffix   = NameSuffix (In.Text8 ());
    std::string Serial   = In.Text8 ();
    std::string Model    = In.Text8 ();
    std::string Firmware = In.Text8 ();
    auto        Vpd      = In.Blob8 ();

    unsigned    Bus = (Flags & 0x80) ? 0x80 : 0x00;
    std::string Pci = std::string (Bridges[Bus ? 1 : 0]) + "/0000:" + Hex2 (Bus) + ":" + Hex2 (Slot >> 3) + "." +
                      std::to_string (Slot & 7);
    if ((Flags & 0x40) != 0) {
      Pci += "/0000:" + Hex2 (Bus + 1 + unsigned (I)) + ":00.0";
    }

    bool        Sata = (Flags & 1) != 0;
    std::string Name = (Sata ? "sd" : "nvme") + Suffix;
    fs::path    Own;
    std::string Link;
    if (Sata) {
      std::string H      = std::to_string (Port);
      std::string Lun    = H + ":0:0:0";
      std::string Device = Pci + "/ata" + std::to_string (Port) + "/host" + H + "/target" + H + ":0:0/" + Lun;
      Own                = Root / "sys/devices" / Device;
      fs::create_directories (Own / "block" / Name, E);
      fs::create_directory_symlink ("../../../" + Lun, Own / "block" / Name / "device", E);
      fs::create_directory_symlink ("../devices/" + Device + "/block/" + Name, Root / "sys/block" / Name, E);
    } else {
      Own = Root / "sys/devices" / Pci / "nvme" / Name;
      fs::create_directories (Own, E);
      fs::create_directory_symlink ("../..", Own / "device", E);
      fs::create_directory_symlink ("../../devices/" + Pci + "/nvme/" + Name, Root / "sys/class/nvme" / Name, E);
    }

    if ((Flags & 0x10) != 0) {
      mkfifo ((Own / "serial").c_str (), 0600);
    } else if ((Flags & 0x02) != 0) {
      WriteFile (Own / "serial", Serial);
    }

    if ((Flags & 0x04) != 0) {
      WriteFile (Own / "model", Model);
    }

    if ((Flags & 0x08) != 0) {
      WriteFile (Own / (Sata ? "rev" : "firmware_rev"), Firmware);
    }

    if (Sata && ((Flags & 0x20) != 0)) {
      WriteFile (Own / "vpd_pg80", std::string (Vpd.begin (), Vpd.end ()));
    }
  }
}

struct Run {
  int         Status;
  std::string Out;
  std::string Err;
};

// The command on Arguments, its standard output and error kept in strings.
Run Command (std::vector<std::string> Arguments)
{
  Arguments.insert (Arguments.begin (), kProgram);
  std::vector<char *> Argv;
  for (auto &A : Arguments) {
    Argv.push_back (A.data ());
  }

  Argv.push_back (nullptr);
  std::ostringstream Out;
  std::ostringstream Err;
  auto              *OldOut = std::cout.rdbuf (Out.rdbuf ());
  auto              *OldErr = std::cerr.rdbuf (Err.rdbuf ());
  int                Status = SmbiosDecode::RunCommand (kProgram, int (Arguments.size ()), Argv.data ());
  std::cout.rdbuf (OldOut);
  std::cerr.rdbuf (OldErr);
  return { Status, Out.str (), Err.str () };
}

// Every message on standard error is one line with the program's name.
void CheckMessages (const std::string &Err, const std::string &Form)
{
  std::istringstream Lines (Err);
  std::string        Line;
  while (std::getline (Lines, Line)) {
    FUZZ_CHECK (Line.rfind (std::string (kProgram) + ": ", 0) == 0, Form + ": message " + Line);
  }

  FUZZ_CHECK (Err.empty () || (Err.back () == '\n'), Form + ": a message without its line end");
}

// The JSON parses, and in live form each pairing reads the same from the
// drive's side and the device's: a device named by one drive at most, whose
// recordHandle is that drive's handle, and every recordHandle named back.
void CheckJson (const Run &R, bool Live)
{
  nlohmann::json J;
  try {
    J = nlohmann::json::parse (R.Out);
  } catch (const nlohmann::json::exception &Error) {
    Fuzz::Fail (std::string ("--json does not parse: ") + Error.what ());
  }

  FUZZ_CHECK (J.is_object () && J["drives"].is_array (), "--json: no drives array");
  if (!Live) {
    FUZZ_CHECK (!J.contains ("blockDevices"), "--json: block devices beside a FILE's records");
    return;
  }

  FUZZ_CHECK (J["blockDevices"].is_array (), "--json: no blockDevices array");
  std::map<std::string, nlohmann::json> NamedBy;
  for (const auto &D : J["drives"]) {
    FUZZ_CHECK (D.contains ("device"), "--json: a drive without its device key");
    if (!D["device"].is_null ()) {
      std::string Device = D["device"].get<std::string> ();
      FUZZ_CHECK (NamedBy.emplace (Device, D["handle"]).second, "--json: " + Device + " named by two records");
    }
  }

  size_t Paired = 0;
  for (const auto &B : J["blockDevices"]) {
    std::string Device = B["device"].get<std::string> ();
    auto        It     = NamedBy.find (Device);
    FUZZ_CHECK ((It == NamedBy.end ()) == B["recordHandle"].is_null (), "--json: " + Device + " paired from one side only");
    if (It != NamedBy.end ()) {
      FUZZ_CHECK (It->second == B["recordHandle"], "--json: " + Device + " names another record");
      Paired++;
    }
  }

  FUZZ_CHECK (Paired == NamedBy.size (), "--json: a record names a device not in blockDevices");
}

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8 (const std::string &Text)
{
  for (size_t I = 0; I < Text.size ();) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    size_t        More;
    uint32_t      Point;
    uint32_t      Least;
    if (C < 0x80) {
      I++;
      continue;
    } else if ((C & 0xE0) == 0xC0) {
      More = 1, Point = C & 0x1F, Least = 0x80;
    } else if ((C & 0xF0) == 0xE0) {
      More = 2, Point = C & 0x0F, Least = 0x800;
    } else if ((C & 0xF8) == 0xF0) {
      More = 3, Point = C & 0x07, Least = 0x10000;
    } else {
      return false;
    }

    if (I + More >= Text.size ()) {
      return false;
    }

    for (size_t K = 1; K <= More; K++) {
      unsigned char Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next & 0xC0) != 0x80) {
        return false;
      }

      Point = (Point << 6) | (Next & 0x3F);
    }

    if ((Point < Least) || (Point > 0x10FFFF) || ((Point >= 0xD800) && (Point <= 0xDFFF))) {
      return false;
    }

    I += More + 1;
  }

  return true;
}

bool IsName (const std::string &Name, bool Colon)
{
  if (Name.empty () || std::isdigit (static_cast<unsigned char>(Name[0]))) {
    return false;
  }

  for (char C : Name) {
    if (!(std::isalnum (static_cast<unsigned char>(C)) || (C == '_') || (Colon && (C == ':')))) {
      return false;
    }
  }

  return true;
}

// A sample value: a float as Go's ParseFloat reads it, or NaN and the
// infinities.
bool IsValue (const std::string &Text)
{
  if ((Text == "NaN") || (Text == "+Inf") || (Text == "-Inf")) {
    return true;
  }

  char *End = nullptr;
  std::strtod (Text.c_str (), &End);
  return !Text.empty () && (*End == '\0') && (Text.find_first_of ("xXpP") == std::string::npos) &&
         !std::isspace (static_cast<unsigned char>(Text[0]));
}

// The text exposition format, line by line.
void CheckExposition (const std::string &Text)
{
  FUZZ_CHECK (IsUtf8 (Text), "--prometheus: not UTF-8");
  FUZZ_CHECK (Text.empty () || (Text.back () == '\n'), "--prometheus: the last line has no line end");

  std::set<std::string> Typed, Helped, Series, Finished;
  std::string           Current;   // the family whose samples are being read
  std::istringstream    Lines (Text);
  std::string           Line;
  while (std::getline (Lines, Line)) {
    if (Line.rfind ("# HELP ", 0) == 0 || Line.rfind ("# TYPE ", 0) == 0) {
      bool        Help = Line[2] == 'H';
      size_t      End  = Line.find (' ', 7);
      std::string Name = Line.substr (7, End == std::string::npos ? std::string::npos : End - 7);
      FUZZ_CHECK (IsName (Name, true), "--prometheus: metric name in " + Line);
      FUZZ_CHECK ((Help ? Helped : Typed).insert (Name).second, "--prometheus: a second line " + Line);
      FUZZ_CHECK (!Finished.count (Name) && (Current != Name), "--prometheus: " + Line + " after its samples");
      std::string Rest = (End == std::string::npos) ? "" : Line.substr (End + 1);
      if (Help) {
        // The help text escapes only the backslash and the line end.
        for (size_t I = 0; I < Rest.size (); I++) {
          if (Rest[I] == '\\') {
            FUZZ_CHECK ((I + 1 < Rest.size ()) && ((Rest[I + 1] == '\\') || (Rest[I + 1] == 'n')),
                        "--prometheus: escape in " + Line);
            I++;
          }
        }
      } else {
        FUZZ_CHECK (Rest == "counter" || Rest == "gauge" || Rest == "histogram" || Rest == "summary" || Rest == "untyped",
                    "--prometheus: type in " + Line);
      }

      continue;
    }

    FUZZ_CHECK (!Line.empty (), "--prometheus: an empty line");
    if (Line[0] == '#') {
      continue;   // a comment
    }

    // name{label="value",...} value [timestamp]
    size_t      NameEnd = Line.find_first_of ("{ ");
    FUZZ_CHECK (NameEnd != std::string::npos, "--prometheus: sample " + Line);
    std::string Name = Line.substr (0, NameEnd);
    FUZZ_CHECK (IsName (Name, true), "--prometheus: metric name in " + Line);
    std::vector<std::pair<std::string, std::string>> Labels;
    size_t I = NameEnd;
    if (Line[I] == '{') {
      I++;
      while ((I < Line.size ()) && (Line[I] != '}')) {
        size_t Equals = Line.find ('=', I);
        FUZZ_CHECK ((Equals != std::string::npos) && (Equals + 1 < Line.size ()) && (Line[Equals + 1] == '"'),
                    "--prometheus: label in " + Line);
        std::string Label = Line.substr (I, Equals - I);
        FUZZ_CHECK (IsName (Label, false) && (Label.rfind ("__", 0) != 0), "--prometheus: label name in " + Line);
        std::string Value;
        for (I = Equals + 2; (I < Line.size ()) && (Line[I] != '"'); I++) {
          if (Line[I] == '\\') {
            FUZZ_CHECK ((I + 1 < Line.size ()) && std::string ("\\\"n").find (Line[I + 1]) != std::string::npos,
                        "--prometheus: escape in a label value of " + Line);
            I++;
          }

          Value += Line[I];
        }

        FUZZ_CHECK (I < Line.size (), "--prometheus: unterminated label value in " + Line);
        for (const auto &L : Labels) {
          FUZZ_CHECK (L.first != Label, "--prometheus: label " + Label + " twice in " + Line);
        }

        Labels.emplace_back (Label, Value);
        I++;
        if ((I < Line.size ()) && (Line[I] == ',')) {
          I++;
        }
      }

      FUZZ_CHECK (I < Line.size (), "--prometheus: unterminated labels in " + Line);
      I++;
    }

    FUZZ_CHECK ((I < Line.size ()) && (Line[I] == ' '), "--prometheus: no value in " + Line);
    std::string Value = Line.substr (I + 1);
    size_t      Space = Value.find (' ');
    if (Space != std::string::npos) {
      std::string Stamp = Value.substr (Space + 1);
      FUZZ_CHECK (!Stamp.empty () && Stamp.find_first_not_of ("-0123456789") == std::string::npos,
                  "--prometheus: timestamp in " + Line);
      Value.resize (Space);
    }

    FUZZ_CHECK (IsValue (Value), "--prometheus: value in " + Line);

    // One group per family, and every series once.
    if (Name != Current) {
      FUZZ_CHECK (!Finished.count (Name), "--prometheus: samples of " + Name + " in two groups");
      if (!Current.empty ()) {
        Finished.insert (Current);
      }

      Current = Name;
    }

    std::sort (Labels.begin (), Labels.end ());
    std::string Key = Name;
    for (const auto &L : Labels) {
      Key += '\0' + L.first + '\0' + L.second;
    }

    FUZZ_CHECK (Series.insert (Key).second, "--prometheus: series twice: " + Line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  Fuzz::Reader In (Data, Size);
  uint8_t      Mode = In.U8 ();
  bool         Live = (Mode & 1) != 0;
  WorkFolder   Work;
  fs::path     Root = Work.Path / "root";
  fs::path     File = Work.Path / "table.bin";

  std::vector<std::string> Input;
  if (Live) {
    MakeTree (In, Root, Mode);
    auto Table = In.Rest ();
    WriteFile (Root / "sys/firmware/dmi/tables/DMI", std::string (Table.begin (), Table.end ()));
    Input = { "--root", Root.string () };
  } else {
    auto Table = In.Rest ();
    WriteFile (File, std::string (Table.begin (), Table.end ()));
    Input = { File.string () };
  }

  auto With = [&] (std::vector<std::string> Extra) {
    Extra.insert (Extra.begin (), Input.begin (), Input.end ());
    return Extra;
  };

  Run Table      = Command (With ({}));
  Run Json       = Command (With ({ "--json" }));
  Run Prometheus = Command (With ({ "--prometheus", "-" }));

  if (std::getenv ("FUZZ_VERBOSE") != nullptr) {
    std::fprintf (stderr, "exit status %d\n%s%s%s%s", Table.Status, Table.Err.c_str (), Table.Out.c_str (),
                  Json.Out.c_str (), Prometheus.Out.c_str ());
  }

  // The table is always read (a regular file of at most a few kilobytes):
  // decoded (0), cut short (3) or, this system's, without a record (4); the
  // same for every output form.
  FUZZ_CHECK ((Table.Status == 0) || (Table.Status == 3) || (Live && (Table.Status == 4)),
              "exit status " + std::to_string (Table.Status) + ": " + Table.Err);
  FUZZ_CHECK ((Json.Status == Table.Status) && (Prometheus.Status == Table.Status),
              "exit statuses " + std::to_string (Table.Status) + ", " + std::to_string (Json.Status) + ", " +
              std::to_string (Prometheus.Status));
  CheckMessages (Table.Err, "table");
  CheckMessages (Json.Err, "--json");
  CheckMessages (Prometheus.Err, "--prometheus");
  FUZZ_CHECK (!Table.Out.empty () && (Table.Out.back () == '\n'), "the table's last line has no line end");
  CheckJson (Json, Live);
  CheckExposition (Prometheus.Out);
  return 0;
}
