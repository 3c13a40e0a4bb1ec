// The SATA port walk as whole runs of StorageInventoryDxe on the emulator:
// messages in order, published type 242 records, commands sent, memory left.
#include "SataTestSupport.h"

#include <AtaScenario.h>
#include <NvmeController.h>
#include <PlatformStorageProvider.h>
#include <Scenario.h>

#include <Library/NorvDebugLib.h>
#include <OemSmbiosType203.h>

#include <cstring>
#include <fstream>

using Host::AtaControllerOptions;
using Host::AtaDrive;
using Host::AtaPort;

namespace {

constexpr const char *ControllerPath = "PciRoot(0x0)/Pci(0x1F,0x2)";
constexpr UINT16     SataType203    = 0x00CB;

const std::vector<std::string>  WalkLines = { "Found port", "Found multiplier port", "SATA Device Path",
                                               "Cannot find more legal ports" };

std::string
PortLine (UINT16 Port)
{
  char  B[64];

  std::snprintf (B, sizeof (B), "CreateSataRecord: Found port 0x%04x\n", Port);
  return B;
}

std::string
DeviceLine (UINT16 Pmp)
{
  char  B[64];

  std::snprintf (B, sizeof (B), "CreateSataRecord: Found multiplier port 0x%04x\n", Pmp);
  return B;
}

std::string
PathLine (const std::string &Path = ControllerPath)
{
  return "\nCreateSataRecord: SATA Device Path = \"" + Path + "\"\n\n";
}

const std::string  DoneLine = "CreateSataRecord: Cannot find more legal ports for SATA drive. Done!\n";

class SataWalkTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    mP = std::make_unique<Host::Platform> ();
    P ().Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 10);
  }

  void TearDown () override
  {
    mP.reset ();
  }

  Host::Platform &P () { return *mP; }

  /** A type 203 record for Path (string 1) of the given kind. **/
  UINT16 AddType203 (UINT16 Handle, const std::string &Path, UINT8 Kind)
  {
    std::vector<UINT8>  F (TYPE203_OFFSET_STRING_AREA - 4, 0);

    WriteLe16 (F.data (), TYPE203_OFFSET_ASSOCIATED_HANDLE - 4, 0x0901);
    WriteLe16 (F.data (), TYPE203_OFFSET_VENDOR_ID - 4, 0x8086);
    WriteLe16 (F.data (), TYPE203_OFFSET_DEVICE_ID - 4, 0x2826);
    F[TYPE203_OFFSET_DEVICE_KIND - 4]        = Kind;
    F[TYPE203_OFFSET_DEVICE_PATH_STRING - 4] = 1;
    return P ().Smbios ().AddStructure (SMBIOS_TYPE_OEM_DEVICE, Handle, F, { Path });
  }

  Host::AtaController &AddController (std::vector<AtaPort> Ports, const AtaControllerOptions &Options = {},
                                      const std::string &Path = ControllerPath)
  {
    return Host::AddAtaController (P (), Path, std::move (Ports), Options);
  }

  void Run ()
  {
    ASSERT_EQ (P ().RunImage ("StorageInventoryDxe"), EFI_SUCCESS);
    EXPECT_FALSE (P ().DeadLooped ());
  }

  std::vector<std::string> Walk () { return TextsWith (P (), WalkLines); }

  /** The messages from "CreateSataRecord\n" on. **/
  std::vector<std::string> SataTexts ()
  {
    auto  T  = P ().Listener ().Texts ();
    auto  It = std::find (T.begin (), T.end (), "CreateSataRecord\n");

    return std::vector<std::string> (It, T.end ());
  }

  /**
    Nothing stays allocated but what the design keeps: the type 242 record
    buffers handed to Add and the converted type 203 device paths.
  **/
  void ExpectOnlyKeptBlocks ()
  {
    auto  &M = P ().Memory ();

    for (const auto &Call : P ().Smbios ().AddCalls ()) {
      M.Keep (Call.Record, "type 242 record buffer");
    }

    for (UINTN Index = 0; Index < P ().SystemTable ()->NumberOfTableEntries; Index++) {
      M.Keep (P ().SystemTable ()->ConfigurationTable[Index].VendorTable, "configuration table");
    }

    for (const auto *S : P ().Smbios ().OfType (SMBIOS_TYPE_OEM_DEVICE)) {
      auto  Path = Host::AtaDevicePathFromText (S->String (S->Bytes[TYPE203_OFFSET_DEVICE_PATH_STRING]));
      M.KeepWhere ([&](const Host::Block &B) {
        return !B.IsPages && B.Size >= Path.size () &&
               std::memcmp ((const void *)B.Address, Path.data (), Path.size ()) == 0;
      }, "converted type 203 path");
    }

    EXPECT_TRUE (M.Leaks ().empty ()) << M.LeakReport ();
  }

  std::unique_ptr<Host::Platform>  mP;
};

}  // namespace

