// Service-lookup sweep: both modules run on the example machine (the
// inventory, then the processor service, as the scenario runner runs them)
// to learn every protocol lookup they make, then twice more for each lookup:
// once with it answered with EFI_SUCCESS and a NULL interface, as UEFI and PI
// allow, once with the service absent. Both runs must end normally and alike:
// the images' statuses, every message, the SMBIOS table, the platform storage
// reports, the processor records and what memory is left. Each of those
// runs is made in a child process, so that a crash is reported as the
// outcome of that lookup and the sweep goes on to name the others.
#include "Emulator.h"
#include "Scenario.h"
#include "SmmProcessorReport.h"
#include "SmmServices.h"
#include "StorageReport.h"

#include <Library/NorvDebugLib.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/PlatformStorage.h>
#include <Protocol/Smbios.h>
#include <Protocol/StatusCode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string  kScenario = std::string (SCENARIO_DIR) + "/example.json";

/** The services whose calls find a protocol. **/
const std::set<std::string>  kLookups = { "LocateProtocol", "HandleProtocol", "OpenProtocol", "SmmLocateProtocol" };

/** What a lookup answers for a protocol that is not there. **/
EFI_STATUS
AbsentStatus (const std::string &Service)
{
  return ((Service == "HandleProtocol") || (Service == "OpenProtocol")) ? EFI_UNSUPPORTED : EFI_NOT_FOUND;
}

/** One lookup of a run: the Nth call of Service for Guid. **/
struct Lookup {
  std::string    Service;
  EFI_GUID       Guid {};
  int            Occurrence = 0;   // 1-based among the calls of Service for Guid
  EFI_STATUS     Status     = EFI_SUCCESS;
};

