// The NVMe walk as whole runs of the StorageInventoryDxe image on the host
// platform: published records byte for byte, platform storage reports,
// commands sent, messages and what stays allocated.
#include "InventoryTestSupport.h"
#include "Scenario.h"

#include <algorithm>
#include <regex>

namespace {

using Texts = std::vector<std::string>;

class Walk : public ::testing::Test {
protected:
  void SetUp () override { Bench::SetDebugCmos (P); }

  EFI_STATUS Run ()
  {
    EFI_STATUS  Status = P.RunImage ("StorageInventoryDxe");

    EXPECT_FALSE (P.DeadLooped ());
    return Status;
  }

  /** The messages of the NVMe walk: from its first message to the SATA walk's first. **/
  Texts NvmeTexts ()
  {
    Texts  All = P.Listener ().Texts ();
    Texts  Out;
    bool   In  = false;

    for (const auto &T : All) {
      if (T == "CreateNvmeRecord\n") {
        In = true;
      } else if (T.rfind ("CreateSataRecord", 0) == 0) {
        In = false;
      }

      if (In) {
        Out.push_back (T);
      }
    }

    return Out;
  }

  /** Each of Wanted occurs in Have, in this order (other messages may lie between). **/
  static void ExpectInOrder (const Texts &Have, const Texts &Wanted)
  {
    size_t  At = 0;

    for (const auto &W : Wanted) {
      while ((At < Have.size ()) && (Have[At] != W)) {
        At++;
      }

      ASSERT_LT (At, Have.size ()) << "missing or out of order: " << W;
      At++;
    }
  }

  Host::NvmeController &Controller (const std::string &Path, Host::NvmeControllerData Data = Bench::Drive ())
  {
    return Host::AddNvmeController (P, Path, std::move (Data));
  }

  static std::string Str (const std::string &Path, unsigned Device)
  {
    char  B[64];
    snprintf (B, sizeof (B), Path.c_str (), Device);
    return B;
  }

