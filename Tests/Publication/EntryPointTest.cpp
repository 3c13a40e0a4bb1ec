// The driver image run on the emulator from a fresh load: entry sequence,
// start-up constructors and what every status-code record carries.
#include "PublicationTestSupport.h"

#include <Library/TimerLib.h>
#include <Scenario.h>

#include <fstream>

namespace {

/** A platform of its own for one run of the image, CMOS preset with Selector (and Custom for 9). **/
struct ImageRun {
  // The CMOS bytes must be set before the image runs, because the image reads its debug level from
  // them. Custom and ModuleMask0 are written as 32-bit values.
  explicit ImageRun (bool WithSmbios, UINT8 Selector, UINT32 Custom = 0, UINT32 ModuleMask0 = 0)
    : Platform (Options (WithSmbios))
  {
    Platform.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, Selector);
    Platform.Cmos ().Set32 (CMOS_DEBUG_CUSTOM_LEVEL, Custom);
    Platform.Cmos ().Set32 (CMOS_DEBUG_MODULE_MASK, ModuleMask0);
  }

  // Gives the role of current platform back to the shared one, so that later tests do not work on
  // a platform that is gone. The body runs before the Platform member is destroyed.
  ~ImageRun () { TestPlatform ().MakeCurrent (); }

  // Static because the constructor calls it in its initializer list, before the Platform member
  // exists.
  static Host::PlatformOptions Options (bool WithSmbios)
  {
    Host::PlatformOptions  O;

    O.InstallSmbiosProtocol = WithSmbios;
    return O;
  }

  void ExpectEveryRecordIsTheModulesDebugCode ()
  {
    // Without this check an empty list would pass, as the loop would have nothing to compare. A
    // failure here leaves this helper but not the calling test.
    ASSERT_FALSE (Platform.Listener ().Records ().empty ());
    for (const auto &R : Platform.Listener ().Records ()) {
      EXPECT_EQ (R.Type, 0x00000003u);
      EXPECT_EQ (R.Value, 0x03050000u);
      EXPECT_EQ (R.Instance, 0u);
      EXPECT_TRUE (R.HasCallerId);
      EXPECT_EQ (Host::GuidToString (R.CallerId), kModuleGuid);
      EXPECT_EQ (Host::GuidToString (R.DataType), kDebugDataGuid);
      // A status-code data header is two 16-bit sizes and a 16-byte GUID: 2 + 2 + 16 = 20.
      EXPECT_EQ (R.HeaderSize, 20u);
      EXPECT_TRUE (R.IsDebug);
      EXPECT_TRUE (R.Valid) << R.Problem;
    }
  }

  Host::Platform  Platform;
};

TEST (EntryPoint, WithoutSmbiosProtocolFailsAndRunsNeitherWalk)
{
  // Selector 10 also lets verbose messages through, so the progress line is expected ahead of the
  // error.
  ImageRun  Run (false, 10);

  EXPECT_EQ (Run.Platform.RunImage ("StorageInventoryDxe"), EFI_NOT_FOUND);
  EXPECT_FALSE (Run.Platform.DeadLooped ());
  EXPECT_EQ (Run.Platform.Listener ().Texts (),
             std::vector<std::string> ({ "StorageInventoryDxeEntryPoint\n",
                                         "StorageInventoryDxeEntryPoint: Unable to locate SMBIOS protocol! Status = Not Found\n" }));
  // The walks find their controllers through LocateHandleBuffer, so a count of zero shows that
  // neither was started.
  EXPECT_EQ (Run.Platform.CallCount ("LocateHandleBuffer"), 0u);
  EXPECT_EQ (Run.Platform.Listener ().Records ()[0].ErrorLevel, DEBUG_VERBOSE);
  EXPECT_EQ (Run.Platform.Listener ().Records ()[1].ErrorLevel, DEBUG_ERROR);
  Run.ExpectEveryRecordIsTheModulesDebugCode ();
}

