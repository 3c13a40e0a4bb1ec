// The "ata" scenario section: SATA controllers, ports, port multipliers, drives.
#include "Devices/Ata/AtaScenario.h"
#include "Scenario/Values.h"

#include <set>
#include <stdexcept>

namespace Host {

namespace {

// Turns a JSON list of ATA controllers into controllers installed on a platform. LoadAtaSection
// handles one controller at a time: it reads the options, has PortFromJson build the ports and
// passes both to AddAtaController, so earlier controllers are already in place when a later one
// proves bad. PortFromJson gets its drives from AtaDriveFromJson, which in turn calls the fault
// and statistics readers. The What string grows on the way down, for example to
// ata[0].ports[1].multiplier[2].wwn, so that an error names the exact value. The readers use a
// value straight after ScenarioBad and therefore rely on that call not returning.
void
CheckKeys (const nlohmann::json &Object, const std::set<std::string> &Allowed, const std::string &What)
{
  if (!Object.is_object ()) {
    ScenarioBad (What, "must be an object");
  }

  for (const auto &[Key, Value] : Object.items ()) {
    if (Allowed.count (Key) == 0 && Key != "comment") {
      ScenarioBad (What + "." + Key, "unknown key");
    }
  }
}

std::string
Text (const nlohmann::json &Value, const std::string &What)
{
  if (!Value.is_string ()) {
    ScenarioBad (What, "must be a string");
  }

  return Value.get<std::string> ();
}

bool
Flag (const nlohmann::json &Value, const std::string &What)
{
  if (!Value.is_boolean ()) {
    ScenarioBad (What, "must be true or false");
  }

  return Value.get<bool> ();
}

// ScenarioNumber yields 64 bits, so the range is tested before the cast: 0x10000 is refused here
// instead of being cut to 0.
UINT16
Word (const nlohmann::json &Value, const std::string &What)
{
  UINT64  N = ScenarioNumber (Value, What);

  if (N > 0xFFFF) {
    ScenarioBad (What, "does not fit 16 bits");
  }

  return (UINT16)N;
}

// Reads a fault in one of two exclusive forms: a short transfer, which still reports success, or
// an error made of status, ERR flag and register bytes. Keys that are absent leave the defaults of
// AtaCommandFault.
AtaCommandFault
FaultFromJson (const nlohmann::json &F, const std::string &What)
{
  AtaCommandFault  Fault;

  CheckKeys (F, { "status", "err", "error", "ataStatus", "shortTransfer" }, What);
  if (F.contains ("shortTransfer")) {
    if (F.contains ("status") || F.contains ("err")) {
      ScenarioBad (What + ".shortTransfer", "a short transfer succeeds: no \"status\" or \"err\" beside it");
    }

    UINT64  Bytes = ScenarioNumber (F["shortTransfer"], What + ".shortTransfer");
    // The bound is exclusive because moving all 512 bytes would not be short: 0 to 511 pass, 512
    // is refused.
    if (Bytes >= 512) {
      ScenarioBad (What + ".shortTransfer", "moves fewer than the 512 bytes of the answer");
    }

    Fault.ShortTransfer = (UINT32)Bytes;
    // A short transfer leaves here, so the Active check at the end applies to the error form
    // alone.
    return Fault;
  }

  if (F.contains ("status")) {
    Fault.Status = ScenarioStatus (F["status"], What + ".status");
  }

  if (F.contains ("err")) {
    Fault.SetErr = Flag (F["err"], What + ".err");
  }

  if (F.contains ("error")) {
    UINT64  E = ScenarioNumber (F["error"], What + ".error");
    if (E > 0xFF) {
      ScenarioBad (What + ".error", "does not fit a byte");
    }

    Fault.Error = (UINT8)E;
  }

  if (F.contains ("ataStatus")) {
    UINT64  S = ScenarioNumber (F["ataStatus"], What + ".ataStatus");
    if (S > 0xFF) {
      ScenarioBad (What + ".ataStatus", "does not fit a byte");
    }

    Fault.AtaStatus = (UINT8)S;
  }

  // Has to come last, because Active judges the fields filled in above.
  if (!Fault.Active ()) {
    ScenarioBad (What, "needs an error \"status\", \"err\": true or a \"shortTransfer\"");
  }

  return Fault;
}

AtaStatistics
StatisticsFromJson (const nlohmann::json &S, const std::string &What)
{
  AtaStatistics  Stats;

  CheckKeys (S, { "revision", "page", "powerOnResets", "powerOnResetsFlags", "powerOnHours", "powerOnHoursFlags" },
             What);
  // Key must be known to exist before the call: S is const, and operator[] on a const json object
  // has no defined result for a missing key.
  auto  Byte = [&](const char *Key) {
    UINT64  N = ScenarioNumber (S[Key], What + "." + Key);
    if (N > 0xFF) {
      ScenarioBad (What + "." + Key, "does not fit a byte");
    }

    return (UINT8)N;
  };

  if (S.contains ("revision")) {
    Stats.Revision = Word (S["revision"], What + ".revision");
  }

  if (S.contains ("page")) {
    Stats.Page = Byte ("page");
  }

  if (S.contains ("powerOnResets")) {
    Stats.PowerOnResets = ScenarioNumber (S["powerOnResets"], What + ".powerOnResets");
  }

  if (S.contains ("powerOnResetsFlags")) {
    Stats.PowerOnResetsFlags = Byte ("powerOnResetsFlags");
  }

  if (S.contains ("powerOnHours")) {
    Stats.PowerOnHours = ScenarioNumber (S["powerOnHours"], What + ".powerOnHours");
  }

  if (S.contains ("powerOnHoursFlags")) {
    Stats.PowerOnHoursFlags = Byte ("powerOnHoursFlags");
  }

  return Stats;
}

// A port with neither "drive" nor "multiplier" is valid and comes back with an empty Devices list.
AtaPort
PortFromJson (const nlohmann::json &P, const std::string &What)
{
  AtaPort  Port;

  CheckKeys (P, { "port", "drive", "multiplier" }, What);
  if (!P.contains ("port")) {
    ScenarioBad (What, "needs \"port\"");
  }

  Port.Number = Word (P["port"], What + ".port");
  // 0xFFFF fits 16 bits, so Word lets it through. It is kept out here because the same value marks
  // a directly attached drive in Devices below.
  if (Port.Number == 0xFFFF) {
    ScenarioBad (What + ".port", "0xFFFF is not a port number");
  }

  if (P.contains ("drive") && P.contains ("multiplier")) {
    ScenarioBad (What, "a port holds a drive or a port multiplier, not both");
  }

  if (P.contains ("drive")) {
    Port.Devices.emplace_back ((UINT16)0xFFFF, AtaDriveFromJson (P["drive"], What + ".drive"));
  }

  if (P.contains ("multiplier")) {
    const auto  &M = P["multiplier"];
    if (!M.is_array ()) {
      ScenarioBad (What + ".multiplier", "must be a list of drives");
    }

    for (size_t Index = 0; Index < M.size (); Index++) {
      std::string     DWhat = What + ".multiplier[" + std::to_string (Index) + "]";
      // A copy, because "pmp" is erased from it below. AtaDriveFromJson does not know that key and
      // would reject the drive if it were still there.
      nlohmann::json  D     = M[Index];
      // The default is the position in the list, and an explicit "pmp" elsewhere does not shift
      // it: the drive at index 2 gets port 2 even when the one before it was moved to port 7.
      UINT16          Pmp   = (UINT16)Index;

      if (D.is_object () && D.contains ("pmp")) {
        Pmp = Word (D["pmp"], DWhat + ".pmp");
        D.erase ("pmp");
      }

      // This also checks the default, so a sixteenth entry without "pmp" (index 15) is refused as
      // well.
      if (Pmp >= 0x0F) {
        ScenarioBad (DWhat + ".pmp", "a port multiplier has device ports 0 to 14");
      }

      Port.Devices.emplace_back (Pmp, AtaDriveFromJson (D, DWhat));
    }
  }

  return Port;
}

// The comma operator runs the registration first and then yields true, so the name is registered
// as a side effect of initialising this constant.
const bool  mGuidRegistered = (RegisterScenarioGuid ("ataPassThru", gEfiAtaPassThruProtocolGuid), true);

}  // namespace

// Starts from the defaults of AtaDrive and overwrites only what the object names, so an empty
// object gives the default drive. The order of the blocks matters where two keys touch the same
// field, as with "sectors48" and "word83".
AtaDrive
AtaDriveFromJson (const nlohmann::json &D, const std::string &What)
{
  AtaDrive  Drive;

  CheckKeys (D, { "serial", "model", "firmware", "word0", "sectors28", "sectors48", "word83", "wwn", "formFactor",
                  "rotationRate", "words", "statistics", "statisticsPage1", "statisticsPage0", "logDirectory",
                  "identifyFault", "logFault" }, What);
  if (D.contains ("serial")) {
    Drive.Serial = Text (D["serial"], What + ".serial");
  }

  if (D.contains ("model")) {
    Drive.Model = Text (D["model"], What + ".model");
  }

  if (D.contains ("firmware")) {
    Drive.Firmware = Text (D["firmware"], What + ".firmware");
  }

  // size counts bytes, and the JSON text is UTF-8, so a character outside ASCII takes up more than
  // one of the 20, 40 or 8.
  if ((Drive.Serial.size () > 20) || (Drive.Model.size () > 40) || (Drive.Firmware.size () > 8)) {
    ScenarioBad (What, "serial, model and firmware hold at most 20, 40 and 8 characters");
  }

  if (D.contains ("word0")) {
    Drive.Word0 = Word (D["word0"], What + ".word0");
  }

  if (D.contains ("sectors28")) {
    UINT64  N = ScenarioNumber (D["sectors28"], What + ".sectors28");
    if (N > 0xFFFFFFFFULL) {
      ScenarioBad (What + ".sectors28", "does not fit words 60-61");
    }

    Drive.Sectors28 = (UINT32)N;
  }

  // Must stay ahead of the "word83" block, which replaces the whole word: with "word83": 0 beside
  // "sectors48", bit 10 ends up clear although the sector count is set.
  if (D.contains ("sectors48")) {
    Drive.Sectors48  = ScenarioNumber (D["sectors48"], What + ".sectors48");
    Drive.Word83    |= 0x0400;
  }

  if (D.contains ("word83")) {
    Drive.Word83 = Word (D["word83"], What + ".word83");
  }

  if (D.contains ("wwn")) {
    const auto  &W = D["wwn"];
    // The array form sets each word on its own, while a single number is left to SetWwn to split.
    if (W.is_array ()) {
      if (W.size () != 4) {
        ScenarioBad (What + ".wwn", "needs the four words 108 to 111");
      }

      for (size_t Index = 0; Index < 4; Index++) {
        Drive.Wwn[Index] = Word (W[Index], What + ".wwn");
      }
    } else {
      Drive.SetWwn (ScenarioNumber (W, What + ".wwn"));
    }
  }

  if (D.contains ("formFactor")) {
    Drive.FormFactor = Word (D["formFactor"], What + ".formFactor");
  }

  if (D.contains ("rotationRate")) {
    Drive.RotationRate = Word (D["rotationRate"], What + ".rotationRate");
  }

  if (D.contains ("words")) {
    if (!D["words"].is_object ()) {
      ScenarioBad (What + ".words", "must map word numbers to values");
    }

    for (const auto &[Key, Value] : D["words"].items ()) {
      // JSON keys are text, so the key is wrapped in a json string to go through the same number
      // parser as the values. "200" and "0xC8" both name word 200, and if both are present both
      // entries are kept.
      UINT64  N = ScenarioNumber (nlohmann::json (Key), What + ".words");
      if (N > 255) {
        ScenarioBad (What + ".words." + Key, "identify data has words 0 to 255");
      }

      Drive.Words.emplace_back ((UINT16)N, Word (Value, What + ".words." + Key));
    }
  }

  if (D.contains ("statistics")) {
    const auto  &S = D["statistics"];
    // Three outcomes: null or false clears the statistics, true matches neither branch and keeps
    // the default, and anything else goes to StatisticsFromJson, whose key check refuses what is
    // not an object.
    if (S.is_null () || (S.is_boolean () && !S.get<bool> ())) {
      Drive.Statistics.reset ();
    } else if (!S.is_boolean ()) {
      Drive.Statistics = StatisticsFromJson (S, What + ".statistics");
    }
  }

  //
  // Whole log pages as a drive's own bytes (the rest of the 512 bytes zero).
  //
  const std::pair<const char *, std::pair<UINT8, UINT16>>  Pages[] = {
    { "statisticsPage1", { 0x04, 1 } }, { "statisticsPage0", { 0x04, 0 } }, { "logDirectory", { 0x00, 0 } } };

  // Where pairs the log address with the page number and is the key into LogPages, so
  // "statisticsPage1" is stored under (0x04, 1).
  for (const auto &[Key, Where] : Pages) {
    if (!D.contains (Key)) {
      continue;
    }

    std::vector<UINT8>  Bytes = ScenarioBytes (D[Key], What + "." + Key);
    if (Bytes.size () > 512) {
      ScenarioBad (What + "." + Key, "a log page holds 512 bytes");
    }

    // The braces zero the array, so with three bytes given, bytes 3 to 511 read as zero. The size
    // check above keeps the copy inside the array.
    std::array<UINT8, 512>  Page {};
    std::copy (Bytes.begin (), Bytes.end (), Page.begin ());
    Drive.LogPages[Where] = Page;
  }

  // Tests only that both keys are present, so even "statistics": false conflicts with a whole
  // page.
  if (D.contains ("statisticsPage1") && D.contains ("statistics")) {
    ScenarioBad (What + ".statisticsPage1", "gives the General Statistics page whole: no \"statistics\" beside it");
  }

  if (D.contains ("identifyFault")) {
    Drive.IdentifyFault = FaultFromJson (D["identifyFault"], What + ".identifyFault");
  }

  if (D.contains ("logFault")) {
    Drive.LogFault = FaultFromJson (D["logFault"], What + ".logFault");
  }

  return Drive;
}

void
LoadAtaSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  (void)mGuidRegistered;
  if (!Section.is_array ()) {
    ScenarioBad ("ata", "must be a list of controllers");
  }

