// RunScenario <scenario.json> [--dump out.bin] [--trace out.json] [--module Name ...]
//
// Builds the machine a scenario file describes on the host platform, runs the
// module images on it (StorageInventoryDxe unless --module says otherwise) and
// prints what they did: the debug log as the status-code listener formatted
// it, every type 242 record decoded field by field, the device owners'
// sections and the memory left behind. --dump writes the final SMBIOS table as
// a file that `dmidecode --from-dump` reads. --trace writes every debug status
// code the listener received, in order, as JSON (caller, level, format, text,
// record sizes and any problem), the form the QEMU runner compares with the
// firmware's trace.
#include "Emulator.h"
#include "PlatformStorageProvider.h"
#include "Scenario.h"
#include "SmbiosDump.h"
#include "SmmProcessorReport.h"
#include "SmmServices.h"
#include "StorageReport.h"

#include <DriveInfo.h>
#include <Type242Decoder.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

using ReportPrinter = void (*)(Host::Platform &, std::ostream &);

//
// Device owners: one line per report section, e.g.
//   { "Platform storage reports", PrintPlatformStorageReports },
//   { "Processor records", PrintProcessorRecords },
// with the printer declared in your Platform/Host header (included above). A
// printer may also mark the blocks its design keeps (Memory ().Keep) before
// the leak report is printed.
//
const std::vector<std::pair<const char *, ReportPrinter>>  kReportSections = {
  { "Platform storage reports", Host::PrintPlatformStorageReports },
  { "Processor records", Host::PrintProcessorRecords },
};

std::string
Hex (UINT64 Value, int Width)
{
  std::ostringstream  Out;

  Out << "0x" << std::uppercase << std::hex << std::setw (Width) << std::setfill ('0') << Value;
  return Out.str ();
}

// 128-bit little-endian unsigned number as decimal.
std::string
Decimal128 (const UINT8 *Bytes)
{
  UINT8        Work[16];
  std::string  Digits;

  memcpy (Work, Bytes, 16);
  while (true) {
    bool      Zero = true;
    unsigned  Rem  = 0;
    for (int Index = 15; Index >= 0; Index--) {
      unsigned  Cur = (Rem << 8) | Work[Index];
      Work[Index]   = (UINT8)(Cur / 10);
      Rem           = Cur % 10;
      Zero          = Zero && (Work[Index] == 0);
    }

    Digits.insert (Digits.begin (), (char)('0' + Rem));
    if (Zero) {
      break;
    }
  }

  return Digits;
}

void
PrintType242 (const Host::SmbiosStructure &S, std::ostream &Out)
{
  Out << "Handle " << Hex (S.Handle, 4) << ", type 242, formatted length " << (unsigned)S.Length << ", "
      << S.Bytes.size () << " bytes in the table\n";
  auto  D = SmbiosDecode::DecodeDrive (S.Handle, S.Bytes.data (), S.Length, S.Strings ());
  if (!D) {
    Out << "  (formatted area shorter than " << SmbiosDecode::kDriveRecordLength << " bytes: not decoded)\n";
    return;
  }

  auto  Str = [] (const SmbiosDecode::StringField &F) {
    std::string  T = std::to_string (F.Number);
    if (F.Number == 0) {
      return T + " (no string)";
    }

    if (!F.Text) {
      return T + " (missing from the string set)";
    }

    return T + " \"" + *F.Text + "\"";
  };

  Out << "  Type203Handle    " << Hex (D->Type203Handle, 4) << "\n"
      << "  DriveType        " << (unsigned)D->DriveType << " (" << SmbiosDecode::DriveTypeName (D->DriveType) << ")\n"
      << "  WorldWideName    " << Hex (D->WorldWideName, 16)
      << (D->WorldWideNameNaa ? " (drive's order " + Hex (*D->WorldWideNameNaa, 16) + ")" : std::string ()) << "\n"
      << "  CapacityMb       " << D->CapacityMb << "\n"
      << "  PowerOnHours     " << Decimal128 (D->PowerOnHours) << "\n"
      << "  PercentageUsed   " << (unsigned)D->PercentageUsed << "\n"
      << "  PowerWattage     " << (unsigned)D->PowerWattage << "\n"
      << "  FormFactor       " << (unsigned)D->FormFactor << " (" << SmbiosDecode::FormFactorName (D->FormFactor)
      << ")\n"
      << "  HealthStatus     " << (unsigned)D->HealthStatus << " (" << SmbiosDecode::HealthStatusName (D->HealthStatus)
      << ")\n"
      << "  SerialNumber     " << Str (D->SerialNumber) << "\n"
      << "  ModelNumber      " << Str (D->ModelNumber) << "\n"
      << "  FirmwareVersion  " << Str (D->FirmwareVersion) << "\n";
}

void
PrintDebugLog (Host::Platform &P, std::ostream &Out)
{
  const auto  &Records = P.Listener ().Records ();
  size_t      Messages = 0;

  for (const auto &R : Records) {
    Messages += (R.IsDebug && R.Valid) ? 1 : 0;
  }

  Out << "== Debug log (" << Messages << " message(s))\n";
  for (const auto &R : Records) {
    if (R.IsDebug && R.Valid) {
      Out << R.Text;
      if (R.Text.empty () || (R.Text.back () != '\n')) {
        Out << "\n";
      }
    } else if (R.IsDebug) {
      Out << "!! malformed debug record from " << (R.Image.empty () ? "?" : R.Image) << ": " << R.Problem << "\n";
    } else {
      Out << "-- status code type " << Hex (R.Type, 8) << " value " << Hex (R.Value, 8)
          << (R.Problem.empty () ? "" : " (" + R.Problem + ")") << "\n";
    }
  }
}