  Host::Platform  P;
};

TEST_F (Walk, OneControllerEndToEnd)
{
  Bench::AddType9 (P, 0x0901, 0x20, 0x0107);
  Bench::AddType203 (P, 0xCB01, "PciRoot(0x0)/Pci(0x3,0x0)", 0x0901, 5, 0x1B4B, 0x5018);

  auto  D = Bench::Drive ("123", "ABC");
  D.Vid     = 0x1B4B;
  D.IeeeOui = 0x002538;
  D.Cmic    = 0x01;
  D.Mp      = 2500;
  D.Fr      = "FW1";
  D.Smart.CriticalWarning = 0x04;
  D.Smart.PercentageUsed  = 7;
  D.Smart.PowerOnHours[0] = 0x0102030405060708ULL;
  D.Smart.PowerOnHours[1] = 0x1112131415161718ULL;
  auto  &C       = Controller ("PciRoot(0x0)/Pci(0x3,0x0)", D);
  auto  &Storage = Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  // The published record.
  auto  Records = Bench::Records (P);
  ASSERT_EQ (Records.size (), 1u);
  const auto  &B = Records[0]->Bytes;
  EXPECT_EQ (B[0], 242);
  EXPECT_EQ (B[1], 42);
  EXPECT_EQ (Bench::Le16 (B, 0x04), 0xCB01);
  EXPECT_EQ (B[0x06], DRIVE_TYPE_NVME);
  EXPECT_EQ (Bench::Le64 (B, 0x07), 0x01002538u);
  EXPECT_EQ (Bench::Le32 (B, 0x0F), 250049u);
  EXPECT_EQ (Bench::Le64 (B, 0x13), 0x0102030405060708ULL);
  EXPECT_EQ (Bench::Le64 (B, 0x1B), 0x1112131415161718ULL);
  EXPECT_EQ (B[0x23], 7);        // percentage used
  EXPECT_EQ (B[0x24], 25);       // watts
  EXPECT_EQ (B[0x25], 3);        // U.2 slot: 2.5 inch
  EXPECT_EQ (B[0x26], 2);        // reliability degraded: critical
  EXPECT_EQ (B[0x27], 1);
  EXPECT_EQ (B[0x28], 2);
  EXPECT_EQ (B[0x29], 3);
  EXPECT_EQ (Records[0]->Strings (), std::vector<std::string> ({ "123", "ABC", "FW1" }));

  // The platform storage report.
  ASSERT_EQ (Storage.Reports ().size (), 1u);
  const auto  &R = Storage.Reports ()[0];
  EXPECT_EQ (R.This, Storage.Protocol ());
  EXPECT_EQ (R.SlotId, 0x07);    // the low byte of the slot ID
  EXPECT_EQ (R.PowerWattage, 25);
  EXPECT_EQ (R.ModelNumber, "ABC");
  EXPECT_EQ (R.CapacityMb, 250049u);
  EXPECT_EQ (R.DriveId, "1b4b_ABC_123");

  // The commands, in order.
  ASSERT_EQ (C.Packets ().size (), 3u);
  EXPECT_EQ (C.Packets ()[0].Opcode, 0x06);
  EXPECT_EQ (C.Packets ()[0].Command.Cdw10, 1u);
  EXPECT_EQ (C.Packets ()[0].NamespaceId, 0u);
  EXPECT_EQ (C.Packets ()[1].Opcode, 0x02);
  EXPECT_EQ (C.Packets ()[1].Command.Cdw10, 0x007F0002u);
  EXPECT_EQ (C.Packets ()[1].NamespaceId, 0xFFFFFFFFu);
  EXPECT_EQ (C.Packets ()[2].Opcode, 0x06);
  EXPECT_EQ (C.Packets ()[2].Command.Cdw10, 0u);
  EXPECT_EQ (C.Packets ()[2].NamespaceId, 1u);
  // One completion structure serves every command.
  EXPECT_EQ (C.Packets ()[0].Packet.NvmeCompletion, C.Packets ()[2].Packet.NvmeCompletion);

  // The messages, in order.
  Texts  T = NvmeTexts ();
  ASSERT_GE (T.size (), 4u);
  EXPECT_EQ (T[0], "CreateNvmeRecord\n");
  EXPECT_EQ (T[1], "CreateNvmeRecord: NVMe PassThru Protocol Handle Count = 1\n");
  EXPECT_TRUE (std::regex_match (T[2], std::regex ("CreateNvmeRecord: Located NVMe PassThru Protocol producer\\. "
                                                   "HandleIndex = 0, Handle = 0x[0-9A-F]+\n")))
    << T[2];
  EXPECT_EQ (T[3], "\nCreateNvmeRecord: NVMe Device Path = \"PciRoot(0x0)/Pci(0x3,0x0)\"\n\n");
  ExpectInOrder (T, {
    "GetSmbiosHandlesFromType203: Found matching SMBIOS type 203 record, SMBIOS handle = 0xcb01\n",
    "\n====== Dump Nvme Identify Controller Data Structure ======\n",
    "CreateNvmeRecord: SerialNumberStr = 123\n",
    "\n========== Dump Nvme Smart Health Log  ========\n",
    "           Critical Warning     : 0x1\n",
    "\n======= NVMe Identify Namespace Data ========\n",
    "        Namespace Capacity    : 0x38222c00 Bytes\n",      // the low half of 0x3A38222C00
    "CreateNvmeRecord: Total NVMe Drive Capacity = 250049  MB.\n",
  });
  EXPECT_TRUE (Bench::TextsWith (P, "Failed").empty ());

  // Left allocated: the record, the identifier text (with the service) and the converted type 203 path.
  size_t  Paths = 0;
  EXPECT_EQ (Bench::LeaksBeyondDesign (P, &Paths), "");
  EXPECT_EQ (Paths, 1u);
  EXPECT_TRUE (P.Memory ().FindContaining (R.DriveIdPointer)->Kept);
  EXPECT_TRUE (P.ApiErrors ().empty ());
}

TEST_F (Walk, SlotTypeGivesTheFormFactor)
{
  struct {
    UINT8  SlotType;
    UINT8  FormFactor;
  } Cases[] = {
    { 0x20, 3 }, { 0x14, 5 }, { 0x15, 5 }, { 0x16, 5 }, { 0x17, 5 }, { 0x13, 0 }, { 0x18, 0 }, { 0x1F, 0 },
  };
  const std::string  Path = "PciRoot(0x0)/Pci(0x%x,0x0)";

  for (unsigned I = 0; I < ARRAY_SIZE (Cases); I++) {
    Bench::AddType9 (P, (UINT16)(0x0900 + I), Cases[I].SlotType, (UINT16)(0x0200 + I + 1));
    Bench::AddType203 (P, (UINT16)(0xCB00 + I), Str (Path, 0x10 + I), (UINT16)(0x0900 + I));
    Controller (Str (Path, 0x10 + I));
  }

  // A record naming no slot record, and a controller no record names.
  Bench::AddType203 (P, 0xCBF0, Str (Path, 0x1E), 0x09FF);
  Controller (Str (Path, 0x1E));
  Controller (Str (Path, 0x1F));
  auto  &Storage = Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  auto  Records = Bench::Records (P);
  ASSERT_EQ (Records.size (), ARRAY_SIZE (Cases) + 2);
  ASSERT_EQ (Storage.Reports ().size (), ARRAY_SIZE (Cases) + 2);
  for (unsigned I = 0; I < ARRAY_SIZE (Cases); I++) {
    EXPECT_EQ (Records[I]->Bytes[0x25], Cases[I].FormFactor) << "slot type " << (int)Cases[I].SlotType;
    EXPECT_EQ (Bench::Le16 (Records[I]->Bytes, 0x04), 0xCB00 + I);
    EXPECT_EQ (Storage.Reports ()[I].SlotId, I + 1);
  }

  size_t  Last = ARRAY_SIZE (Cases);
  EXPECT_EQ (Bench::Le16 (Records[Last]->Bytes, 0x04), 0xCBF0);
  EXPECT_EQ (Records[Last]->Bytes[0x25], 0);
  EXPECT_EQ (Storage.Reports ()[Last].SlotId, 0);
  EXPECT_EQ (Bench::Le16 (Records[Last + 1]->Bytes, 0x04), 0xFFFE);
  EXPECT_EQ (Records[Last + 1]->Bytes[0x25], 0);
  EXPECT_EQ (Storage.Reports ()[Last + 1].SlotId, 0);
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");
}

TEST_F (Walk, SlotSearchStopsAtTheSlotRecord)
{
  // Records after the matching slot record are not read: a machine with ten
  // more structures behind it makes as many GetNext calls as one without.
  auto  Calls = [](unsigned Trailing) {
    Host::Platform  On;
    Bench::SetDebugCmos (On);
    Bench::AddType203 (On, 0xCB01, "PciRoot(0x0)/Pci(0x3,0x0)", 0x0901);
    Bench::AddType9 (On, 0x0901, 0x20, 0x0107);
    for (unsigned I = 0; I < Trailing; I++) {
      Bench::AddType9 (On, (UINT16)(0x0A00 + I), 0x17, (UINT16)(0x0300 + I));
    }

    Host::AddNvmeController (On, "PciRoot(0x0)/Pci(0x3,0x0)", Bench::Drive ());
    auto  &Storage = Host::AddPlatformStorage (On);
    EXPECT_EQ (On.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);
    EXPECT_EQ (Storage.Reports ().size (), 1u);
    EXPECT_EQ (Storage.Reports ()[0].SlotId, 0x07);
    return On.Smbios ().GetNextCalls ();
  };

  EXPECT_EQ (Calls (10), Calls (0));
  P.MakeCurrent ();
}

TEST_F (Walk, SlotFieldsAreReadOnlyInsideTheSlotRecord)
{
  // A slot record whose formatted area ends before the Slot ID: the slot type
  // is taken, the identifier keeps its preset 0.
  P.Smbios ().AddStructure (9, 0x0905, { 0x01, 0x20, 0x0B, 0x04 }, { "SHORT" });
  Bench::AddType203 (P, 0xCB05, "PciRoot(0x0)/Pci(0x3,0x0)", 0x0905);
  Controller ("PciRoot(0x0)/Pci(0x3,0x0)");
  auto  &Storage = Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  ASSERT_EQ (Bench::Records (P).size (), 1u);
  EXPECT_EQ (Bench::Records (P)[0]->Bytes[0x25], 3);
  ASSERT_EQ (Storage.Reports ().size (), 1u);
  EXPECT_EQ (Storage.Reports ()[0].SlotId, 0);
}

TEST_F (Walk, MarkedControllerIsSkippedWithoutACommand)
{
  Bench::AddType203 (P, 0xCB01, "PciRoot(0x0)/Pci(0x5,0x0)", 0xFFFE, 5, 0x1B4B, 0x2241);
  Bench::AddType203 (P, 0xCB02, "PciRoot(0x0)/Pci(0x6,0x0)", 0xFFFE, 8, 0x1B4B, 0x2241);
  auto  &Marked = Controller ("PciRoot(0x0)/Pci(0x5,0x0)");
  auto  &Kind8  = Controller ("PciRoot(0x0)/Pci(0x6,0x0)");
  auto  &Storage = Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_TRUE (Marked.Packets ().empty ());
  EXPECT_TRUE (Marked.NamespaceCalls ().empty ());
  EXPECT_EQ (Kind8.Packets ().size (), 3u);
  ASSERT_EQ (Bench::Records (P).size (), 1u);
  EXPECT_EQ (Bench::Le16 (Bench::Records (P)[0]->Bytes, 0x04), 0xCB02);
  EXPECT_EQ (Storage.Reports ().size (), 1u);
  EXPECT_EQ (Bench::TextsWith (P, "Skip"), Texts ({ "CreateNvmeRecord: Skip Marvell NVMe Controller.\n" }));
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");
}

TEST_F (Walk, SkipMessageIsPlainFormOnly)
{
  // DEBUG_INFO off, module filter on: progress messages take the filtered
  // path, the plain-form skip message goes nowhere.
  Bench::SetDebugCmos (P, DEBUG_ERROR | DEBUG_MODULE_FILTER);
  Bench::AddType203 (P, 0xCB01, "PciRoot(0x0)/Pci(0x5,0x0)", 0xFFFE, 5, 0x1B4B, 0x2241);
  Controller ("PciRoot(0x0)/Pci(0x5,0x0)");
  Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_TRUE (Bench::TextsWith (P, "Skip").empty ());
  // So is the string lookup's message; the search's own messages take the filtered path.
  EXPECT_TRUE (Bench::TextsWith (P, "SmbiosString =").empty ());
  bool  Filtered       = false;
  bool  SearchFiltered = false;
  for (const auto *R : P.Listener ().DebugRecords ()) {
    if (R->Text == "\nCreateNvmeRecord: NVMe Device Path = \"PciRoot(0x0)/Pci(0x5,0x0)\"\n\n") {
      Filtered = R->ErrorLevel == (DEBUG_INFO | DEBUG_MODULE_FILTER);
    }

    if (R->Text == "GetSmbiosHandlesFromType203: Device Path string  = PciRoot(0x0)/Pci(0x5,0x0)\n") {
      SearchFiltered = R->ErrorLevel == (DEBUG_VERBOSE | DEBUG_MODULE_FILTER);
    }
  }

  EXPECT_TRUE (Filtered);
  EXPECT_TRUE (SearchFiltered);
}

TEST_F (Walk, MissingPlatformStorageServiceStopsTheNvmeInventory)
{
  Bench::AddType203 (P, 0xCB01, "PciRoot(0x0)/Pci(0x3,0x0)", 0xFFFE, 8);
  auto  &C1 = Controller ("PciRoot(0x0)/Pci(0x3,0x0)");
  auto  &C2 = Controller ("PciRoot(0x0)/Pci(0x4,0x0)");

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_TRUE (C1.Packets ().empty ());
  EXPECT_TRUE (C2.Packets ().empty ());
  EXPECT_TRUE (Bench::Records (P).empty ());
  EXPECT_EQ (Bench::TextsWith (P, "Platform Storage"),
             Texts ({ "CreateNvmeRecord: Could not locate Platform Storage Protocol, Status: Not Found\n" }));
  // EFI_UNSUPPORTED: the entry adds no message of its own.
  EXPECT_TRUE (Bench::TextsWith (P, "CreateNvmeRecord failed").empty ());
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");   // the handle list was released
}

// A platform storage service whose eighth member is NULL is no service for
// the drives: each identifier text is freed, and each record is the one a
// recording service would have seen published.
TEST_F (Walk, NullReportMemberFreesTheIdentifierTextAndPublishes)
{
  struct Published {
    std::vector<UINT8>          Bytes;
    std::vector<std::string>    Strings;
    bool operator== (const Published &) const = default;
  };

  auto  RunMachine = [](Host::Platform &Q, bool NullMember) {
    Bench::SetDebugCmos (Q);
    Bench::AddType203 (Q, 0xCB01, "PciRoot(0x0)/Pci(0x3,0x0)", 0xFFFE, 8);
    Host::AddNvmeController (Q, "PciRoot(0x0)/Pci(0x3,0x0)", Bench::Drive ("S-1", "M-1"));
    Host::AddNvmeController (Q, "PciRoot(0x0)/Pci(0x4,0x0)", Bench::Drive ("S-2", "M-2"));
    Host::LoadScenario (Q, { { "platformStorage", { { "nullReportNvmeDrive", NullMember } } } });
    EXPECT_EQ (Q.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);

    std::vector<Published>  Out;
    for (const auto *R : Bench::Records (Q)) {
      Out.push_back ({ R->Bytes, R->Strings () });
    }

    return Out;
  };

  Host::Platform  Recording;
  auto            Expected = RunMachine (Recording, false);
  ASSERT_EQ (Expected.size (), 2u);
  ASSERT_EQ (Host::PlatformStorageOf (Recording)->Reports ().size (), 2u);

  auto  Records = RunMachine (P, true);
  EXPECT_TRUE (Records == Expected);
  EXPECT_EQ (Records[1].Strings, std::vector<std::string> ({ "S-2", "M-2", "1.0" }));
  EXPECT_TRUE (Host::PlatformStorageOf (P)->Reports ().empty ());
  EXPECT_TRUE (Bench::TextsWith (P, "Failed").empty ());
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "") << "both identifier texts are freed";
  EXPECT_TRUE (P.ApiErrors ().empty ());
}