TEST (EntryPoint, SmbiosLookupFailureStatusIsReturned)
{
  // The protocol is installed here and the lookup fails through the injected fault. Getting Device
  // Error rather than Not Found therefore shows that the entry passes the status on. Selector 1
  // hides the verbose progress line.
  ImageRun  Run (true, 1);

  Run.Platform.InjectFault ("LocateProtocol", EFI_DEVICE_ERROR, &gEfiSmbiosProtocolGuid);
  EXPECT_EQ (Run.Platform.RunImage ("StorageInventoryDxe"), EFI_DEVICE_ERROR);
  EXPECT_EQ (Run.Platform.Listener ().Texts (),
             std::vector<std::string> ({ "StorageInventoryDxeEntryPoint: Unable to locate SMBIOS protocol! Status = Device Error\n" }));
  EXPECT_EQ (Run.Platform.CallCount ("LocateHandleBuffer"), 0u);
}

TEST (EntryPoint, WithoutControllersBothWalksRunAndTheEntrySucceeds)
{
  ImageRun  Run (true, 10);

  EXPECT_EQ (Run.Platform.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);

  auto  Texts = Run.Platform.Listener ().Texts ();

  // Guards front and back below, which are undefined on an empty vector.
  ASSERT_GE (Texts.size (), 3u);
  EXPECT_EQ (Texts.front (), "StorageInventoryDxeEntryPoint\n");
  EXPECT_EQ (Texts.back (), "StorageInventoryDxeEntryPoint: CreateSataRecord failed! Status = Unsupported\n");

  // Gives the index of an exact match, or Texts.size () when the text is absent. The checks
  // against the size must therefore accompany the comparison of the two positions, or a missing
  // message could look like a late one.
  auto  Position = [&] (const std::string &Text) {
                     return std::find (Texts.begin (), Texts.end (), Text) - Texts.begin ();
                   };
  auto  Nvme = Position ("CreateNvmeRecord: Could not find any NVMe PassThru Protocol producers\n");
  auto  Sata = Position ("CreateSataRecord: Could not find any ATA PassThru Protocol producers\n");

  EXPECT_LT (Nvme, (long)Texts.size ());
  EXPECT_LT (Sata, (long)Texts.size ());
  EXPECT_LT (Nvme, Sata);
  // The NVMe walk found no controller either, but the entry stays silent about that, while it does
  // report the same outcome of the SATA walk.
  for (const auto &T : Texts) {
    EXPECT_EQ (T.find ("CreateNvmeRecord failed"), std::string::npos) << T;
  }

  EXPECT_TRUE (Run.Platform.Smbios ().OfType (242).empty ());
  Run.ExpectEveryRecordIsTheModulesDebugCode ();
}

TEST (EntryPoint, ProgressMessagesFallBackToTheModuleFilter)
{
  // DEBUG_ERROR and the module filter only; module mask 0 selects this driver.
  ImageRun  Run (false, 9, DEBUG_ERROR | DEBUG_MODULE_FILTER, 0x800);

  EXPECT_EQ (Run.Platform.RunImage ("StorageInventoryDxe"), EFI_NOT_FOUND);

  const auto  &Records = Run.Platform.Listener ().Records ();

  ASSERT_EQ (Records.size (), 2u);
  EXPECT_EQ (Records[0].Text, "StorageInventoryDxeEntryPoint\n");
  // Verbose output as such is not enabled, so the message gets through by the filter bit that it
  // carries in addition to its own level.
  EXPECT_EQ (Records[0].ErrorLevel, DEBUG_VERBOSE | DEBUG_MODULE_FILTER);
  EXPECT_EQ (Records[1].ErrorLevel, DEBUG_ERROR);

  // Another module's bit: the progress message stays off.
  ImageRun  Other (false, 9, DEBUG_ERROR | DEBUG_MODULE_FILTER, 0x400);

  EXPECT_EQ (Other.Platform.RunImage ("StorageInventoryDxe"), EFI_NOT_FOUND);
  EXPECT_EQ (Other.Platform.Listener ().Texts (),
             std::vector<std::string> ({ "StorageInventoryDxeEntryPoint: Unable to locate SMBIOS protocol! Status = Not Found\n" }));
}