bool
WriteTrace (Host::Platform &P, const std::string &Path, std::string *Error)
{
  nlohmann::json  Out = nlohmann::json::array ();

  for (const auto &R : P.Listener ().Records ()) {
    if (!R.IsDebug && ((R.Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_DEBUG_CODE)) {
      continue;
    }

    Out.push_back ({
      { "image", R.Image },
      { "caller", R.HasCallerId ? nlohmann::json (Host::GuidToString (R.CallerId)) : nlohmann::json () },
      { "type", R.Type },
      { "value", R.Value },
      { "instance", R.Instance },
      { "dataType", R.HasData ? nlohmann::json (Host::GuidToString (R.DataType)) : nlohmann::json () },
      { "headerSize", R.HeaderSize },
      { "size", R.DataSize },
      { "level", R.ErrorLevel },
      { "format", R.Format },
      { "text", R.Text },
      { "valid", R.Valid },
      { "problem", R.Problem }
    });
  }

  std::string  Text = Out.dump (1) + "\n";

  return Host::WriteFile (Path, std::vector<UINT8> (Text.begin (), Text.end ()), Error);
}

int
Usage ()
{
  fprintf (stderr, "usage: RunScenario <scenario.json> [--dump out.bin] [--trace out.json] [--module Name ...]\n");
  return 2;
}

}  // namespace

int
main (int argc, char **argv)
{
  std::string               ScenarioPath;
  std::string               DumpPath;
  std::string               TracePath;
  std::vector<std::string>  Modules;

  for (int Index = 1; Index < argc; Index++) {
    std::string  Arg = argv[Index];
    if ((Arg == "--dump") && (Index + 1 < argc)) {
      DumpPath = argv[++Index];
    } else if ((Arg == "--trace") && (Index + 1 < argc)) {
      TracePath = argv[++Index];
    } else if ((Arg == "--module") && (Index + 1 < argc)) {
      Modules.push_back (argv[++Index]);
    } else if ((Arg == "-h") || (Arg == "--help")) {
      Usage ();
      return 0;
    } else if (!Arg.empty () && (Arg[0] != '-') && ScenarioPath.empty ()) {
      ScenarioPath = Arg;
    } else {
      return Usage ();
    }
  }

  if (ScenarioPath.empty ()) {
    return Usage ();
  }

  bool  DefaultModules = Modules.empty ();

  if (Modules.empty ()) {
    Modules.push_back ("StorageInventoryDxe");
  }

  Host::Platform  P;
  std::ostream    &Out = std::cout;

  try {
    Host::LoadScenarioFile (P, ScenarioPath);
  } catch (const std::exception &E) {
    fprintf (stderr, "%s\n", E.what ());
    return 1;
  }

  // A machine with SMM services also runs the SMM driver by default.
  if (DefaultModules && (Host::SmmServices::Find (P) != nullptr)) {
    Modules.push_back ("ProcessorInfoSmm");
  }

  Out << "== Scenario " << ScenarioPath << "\n";
  for (const auto &M : Modules) {
    EFI_STATUS  Status = P.RunImage (M);
    Out << "== Ran " << M << ": " << Host::StatusToString (Status) << (P.DeadLooped () ? " (dead loop)" : "") << "\n";
  }

  PrintDebugLog (P, Out);
  if (!TracePath.empty ()) {
    std::string  Error;
    if (!WriteTrace (P, TracePath, &Error)) {
      fprintf (stderr, "%s\n", Error.c_str ());
      return 1;
    }
  }

  auto  Records = P.Smbios ().OfType (SMBIOS_TYPE_DRIVE_INFO);
  Out << "== Type 242 records (" << Records.size () << ")\n";
  for (const auto *S : Records) {
    PrintType242 (*S, Out);
  }

  for (const auto &Section : kReportSections) {
    Out << "== " << Section.first << "\n";
    Section.second (P, Out);
  }

  // Record buffers handed to a successful Add stay with the SMBIOS producer by design.
  for (const auto &Call : P.Smbios ().AddCalls ()) {
    if (Call.Status == EFI_SUCCESS) {
      P.Memory ().Keep (Call.Record, "record buffer handed to EFI_SMBIOS_PROTOCOL.Add");
    }
  }

  P.KeepConfigurationTableBlocks ();
  Out << "== Memory\n" << P.Memory ().LeakReport ();

  int  Result = 0;

  if (!P.ApiErrors ().empty ()) {
    Out << "== API errors (" << P.ApiErrors ().size () << ")\n";
    for (const auto &E : P.ApiErrors ()) {
      Out << E << "\n";
    }

    Result = 1;
  }

  if (!DumpPath.empty ()) {
    std::string  Error;
    if (!Host::WriteFile (DumpPath, Host::BuildSmbiosDump (P.Smbios ()), &Error)) {
      fprintf (stderr, "%s\n", Error.c_str ());
      return 1;
    }

    Out << "== SMBIOS table written to " << DumpPath << " (read it with dmidecode --from-dump " << DumpPath << ")\n";
  }

  return Result;
}