TEST_F (SataWalkTest, TwoPortsWithOneDriveEachAndAnEmptyPort)
{
  AtaDrive  A = SampleDrive ("SERIAL-PORT-0");
  AtaDrive  B = SampleDrive ("SERIAL-PORT-2");

  B.RotationRate = 7200;
  B.FormFactor   = 2;
  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  auto  &C = AddController ({ AtaPort::Direct (0, A), AtaPort::Empty (1), AtaPort::Direct (2, B) });

  Run ();

  EXPECT_EQ (Walk (), (std::vector<std::string> {
    PortLine (0), DeviceLine (0xFFFF), PathLine (),
    PortLine (1),
    PortLine (2), DeviceLine (0xFFFF), PathLine (),
    DoneLine }));

  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 2u);
  EXPECT_EQ (Records[0].Serial, "SERIAL-PORT-0");
  EXPECT_EQ (Records[1].Serial, "SERIAL-PORT-2");
  EXPECT_EQ (Records[0].Type203Handle, SataType203);
  EXPECT_EQ (Records[1].Type203Handle, SataType203);
  EXPECT_EQ (Records[1].DriveType, DRIVE_TYPE_SATA_ROTATING);
  EXPECT_EQ (Records[1].FormFactor, 2);

  // The first record byte for byte.
  std::vector<UINT8>  Expected = { 0xF2, 0x2A, (UINT8)Records[0].Handle, (UINT8)(Records[0].Handle >> 8),
                                   0xCB, 0x00,                                       // type 203 handle
                                   0x04,                                             // solid state
                                   0x02, 0x50, 0x8E, 0x53, 0xA1, 0x40, 0xC3, 0xB2,   // words 108..111 as they lie
                                   0x0C, 0x43, 0x0F, 0x00,                           // 1000204 MB
                                   0xD2, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // 1234 hours
                                   0x00, 0x00, 0x03, 0x00,                           // used, watts, form factor, health
                                   0x01, 0x02, 0x03 };
  for (const std::string S : { "SERIAL-PORT-0", "EXAMPLE SSD 100 1TB", "EXF100AQ" }) {
    Expected.insert (Expected.end (), S.begin (), S.end ());
    Expected.push_back (0);
  }

  Expected.push_back (0);
  EXPECT_EQ (Records[0].Bytes, Expected);

  // Nothing was sent to the empty port; the cursors were used as the contract says.
  for (const auto &Pk : C.Packets ()) {
    EXPECT_NE (Pk.Port, 1);
    EXPECT_EQ (Pk.Status, EFI_SUCCESS);
  }

  EXPECT_EQ (C.Packets ().size (), 4u);
  for (const auto &Call : C.CursorCalls ()) {
    EXPECT_NE (Call.Status, EFI_INVALID_PARAMETER);
  }

  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, PortMultiplierWithThreeDrives)
{
  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  auto  &C = AddController ({ AtaPort::Multiplier (3, { SampleDrive ("PM-0"), SampleDrive ("PM-1"), SampleDrive ("PM-2") }) });

  Run ();

  EXPECT_EQ (Walk (), (std::vector<std::string> {
    PortLine (3),
    DeviceLine (0), PathLine (), DeviceLine (1), PathLine (), DeviceLine (2), PathLine (),
    DoneLine }));

  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 3u);
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ (Records[Index].Serial, "PM-" + std::to_string (Index));
    EXPECT_EQ (Records[Index].Type203Handle, SataType203);
  }

  // Each drive got IDENTIFY DEVICE (device head from its port multiplier
  // port) and then READ LOG EXT (device head 0), addressed to it.
  const UINT8  Heads[] = { 0xE0, 0xF0, 0xE0 };
  ASSERT_EQ (C.Packets ().size (), 6u);
  for (size_t Index = 0; Index < 3; Index++) {
    const auto  &Identify = C.Packets ()[2 * Index];
    const auto  &Log      = C.Packets ()[2 * Index + 1];

    EXPECT_EQ (Identify.Acb.AtaCommand, 0xEC);
    EXPECT_EQ (Identify.Acb.AtaDeviceHead, Heads[Index]);
    EXPECT_EQ (Log.Acb.AtaCommand, 0x2F);
    EXPECT_EQ (Log.Acb.AtaDeviceHead, 0);
    for (const auto *Pk : { &Identify, &Log }) {
      EXPECT_EQ (Pk->Port, 3);
      EXPECT_EQ (Pk->PortMultiplierPort, Index);
    }
  }

  // GetNextDevice was walked from 0xFFFF with the value it last returned.
  std::vector<std::pair<UINT16, UINT16>>  Cursors;
  for (const auto &Call : C.CursorCalls ()) {
    if (Call.Device) {
      Cursors.emplace_back (Call.In, EFI_ERROR (Call.Status) ? 0xDEAD : Call.Out);
    }
  }

  EXPECT_EQ (Cursors, (std::vector<std::pair<UINT16, UINT16>> { { 0xFFFF, 0 }, { 0, 1 }, { 1, 2 }, { 2, 0xDEAD } }));
  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, ControllerWhoseType203KindIsNotStorageGetsNoRecord)
{
  AddType203 (SataType203, ControllerPath, 5);
  auto  &C = AddController ({ AtaPort::Direct (0, SampleDrive ()), AtaPort::Multiplier (1, { SampleDrive (), SampleDrive () }) });

  Run ();

  EXPECT_EQ (Walk (), (std::vector<std::string> {
    PortLine (0), DeviceLine (0xFFFF), PathLine (),
    PortLine (1), DeviceLine (0), PathLine (), DeviceLine (1), PathLine (),
    DoneLine }));
  EXPECT_TRUE (Type242Records (P ()).empty ());
  EXPECT_TRUE (C.Packets ().empty ()) << "the drives are not read";
  EXPECT_TRUE (TextsWith (P (), { "GetSataDrvData", "type 242" }).empty ());
  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, NoMatchingType203RecordPublishesWithoutAHandle)
{
  AddType203 (SataType203, "PciRoot(0x0)/Pci(0x17,0x0)", TYPE203_DEVICE_KIND_STORAGE);
  AddController ({ AtaPort::Direct (0, SampleDrive ()) });

  Run ();

  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 1u);
  EXPECT_EQ (Records[0].Type203Handle, 0xFFFE);
  EXPECT_EQ (Records[0].Bytes[4], 0xFE);
  EXPECT_EQ (Records[0].Bytes[5], 0xFF);
  EXPECT_FALSE (TextsWith (P (), { "No matching SMBIOS type 203 record found" }).empty ());
  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, ControllerWithoutDevicePath)
{
  AtaControllerOptions  NoPath;

  NoPath.InstallDevicePath = false;
  AddType203 (SataType203, ControllerPath, 5);   // would suppress the record if it were consulted
  AddController ({ AtaPort::Direct (0, SampleDrive ()) }, NoPath);

  Run ();

  EXPECT_EQ (TextsWith (P (), { "Found", "Device path", "Device Path", "Cannot find" }), (std::vector<std::string> {
    PortLine (0), DeviceLine (0xFFFF), "CreateSataRecord: NULL Device path\n", DoneLine }));
  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 1u);
  EXPECT_EQ (Records[0].Type203Handle, 0xFFFE);
  EXPECT_EQ (Records[0].Serial, "EXS1000K123456A");
  EXPECT_TRUE (TextsWith (P (), { "GetSmbiosHandlesFromType203" }).empty ());
  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, FailedReadsStillPublishWhatWasFilled)
{
  AtaDrive  IdentifyError = SampleDrive ("IDENTIFY-ERROR");
  AtaDrive  IdentifyErr   = SampleDrive ("IDENTIFY-ERR-BIT");
  AtaDrive  LogRejected   = SampleDrive ("LOG-REJECTED");

  IdentifyError.IdentifyFault.Status = EFI_DEVICE_ERROR;
  IdentifyErr.IdentifyFault.SetErr   = true;   // PassThru succeeds, the drive aborted
  LogRejected.LogFault.SetErr        = true;
  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  AddController ({ AtaPort::Multiplier (0, { IdentifyError, IdentifyErr, LogRejected }) });

  Run ();

  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 3u);
  for (size_t Index = 0; Index < 2; Index++) {
    const auto  &R = Records[Index];
    EXPECT_EQ (R.Type203Handle, SataType203);
    EXPECT_EQ (R.DriveType, 0);
    EXPECT_EQ (R.CapacityMb, 0u);
    EXPECT_EQ (R.WorldWideName, 0u);
    EXPECT_EQ (R.Serial, "");
    EXPECT_EQ (R.Model, "");
    EXPECT_EQ (R.Firmware, "");
  }

  EXPECT_EQ (Records[2].Serial, "LOG-REJECTED");
  EXPECT_EQ (Records[2].CapacityMb, 1000204u);
  EXPECT_EQ (Records[2].PowerOnHours, std::vector<UINT8> (16, 0));

  EXPECT_EQ (TextsWith (P (), { "failed!", "Error sending" }), (std::vector<std::string> {
    "GetSataDrvData: IdentifySata failed! Status = Device Error\n",
    "CreateSataRecord: GetSataDrvData failed! Status = Unsupported\n",
    "GetSataDrvData: IdentifySata failed! Status = Device Error\n",
    "CreateSataRecord: GetSataDrvData failed! Status = Unsupported\n",
    "GetSataLog: Error sending SATA command - AtaStatus: 51, AtaError: 4, Status: Success\n",
    "CreateSataRecord: GetSataDrvData failed! Status = Unsupported\n" }));
  for (const auto &R : P ().Listener ().Records ()) {
    if (R.Text.rfind ("CreateSataRecord: GetSataDrvData failed!", 0) == 0) {
      EXPECT_EQ (R.ErrorLevel, DEBUG_INFO);
    }
  }

  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, NoMemoryForIdentifyIsAnErrorNotADriveFault)
{
  // A SATA-only machine whose first page allocation (IDENTIFY DEVICE's
  // transfer pages for the first drive) fails.
  Host::LoadScenario (P (), nlohmann::json::parse (R"JSON({
    "cmos": { "0xC0": 10 },
    "ata": [ { "devicePath": "PciRoot(0x0)/Pci(0x1F,0x2)", "ports": [
      { "port": 0, "drive": { "serial": "FIRST", "model": "M", "firmware": "F", "sectors48": 1953525168 } },
      { "port": 1, "drive": { "serial": "SECOND", "model": "M", "firmware": "F", "sectors48": 1953525168 } } ] } ],
    "faults": [ { "service": "AllocatePages", "status": "EFI_OUT_OF_RESOURCES", "count": 1 } ] })JSON"));

  Run ();

  // The walk reports it at the error level, as for a log buffer it cannot
  // have; GetSataDrvData adds nothing of its own and no command is sent.
  EXPECT_EQ (TextsWith (P (), { "failed!" }), (std::vector<std::string> {
    "CreateSataRecord: GetSataDrvData failed! Status = Out of Resources\n" }));
  std::vector<UINT32>  Levels;
  for (const auto *R : P ().Listener ().DebugRecords ()) {
    if (R->Text.find ("failed!") != std::string::npos) {
      Levels.push_back (R->ErrorLevel);
    }
  }

  EXPECT_EQ (Levels, (std::vector<UINT32> { DEBUG_ERROR }));
  auto  &C = *Host::AtaControllers (P ())[0];
  ASSERT_FALSE (C.Packets ().empty ());
  EXPECT_EQ (C.Packets ()[0].Port, 1) << "the first drive got no command";

  // The first drive's record holds only what the walk filled: no type 203
  // record, so handle 0xFFFE, and nothing else (kind 0, no strings).
  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 2u);
  std::vector<UINT8>  Empty (42 + 2, 0);
  Empty[0] = SMBIOS_TYPE_DRIVE_INFO;
  Empty[1] = 42;
  Empty[4] = 0xFE;
  Empty[5] = 0xFF;
  std::vector<UINT8>  Bytes = Records[0].Bytes;
  Bytes[2] = Bytes[3] = 0;
  EXPECT_EQ (Bytes, Empty);
  EXPECT_EQ (Records[1].Serial, "SECOND");
  EXPECT_EQ (Records[1].CapacityMb, 1000204u);
  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, FailedPublicationDoesNotStopTheWalk)
{
  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  AddController ({ AtaPort::Direct (0, SampleDrive ("FIRST")), AtaPort::Direct (1, SampleDrive ("SECOND")) });
  P ().Smbios ().FailAdd (1, EFI_OUT_OF_RESOURCES);

  Run ();

  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 1u);
  EXPECT_EQ (Records[0].Serial, "SECOND");
  EXPECT_EQ (TextsWith (P (), { "type 242 SATA record" }), (std::vector<std::string> {
    "CreateSataRecord: Failed to add SMBIOS type 242 SATA record. Status = Out of Resources\n" }));
  EXPECT_EQ (Walk ().back (), DoneLine);
  ExpectOnlyKeptBlocks ();
}