TEST_F (Walk, NoControllers)
{
  Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_EQ (NvmeTexts (), Texts ({ "CreateNvmeRecord\n",
                                    "CreateNvmeRecord: Could not find any NVMe PassThru Protocol producers\n" }));
  // The SATA inventory still runs.
  EXPECT_FALSE (Bench::TextsWith (P, "CreateSataRecord").empty ());
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");
}

TEST_F (Walk, HandleSearchFailure)
{
  Controller ("PciRoot(0x0)/Pci(0x3,0x0)");
  Host::AddPlatformStorage (P);
  P.InjectFault ("LocateHandleBuffer", EFI_OUT_OF_RESOURCES, &gEfiNvmExpressPassThruProtocolGuid);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_EQ (Bench::TextsWith (P, "LocateHandleBuffer"),
             Texts ({ "CreateNvmeRecord: LocateHandleBuffer failed! Status = Out of Resources\n" }));
  EXPECT_TRUE (Bench::Records (P).empty ());
}

TEST_F (Walk, FailuresOfOneControllerLeaveTheOthers)
{
  auto  Broken = Bench::Drive ("BAD", "BROKEN");
  Broken.Faults.push_back ({ Host::NvmeCommandKind::IdentifyController, EFI_DEVICE_ERROR });
  auto  &NoProtocol = Controller ("PciRoot(0x0)/Pci(0x2,0x0)", Bench::Drive ("X", "NOPROTO"));
  auto  &Failing    = Controller ("PciRoot(0x0)/Pci(0x3,0x0)", Broken);
  auto  &Good       = Controller ("PciRoot(0x0)/Pci(0x4,0x0)", Bench::Drive ("GOOD1", "FINE"));
  auto  &Storage    = Host::AddPlatformStorage (P);
  P.InjectFault ("HandleProtocol", EFI_UNSUPPORTED, &gEfiNvmExpressPassThruProtocolGuid, 1);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_TRUE (NoProtocol.Packets ().empty ());
  EXPECT_EQ (Failing.Packets ().size (), 1u);        // Identify Controller only
  EXPECT_EQ (Good.Packets ().size (), 3u);
  ASSERT_EQ (Bench::Records (P).size (), 1u);
  EXPECT_EQ (Bench::Records (P)[0]->String (1), "GOOD1");
  ASSERT_EQ (Storage.Reports ().size (), 1u);
  EXPECT_EQ (Storage.Reports ()[0].ModelNumber, "FINE");

  Texts  Errors = Bench::TextsWith (P, "Failed");
  ASSERT_EQ (Errors.size (), 2u);
  EXPECT_TRUE (std::regex_match (Errors[0], std::regex ("CreateNvmeRecord: Failed to locate NVMe PassThru protocol for "
                                                        "this Handle [0-9A-F]+! Status = Unsupported\n")))
    << Errors[0];
  EXPECT_EQ (Errors[1], "CreateNvmeRecord: Failed to get NVMe Controller Data. Status = Device Error\n");
  // Failures of single controllers leave the walk's status EFI_SUCCESS.
  EXPECT_TRUE (Bench::TextsWith (P, "CreateNvmeRecord failed").empty ());
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");
}

