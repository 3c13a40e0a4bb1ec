// The drive records as Prometheus metrics: see PrometheusText.h.
#include "PrometheusText.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace SmbiosDecode {

namespace {

// Turns the inventory document into one text of gauge families, and puts such a text on disk by
// replacing the target file in a single step. PrometheusText first sorts out which drives have a
// serial of their own, then appends family after family to one string. Family writes a header when
// constructed and sample lines through Series, which leans on Labels and Number for the
// formatting. WriteFileAtomically knows nothing of metrics: it takes finished text and reports
// failure through its return value and Reason.
constexpr const char *kPrefix = "storage_inventory";

// A null or other non-string value becomes an empty string, because get<std::string> would throw
// on it. Callers therefore see an unread serial and an empty one as the same thing.
std::string Text (const nlohmann::json &Value)
{
  return Value.is_string () ? Value.get<std::string> () : std::string ();
}

// The shortest text that reads back as Value, in plain decimal notation.
std::string Number (double Value)
{
  // Fixed notation never uses an exponent, so the buffer must hold the longest double: 309 digits
  // before the point, or well over 300 after it for the smallest values. 400 leaves room for both,
  // which is why the result's error code is not looked at.
  char Buffer[400];
  auto Result = std::to_chars (Buffer, Buffer + sizeof (Buffer), Value, std::chars_format::fixed);
  return std::string (Buffer, Result.ptr);
}

// One gauge family of the drives: its name, help text, and its value for a
// drive (nullopt: the field was not read, no series).
struct Gauge {
  const char *Suffix;
  const char *Help;
  // A plain function pointer, so the lambdas in kGauges cannot capture anything. They index a
  // const object, which requires the key to be present, with null standing for a field not read.
  std::optional<double> (*Value) (const nlohmann::json &Drive);
};

// Multiplies, then divides: a percentage used of 7 gives 7 * 1 / 100 and prints as 0.07. Dividing
// by 100 avoids a factor of 0.01, which a double cannot hold exactly and which could add stray
// digits.
std::optional<double> Scaled (const nlohmann::json &Value, double Factor, double Divisor = 1.0)
{
  return Value.is_number () ? std::optional<double> (Value.get<double> () * Factor / Divisor) : std::nullopt;
}

const Gauge kGauges[] = {
  { "capacity_bytes", "Capacity in bytes: the record's decimal megabytes times 1000000 (0: not reported).",
    [] (const nlohmann::json &D) { return Scaled (D["capacityMb"], 1e6); } },
  { "power_on_seconds", "Power-on time at the last boot in seconds: the record's whole hours times 3600 "
    "(no series where the hours were not read).",
    [] (const nlohmann::json &D) { return Scaled (D["powerOnHours"], 3600.0); } },
  { "life_used_ratio", "NVMe: the drive's estimate of its life used (percentage used / 100; may exceed 1).",
    [] (const nlohmann::json &D) { return Scaled (D["percentageUsed"], 1.0, 100.0); } },
  { "health_status", "NVMe: the critical warning summary: 0 no warning, 1 warning (spare or temperature), "
    "2 critical (reliability, read-only or volatile memory backup).",
    [] (const nlohmann::json &D) { return Scaled (D["healthStatus"], 1.0); } },
  { "max_power_watts", "NVMe: maximum power of power state 0, whole watts (kept to 8 bits).",
    [] (const nlohmann::json &D) { return Scaled (D["powerWattage"], 1.0); } },
};

using LabelList = std::vector<std::pair<const char *, std::string>>;

std::string Labels (const LabelList &Pairs)
{
  if (Pairs.empty ()) {
    return "";
  }

  std::string Out = "{";
  for (const auto &P : Pairs) {
    // Out holds just the opening brace before the first pair, so a comma goes in front of the
    // later pairs only: {serial="A1",device="sda"}.
    Out += (Out.size () > 1 ? "," : "") + std::string (P.first) + "=\"" + PrometheusLabelValue (P.second) + "\"";
  }

  return Out + "}";
}

// A gauge family: HELP and TYPE, then its series.
struct Family {
  std::string &Out;
  std::string  Name;

  Family (std::string &Text, const std::string &Suffix, const std::string &Help)
    : Out (Text), Name (std::string (kPrefix) + "_" + Suffix)
  {
    // The header goes out at construction, even if no series follows. The format wants a family's
    // lines together, so write all its series before constructing the next Family on the same
    // string.
    Out += "# HELP " + Name + " " + Help + "\n# TYPE " + Name + " gauge\n";
  }