TEST_F (SataWalkTest, NoProducerOrAFailedLookup)
{
  EXPECT_EQ (P ().RunImage ("StorageInventoryDxe"), EFI_SUCCESS);
  EXPECT_EQ (SataTexts (), (std::vector<std::string> {
    "CreateSataRecord\n", "CreateSataRecord: Could not find any ATA PassThru Protocol producers\n",
    "StorageInventoryDxeEntryPoint: CreateSataRecord failed! Status = Unsupported\n" }));

  // A lookup that fails otherwise is an error; the controller is not walked.
  mP = std::make_unique<Host::Platform> ();
  P ().Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 10);
  auto  &C = AddController ({ AtaPort::Direct (0, SampleDrive ()) });
  P ().InjectFault ("LocateHandleBuffer", EFI_OUT_OF_RESOURCES, &gEfiAtaPassThruProtocolGuid);

  EXPECT_EQ (P ().RunImage ("StorageInventoryDxe"), EFI_SUCCESS);
  EXPECT_EQ (SataTexts (), (std::vector<std::string> {
    "CreateSataRecord\n", "CreateSataRecord: LocateHandleBuffer failed! Status = Out of Resources\n",
    "StorageInventoryDxeEntryPoint: CreateSataRecord failed! Status = Unsupported\n" }));
  EXPECT_TRUE (C.CursorCalls ().empty ());
  EXPECT_TRUE (Type242Records (P ()).empty ());

  // A lookup that succeeds without writing a handle (count and buffer stay as
  // the walk preset them): no controller is visited and the walk succeeds.
  mP = std::make_unique<Host::Platform> ();
  P ().Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 10);
  auto  &Unseen = AddController ({ AtaPort::Direct (0, SampleDrive ()) });
  P ().InjectFault ("LocateHandleBuffer", EFI_SUCCESS, &gEfiAtaPassThruProtocolGuid);

  EXPECT_EQ (P ().RunImage ("StorageInventoryDxe"), EFI_SUCCESS);
  EXPECT_EQ (SataTexts (), (std::vector<std::string> { "CreateSataRecord\n", "CreateSataRecord: SATA handle count = 0\n" }));
  EXPECT_TRUE (Unseen.CursorCalls ().empty ());
  EXPECT_TRUE (Type242Records (P ()).empty ());
}