TEST (EntryPoint, EachRunStartsFromAFreshImageAndReadsCmosOnce)
{
  ImageRun  Run (false, 1);

  EXPECT_EQ (Run.Platform.RunImage ("StorageInventoryDxe"), EFI_NOT_FOUND);
  EXPECT_EQ (Run.Platform.Listener ().Texts ().size (), 1u);

  // A new image reads the changed CMOS; the old one would have kept selector 1.
  Run.Platform.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 0);
  // Messages and CMOS accesses of the first run are dropped, so the checks below count the second
  // run alone.
  Run.Platform.Listener ().Clear ();
  Run.Platform.Cmos ().ClearAccesses ();
  EXPECT_EQ (Run.Platform.RunImage ("StorageInventoryDxe"), EFI_NOT_FOUND);
  EXPECT_TRUE (Run.Platform.Listener ().Texts ().empty ());

  size_t  SelectorReads = 0;
  // No index has been selected yet; -1 cannot equal a CMOS index, so a data read before the first
  // index write is not counted.
  int     Selected      = -1;

  for (const auto &A : Run.Platform.Cmos ().Accesses ()) {
    // A write to port 0x72 selects the CMOS byte and a read of port 0x73 fetches it. The loop
    // remembers the last index written and counts a data read only while that index is the
    // selector's.
    if ((A.Port == 0x72) && A.Write) {
      Selected = A.Value;
    } else if ((A.Port == 0x73) && !A.Write && (Selected == CMOS_DEBUG_LEVEL_SELECTOR)) {
      SelectorReads++;
    }
  }

  EXPECT_EQ (SelectorReads, 1u);
  // The index port must not be left on the selector after the run; 0xAA is the value expected
  // there.
  EXPECT_EQ (Run.Platform.Cmos ().Index (0x72), 0xAA);
}

TEST (EntryPoint, StartupPublishesTheTimeStampCounterFrequency)
{
  // The entry fails for want of the SMBIOS protocol, yet the frequency must be there: a start-up
  // constructor publishes it before the entry runs.
  ImageRun  Run (false, 0);

  EXPECT_EQ (Run.Platform.RunImage ("StorageInventoryDxe"), EFI_NOT_FOUND);

  auto  *Frequency = static_cast<const UINT64 *>(Run.Platform.ConfigurationTable (gTscFrequencyGuid));

  ASSERT_NE (Frequency, nullptr);
  EXPECT_EQ (*Frequency, Host::Platform::TscFrequency);
}