  void Series (const LabelList &Pairs, double Value) { Out += Name + Labels (Pairs) + " " + Number (Value) + "\n"; }
};

// The disks of a drive or device (node-exporter's device label), or one
// empty name where it has none.
std::vector<std::string> DiskNames (const nlohmann::json &Object)
{
  std::vector<std::string> Names;
  if (Object.contains ("disks")) {
    // The disks key is there only once drives were paired with block devices; a dump's drives lack
    // it. The result is never empty, so a caller's loop runs at least once and a drive without a
    // disk still gets its info series.
    for (const auto &Disk : Object["disks"]) {
      Names.push_back (Text (Disk));
    }
  }

  if (Names.empty ()) {
    Names.push_back ("");
  }

  return Names;
}

}  // namespace

std::string PrometheusLabelValue (const std::string &Value)
{
  std::string Out;
  // One pass over the input, so a backslash added here is not escaped again. Bytes of multi-byte
  // UTF-8 characters match none of the cases and pass through unchanged.
  for (char C : Value) {
    switch (C) {
      case '\\': Out += "\\\\"; break;
      case '"':  Out += "\\\""; break;
      case '\n': Out += "\\n"; break;
      default:   Out += C;
    }
  }

  return Out;
}

std::string PrometheusText (const nlohmann::json &Inventory, const RunFacts &Run)
{
  // A run that could not read its table passes an empty object: Drives then refers to this array
  // and Devices stays null, and the run's own families are still written. It is static so that the
  // reference has an object that outlives the expression.
  static const nlohmann::json kNone = nlohmann::json::array ();
  const nlohmann::json &Drives  = Inventory.contains ("drives") ? Inventory["drives"] : kNone;
  const nlohmann::json *Devices = Inventory.contains ("blockDevices") ? &Inventory["blockDevices"] : nullptr;

  // A drive's identity is its serial: a record without one, or with one that
  // another record carries too (a damaged table, drives that answered
  // nothing), would give series that cannot be told apart, and the
  // collector refuses a file with two equal series as a whole.
  std::map<std::string, size_t> Carriers;
  for (const auto &D : Drives) {
    if (!Text (D["serialNumber"]).empty ()) {
      Carriers[Text (D["serialNumber"])]++;
    }
  }

  // Serials A, A and B leave only B here: drive_records is 3 and drive_records_unidentified is 2.
  // The pointers refer into Inventory, so they are good for this call only.
  std::vector<const nlohmann::json *> Identified;
  for (const auto &D : Drives) {
    if (!Text (D["serialNumber"]).empty () && (Carriers[Text (D["serialNumber"])] == 1)) {
      Identified.push_back (&D);
    }
  }

  std::string Out;
  Family (Out, "exit_status", "The exit status of the last run: 0 decoded, 1 no SMBIOS table could be read, "
          "3 the table ends early, 4 this system's table holds no drive record (type 242).")
    .Series ({}, Run.ExitStatus);
  Family (Out, "drive_records", "The drive records (SMBIOS type 242) the last run decoded.")
    .Series ({}, double (Drives.size ()));
  Family (Out, "drive_records_unidentified", "Drive records without a serial of their own (none, or one that "
          "another record carries): counted, without series.")
    .Series ({}, double (Drives.size () - Identified.size ()));
  Family (Out, "last_run_timestamp_seconds", "When the last run wrote this file, in seconds since the epoch.")
    .Series ({}, Run.Timestamp);
  Family (Out, "build_info", "The command's version, value 1.").Series ({ { "version", Run.Version } }, 1);

  Family Info (Out, "drive_info", "A drive the firmware's storage inventory recorded at boot (SMBIOS type 242 "
               "record), value 1; device: node-exporter's name of its disk, one series per disk.");
  for (const auto *D : Identified) {
    const auto &Slot = (*D)["slot"];
    for (const auto &Disk : DiskNames (*D)) {
      Info.Series ({ { "serial", Text ((*D)["serialNumber"]) }, { "model", Text ((*D)["modelNumber"]) },
                     { "firmware", Text ((*D)["firmwareVersion"]) }, { "kind", Text ((*D)["kind"]) },
                     { "slot", Slot.is_null () ? std::string () : Text (Slot["designation"]) },
                     { "device", Disk } },
                   1);
    }
  }

  // Gauges are the outer loop and drives the inner one, to keep each family's series in one block.
  for (const auto &G : kGauges) {
    std::string Name = std::string ("drive_") + G.Suffix;
    Family      F (Out, Name, G.Help);
    for (const auto *D : Identified) {
      // Tests whether a value exists, not whether it is nonzero: a drive with 0 hours still gets a
      // series.
      if (auto Value = G.Value (*D)) {
        F.Series ({ { "serial", Text ((*D)["serialNumber"]) } }, *Value);
      }
    }
  }

  // This system's table against its block devices (not for a dump, which
  // describes another machine).
  if (Devices != nullptr) {
    Family Without (Out, "drive_without_device", "A drive record that no NVMe controller or SATA disk of "
                    "this system pairs with (removed since boot, or without a driver), value 1.");
    for (const auto *D : Identified) {
      // The device key is added by the same pairing that gives blockDevices, so it may be read
      // only inside this branch.
      if ((*D)["device"].is_null ()) {
        Without.Series ({ { "serial", Text ((*D)["serialNumber"]) } }, 1);
      }
    }

    Family Unrecorded (Out, "device_without_record", "An NVMe controller or SATA disk that no drive record "
                       "describes (left out by the inventory, or added after boot), value 1; device: its disk, or "
                       "the controller where it has no namespace.");
    for (const auto &B : *Devices) {
      if (!B["recordHandle"].is_null ()) {
        continue;
      }

      std::vector<std::string> Names = DiskNames (B);
      if (Names == std::vector<std::string> { "" }) {
        std::string Node = Text (B["device"]);
        // /dev/nvme0 becomes nvme0. Without a slash, find_last_of gives npos, and adding 1 wraps
        // to 0, which keeps the whole name.
        Names            = { Node.substr (Node.find_last_of ('/') + 1) };
      }

      for (const auto &Disk : Names) {
        Unrecorded.Series ({ { "device", Disk }, { "serial", Text (B["serial"]) }, { "kind", Text (B["kind"]) } }, 1);
      }
    }
  }

  return Out;
}