TEST_F (SataWalkTest, ControllerWithoutUsableProtocolIsSkipped)
{
  AtaControllerOptions  NullInterface;

  NullInterface.NullInterface = true;
  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  AddController ({ AtaPort::Direct (0, SampleDrive ("FIRST")) });
  AddController ({ AtaPort::Direct (0, SampleDrive ("SECOND")) }, NullInterface);
  AddController ({ AtaPort::Direct (0, SampleDrive ("THIRD")) });
  // The first controller's lookup fails.
  P ().InjectFault ("HandleProtocol", EFI_DEVICE_ERROR, &gEfiAtaPassThruProtocolGuid, 1);

  Run ();

  // "%d" carries the source line of the failed check: the line of the
  // report in the walk's source.
  std::ifstream  Source (SATA_WALK_SOURCE);
  std::string    Line;
  int            LineNumber = 0;
  int            ReportLine = 0;
  while (std::getline (Source, Line)) {
    LineNumber++;
    if (Line.find ("Error HandleProtocol") != std::string::npos) {
      ASSERT_EQ (ReportLine, 0) << "one report line";
      ReportLine = LineNumber;
    }
  }

  ASSERT_NE (ReportLine, 0);
  const std::string  Prefix = "CreateSataRecord:" + std::to_string (ReportLine) + " Error HandleProtocol: ";
  // A handle that carries the protocol without an instance is reported as
  // one without the protocol.
  EXPECT_EQ (TextsWith (P (), { "Error HandleProtocol" }), (std::vector<std::string> {
    Prefix + "Device Error\n", Prefix + "Unsupported\n" }));
  for (const auto *R : P ().Listener ().DebugRecords ()) {
    if (R->Text.find ("Error HandleProtocol") != std::string::npos) {
      EXPECT_EQ (R->ErrorLevel, DEBUG_ERROR);
    }
  }
  EXPECT_EQ (TextsWith (P (), { "Located ATA PassThru" }), (std::vector<std::string> {
    "CreateSataRecord: Located ATA PassThru Protocol producer. HandleIndex = 2, Handle = 0x" +
      [&] { char B[32]; std::snprintf (B, sizeof (B), "%016llX", (unsigned long long)(UINTN)Host::AtaControllers (P ())[2]->Handle ()); return std::string (B); } () +
      "\n" }));
  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 1u);
  EXPECT_EQ (Records[0].Serial, "THIRD");
}

