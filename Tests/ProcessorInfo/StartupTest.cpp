// Start-up of the driver image: constructors, the entry point's results, what
// stays allocated, and the diagnostics that travel through SMM status codes.
#include "ProcessorInfoFixture.h"

#include <Pi/PiStatusCode.h>
#include <Protocol/ProcessorInfoSmm.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#include <Protocol/NorvDataExtractSmm.h>

using namespace ProcessorInfoTest;

namespace {

// The status-code test expects this GUID as the caller id of the driver's diagnostic record.
const EFI_GUID  kCallerId = { 0xA9CE2938, 0x90E3, 0x405F, { 0xB5, 0x22, 0x1D, 0xA0, 0x8A, 0xA6, 0xE1, 0x78 } };
// Compared as a whole string, so its wording and final newline must match the driver's message
// byte for byte.
const char      kNoDataExtract[] =
  "NorvEvlMsgLibSmmConstructor: Failed to located gEfiNorvDataExtractSmmProtocolGuid Status = Not Found\n";

// Room for a single descriptor, 32 bytes. It differs from the 40 bytes of the processor table, so
// the tests can tell the two blocks apart by size.
constexpr UINTN  kRangeListSize = sizeof (EFI_SMRAM_DESCRIPTOR);
constexpr UINTN  kTableSize     = 40;

}  // namespace

class StartupTest : public ProcessorInfoSmmTest {
protected:
  // The base fixture must be set up first. The table then holds one processor structure followed
  // by the end structure.
  void SetUp () override
  {
    ProcessorInfoSmmTest::SetUp ();
    UseTable (Join ({ Type4Bytes (T), EndBytes () }));
  }

  bool ProtocolInstalled () const { return Smm.Locate (gProcessorInfoSmmProtocolGuid) != nullptr; }

  // Source of the structure in the table, kept as a member so that a test can compare a returned
  // record with it, as is done with CurrentSpeed.
  Type4  T;
};

TEST_F (StartupTest, BuildsTheTableAndKeepsOnlyWhatTheServiceNeeds)
{
  ASSERT_EQ (Run (), EFI_SUCCESS);
  EXPECT_TRUE (ProtocolInstalled ());
  // Two calls fit the usual pattern of asking for the size first and then fetching the map into a
  // buffer of that size.
  EXPECT_EQ (Smm.GetCapabilitiesCalls (), 2u);
  EXPECT_TRUE (P.Listener ().Records ().empty ());

  // SMRAM range list, processor table, family-name copy; nothing from boot services.
  auto  Live = Smm.Live ();
  // The assertion guards the indexes below, which rely on the blocks being listed in the order of
  // their allocation.
  ASSERT_EQ (Live.size (), 3u);
  EXPECT_EQ (Live[0].Size, kRangeListSize);
  EXPECT_EQ (Live[1].Size, kTableSize);
  // sizeof counts the literal's NUL, so the copy takes 26 characters plus one, 27 bytes.
  EXPECT_EQ (Live[2].Size, sizeof ("Intel(R) Xeon(R) processor"));
  for (const auto &B : Live) {
    EXPECT_EQ (B.Type, EfiRuntimeServicesData);
  }

  EXPECT_TRUE (P.Memory ().Leaks ().empty ()) << P.Memory ().LeakReport ();
}

