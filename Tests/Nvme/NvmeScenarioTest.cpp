// The NVMe part of scenario files: the example machine's NVMe controllers,
// their type 203 and slot records, the runner's platform storage report, and
// the loader's checks.
#include "InventoryTestSupport.h"
#include "Scenario.h"

#include <cstdio>

namespace {

// Checks the NVMe sections of scenario files from JSON text to the effects of a run. Two tests
// drive the whole example machine, once in process and once through the runner program, and
// compare published records, storage reports and printed text. The others only load small inline
// scenarios and inspect the resulting platform model or the error raised. Loading comes before
// running the image, since the image works on the controllers and records the scenario puts in the
// platform.
TEST (NvmeScenario, ExampleMachinePublishesItsNvmeDrivesFirst)
{
  Host::Platform  P;

  Host::LoadScenarioFile (P, SCENARIO_DIR "/example.json");
  ASSERT_EQ (P.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);

  auto  Records = Bench::Records (P);
  // Records 0 to 2 are indexed below, so a shorter list has to end the test here.
  ASSERT_GE (Records.size (), 3u);
  // U.2 bay, then the M.2 socket whose record names a namespace; the boot device is left out.
  EXPECT_EQ (Bench::Le16 (Records[0]->Bytes, 0x04), 0x0CB1);
  // Byte 0x25 is the form factor taken from the slot record: 3 for the U.2 bay, 5 for the M.2
  // socket.
  EXPECT_EQ (Records[0]->Bytes[0x25], 3);
  EXPECT_EQ (Bench::Le32 (Records[0]->Bytes, 0x0F), 3840755u);
  EXPECT_EQ (Bench::Le16 (Records[1]->Bytes, 0x04), 0x0CB2);
  EXPECT_EQ (Records[1]->Bytes[0x25], 5);
  EXPECT_EQ (Records[1]->Bytes[0x26], 1);
  EXPECT_EQ (Bench::Le32 (Records[1]->Bytes, 0x0F), 1000204u);   // format 1: 4096-byte blocks; NCAP 0 namespace left out
  // A third record of another type shows that exactly two NVMe records lead the list, though three
  // controllers exist.
  EXPECT_NE (Records[2]->Bytes[0x06], DRIVE_TYPE_NVME);

  auto  Controllers = Host::NvmeControllers (P);
  ASSERT_EQ (Controllers.size (), 3u);
  // The skipped controller received no command at all, so it was ruled out before any identify
  // data was read.
  EXPECT_TRUE (Controllers[2]->Packets ().empty ());

  auto  *Storage = Host::PlatformStorageOf (P);
  ASSERT_NE (Storage, nullptr);
  ASSERT_EQ (Storage->Reports ().size (), 2u);
  EXPECT_EQ (Storage->Reports ()[0].SlotId, 1);
  EXPECT_EQ (Storage->Reports ()[1].SlotId, 2);
  // The identifier joins the vendor ID in lowercase hex, the model and the serial number with
  // underscores: 0xABCD gives the leading "abcd".
  EXPECT_EQ (Storage->Reports ()[1].DriveId, "abcd_EXAMPLE NVME M.2 1TB_EXM2B0000002");
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");
}

TEST (NvmeScenario, RunnerPrintsThePlatformStorageReports)
{
  // popen captures standard output only; 2>&1 adds the error stream, so a failing run's messages
  // also appear in Out.
  FILE  *Pipe = popen (RUN_SCENARIO " " SCENARIO_DIR "/example.json 2>&1", "r");
  ASSERT_NE (Pipe, nullptr);

  std::string  Out;
  char         Buffer[4096];
  size_t       N;
  // Reading until fread returns 0 drains the pipe before pclose waits for the runner, which could
  // otherwise block or fail on its remaining output.
  while ((N = fread (Buffer, 1, sizeof (Buffer), Pipe)) > 0) {
    // Buffer has no terminating NUL, so the byte count must be passed.
    Out.append (Buffer, N);
  }

  EXPECT_EQ (pclose (Pipe), 0) << Out;
  // One contiguous search: heading, count and first report must follow each other directly.
  EXPECT_NE (Out.find ("== Platform storage reports\nPlatform storage reports: 2\n"
                       "  ReportNvmeDrive SlotId=1 PowerWattage=25 CapacityMb=3840755 "
                       "ModelNumber=\"EXAMPLE NVME U.2 3.84TB\" DriveId=\"abcd_EXAMPLE NVME U.2 3.84TB_EXU2A0000001\"\n"),
             std::string::npos)
    << Out;
  EXPECT_NE (Out.find ("CreateNvmeRecord: Skip Marvell NVMe Controller.\n"), std::string::npos);
  EXPECT_NE (Out.find ("No leaks"), std::string::npos) << Out;
}

TEST (NvmeScenario, PlatformStorageCanBeLeftOut)
{
  // The second case has both a section and an entry in the services list, and the list wins. The
  // third shows that an NVMe section alone does not bring the service in.
  const char  *Cases[] = {
    R"({ "platformStorage": false })",
    R"({ "services": [ "platformStorage" ], "platformStorage": {} })",
    R"({ "nvme": [] })",
  };

  for (const char *C : Cases) {
    Host::Platform  P;
    Host::LoadScenario (P, nlohmann::json::parse (C));
    EXPECT_EQ (Host::PlatformStorageOf (P), nullptr) << C;
    EXPECT_TRUE (P.HandlesWith (gPlatformStorageProtocolGuid).empty ()) << C;
  }

  Host::Platform  P;
  // A configured error status still leaves the service installed, on one handle.
  Host::LoadScenario (P, nlohmann::json::parse (R"({ "platformStorage": { "status": "EFI_DEVICE_ERROR" } })"));
  ASSERT_NE (Host::PlatformStorageOf (P), nullptr);
  EXPECT_EQ (P.HandlesWith (gPlatformStorageProtocolGuid).size (), 1u);
}

TEST (NvmeScenario, ControllerFieldsReachTheModel)
{
  Host::Platform  P;

  // The JSON delimiter is needed because the device path ends in a parenthesis and a quote, which
  // would close a plain raw string early.
  Host::LoadScenario (P, nlohmann::json::parse (R"JSON({ "nvme": [ {
      "devicePath": "PcieRoot(0x1)/Pci(0x2,0x1)", "vid": "0x1B4B", "sn": "S", "mn": "M", "fr": "F",
      "ieeeOui": "0x002538", "cmic": 1, "nn": 9, "mp": 2500, "mxps": 1, "ioAlign": 4096,
      "smart": { "criticalWarning": 4, "powerOnHours": 5, "powerOnHoursHigh": 6 },
      "namespaces": [ { "nsid": 3, "nsze": 10, "ncap": 0, "flbas": 17, "lbads": [ 9, 12 ], "eui64": 7 } ],
      "faults": [ { "command": "smartLog", "status": "EFI_TIMEOUT", "call": 2 } ],
      "patches": [ { "command": "identifyController", "offset": 4, "bytes": "41 42" } ] },
    { "devicePath": null } ] })JSON"));

  auto  Controllers = Host::NvmeControllers (P);
  ASSERT_EQ (Controllers.size (), 2u);
  auto  &D = Controllers[0]->Data ();
  EXPECT_EQ (Controllers[0]->Protocol ()->Mode->IoAlign, 4096u);
  EXPECT_EQ (Controllers[0]->DevicePath (), Host::NvmeDevicePathFromText ("PcieRoot(0x1)/Pci(0x2,0x1)"));
  EXPECT_EQ (D.Vid, 0x1B4B);
  EXPECT_EQ (D.Nn, 9u);
  EXPECT_TRUE (D.Mxps);
  EXPECT_EQ (D.Smart.CriticalWarning, 4);
  EXPECT_EQ (D.Smart.PowerOnHours[1], 6u);
  ASSERT_EQ (D.Namespaces.size (), 1u);
  // The model keeps a namespace of zero capacity; leaving it out is the image's job.
  EXPECT_EQ (D.Namespaces[0].Ncap, 0u);
  // FLBAS is stored whole: 17 is 0x11, whose low four bits select format 1, here lbads[1] = 12, or
  // 4096-byte blocks.
  EXPECT_EQ (D.Namespaces[0].Flbas, 17);
  ASSERT_EQ (D.Faults.size (), 1u);
  EXPECT_EQ (D.Faults[0].Status, EFI_TIMEOUT);
  EXPECT_EQ (D.Faults[0].Call, 2u);
  ASSERT_EQ (D.Patches.size (), 1u);
  EXPECT_EQ (D.Patches[0].Bytes, std::vector<UINT8> ({ 0x41, 0x42 }));
  // No device path protocol on the second controller's handle.
  EXPECT_EQ (P.Interface (Controllers[1]->Handle (), gEfiDevicePathProtocolGuid), nullptr);
  EXPECT_NE (P.Interface (Controllers[0]->Handle (), gEfiDevicePathProtocolGuid), nullptr);
}