TEST_F (Walk, ControllerWithoutDevicePathIsStillRecorded)
{
  Bench::AddType203 (P, 0xCB01, "PciRoot(0x0)", 0xFFFE, 8);   // would match any controller under the root
  auto  &C       = Controller ("", Bench::Drive ("NOPATH", "M"));
  auto  &Storage = Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_EQ (C.Packets ().size (), 3u);
  ASSERT_EQ (Bench::Records (P).size (), 1u);
  EXPECT_EQ (Bench::Le16 (Bench::Records (P)[0]->Bytes, 0x04), 0xFFFE);
  EXPECT_EQ (Bench::Records (P)[0]->Bytes[0x25], 0);
  ASSERT_EQ (Storage.Reports ().size (), 1u);
  EXPECT_EQ (Storage.Reports ()[0].SlotId, 0);
  EXPECT_EQ (Bench::TextsWith (P, "Device path"), Texts ({ "CreateNvmeRecord: NULL Device path\n" }));
  EXPECT_TRUE (Bench::TextsWith (P, "GetSmbiosHandlesFromType203").empty ());
}

// Without the platform's device-path text protocols the conversions give
// NULL. The type 203 search takes a NULL path as one it could not convert: no
// match from that record, the next record is still read, and no failure is
// reported. The device path message carries the NULL text. Either way the
// drive is inventoried and published.
TEST_F (Walk, MissingTextProtocolsGiveNullConversions)
{
  if (!IMAGE_CONVERTS_THROUGH_TEXT_PROTOCOLS) {
    GTEST_SKIP () << "the image converts device paths with the kit's own code (FW_DEVICE_PATH_TEXT=BuiltIn)";
  }

  struct Case {
    const char    *LeftOut;
    UINT16        Type203Handle;
    size_t        ConvertedPaths;
    const char    *PathMessage;
  };
  const Case  Cases[] = {
    { "devicePathFromText", 0xFFFE, 0, "\nCreateNvmeRecord: NVMe Device Path = \"PciRoot(0x0)/Pci(0x3,0x0)\"\n\n" },
    { "devicePathToText",   0xCB02, 2, "\nCreateNvmeRecord: NVMe Device Path = \"<null string>\"\n\n" },
  };

  for (const auto &C : Cases) {
    Host::Platform  On;
    Bench::SetDebugCmos (On);
    Host::LoadScenario (On, nlohmann::json { { "services", nlohmann::json::array ({ C.LeftOut }) } });
    Bench::AddType203 (On, 0xCB01, "PciRoot(0x0)/Pci(0x9,0x0)", 0xFFFE, 8);
    Bench::AddType203 (On, 0xCB02, "PciRoot(0x0)/Pci(0x3,0x0)", 0xFFFE, 8);
    auto  &Ctl = Host::AddNvmeController (On, "PciRoot(0x0)/Pci(0x3,0x0)", Bench::Drive ("SN1", "M1"));
    Host::AddPlatformStorage (On);

    EXPECT_EQ (On.RunImage ("StorageInventoryDxe"), EFI_SUCCESS) << C.LeftOut;

    EXPECT_EQ (Bench::TextsWith (On, "Device Path string"),
               Texts ({ "GetSmbiosHandlesFromType203: Device Path string  = PciRoot(0x0)/Pci(0x9,0x0)\n",
                        "GetSmbiosHandlesFromType203: Device Path string  = PciRoot(0x0)/Pci(0x3,0x0)\n" }))
      << C.LeftOut;
    EXPECT_EQ (Bench::TextsWith (On, "NVMe Device Path"), Texts ({ C.PathMessage })) << C.LeftOut;
    EXPECT_TRUE (Bench::TextsWith (On, "Failed").empty ()) << C.LeftOut;
    EXPECT_EQ (Ctl.Packets ().size (), 3u) << C.LeftOut;
    ASSERT_EQ (Bench::Records (On).size (), 1u) << C.LeftOut;
    EXPECT_EQ (Bench::Le16 (Bench::Records (On)[0]->Bytes, 0x04), C.Type203Handle) << C.LeftOut;
    size_t  Paths = 0;
    EXPECT_EQ (Bench::LeaksBeyondDesign (On, &Paths), "") << C.LeftOut;
    EXPECT_EQ (Paths, C.ConvertedPaths) << C.LeftOut;
    EXPECT_TRUE (On.ApiErrors ().empty ()) << C.LeftOut;
  }

  P.MakeCurrent ();
}