TEST_F (SataWalkTest, ProducerThatRestartsADirectlyAttachedPort)
{
  AtaControllerOptions  Repeats;

  Repeats.RepeatsDirectDrive = true;
  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  AddController ({ AtaPort::Direct (0, SampleDrive ("ONLY-0")), AtaPort::Direct (4, SampleDrive ("ONLY-4")) }, Repeats);

  Run ();

  EXPECT_EQ (Walk (), (std::vector<std::string> {
    PortLine (0), DeviceLine (0xFFFF), PathLine (), PortLine (4), DeviceLine (0xFFFF), PathLine (), DoneLine }));
  EXPECT_EQ (Type242Records (P ()).size (), 2u);
}

TEST_F (SataWalkTest, NvmeRecordsPrecedeSataRecords)
{
  Host::NvmeControllerData  Nvme;

  Nvme.Sn = "NVME-SERIAL-1";
  Nvme.Mn = "EXAMPLE NVME 2TB";
  Nvme.Fr = "1B2QEXM7";
  Host::NvmeNamespace  Ns;
  Ns.Nsze = Ns.Ncap = 3907029168ULL;
  Nvme.Namespaces.push_back (Ns);

  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  // SATA controllers first in the handle database: the order comes from the driver.
  AddController ({ AtaPort::Direct (0, SampleDrive ("SATA-A")), AtaPort::Multiplier (1, { SampleDrive ("SATA-B") }) });
  Host::AddPlatformStorage (P ());
  Host::AddNvmeController (P (), "PciRoot(0x0)/Pci(0x3,0x0)", Nvme);
  Host::AddNvmeController (P (), "PciRoot(0x0)/Pci(0x4,0x0)", Nvme);

  Run ();

  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 4u) << ::testing::PrintToString (P ().Listener ().Texts ());
  EXPECT_EQ (Records[0].DriveType, DRIVE_TYPE_NVME);
  EXPECT_EQ (Records[1].DriveType, DRIVE_TYPE_NVME);
  EXPECT_EQ (Records[2].Serial, "SATA-A");
  EXPECT_EQ (Records[3].Serial, "SATA-B");
}