TEST (NvmeScenario, MalformedSectionsNameTheirFault)
{
  // Each message is a fragment of the expected error; several give just the path to the field,
  // leaving the rest of the wording free.
  struct {
    const char  *Json;
    const char  *Message;
  } Cases[] = {
    { R"({ "nvme": {} })", "nvme: must be a list" },
    { R"({ "nvme": [ { "serial": "x" } ] })", "nvme[0]: unknown field \"serial\"" },
    { R"({ "nvme": [ { "faults": [ { "command": "format" } ] } ] })", "nvme[0].faults[0].command: unknown command" },
    { R"({ "nvme": [ { "faults": [ { "command": "smartLog", "shortTransfer": 0, "status": "EFI_TIMEOUT" } ] } ] })",
      "nvme[0].faults[0].shortTransfer: a short transfer is a command that succeeds" },
    { R"JSON({ "nvme": [ { "devicePath": "Sata(0,0,0)" } ] })JSON", "nvme[0].devicePath" },
    { R"({ "nvme": [ { "namespaces": [ { "nsze": "lots" } ] } ] })", "nvme[0].namespaces[0].nsze" },
    { R"({ "platformStorage": 3 })", "platformStorage" },
    { R"({ "platformStorage": { "nullReportNvmeDrive": 1 } })", "platformStorage.nullReportNvmeDrive" },
  };

  for (const auto &C : Cases) {
    Host::Platform  P;
    try {
      // The loader has to raise std::runtime_error itself: the JSON library's own exceptions do
      // not derive from it and would escape the handler below.
      Host::LoadScenario (P, nlohmann::json::parse (C.Json));
      // Reached only when loading did not throw; it is non-fatal, so the remaining cases still
      // run.
      ADD_FAILURE () << "accepted: " << C.Json;
    } catch (const std::runtime_error &E) {
      EXPECT_NE (std::string (E.what ()).find (C.Message), std::string::npos) << C.Json << " -> " << E.what ();
    }
  }
}

}  // namespace