bool WriteFileAtomically (const std::string &Path, const std::string &Text, std::string &Reason)
{
  // The temporary file sits beside Path because rename works only within one file system. mkstemp
  // fills in the X characters in place, so Temporary holds the real name afterwards.
  std::string Temporary = Path + ".XXXXXX";
  int         Fd        = mkstemp (Temporary.data ());
  if (Fd < 0) {
    Reason = "cannot write " + Path + ": cannot make a temporary file beside it: " + std::strerror (errno);
    return false;
  }

  // For failures while Fd is still open. Reason is built before close and unlink, as either may
  // overwrite errno.
  auto Fail = [&] (const char *Step) {
    Reason = "cannot write " + Path + ": " + Step + " " + Temporary + ": " + std::strerror (errno);
    close (Fd);
    unlink (Temporary.c_str ());
    return false;
  };

  size_t Done = 0;
  while (Done < Text.size ()) {
    // write may take fewer bytes than asked: if 60 of 100 go out, the next turn offers the 40 from
    // offset 60. An interrupted call leaves Done as it was and is tried again.
    ssize_t Wrote = write (Fd, Text.data () + Done, Text.size () - Done);
    if (Wrote < 0) {
      if (errno == EINTR) {
        continue;
      }

      return Fail ("writing");
    }

    Done += size_t (Wrote);
  }

  // mkstemp creates the file for its owner alone. fchmod, unlike a mode given at creation, is not
  // narrowed by the umask.
  if (fchmod (Fd, 0644) != 0) {
    return Fail ("making readable");
  }

  // Syncing before the rename keeps a crash from leaving Path naming a file whose contents never
  // reached the disk.
  if (fsync (Fd) != 0) {
    return Fail ("syncing");
  }

  // close can still report a delayed write error. Fail is not used from here on, since it would
  // close the descriptor a second time.
  if (close (Fd) != 0) {
    Reason = "cannot write " + Path + ": closing " + Temporary + ": " + std::strerror (errno);
    unlink (Temporary.c_str ());
    return false;
  }

  if (rename (Temporary.c_str (), Path.c_str ()) != 0) {
    Reason = "cannot write " + Path + ": renaming " + Temporary + " over it: " + std::strerror (errno);
    unlink (Temporary.c_str ());
    return false;
  }

  return true;
}

}  // namespace SmbiosDecode