TEST_F (SataWalkTest, ExampleMachinePublishesItsSataDrives)
{
  Host::LoadScenarioFile (P (), SCENARIO_DIR "/example.json");
  Run ();

  std::vector<std::string>  Sata;
  bool                      SeenSata = false;
  for (const auto &R : Type242Records (P ())) {
    if (R.DriveType == DRIVE_TYPE_NVME) {
      EXPECT_FALSE (SeenSata) << "an NVMe record after a SATA one";
    } else {
      SeenSata = true;
      Sata.push_back (R.Serial);
    }
  }

  EXPECT_GE (Sata.size (), 3u);
  EXPECT_FALSE (TextsWith (P (), { "Found multiplier port 0x0001" }).empty ()) << "a drive behind a port multiplier";
}

// A controller may ask for any power-of-two IoAlign up to a page for the data
// buffer and the status block: the example machine's AHCI controller yields
// the same records, byte for byte, whatever it asks.
TEST_F (SataWalkTest, ExampleMachineRecordsWhateverTheIoAlign)
{
  std::ifstream         File (SCENARIO_DIR "/example.json");
  const nlohmann::json  Example = nlohmann::json::parse (File);

  auto  RunWith = [&](Host::Platform &Q, const nlohmann::json &Scenario) {
    Q.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 10);
    Host::LoadScenario (Q, Scenario);
    EXPECT_EQ (Q.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);

    std::vector<std::pair<std::vector<UINT8>, std::vector<std::string>>>  Out;
    for (const auto &R : Type242Records (Q)) {
      Out.push_back ({ R.Bytes, { R.Serial, R.Model, R.Firmware } });
    }

    return Out;
  };

  Host::Platform  Plain;
  const auto      Expected = RunWith (Plain, Example);
  size_t          Sata     = 0;
  for (const auto &R : Type242Records (Plain)) {
    if (R.DriveType != DRIVE_TYPE_NVME) {
      Sata++;
      EXPECT_NE (R.DriveType, 0) << R.Serial;
      EXPECT_NE (R.CapacityMb, 0u) << R.Serial;
    }
  }

  ASSERT_GE (Sata, 4u);

  for (const UINT32 IoAlign : { 1u, 2u, 8u, 64u, 512u, 4096u }) {
    SCOPED_TRACE ("ioAlign " + std::to_string (IoAlign));
    nlohmann::json  Scenario = Example;
    Host::Platform  Q;

    ASSERT_TRUE (Scenario["ata"].is_array ());
    Scenario["ata"][0]["ioAlign"] = IoAlign;
    EXPECT_EQ (RunWith (Q, Scenario), Expected);
    EXPECT_TRUE (TextsWith (Q, { "Invalid Parameter" }).empty ());
    EXPECT_TRUE (TextsWith (Q, { "IdentifySata failed" }).empty ());
  }
}

namespace {

struct FormCase {
  const char    *Name;
  UINT32        LevelMask;     // CMOS custom level (selector 9)
  UINT32        ModuleMask0;
  bool          Progress;      // progress-form messages pass (through the module filter)
};

class SataMessageFormTest : public SataWalkTest, public ::testing::WithParamInterface<FormCase> {
protected:
  /**
    One controller: a good drive on port 0 whose record Add refuses; on port 1
    a port multiplier with a drive that rejects READ LOG EXT, one whose log
    buffer cannot be allocated and one that fails IDENTIFY DEVICE. CMOS as
    the case says.
  **/
  void Build ()
  {
    P ().Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 9);
    P ().Cmos ().Set32 (CMOS_DEBUG_CUSTOM_LEVEL, GetParam ().LevelMask);
    P ().Cmos ().Set32 (CMOS_DEBUG_MODULE_MASK, GetParam ().ModuleMask0);

    AtaDrive  Rejects = SampleDrive ("LOG-REJECTED");
    Rejects.LogFault.SetErr = true;
    AtaDrive  NoIdentify = SampleDrive ("NO-IDENTIFY");
    NoIdentify.IdentifyFault.Status = EFI_DEVICE_ERROR;
    AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
    AddController ({ AtaPort::Direct (0, SampleDrive ("NOT-ADDED")),
                     AtaPort::Multiplier (1, { Rejects, SampleDrive ("NO-LOG-BUFFER"), NoIdentify }) });
    P ().Smbios ().FailAdd (1, EFI_OUT_OF_RESOURCES);
  }

  /** The number, counted from the run, of the third 512-byte pool allocation (the last drive's log buffer). **/
  UINT64 ThirdLogBuffer ()
  {
    UINT64  Before = P ().Memory ().AllocationCount ();

    Run ();
    std::vector<UINT64>  Sequences;
    for (const auto &B : P ().Memory ().Freed ()) {
      if (!B.IsPages && (B.Size == 512) && (B.Sequence > Before)) {
        Sequences.push_back (B.Sequence);
      }
    }

    std::sort (Sequences.begin (), Sequences.end ());
    EXPECT_EQ (Sequences.size (), 3u);
    return Sequences.size () == 3 ? Sequences[2] - Before : 0;
  }
};

}  // namespace