TEST_F (StartupTest, ConstructorsRunInOrderBeforeTheEntry)
{
  // Runtime and boot services tables first (no calls), then SMM Base 2 and
  // the SMST, the SMRAM map and its list, the data-extract lookup; then the
  // entry: processor table, family-name copy, protocol installation.
  ASSERT_EQ (Run (), EFI_SUCCESS);

  // A null Guid marks a service that is recorded without one; such an entry is compared by its
  // name alone.
  struct {
    const char        *Service;
    const EFI_GUID    *Guid;
  } const  Expected[] = {
    { "LocateProtocol", &gEfiSmmBase2ProtocolGuid },
    { "LocateProtocol", &gEfiSmmAccess2ProtocolGuid },
    { "SmmAllocatePool", nullptr },
    { "SmmLocateProtocol", &gEfiNorvDataExtractSmmProtocolGuid },
    { "SmmAllocatePool", nullptr },
    { "SmmAllocatePool", nullptr },
    { "SmmInstallProtocolInterface", &gProcessorInfoSmmProtocolGuid },
  };

  std::vector<std::string>  Seen;
  std::vector<std::string>  Want;

  // Each call becomes one string, the service name and its GUID if it has one, so a single vector
  // comparison catches a missing, extra or reordered call and prints both lists.
  for (const auto &Call : P.ServiceCalls ()) {
    Seen.push_back (Call.Service + (Call.Guid ? " " + Host::GuidToString (*Call.Guid) : std::string ()));
  }

  for (const auto &E : Expected) {
    Want.push_back (std::string (E.Service) + (E.Guid ? " " + Host::GuidToString (*E.Guid) : std::string ()));
  }

  EXPECT_EQ (Seen, Want);
  ASSERT_EQ (Smm.Live ().size (), 3u);
  EXPECT_EQ (Smm.Live ()[0].Size, kRangeListSize);
  EXPECT_EQ (Smm.Live ()[1].Size, kTableSize);
}

TEST_F (StartupTest, MissingDataExtractServiceIsReportedOnceAndNeverLookedUpAgain)
{
  // Must come before Run, because the lookup happens once, in a constructor during start-up.
  Smm.SetDataExtractInstalled (false);
  ASSERT_EQ (Run (), EFI_SUCCESS);
  EXPECT_TRUE (ProtocolInstalled ());
  EXPECT_EQ (P.Listener ().Texts (), std::vector<std::string> { kNoDataExtract });

  // Installed later: still not used.
  Smm.SetDataExtractInstalled (true);

  Bytes   Record;
  UINT16  Size;

  ASSERT_EQ (Fill (1, Record, Size), EFI_SUCCESS);
  // The record ends at 0x3B, so the dword read at that offset below lies just behind it and must
  // still hold its 0xEE bytes.
  EXPECT_EQ (Size, 0x3B);
  EXPECT_EQ (ReadLe32 (Record.data (), 0x2F), 4u);
  EXPECT_EQ (ReadLe32 (Record.data (), 0x3B), 0xEEEEEEEEu);
  EXPECT_TRUE (Smm.DataExtractCalls ().empty ());
  // Still the one message from start-up: filling a record without the service adds no second
  // report.
  EXPECT_EQ (P.Listener ().Records ().size (), 1u);
}

TEST_F (StartupTest, MissingSmbiosTableFailsStartUpAndFreesTheRangeList)
{
  // A platform of its own, because SetUp has already given the fixture's platform an SMBIOS table.
  Host::Platform     Q;
  Host::SmmServices  &S = Host::SmmServices::For (Q);

  // Selector 1 lets error messages through; with 0 the expected text would not arrive.
  Q.Cmos ().Set (0xC0, 1);
  ASSERT_EQ (Q.RunImage ("ProcessorInfoSmm"), EFI_NOT_FOUND);
  EXPECT_EQ (Q.Listener ().Texts (),
             std::vector<std::string> { "FillSnmpVariableData: Get System Configuration table returns Not Found" });
  EXPECT_EQ (S.Locate (gProcessorInfoSmmProtocolGuid), nullptr);

  // The destructor gave the range list back (after the message's status-code
  // buffer); the table stays as it is.
  ASSERT_EQ (S.Freed ().size (), 2u);
  EXPECT_EQ (S.Freed ()[1].Size, kRangeListSize);
  // Sequence 1 identifies the first SMM allocation of the run, which is the range list.
  EXPECT_EQ (S.Freed ()[1].Sequence, 1u);
  ASSERT_EQ (S.Live ().size (), 1u);
  EXPECT_EQ (S.Live ()[0].Size, kTableSize);
}