std::string
GuidText (const EFI_GUID &G)
{
  char  B[40];

  std::snprintf (B, sizeof (B), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                 G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return B;
}

/** Every fact of a run that the two answers must share, one line each. **/
struct Outcome {
  std::string           Text;
  std::vector<Lookup>   Lookups;
  size_t                Faulted = 0;   // calls the injected fault answered
};

/** The machine: the example, or the example without the data-extract service (the SMM driver then reports). **/
nlohmann::json
Machine (bool WithDataExtract)
{
  std::ifstream   In (kScenario);
  nlohmann::json  J = nlohmann::json::parse (In);

  if (!WithDataExtract) {
    J["dataExtract"] = { { "installed", false } };
  }

  return J;
}

Outcome
RunMachine (bool WithDataExtract, const Lookup *Fault = nullptr, EFI_STATUS FaultStatus = EFI_SUCCESS)
{
  Host::Platform      P;
  Outcome             O;
  std::ostringstream  Out;

  Host::LoadScenario (P, Machine (WithDataExtract));
  if (Fault != nullptr) {
    P.InjectFault (Fault->Service, FaultStatus, &Fault->Guid, 1, Fault->Occurrence - 1);
  }

  size_t  From = P.ServiceCalls ().size ();

  for (const char *Image : { "StorageInventoryDxe", "ProcessorInfoSmm" }) {
    EFI_STATUS  Status = P.RunImage (Image);
    Out << "ran " << Image << ": " << Host::StatusToString (Status) << (P.DeadLooped () ? " (dead loop)" : "") << "\n";
  }

  //
  // Messages, with each handle written as its place in the handle database
  // ("%p" of a handle is an address of this run).
  //
  std::vector<std::pair<std::string, std::string>>  HandleNames;
  size_t                                            Index = 0;

  for (EFI_HANDLE H : P.AllHandles ()) {
    char  B[32];

    std::snprintf (B, sizeof (B), "%016llX", (unsigned long long)(UINTN)H);
    HandleNames.emplace_back (B, "<handle " + std::to_string (Index++) + ">");
  }

  for (const auto &R : P.Listener ().Records ()) {
    std::string  Text = R.Text;

    for (const auto &[Hex, Name] : HandleNames) {
      for (size_t At = Text.find (Hex); At != std::string::npos; At = Text.find (Hex, At)) {
        Text.replace (At, Hex.size (), Name);
      }
    }

    Out << "message " << R.Image << " type " << R.Type << " value " << R.Value << " level " << R.ErrorLevel
        << (R.Valid ? "" : " invalid: " + R.Problem) << ": " << Text << "\n";
  }

  Out << "SMBIOS table:";
  for (UINT8 Byte : P.Smbios ().TableBytes ()) {
    char  B[4];

    std::snprintf (B, sizeof (B), " %02X", Byte);
    Out << B;
  }

  Out << "\n";
  Host::PrintPlatformStorageReports (P, Out);
  Host::PrintProcessorRecords (P, Out);

  //
  // What stays allocated, without addresses: record buffers handed to Add and
  // configuration tables stay by design, the report printers marked theirs.
  //
  for (const auto &Call : P.Smbios ().AddCalls ()) {
    if (P.Memory ().IsLive (Call.Record)) {
      P.Memory ().Keep (Call.Record, "record buffer handed to Add");
    }
  }

  P.KeepConfigurationTableBlocks ();
  for (const auto &B : P.Memory ().Live ()) {
    Out << "block #" << B.Sequence << (B.IsPages ? " pages " : " pool ") << B.Type << " " << B.Size << " "
        << B.Note << (B.Kept ? " kept: " + B.KeepReason : " LEAK") << "\n";
  }

  for (const auto &B : Host::SmmServices::For (P).Live ()) {
    Out << "SMM block #" << B.Sequence << (B.IsPages ? " pages " : " pool ") << B.Type << " " << B.Size << " "
        << B.Note << "\n";
  }

  for (const auto &E : P.ApiErrors ()) {
    Out << "API error: " << E << "\n";
  }

  O.Text = Out.str ();

  std::map<std::pair<std::string, std::string>, int>  Seen;

  for (size_t I = From; I < P.ServiceCalls ().size (); I++) {
    const auto  &C = P.ServiceCalls ()[I];

    O.Faulted += C.Faulted ? 1 : 0;
    if ((kLookups.count (C.Service) == 0) || !C.Guid.has_value ()) {
      continue;
    }

    Lookup  L;

    L.Service    = C.Service;
    L.Guid       = *C.Guid;
    L.Occurrence = ++Seen[{ C.Service, GuidText (*C.Guid) }];
    L.Status     = C.Status;
    O.Lookups.push_back (L);
  }

  return O;
}

/**
  The outcome text of RunMachine (WithDataExtract, Fault, FaultStatus) made in
  a child process, with the number of faulted calls; or how the child ended
  when it did not finish.
**/
std::string
RunMachineInChild (bool WithDataExtract, const Lookup &Fault, EFI_STATUS FaultStatus)
{
  int  Pipe[2];

  if (pipe (Pipe) != 0) {
    return "no pipe";
  }

  fflush (stdout);
  fflush (stderr);
  pid_t  Child = fork ();

  if (Child == 0) {
    close (Pipe[0]);
    Outcome      O    = RunMachine (WithDataExtract, &Fault, FaultStatus);
    std::string  Text = O.Text + "faulted calls: " + std::to_string (O.Faulted) + "\n";

    for (size_t Done = 0; Done < Text.size ();) {
      ssize_t  N = write (Pipe[1], Text.data () + Done, Text.size () - Done);
      if (N <= 0) {
        _exit (1);
      }

      Done += (size_t)N;
    }

    _exit (0);
  }

  close (Pipe[1]);
  std::string  Text;
  char         Buffer[4096];
  ssize_t      N;

  while ((N = read (Pipe[0], Buffer, sizeof (Buffer))) > 0) {
    Text.append (Buffer, (size_t)N);
  }

  close (Pipe[0]);
  int  Status = 0;

  if ((Child < 0) || (waitpid (Child, &Status, 0) != Child)) {
    return "no child process";
  }

  if (WIFSIGNALED (Status)) {
    return "crashed: signal " + std::to_string (WTERMSIG (Status)) + " after:\n" + Text;
  }

  if (!WIFEXITED (Status) || (WEXITSTATUS (Status) != 0)) {
    return "ended with status " + std::to_string (WEXITSTATUS (Status)) + " after:\n" + Text;
  }

  return Text;
}

/** The first line where A and B differ, both ways, for a short failure message. **/
std::string
FirstDifference (const std::string &A, const std::string &B)
{
  std::istringstream  InA (A), InB (B);
  std::string         LineA, LineB;

  for (int Line = 1;; Line++) {
    bool  MoreA = (bool)std::getline (InA, LineA);
    bool  MoreB = (bool)std::getline (InB, LineB);

    if (!MoreA && !MoreB) {
      return "no difference";
    }

    if (!MoreA || !MoreB || (LineA != LineB)) {
      return "line " + std::to_string (Line) + ":\n  with a NULL interface: " + (MoreA ? LineA : "(end)") +
             "\n  with the service absent: " + (MoreB ? LineB : "(end)");
    }
  }
}

/** Where the modules and their libraries find a service, each expected among the lookups of the sweep. **/
struct Place {
  const char    *Service;
  EFI_GUID      *Guid;
  const char    *What;
};

const Place  kPlaces[] = {
  { "LocateProtocol", &gEfiSmbiosProtocolGuid, "the SMBIOS protocol (inventory entry)" },
  { "LocateProtocol", &gPlatformStorageProtocolGuid, "the platform storage service (NVMe walk)" },
  { "HandleProtocol", &gEfiNvmExpressPassThruProtocolGuid, "an NVMe pass-thru instance (NVMe walk)" },
  { "HandleProtocol", &gEfiAtaPassThruProtocolGuid, "an ATA pass-thru instance (SATA walk)" },
  { "HandleProtocol", &gEfiDevicePathProtocolGuid, "a controller's device path (DevicePathLib)" },
  { "LocateProtocol", &gEfiDevicePathToTextProtocolGuid, "the device-path to-text protocol (DevicePathLib)" },
  { "LocateProtocol", &gEfiDevicePathFromTextProtocolGuid, "the device-path from-text protocol (DevicePathLib)" },
  { "LocateProtocol", &gEfiStatusCodeRuntimeProtocolGuid, "the status-code protocol (DXE ReportStatusCodeLib)" },
  { "LocateProtocol", &gEfiSmmBase2ProtocolGuid, "SMM Base 2 (SmmServicesTableLib)" },
  { "LocateProtocol", &gEfiSmmAccess2ProtocolGuid, "SMM Access 2 (SMM MemoryAllocationLib)" },
  { "SmmLocateProtocol", &gEfiNorvDataExtractSmmProtocolGuid, "the data-extract service (event-log message library)" },
  { "SmmLocateProtocol", &gEfiSmmStatusCodeProtocolGuid, "the SMM status-code protocol (SMM ReportStatusCodeLib)" },
};

class ServiceSweep : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P (ServiceSweep, NullInterfaceEndsAsTheServiceMissing)
{
  const bool  WithDataExtract = GetParam ();
  Outcome     Baseline        = RunMachine (WithDataExtract);

  ASSERT_EQ (Baseline.Text.find ("API error"), std::string::npos) << Baseline.Text;
  ASSERT_NE (Baseline.Text.find ("ran StorageInventoryDxe: EFI_SUCCESS\n"), std::string::npos) << Baseline.Text;
  ASSERT_NE (Baseline.Text.find ("ran ProcessorInfoSmm: EFI_SUCCESS\n"), std::string::npos) << Baseline.Text;

  // Every place is swept (the SMM status-code protocol only where the SMM
  // driver has something to report: without the data-extract service).
  for (const auto &Place : kPlaces) {
    if (WithDataExtract && (Place.Guid == &gEfiSmmStatusCodeProtocolGuid)) {
      continue;
    }

    bool  Found = std::any_of (Baseline.Lookups.begin (), Baseline.Lookups.end (), [&](const Lookup &L) {
      return (L.Service == Place.Service) && (std::memcmp (&L.Guid, Place.Guid, sizeof (EFI_GUID)) == 0);
    });

    EXPECT_TRUE (Found) << Place.What << " is not looked up on this machine";
  }

  std::map<std::string, size_t>  PerService;

  for (const auto &L : Baseline.Lookups) {
    SCOPED_TRACE (L.Service + " " + GuidText (L.Guid) + " call " + std::to_string (L.Occurrence) + " (" +
                  Host::StatusToString (L.Status) + " in the full run)");
    PerService[L.Service]++;

    std::string  Null   = RunMachineInChild (WithDataExtract, L, EFI_SUCCESS);
    std::string  Absent = RunMachineInChild (WithDataExtract, L, AbsentStatus (L.Service));

    EXPECT_NE (Null.find ("faulted calls: 1\n"), std::string::npos) << "no NULL interface handed out";
    EXPECT_NE (Absent.find ("faulted calls: 1\n"), std::string::npos);
    EXPECT_EQ (Null.find ("API error"), std::string::npos);
    EXPECT_TRUE (Null == Absent) << FirstDifference (Null, Absent);
  }

  printf ("%s: %zu lookups swept (", WithDataExtract ? "example machine" : "without the data-extract service",
          Baseline.Lookups.size ());
  for (const auto &[Service, Count] : PerService) {
    printf (" %s %zu", Service.c_str (), Count);
  }

  printf (" )\n");
}

INSTANTIATE_TEST_SUITE_P (Machines, ServiceSweep, ::testing::Values (true, false),
                          [](const auto &Info) { return Info.param ? "Example" : "WithoutDataExtract"; });