// A controller path with a malformed node (length 2) and no end node: the
// image hands the platform's converter only the well-formed nodes before it,
// closed by an end node, and the message shows them, as the kit's own
// conversion would.
TEST_F (Walk, MalformedControllerPathReachesTheConverterWellFormed)
{
  // PciRoot(0x0)/Pci(0x3,0x0), then a node whose length is below its header.
  Controller ("hex:02010C00D041030A00000000" "010106000003" "03170200", Bench::Drive ("BADPATH", "M"));
  Host::AddPlatformStorage (P);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  EXPECT_EQ (Bench::TextsWith (P, "NVMe Device Path"),
             Texts ({ "\nCreateNvmeRecord: NVMe Device Path = \"PciRoot(0x0)/Pci(0x3,0x0)\"\n\n" }));
  EXPECT_TRUE (P.ApiErrors ().empty ());
  ASSERT_EQ (Bench::Records (P).size (), 1u);
  EXPECT_EQ (Bench::Records (P)[0]->String (1), "BADPATH");
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");
}

TEST_F (Walk, FailedPublicationIsReportedAndTheWalkGoesOn)
{
  Controller ("PciRoot(0x0)/Pci(0x3,0x0)", Bench::Drive ("ONE", "M1"));
  Controller ("PciRoot(0x0)/Pci(0x4,0x0)", Bench::Drive ("TWO", "M2"));
  auto  &Storage = Host::AddPlatformStorage (P);
  P.Smbios ().FailAdd (1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ (Run (), EFI_SUCCESS);

  ASSERT_EQ (Bench::Records (P).size (), 1u);
  EXPECT_EQ (Bench::Records (P)[0]->String (1), "TWO");
  EXPECT_EQ (Storage.Reports ().size (), 2u);        // told before publication
  EXPECT_EQ (Bench::TextsWith (P, "type 242 NVMe"),
             Texts ({ "CreateNvmeRecord: Failed to add SMBIOS type 242 NVMe record. Status = Out of Resources\n" }));
  EXPECT_TRUE (Bench::TextsWith (P, "CreateNvmeRecord failed").empty ());   // the walk still returned EFI_SUCCESS
  EXPECT_EQ (Bench::LeaksBeyondDesign (P), "");
}

TEST_F (Walk, AllocationFailureInTheSecondControllersStepsEndsTheWalk)
{
  auto  Machine = [](Host::Platform &On) {
    Bench::SetDebugCmos (On);
    for (unsigned I = 0; I < 3; I++) {
      Host::AddNvmeController (On, "PciRoot(0x0)/Pci(0x" + std::to_string (3 + I) + ",0x0)",
                               Bench::Drive ("SN" + std::to_string (I), "M"));
    }

    Host::AddPlatformStorage (On);
  };

  //
  // A dry run finds the second controller's buffers around its SMART log
  // buffer (512 bytes): the identify buffer (4096) and the identifier text
  // (70) before it, the first namespace buffer (4096) after it.
  //
  enum { kIdentify, kText, kLog, kNamespace };
  UINT64  Number[4] = {};
  {
    Host::Platform  Dry;
    Machine (Dry);
    UINT64  Base = Dry.Memory ().AllocationCount ();
    ASSERT_EQ (Dry.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);
    std::vector<Host::Block>  Pool;
    for (const auto &List : { Dry.Memory ().Freed (), Dry.Memory ().Live () }) {
      for (const auto &B : List) {
        if (!B.IsPages && (B.Sequence > Base)) {
          Pool.push_back (B);
        }
      }
    }

    std::sort (Pool.begin (), Pool.end (), [](const Host::Block &L, const Host::Block &R) { return L.Sequence < R.Sequence; });
    std::vector<UINT64>  Logs;
    for (const auto &B : Pool) {
      if (B.Size == 512) {
        Logs.push_back (B.Sequence);
      }
    }

    ASSERT_EQ (Logs.size (), 3u);
    Number[kLog] = Logs[1];
    for (const auto &B : Pool) {
      if ((B.Sequence < Logs[1]) && (B.Size == 4096)) {
        Number[kIdentify] = B.Sequence;
      } else if ((B.Sequence < Logs[1]) && (B.Size == 70)) {
        Number[kText] = B.Sequence;
      } else if ((B.Sequence > Logs[1]) && (B.Size == 4096) && (Number[kNamespace] == 0)) {
        Number[kNamespace] = B.Sequence;
      }
    }

    ASSERT_TRUE ((Number[kIdentify] < Number[kText]) && (Number[kText] < Number[kLog]) && (Number[kLog] < Number[kNamespace]));
    for (auto &N : Number) {
      N -= Base;
    }
  }

  struct {
    const char  *Name;
    int         Buffer;
    size_t      SecondPackets;
  } Cases[] = {
    { "identify buffer", kIdentify, 0 },
    { "identifier text", kText, 1 },         // Identify Controller, then the abort
    { "SMART log buffer", kLog, 1 },
    { "namespace buffer", kNamespace, 2 },   // and the SMART log
  };

  std::vector<std::unique_ptr<Host::Platform>>  Kept;
  for (const auto &C : Cases) {
    Kept.push_back (std::make_unique<Host::Platform> ());
    Host::Platform  &On = *Kept.back ();
    Machine (On);
    On.Memory ().FailAllocationNumber (Number[C.Buffer]);
    ASSERT_EQ (On.RunImage ("StorageInventoryDxe"), EFI_SUCCESS) << C.Name;
    EXPECT_EQ (On.Memory ().FailedAllocations (), 1u) << C.Name;

    auto  Controllers = Host::NvmeControllers (On);
    ASSERT_EQ (Controllers.size (), 3u);
    EXPECT_EQ (Controllers[0]->Packets ().size (), 3u) << C.Name;
    EXPECT_EQ (Controllers[1]->Packets ().size (), C.SecondPackets) << C.Name;
    EXPECT_TRUE (Controllers[2]->Packets ().empty ()) << C.Name;
    EXPECT_TRUE (Controllers[2]->NamespaceCalls ().empty ()) << C.Name;
    ASSERT_EQ (Bench::Records (On).size (), 1u) << C.Name;
    EXPECT_EQ (Bench::Records (On)[0]->String (1), "SN0") << C.Name;
    EXPECT_EQ (Host::PlatformStorageOf (On)->Reports ().size (), 1u) << C.Name;
    // CreateNvmeRecord returned EFI_OUT_OF_RESOURCES; the SATA inventory still ran.
    EXPECT_EQ (Bench::TextsWith (On, "CreateNvmeRecord failed"),
               Texts ({ "StorageInventoryDxeEntryPoint: CreateNvmeRecord failed! Status = Out of Resources\n" }))
      << C.Name;
    EXPECT_FALSE (Bench::TextsWith (On, "CreateSataRecord").empty ()) << C.Name;
    // The second controller's identifier text was released with the handle list.
    EXPECT_EQ (Bench::LeaksBeyondDesign (On), "") << C.Name;
  }

  P.MakeCurrent ();
}

}  // namespace