// Every message of the walk, of the drive data and of the ATA commands in its
// form and level: progress messages take the module-filtered path (their level
// with 0x20000000 added) when their own level is off, error messages go out
// only at DEBUG_ERROR.
TEST_P (SataMessageFormTest, EachMessageInItsFormAndLevel)
{
  Build ();
  UINT64  N = ThirdLogBuffer ();
  ASSERT_NE (N, 0u);

  mP = std::make_unique<Host::Platform> ();
  Build ();
  P ().Memory ().FailAllocationNumber (N);
  Run ();

  constexpr UINT32  Verbose = DEBUG_VERBOSE | DEBUG_MODULE_FILTER;
  constexpr UINT32  Info    = DEBUG_INFO | DEBUG_MODULE_FILTER;
  char              Handle[32];
  std::snprintf (Handle, sizeof (Handle), "%016llX", (unsigned long long)(UINTN)Host::AtaControllers (P ())[0]->Handle ());

  const std::vector<std::pair<std::string, UINT32>>  All = {
    { "CreateSataRecord\n", Verbose },
    { "CreateSataRecord: SATA handle count = 1\n", Verbose },
    { "CreateSataRecord: Located ATA PassThru Protocol producer. HandleIndex = 0, Handle = 0x" + std::string (Handle) + "\n",
      Verbose },
    { PortLine (0), Info },
    { DeviceLine (0xFFFF), Info },
    { PathLine (), Info },
    { "\n====== SATA Drive Identify Controller ======\n", Info },
    { "\n====== SATA Drive Device Statistic Log ======\n", Info },
    { "CreateSataRecord: Failed to add SMBIOS type 242 SATA record. Status = Out of Resources\n", DEBUG_ERROR },
    { PortLine (1), Info },
    { DeviceLine (0), Info },
    { PathLine (), Info },
    { "\n====== SATA Drive Identify Controller ======\n", Info },
    { "GetSataLog: Error sending SATA command - AtaStatus: 51, AtaError: 4, Status: Success\n", Info },
    { "CreateSataRecord: GetSataDrvData failed! Status = Unsupported\n", Info },
    { DeviceLine (1), Info },
    { PathLine (), Info },
    { "\n====== SATA Drive Identify Controller ======\n", Info },
    { "CreateSataRecord: GetSataDrvData failed! Status = Out of Resources\n", DEBUG_ERROR },
    { DeviceLine (2), Info },
    { PathLine (), Info },
    { "GetSataDrvData: IdentifySata failed! Status = Device Error\n", DEBUG_ERROR },
    { "CreateSataRecord: GetSataDrvData failed! Status = Unsupported\n", Info },
    { DoneLine, Verbose },
  };

  std::vector<std::pair<std::string, UINT32>>  Expected;
  for (const auto &E : All) {
    if ((E.second == DEBUG_ERROR) || GetParam ().Progress) {
      Expected.push_back (E);
    }
  }

  std::vector<std::pair<std::string, UINT32>>  Seen;
  size_t                                       DumpLines = 0;
  bool                                         InSata    = false;
  for (const auto *R : P ().Listener ().DebugRecords ()) {
    ASSERT_TRUE (R->Valid) << R->Problem;
    InSata = InSata || (R->Text.rfind ("CreateSataRecord", 0) == 0);
    if (!InSata || (R->Text.rfind ("GetSmbios", 0) == 0) || (R->Text.rfind ("AddType242Record", 0) == 0) ||
        (R->Text.rfind ("StorageInventoryDxeEntryPoint", 0) == 0))
    {
      continue;
    }

    bool  Listed = (R->Text.rfind ("CreateSataRecord", 0) == 0) || (R->Text.rfind ("GetSata", 0) == 0) ||
                   (R->Text.find ("====== SATA Drive") != std::string::npos) || (R->Text.rfind ("\nCreateSataRecord", 0) == 0);
    if (Listed) {
      Seen.emplace_back (R->Text, R->ErrorLevel);
    } else {
      // The rest of the two dumps: their lines and closing rules.
      EXPECT_EQ (R->ErrorLevel, Info) << R->Text;
      DumpLines++;
    }
  }

  EXPECT_EQ (Seen, Expected) << GetParam ().Name;
  // Identify dump: 11 more messages per drive read (three drives); statistics
  // dump: 5 more for the one drive whose log was read.
  EXPECT_EQ (DumpLines, GetParam ().Progress ? 3u * 11u + 5u : 0u) << GetParam ().Name;

  // The walk went on after every failure: the drives behind the port
  // multiplier were published with what their reads filled in.
  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 3u);
  EXPECT_EQ (Records[0].Serial, "LOG-REJECTED");
  EXPECT_EQ (Records[0].PowerOnHours, std::vector<UINT8> (16, 0));
  EXPECT_EQ (Records[1].Serial, "NO-LOG-BUFFER");
  EXPECT_EQ (Records[1].CapacityMb, 1000204u);
  EXPECT_EQ (Records[1].PowerOnHours, std::vector<UINT8> (16, 0));
  EXPECT_EQ (Records[2].Serial, "");
  EXPECT_EQ (Records[2].DriveType, 0);
  ExpectOnlyKeptBlocks ();
}