  for (size_t Index = 0; Index < Section.size (); Index++) {
    const auto            &C    = Section[Index];
    std::string           What  = "ata[" + std::to_string (Index) + "]";
    AtaControllerOptions  Options;
    std::vector<AtaPort>  Ports;
    std::string           Path;

    CheckKeys (C, { "devicePath", "ioAlign", "nullInterface", "repeatsDirectDrive", "ports" }, What);
    if (C.contains ("devicePath")) {
      Path = Text (C["devicePath"], What + ".devicePath");
    }

    // An absent "devicePath" and an empty one are treated alike: no device path is installed.
    Options.InstallDevicePath = !Path.empty ();
    if (C.contains ("ioAlign")) {
      Options.IoAlign = (UINT32)ScenarioNumber (C["ioAlign"], What + ".ioAlign");
    }

    if (C.contains ("nullInterface")) {
      Options.NullInterface = Flag (C["nullInterface"], What + ".nullInterface");
    }

    if (C.contains ("repeatsDirectDrive")) {
      Options.RepeatsDirectDrive = Flag (C["repeatsDirectDrive"], What + ".repeatsDirectDrive");
    }

    if (C.contains ("ports")) {
      if (!C["ports"].is_array ()) {
        ScenarioBad (What + ".ports", "must be a list");
      }

      for (size_t PIndex = 0; PIndex < C["ports"].size (); PIndex++) {
        Ports.push_back (PortFromJson (C["ports"][PIndex], What + ".ports[" + std::to_string (PIndex) + "]"));
      }
    }

    // An std::invalid_argument from the call is turned into a scenario error naming this
    // controller's device path; other exceptions pass through. Ports is moved from here and must
    // not be used afterwards.
    try {
      AddAtaController (P, Path, std::move (Ports), Options);
    } catch (const std::invalid_argument &E) {
      ScenarioBad (What + ".devicePath", E.what ());
    }
  }
}

}  // namespace Host