TEST_F (StartupTest, NullSmbiosEntryPointGivesSuccessAndAnEmptyTable)
{
  Host::Platform                 Q;
  Host::SmmServices              &S = Host::SmmServices::For (Q);
  Host::SmbiosEntryPointOptions  O;

  Q.Cmos ().Set (0xC0, 1);
  // Without a 3.x entry point the driver is left with the 2.x one, which is found but null. The
  // raw table does hold a processor, so the zeros expected at the end show that it was not read.
  O.Smbios3     = false;
  O.Smbios2Null = true;
  O.RawTable    = Join ({ Type4Bytes (T), EndBytes () });
  Host::InstallSmbiosEntryPoints (Q, O);
  ASSERT_EQ (Q.RunImage ("ProcessorInfoSmm"), EFI_SUCCESS);
  // The lookup itself succeeded and just the pointer was null, hence the odd-looking "returns
  // Success".
  EXPECT_EQ (Q.Listener ().Texts (),
             std::vector<std::string> { "FillSnmpVariableData: Get System Configuration table returns Success" });

  Bytes   Record = CallerRecord (1);
  UINT16  Size   = 0;

  ASSERT_EQ (S.CallProcessorInfo (Record.data (), &Size), EFI_SUCCESS);
  EXPECT_EQ (Values (Record), (std::vector<UINT32> { 0, 0, 0, 0, 0, 0 }));
}