INSTANTIATE_TEST_SUITE_P (
  CmosConfigurations,
  SataMessageFormTest,
  ::testing::Values (
    FormCase { "errors and the module filter for this module", DEBUG_ERROR | DEBUG_MODULE_FILTER, 0x800, true },
    FormCase { "errors only", DEBUG_ERROR, 0x800, false },
    FormCase { "module filter on, this module's bit clear", DEBUG_ERROR | DEBUG_MODULE_FILTER, 0x7FF, false }
    ),
  [](const auto &Info) { return std::string ("Case") + std::to_string (Info.index); }
  );

// A device path that cannot be converted to text: the message carries the
// NULL text as it came back, nothing is freed for it, and the drive is still
// correlated by its binary path and published.
TEST_F (SataWalkTest, PathTextThatCannotBeMadeIsSentAsItCameBack)
{
  auto  Build = [this] {
    AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
    AddController ({ AtaPort::Direct (0, SampleDrive ()) });
  };
  auto  PathRecord = [this]() -> const Host::StatusCodeRecord * {
    for (const auto *R : P ().Listener ().DebugRecords ()) {
      if (R->Format == "\n%a: SATA Device Path = \"%s\"\n\n") {
        return R;
      }
    }

    return nullptr;
  };

  // Probe run: the text block is the one the message's "%s" points at.
  Build ();
  UINT64  Before = P ().Memory ().AllocationCount ();
  Run ();
  const auto  *Probe = PathRecord ();
  ASSERT_NE (Probe, nullptr);
  UINT64  N = 0;
  for (const auto &B : P ().Memory ().Freed ()) {
    if (!B.IsPages && (B.Address == Probe->Slots[1]) && (B.Sequence > Before)) {
      N = B.Sequence - Before;
    }
  }

  ASSERT_NE (N, 0u);

  mP = std::make_unique<Host::Platform> ();
  P ().Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 10);
  Build ();
  P ().Memory ().FailAllocationNumber (N);
  Run ();

  const auto  *R = PathRecord ();
  ASSERT_NE (R, nullptr);
  EXPECT_EQ (R->Slots[1], 0u);
  EXPECT_EQ (R->ErrorLevel, DEBUG_INFO);
  EXPECT_EQ (R->Text, "\nCreateSataRecord: SATA Device Path = \"<null string>\"\n\n");
  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 1u);
  EXPECT_EQ (Records[0].Type203Handle, SataType203);
  ExpectOnlyKeptBlocks ();
}

// Without the platform's EFI_DEVICE_PATH_TO_TEXT_PROTOCOL the conversion gives
// NULL, and the message carries it the same way; the drive is correlated and
// published as before.
TEST_F (SataWalkTest, PathTextWithoutTheTextProtocolIsSentAsNull)
{
  if (!IMAGE_CONVERTS_THROUGH_TEXT_PROTOCOLS) {
    GTEST_SKIP () << "the image converts device paths with the kit's own code (FW_DEVICE_PATH_TEXT=BuiltIn)";
  }

  P ().SetDevicePathToTextProtocolInstalled (false);
  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  AddController ({ AtaPort::Direct (0, SampleDrive ()) });
  Run ();

  std::vector<std::string>  PathMessages;
  for (const auto *R : P ().Listener ().DebugRecords ()) {
    if (R->Format == "\n%a: SATA Device Path = \"%s\"\n\n") {
      EXPECT_EQ (R->Slots[1], 0u);
      PathMessages.push_back (R->Text);
    }
  }

  EXPECT_EQ (PathMessages, std::vector<std::string> ({ "\nCreateSataRecord: SATA Device Path = \"<null string>\"\n\n" }));
  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 1u);
  EXPECT_EQ (Records[0].Type203Handle, SataType203);
  ExpectOnlyKeptBlocks ();
}

// Two controllers: each is walked from the first port again and correlated
// through its own path; each ends with its own "Done" line.
TEST_F (SataWalkTest, EachControllerWalkedAndCorrelatedOnItsOwn)
{
  const std::string  AddIn = "PciRoot(0x0)/Pci(0x7,0x0)";

  AddType203 (SataType203, ControllerPath, TYPE203_DEVICE_KIND_STORAGE);
  AddType203 (0x00CC, AddIn, TYPE203_DEVICE_KIND_STORAGE);
  AddController ({ AtaPort::Direct (4, SampleDrive ("ONBOARD")) });
  AddController ({ AtaPort::Direct (4, SampleDrive ("ADD-IN")) }, {}, AddIn);

  Run ();

  EXPECT_EQ (Walk (), (std::vector<std::string> {
    PortLine (4), DeviceLine (0xFFFF), PathLine (), DoneLine,
    PortLine (4), DeviceLine (0xFFFF), PathLine (AddIn), DoneLine }));
  auto  Records = Type242Records (P ());
  ASSERT_EQ (Records.size (), 2u);
  EXPECT_EQ (Records[0].Serial, "ONBOARD");
  EXPECT_EQ (Records[0].Type203Handle, SataType203);
  EXPECT_EQ (Records[1].Serial, "ADD-IN");
  EXPECT_EQ (Records[1].Type203Handle, 0x00CC);
  ExpectOnlyKeptBlocks ();
}
