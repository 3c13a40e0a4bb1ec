// The drive records as Prometheus metrics: see PrometheusText.h.
#include "PrometheusText.h"

#include <DriveInfo.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace SmbiosDecode {

namespace {

// Turns the JSON drive objects into Prometheus text and puts finished text on disk. PrometheusText
// first drops repeated drives, then writes the info family and one family per row of kGauges,
// building label sets with Labels and values with Number. WriteFileAtomically knows nothing of
// metrics: it fills a temporary file and renames it over the target as its last step, so an
// earlier failure leaves the old file as it was. The two share no state.
constexpr const char *kPrefix = "storage_inventory_drive";

// A JSON null, which stands for a string the record lacks, becomes an empty label value instead of
// a thrown type error.
std::string Text (const nlohmann::json &Value)
{
  return Value.is_string () ? Value.get<std::string> () : std::string ();
}

// The shortest text that reads back as Value, in plain decimal notation.
std::string Number (double Value)
{
  // Fixed notation never switches to an exponent, so the buffer must hold a double's longest form,
  // over 300 characters; that is why Result.ec goes unchecked.
  char Buffer[400];
  auto Result = std::to_chars (Buffer, Buffer + sizeof (Buffer), Value, std::chars_format::fixed);
  return std::string (Buffer, Result.ptr);
}

// One gauge family: its name, help text, and which drives have a value.
struct Gauge {
  const char *Suffix;
  const char *Help;
  bool        NvmeOnly;
  // Called only for drives that pass the NvmeOnly test; a new metric needs just another row in
  // kGauges.
  double (*Value) (const nlohmann::json &Drive);
};

double PowerOnHours (const nlohmann::json &D)
{
  // The two halves form one 128-bit count, so the high half weighs 2^64: high 1 and low 5 mean
  // 2^64 + 5 hours. Working in double avoids overflow but rounds counts above 2^53.
  return double (D["powerOnHoursHigh"].get<uint64_t> ()) * 18446744073709551616.0 +
         double (D["powerOnHoursLow"].get<uint64_t> ());
}

const Gauge kGauges[] = {
  { "capacity_bytes", "Capacity in bytes: the record's decimal megabytes times 1000000 (0: not reported).", false,
    [] (const nlohmann::json &D) { return double (D["capacityMb"].get<uint64_t> ()) * 1e6; } },
  { "power_on_seconds", "Power-on time at the last boot in seconds: the record's whole hours times 3600 "
    "(a SATA drive that gives no device statistics reads 0).", false,
    [] (const nlohmann::json &D) { return PowerOnHours (D) * 3600.0; } },
  { "life_used_ratio", "NVMe: the drive's estimate of its life used (percentage used / 100; may exceed 1).", true,
    [] (const nlohmann::json &D) { return D["percentageUsed"].get<double> () / 100.0; } },
  { "health_status", "NVMe: the critical warning summary: 0 no warning, 1 warning (spare or temperature), "
    "2 critical (reliability, read-only or volatile memory backup).", true,
    [] (const nlohmann::json &D) { return D["healthStatus"].get<double> (); } },
  { "max_power_watts", "NVMe: maximum power of power state 0, whole watts (kept to 8 bits).", true,
    [] (const nlohmann::json &D) { return D["powerWattage"].get<double> (); } },
};

std::string HandleText (const nlohmann::json &D)
{
  // Room for "0x", four hex digits and the NUL: handle 66 gives "0x0042".
  char Buffer[8];
  std::snprintf (Buffer, sizeof (Buffer), "0x%04x", D["handle"].get<unsigned> ());
  return Buffer;
}

std::string Labels (const std::vector<std::pair<const char *, std::string>> &Pairs)
{
  std::string Out = "{";
  for (const auto &P : Pairs) {
    // A size above 1 means a pair already follows the brace, so the comma goes between pairs only:
    // {handle="0x0042",serial="S1"}.
    Out += (Out.size () > 1 ? "," : "") + std::string (P.first) + "=\"" + PrometheusLabelValue (P.second) + "\"";
  }

  return Out + "}";
}

}  // namespace