TEST_F (StartupTest, TableAllocationFailureEndsStartUp)
{
  // SMM allocation 1 is the SMRAM range list, 2 the processor table.
  Smm.FailAllocationNumber (2);
  ASSERT_EQ (Run (), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE (ProtocolInstalled ());
  EXPECT_TRUE (Smm.Live ().empty ());
  // One freed block here against two in the missing-table test: no message is sent, so there is no
  // status-code buffer to free.
  ASSERT_EQ (Smm.Freed ().size (), 1u);
  EXPECT_EQ (Smm.Freed ()[0].Size, kRangeListSize);
  EXPECT_TRUE (P.Listener ().Records ().empty ());
}

TEST_F (StartupTest, FamilyNameCopyFailureLeavesTheNameOut)
{
  // Allocations 1 and 2 are the range list and the processor table, so number 3 is the copy of the
  // family name.
  Smm.FailAllocationNumber (3);
  ASSERT_EQ (Run (), EFI_SUCCESS);

  Bytes   Record;
  UINT16  Size;

  ASSERT_EQ (Fill (1, Record, Size), EFI_SUCCESS);
  // The numeric part of the record must be filled as usual although the name could not be copied.
  EXPECT_EQ (ReadLe32 (Record.data (), 0x27), T.CurrentSpeed);
  ASSERT_EQ (Smm.DataExtractCalls ().size (), 2u);
  EXPECT_EQ (Smm.DataExtractCalls ()[0].String, "");
}

TEST_F (StartupTest, ProtocolInstallationFailureStillReportsSuccess)
{
  // Naming the GUID limits the fault to the installation of this protocol.
  P.InjectFault ("SmmInstallProtocolInterface", EFI_OUT_OF_RESOURCES, &gProcessorInfoSmmProtocolGuid);
  ASSERT_EQ (Run (), EFI_SUCCESS);
  EXPECT_FALSE (ProtocolInstalled ());
  // One attempt means that the failed installation is not retried.
  EXPECT_EQ (P.CallCount ("SmmInstallProtocolInterface", &gProcessorInfoSmmProtocolGuid), 1u);
  // No destructors on success: the range list stays.
  EXPECT_EQ (LiveSmmBlocksOfSize (kRangeListSize), 1u);
}

TEST_F (StartupTest, MissingSmmBase2OrSmstHaltsStartUp)
{
  // The first case has no protocol to find. The second finds it but gets a null SMST from it. Both
  // must stop at the same point.
  struct {
    const char    *Name;
    bool          Base2;
    bool          SmstNull;
  } const  Cases[] = {
    { "no SMM Base 2 protocol", false, false },
    { "SMM Base 2 reports no SMST", true, true },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Host::Platform     Q;
    Host::SmmServices  &S = Host::SmmServices::For (Q);

    S.SetSmmBase2Installed (C.Base2);
    S.SetSmstLocationNull (C.SmstNull);
    // The result is not checked, since the dead loop is the outcome that matters here.
    Q.RunImage ("ProcessorInfoSmm");
    EXPECT_TRUE (Q.DeadLooped ());
    // The range list would be the first allocation, so a count of zero places the halt before it.
    EXPECT_EQ (S.AllocationCount (), 0u);
    EXPECT_EQ (S.Locate (gProcessorInfoSmmProtocolGuid), nullptr);
  }
}

TEST_F (StartupTest, DebugRecordsTravelThroughSmmStatusCodesInPoolFreedAfterEachReport)
{
  // The missing service provokes exactly one message, which gives the test a single record to
  // examine.
  Smm.SetDataExtractInstalled (false);
  ASSERT_EQ (Run (), EFI_SUCCESS);

  ASSERT_EQ (P.Listener ().Records ().size (), 1u);
  const auto  &R = P.Listener ().Records ()[0];
  EXPECT_EQ (R.Type, (UINT32)EFI_DEBUG_CODE);
  EXPECT_EQ (R.Value, 0x03050000u);
  EXPECT_EQ (R.Instance, 0u);
  ASSERT_TRUE (R.HasCallerId);
  EXPECT_TRUE (KitGuidEqual (&R.CallerId, &kCallerId)) << Host::GuidToString (R.CallerId);
  EXPECT_TRUE (R.Valid) << R.Problem;
  EXPECT_EQ (R.ErrorLevel, 0x80000000u);
  EXPECT_EQ (R.Text, kNoDataExtract);

  ASSERT_EQ (Smm.StatusCodeReports ().size (), 1u);
  const auto  &Report = Smm.StatusCodeReports ()[0];
  EXPECT_TRUE (Report.DataInSmram);
  // Both checks are needed: an address that was never allocated is not live either, and WasFreed
  // rules that out.
  EXPECT_FALSE (Smm.IsLive (Report.Data));
  EXPECT_TRUE (Smm.WasFreed (Report.Data));
}

TEST_F (StartupTest, MessagesNeedTheirLevelAndTheStatusCodeService)
{
  struct {
    const char    *Name;
    UINT8         Selector;
    bool          StatusCode;
  } const  Cases[] = {
    { "DEBUG_ERROR off", 0, true },
    { "no SMM status-code service", 1, false },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Host::Platform     Q;
    Host::SmmServices  &S = Host::SmmServices::For (Q);

    Q.Cmos ().Set (0xC0, C.Selector);
    S.SetDataExtractInstalled (false);
    S.SetSmmStatusCodeInstalled (C.StatusCode);
    // Without SMBIOS entry points the run would end with EFI_NOT_FOUND, and the success expected
    // below could not show that a suppressed message is harmless to start-up.
    Host::InstallSmbiosEntryPoints (Q);
    EXPECT_EQ (Q.RunImage ("ProcessorInfoSmm"), EFI_SUCCESS);
    EXPECT_TRUE (Q.Listener ().Records ().empty ());
    EXPECT_NE (S.Locate (gProcessorInfoSmmProtocolGuid), nullptr);
  }
}

TEST_F (StartupTest, MissingSmmAccess2LeavesTheRangeListEmpty)
{
  // The lookup's status is not acted on, but a missing protocol is not
  // called through: start-up goes on without SMRAM ranges.
  Smm.SetSmmAccess2Installed (false);
  ASSERT_EQ (Run (), EFI_SUCCESS);
  EXPECT_EQ (Smm.GetCapabilitiesCalls (), 0u);
  EXPECT_TRUE (ProtocolInstalled ());
  // With no map to read, the list is not allocated at all, so no block of its size may be live.
  EXPECT_EQ (LiveSmmBlocksOfSize (kRangeListSize), 0u);
}