// An NVMe walk that ends with an error other than EFI_UNSUPPORTED (its own
// buffers could not be allocated) is reported by the entry; the SATA walk
// still runs and the entry still succeeds.
TEST (EntryPoint, NvmeWalkFailureIsReportedAndTheSataWalkStillRuns)
{
  Host::Platform  Platform;

  // One controller with one namespace, so the NVMe walk gets past its search and reaches its
  // allocations. An lbads of 9 means blocks of 2^9 = 512 bytes; 2000000 of them make 1024000000
  // bytes.
  Host::LoadScenario (Platform, nlohmann::json::parse (R"JSON({
    "cmos": { "0xC0": 10 },
    "nvme": [ { "devicePath": "PciRoot(0x0)/Pci(0x3,0x0)", "sn": "NVME-SN-1", "mn": "EXAMPLE NVME 1", "fr": "1.0",
                "namespaces": [ { "nsid": 1, "nsze": 2000000, "ncap": 2000000, "flbas": 0, "lbads": [ 9 ] } ] } ],
    "platformStorage": true })JSON"));

  // Every pool allocation of the walks fails; the status-code library falls
  // back to its local buffer, so every message still arrives.
  Platform.InjectFault ("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Platform.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);

  auto  Texts = Platform.Listener ().Texts ();
  auto  Position = [&] (const std::string &Text) {
                     return std::find (Texts.begin (), Texts.end (), Text) - Texts.begin ();
                   };
  auto  NvmeFailed = Position ("StorageInventoryDxeEntryPoint: CreateNvmeRecord failed! Status = Out of Resources\n");
  // The progress line is matched whole, newline included, so the later "CreateSataRecord failed"
  // message cannot be mistaken for it.
  auto  SataStart  = Position ("CreateSataRecord\n");

  // Fatal because NvmeFailed also serves as an index into Records below; Texts and Records run in
  // parallel.
  ASSERT_LT (NvmeFailed, (long)Texts.size ());
  ASSERT_LT (SataStart, (long)Texts.size ());
  EXPECT_LT (NvmeFailed, SataStart);
  EXPECT_EQ (Texts.back (), "StorageInventoryDxeEntryPoint: CreateSataRecord failed! Status = Unsupported\n");
  EXPECT_EQ (Platform.Listener ().Records ()[NvmeFailed].ErrorLevel, DEBUG_ERROR);
  EXPECT_TRUE (Platform.Smbios ().OfType (242).empty ());
  // This test builds its platform without ImageRun, so it has to restore the shared one itself.
  TestPlatform ().MakeCurrent ();
}

// The example machine's SATA drives plus two NVMe controllers: every NVMe
// record comes before the first SATA record, and the table stays walkable.
TEST (EntryPoint, NvmeRecordsPrecedeSataRecords)
{
  std::ifstream   File (std::string (SCENARIO_DIR) + "/example.json");
  nlohmann::json  Scenario = nlohmann::json::parse (File);

  // The assignment replaces an nvme list that the file may already have. Different serial numbers
  // and sizes, 2000000 and 4000000 blocks, keep the two drives distinguishable.
  Scenario["nvme"] = nlohmann::json::parse (R"JSON([
    { "devicePath": "PciRoot(0x0)/Pci(0x3,0x0)", "sn": "NVME-SN-1", "mn": "EXAMPLE NVME 1", "fr": "1.0",
      "namespaces": [ { "nsid": 1, "nsze": 2000000, "ncap": 2000000, "flbas": 0, "lbads": [ 9 ] } ] },
    { "devicePath": "PciRoot(0x0)/Pci(0x4,0x0)", "sn": "NVME-SN-2", "mn": "EXAMPLE NVME 2", "fr": "2.0",
      "namespaces": [ { "nsid": 1, "nsze": 4000000, "ncap": 4000000, "flbas": 0, "lbads": [ 9 ] } ] } ])JSON");
  Scenario["platformStorage"] = true;

  Host::Platform  Platform;

  Host::LoadScenario (Platform, Scenario);
  EXPECT_EQ (Platform.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);

  auto  Records = Platform.Smbios ().OfType (242);

  // The example machine may bring NVMe controllers of its own; whatever their
  // number, no NVMe record may follow the first SATA record.
  size_t  FirstSata = Records.size ();

  for (size_t Index = 0; Index < Records.size (); Index++) {
    // Byte 6 is the drive type, behind the 4-byte header and the 2-byte Type203Handle.
    if (Records[Index]->Bytes[6] != DRIVE_TYPE_NVME) {
      FirstSata = Index;
      break;
    }
  }

  // At least two NVMe records must lead and at least one other must follow, which makes the
  // ordering check below meaningful and Records[0] and Records[1] valid.
  ASSERT_GE (FirstSata, 2u);
  ASSERT_LT (FirstSata, Records.size ()) << "no SATA record";
  // Byte 0x27 holds the number of the serial string, not its text; String looks that number up in
  // the record's string set.
  EXPECT_EQ (Records[0]->String (Records[0]->Bytes[0x27]), "NVME-SN-1");
  EXPECT_EQ (Records[1]->String (Records[1]->Bytes[0x27]), "NVME-SN-2");
  for (size_t Index = FirstSata; Index < Records.size (); Index++) {
    EXPECT_NE (Records[Index]->Bytes[6], DRIVE_TYPE_NVME) << "record " << Index;
  }

  std::vector<WalkedStructure>  Walk;
  std::string                   Problem;

  EXPECT_TRUE (WalkSmbiosTable (Platform.Smbios ().TableBytes (), &Walk, &Problem)) << Problem;

  auto  Texts = Platform.Listener ().Texts ();

  ASSERT_FALSE (Texts.empty ());
  EXPECT_EQ (Texts.front (), "StorageInventoryDxeEntryPoint\n");
  // Both walks found their controllers, so the entry reports nothing of its own.
  for (const auto &T : Texts) {
    // Searching backwards from position 0 can match only at the start of the text. The progress
    // line has no colon after the name and so does not count.
    EXPECT_NE (T.rfind ("StorageInventoryDxeEntryPoint:", 0), 0u) << T;
  }

  for (const auto &R : Platform.Listener ().Records ()) {
    EXPECT_EQ (R.Type, 0x00000003u);
    EXPECT_EQ (R.Value, 0x03050000u);
    EXPECT_EQ (Host::GuidToString (R.CallerId), kModuleGuid);
    EXPECT_EQ (Host::GuidToString (R.DataType), kDebugDataGuid);
    EXPECT_TRUE (R.Valid) << R.Problem;
  }

  TestPlatform ().MakeCurrent ();
}

}  // namespace