std::string PrometheusLabelValue (const std::string &Value)
{
  std::string Out;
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

std::string PrometheusText (const nlohmann::json &Drives)
{
  // A table with two records of one handle and serial (a damaged table)
  // would give two equal series, which the collector refuses as a whole:
  // the first one is kept.
  std::vector<const nlohmann::json *> Kept;
  // The key is the same pair of labels that the gauges carry below; a missing serial counts as an
  // empty one.
  std::set<std::pair<std::string, std::string>> Seen;
  for (const auto &D : Drives) {
    if (Seen.insert ({ HandleText (D), Text (D["serialNumber"]) }).second) {
      // Kept points into Drives, which must stay unchanged until the text is built.
      Kept.push_back (&D);
    }
  }

  std::string Out;
  Out += std::string ("# HELP ") + kPrefix + "_info A drive the firmware's storage inventory recorded at boot "
         "(SMBIOS type 242 record), value 1.\n";
  Out += std::string ("# TYPE ") + kPrefix + "_info gauge\n";
  for (const auto *D : Kept) {
    const auto &Slot = (*D)["slot"];
    Out += std::string (kPrefix) + "_info" +
           Labels ({ { "handle", HandleText (*D) }, { "serial", Text ((*D)["serialNumber"]) },
                     { "model", Text ((*D)["modelNumber"]) }, { "firmware", Text ((*D)["firmwareVersion"]) },
                     { "kind", Text ((*D)["driveTypeName"]) },
                     { "slot", Slot.is_null () ? std::string () : Text (Slot["designation"]) },
                     { "device", D->contains ("device") ? Text ((*D)["device"]) : std::string () } }) +
           " 1\n";
  }

  // Gauges outside, drives inside: the format wants all series of one metric together under its
  // HELP and TYPE lines. With no drives, those lines still appear.
  for (const auto &G : kGauges) {
    std::string Name = std::string (kPrefix) + "_" + G.Suffix;
    Out += "# HELP " + Name + " " + G.Help + "\n";
    Out += "# TYPE " + Name + " gauge\n";
    for (const auto *D : Kept) {
      if (G.NvmeOnly && ((*D)["driveType"].get<unsigned> () != DRIVE_TYPE_NVME)) {
        continue;
      }

      Out += Name + Labels ({ { "handle", HandleText (*D) }, { "serial", Text ((*D)["serialNumber"]) } }) + " " +
             Number (G.Value (*D)) + "\n";
    }
  }

  return Out;
}

bool WriteFileAtomically (const std::string &Path, const std::string &Text, std::string &Reason)
{
  std::string Temporary = Path + ".XXXXXX";
  // mkstemp replaces the X's in place, so Temporary holds the real name afterwards. Being beside
  // Path keeps both on one file system, which rename needs.
  int         Fd        = mkstemp (Temporary.data ());
  if (Fd < 0) {
    Reason = "cannot write " + Path + ": cannot make a temporary file beside it: " + std::strerror (errno);
    return false;
  }

  auto Fail = [&] (const char *Step) {
    // The errno text is taken before close and unlink, which could overwrite it.
    Reason = "cannot write " + Path + ": " + Step + " " + Temporary + ": " + std::strerror (errno);
    close (Fd);
    unlink (Temporary.c_str ());
    return false;
  };

  size_t Done = 0;
  while (Done < Text.size ()) {
    ssize_t Wrote = write (Fd, Text.data () + Done, Text.size () - Done);
    if (Wrote < 0) {
      if (errno == EINTR) {
        continue;
      }

      return Fail ("writing");
    }

    // write may accept fewer bytes than asked, so the next round resumes after those already
    // taken.
    Done += size_t (Wrote);
  }

  // mkstemp creates the file for its owner alone.
  if (fchmod (Fd, 0644) != 0) {
    return Fail ("making readable");
  }

  // Content reaches the disk before the rename, so a crash should not leave Path naming an empty
  // or partial file.
  if (fsync (Fd) != 0) {
    return Fail ("syncing");
  }

  // Fail is not used from here on, since it would close the descriptor a second time.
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
