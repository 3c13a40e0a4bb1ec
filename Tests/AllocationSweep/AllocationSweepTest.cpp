// Allocation-failure sweep: each module runs once on the example machine to
// learn its allocations, then once more for every allocation N with the Nth
// made to fail. Each run must end normally with the outcome the module's
// rules give for that allocation, and leave nothing allocated beyond what
// the design keeps.
#include "Emulator.h"
#include "NvmeController.h"
#include "PlatformStorageProvider.h"
#include "Scenario.h"
#include "SmmServices.h"

#include <DriveInfo.h>
#include <ProcessorInfo.h>
#include <Protocol/ProcessorInfoSmm.h>
#include <Library/NorvDebugLib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

const std::string  kScenario = std::string (SCENARIO_DIR) + "/example.json";

/** CMOS level selector: 0 sends no message, 10 (the example machine's) sends them. **/
constexpr UINT8  kMessagesOff = 0;
constexpr UINT8  kMessagesOn  = 10;

// ---------------------------------------------------------------------------
// StorageInventoryDxe
// ---------------------------------------------------------------------------

/** What one run of the inventory left behind. **/
struct InventoryRun {
  EFI_STATUS             Status = EFI_SUCCESS;
  UINT64                 Base   = 0;           // allocation attempts before the image ran
  UINT64                 Count  = 0;           // attempts made by the run
  std::vector<Bytes>     Records;              // type 242 structures, handle bytes cleared, in table order
  std::vector<UINT64>    RecordSequence;       // allocation number of each record's buffer
  std::vector<UINT64>    ReportSequence;       // allocation number of each reported identifier text
  std::map<UINT64, Host::Block>  Blocks;       // every block by allocation number
  std::string            Leaks;                // "" when nothing beyond the design is left
  bool                   DeadLooped = false;
};

/** The allocation number of the block at Address, or 0. **/
UINT64
SequenceOf (const std::map<UINT64, Host::Block> &Blocks, const VOID *Address)
{
  for (const auto &[Seq, B] : Blocks) {
    if (B.Address == (UINTN)Address) {
      return Seq;
    }
  }

  return 0;
}

InventoryRun
RunInventory (UINT8 Selector, UINT64 FailAt)
{
  Host::Platform  P;
  InventoryRun    R;

  Host::LoadScenarioFile (P, kScenario);
  P.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, Selector);
  R.Base = P.Memory ().AllocationCount ();
  if (FailAt != 0) {
    P.Memory ().FailAllocationNumber (FailAt);
  }

  R.Status     = P.RunImage ("StorageInventoryDxe");
  R.DeadLooped = P.DeadLooped ();
  R.Count      = P.Memory ().AllocationCount () - R.Base;

  for (const auto &B : P.Memory ().Live ()) {
    R.Blocks[B.Sequence] = B;
  }

  for (const auto &B : P.Memory ().Freed ()) {
    R.Blocks[B.Sequence] = B;
  }

  for (const auto *S : P.Smbios ().OfType (SMBIOS_TYPE_DRIVE_INFO)) {
    Bytes  B = S->Bytes;

    B[2] = B[3] = 0;
    R.Records.push_back (B);
  }

  for (const auto &Call : P.Smbios ().AddCalls ()) {
    if (Call.Status == EFI_SUCCESS) {
      R.RecordSequence.push_back (SequenceOf (R.Blocks, Call.Record));
    }

    // The buffer handed to Add stays allocated (the producer copied it).
    if (P.Memory ().IsLive (Call.Record)) {
      P.Memory ().Keep (Call.Record, "type 242 record buffer handed to Add");
    }
  }

  if (auto *Storage = Host::PlatformStorageOf (P)) {
    for (const auto &Report : Storage->Reports ()) {
      R.ReportSequence.push_back (SequenceOf (R.Blocks, Report.DriveIdPointer));
    }
  }

  Host::KeepConvertedDevicePaths (P);
  P.KeepConfigurationTableBlocks ();
  R.Leaks = P.Memory ().Leaks ().empty () ? "" : P.Memory ().LeakReport ();
  return R;
}

/** Which rule an allocation of the inventory falls under. **/
enum class Kind { NvmeHandles, AtaHandles, RecordBuffer, NvmeWalkBuffer, Other };

const char *
KindName (Kind K)
{
  switch (K) {
    case Kind::NvmeHandles:    return "NVMe handle list";
    case Kind::AtaHandles:     return "ATA handle list";
    case Kind::RecordBuffer:   return "type 242 record buffer";
    case Kind::NvmeWalkBuffer: return "NVMe walk buffer";
    default:                   return "other";
  }
}

class InventorySweep : public ::testing::TestWithParam<UINT8> {
protected:
  void SetUp () override
  {
    mBaseline = RunInventory (GetParam (), 0);
    ASSERT_EQ (mBaseline.Status, EFI_SUCCESS);
    ASSERT_EQ (mBaseline.Leaks, "");
    ASSERT_GE (mBaseline.Records.size (), 5u) << "the example machine publishes NVMe and SATA records";

    std::vector<UINT64>  HandleLists;

    for (const auto &[Seq, B] : mBaseline.Blocks) {
      if ((Seq > mBaseline.Base) && (B.Note == "LocateHandleBuffer")) {
        HandleLists.push_back (Seq);
      }
    }

    // The NVMe walk's handle list, then the SATA walk's.
    ASSERT_EQ (HandleLists.size (), 2u);
    mNvmeHandles = HandleLists[0];
    mAtaHandles  = HandleLists[1];
    mNvmeRecords = std::count_if (mBaseline.RecordSequence.begin (), mBaseline.RecordSequence.end (),
                                  [&](UINT64 S) { return S < mAtaHandles; });
  }

  Kind Classify (UINT64 Seq) const
  {
    const Host::Block  &B = mBaseline.Blocks.at (Seq);

    if (Seq == mNvmeHandles) {
      return Kind::NvmeHandles;
    }

    if (Seq == mAtaHandles) {
      return Kind::AtaHandles;
    }

    if (std::find (mBaseline.RecordSequence.begin (), mBaseline.RecordSequence.end (), Seq) !=
        mBaseline.RecordSequence.end ())
    {
      return Kind::RecordBuffer;
    }

    //
    // The NVMe steps' own pool buffers: identify data (4096), the SMART log
    // (512) and the identifier text (70). Transfer pages are not among them:
    // a page that cannot be had is a failed command.
    //
    if ((Seq < mAtaHandles) && !B.IsPages && ((B.Size == 4096) || (B.Size == 512) || (B.Size == 70))) {
      return Kind::NvmeWalkBuffer;
    }

    return Kind::Other;
  }

  /** Records of Baseline whose buffers were allocated before Seq, and every SATA record. **/
  std::vector<Bytes> RecordsOfWalkEndingAt (UINT64 Seq) const
  {
    std::vector<Bytes>  Out;

    for (size_t I = 0; I < mBaseline.Records.size (); I++) {
      UINT64  S = mBaseline.RecordSequence[I];
      if ((S < Seq) || (S > mAtaHandles)) {
        Out.push_back (mBaseline.Records[I]);
      }
    }

    return Out;
  }

  InventoryRun  mBaseline;
  UINT64        mNvmeHandles = 0;
  UINT64        mAtaHandles  = 0;
  size_t        mNvmeRecords = 0;
};

/** How many of A's records are missing from B (as a multiset, order kept aside). **/
size_t
Missing (const std::vector<Bytes> &A, std::vector<Bytes> B)
{
  size_t  Lost = 0;

  for (const auto &R : A) {
    auto  It = std::find (B.begin (), B.end (), R);
    if (It == B.end ()) {
      Lost++;
    } else {
      B.erase (It);
    }
  }

  return Lost;
}

TEST_P (InventorySweep, EveryAllocationFailureEndsAsTheRulesSay)
{
  std::map<Kind, size_t>  Seen;

  for (UINT64 N = 1; N <= mBaseline.Count; N++) {
    UINT64  Seq  = mBaseline.Base + N;
    Kind    K    = Classify (Seq);
    const Host::Block  &B = mBaseline.Blocks.at (Seq);

    SCOPED_TRACE ("allocation " + std::to_string (N) + " of " + std::to_string (mBaseline.Count) + ": " +
                  KindName (K) + ", " + std::to_string (B.Size) + " bytes" + (B.IsPages ? " (pages)" : ""));
    Seen[K]++;

    InventoryRun  R = RunInventory (GetParam (), N);

    ASSERT_EQ (R.Base, mBaseline.Base);
    EXPECT_FALSE (R.DeadLooped);
    EXPECT_EQ (R.Status, EFI_SUCCESS) << "the entry returns EFI_SUCCESS whatever the walks met";
    EXPECT_EQ (R.Leaks, "");

    switch (K) {
      case Kind::NvmeHandles:
        // No NVMe inventory at all; the SATA walk runs as before.
        EXPECT_EQ (R.Records, std::vector<Bytes> (mBaseline.Records.begin () + mNvmeRecords, mBaseline.Records.end ()));
        EXPECT_TRUE (R.ReportSequence.empty ());
        break;

      case Kind::AtaHandles:
        EXPECT_EQ (R.Records, std::vector<Bytes> (mBaseline.Records.begin (), mBaseline.Records.begin () + mNvmeRecords));
        EXPECT_EQ (R.ReportSequence.size (), mBaseline.ReportSequence.size ());
        break;

      case Kind::RecordBuffer:
        {
          // Only that drive's record is lost.
          size_t              Index  = std::find (mBaseline.RecordSequence.begin (), mBaseline.RecordSequence.end (), Seq) -
                                       mBaseline.RecordSequence.begin ();
          std::vector<Bytes>  Expect = mBaseline.Records;

          Expect.erase (Expect.begin () + Index);
          EXPECT_EQ (R.Records, Expect);
          EXPECT_EQ (R.ReportSequence.size (), mBaseline.ReportSequence.size ());
        }
        break;

      case Kind::NvmeWalkBuffer:
        {
          // The NVMe walk ends with EFI_OUT_OF_RESOURCES at that controller:
          // earlier controllers keep their records and reports, later ones
          // get none; the SATA walk runs as before.
          EXPECT_EQ (R.Records, RecordsOfWalkEndingAt (Seq));
          // A controller is reported right before its record is built.
          size_t  Reported = std::count_if (mBaseline.RecordSequence.begin (), mBaseline.RecordSequence.end (),
                                            [&](UINT64 S) { return (S < Seq) && (S < mAtaHandles); });
          EXPECT_EQ (R.ReportSequence.size (), Reported);
        }
        break;

      default:
        // A failed command (transfer page), string copy, path conversion or
        // log buffer touches one drive: every other record is as before.
        EXPECT_LE (Missing (mBaseline.Records, R.Records), 1u);
        EXPECT_LE (R.Records.size (), mBaseline.Records.size () + 1);
        EXPECT_GE (R.Records.size () + 1, mBaseline.Records.size ());
        break;
    }

    if (HasFatalFailure () || (HasFailure () && (N > 3))) {
      // Keep the output short once a rule is broken.
      if (HasFailure ()) {
        break;
      }
    }
  }

  // The sweep reached every kind of allocation the rules distinguish.
  EXPECT_EQ (Seen[Kind::NvmeHandles], 1u);
  EXPECT_EQ (Seen[Kind::AtaHandles], 1u);
  EXPECT_EQ (Seen[Kind::RecordBuffer], mBaseline.Records.size ());
  EXPECT_GE (Seen[Kind::NvmeWalkBuffer], 6u);
  EXPECT_GT (Seen[Kind::Other], 0u);
  RecordProperty ("allocations", std::to_string (mBaseline.Count));
  printf ("StorageInventoryDxe (CMOS selector %u): %llu allocations swept (%zu handle lists, %zu record buffers, "
          "%zu NVMe walk buffers, %zu others)\n", GetParam (), (unsigned long long)mBaseline.Count,
          Seen[Kind::NvmeHandles] + Seen[Kind::AtaHandles], Seen[Kind::RecordBuffer], Seen[Kind::NvmeWalkBuffer],
          Seen[Kind::Other]);
}

INSTANTIATE_TEST_SUITE_P (Messages, InventorySweep, ::testing::Values (kMessagesOff, kMessagesOn),
                          [](const auto &Info) { return Info.param == kMessagesOff ? "Off" : "On"; });

// ---------------------------------------------------------------------------
// ProcessorInfoSmm
// ---------------------------------------------------------------------------

struct ProcessorRun {
  EFI_STATUS                Status = EFI_SUCCESS;
  UINT64                    Count  = 0;          // SMM allocation attempts of the run
  UINT64                    BootCount = 0;       // boot-services allocation attempts of the run
  std::vector<Host::SmmBlock>  Live;             // SMM blocks left
  std::vector<Host::SmmBlock>  All;              // every SMM block of the run by allocation order
  bool                      Installed = false;
  EFI_STATUS                CallStatus = EFI_NOT_FOUND;
  Bytes                     Record;
  std::vector<std::string>  Texts;               // strings handed to the data-extract service
  std::string               BootLeaks;
  bool                      DeadLooped = false;
};

/** A run of the driver with SMM allocation FailAt (or, with FailBoot, boot-services allocation FailAt) failing. **/
ProcessorRun
RunProcessor (UINT8 Selector, UINT64 FailAt, bool FailBoot = false)
{
  Host::Platform     P;
  ProcessorRun       R;

  Host::LoadScenarioFile (P, kScenario);
  Host::SmmServices  &Smm = Host::SmmServices::For (P);

  P.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, Selector);
  if (Selector != kMessagesOff) {
    //
    // Without the data-extract service start-up reports an error: the
    // sweep then meets the SMM status-code library's record buffer too.
    //
    Smm.SetDataExtractInstalled (false);
  }

  UINT64  Base     = Smm.AllocationCount ();
  UINT64  BootBase = P.Memory ().AllocationCount ();

  if ((FailAt != 0) && FailBoot) {
    P.Memory ().FailAllocationNumber (FailAt);
  } else if (FailAt != 0) {
    Smm.FailAllocationNumber (FailAt);
  }

  R.Status     = P.RunImage ("ProcessorInfoSmm");
  R.DeadLooped = P.DeadLooped ();
  R.Count      = Smm.AllocationCount () - Base;
  R.BootCount  = P.Memory ().AllocationCount () - BootBase;
  P.Memory ().FailAllocationNumber (0);
  R.Live       = Smm.Live ();
  R.All        = Smm.Live ();
  R.All.insert (R.All.end (), Smm.Freed ().begin (), Smm.Freed ().end ());
  std::sort (R.All.begin (), R.All.end (), [](const auto &A, const auto &B) { return A.Sequence < B.Sequence; });
  R.All.erase (std::remove_if (R.All.begin (), R.All.end (), [&](const auto &B) { return B.Sequence <= Base; }),
               R.All.end ());
  R.Installed = Smm.Locate (gProcessorInfoSmmProtocolGuid) != nullptr;
  EXPECT_TRUE (Smm.OverwrittenBlocks ().empty ());

  Smm.FailAllocationNumber (0);
  Smm.ClearDataExtractCalls ();
  R.Record.assign (0x80, 0xEE);
  R.Record[PROCESSOR_RECORD_SOCKET_OFFSET] = 1;
  UINT16  Size = 0;

  R.CallStatus = Smm.CallProcessorInfo (R.Record.data (), &Size);
  for (const auto &Call : Smm.DataExtractCalls ()) {
    R.Texts.push_back (Call.StringIsNull ? "(null)" : Call.String);
  }

  P.KeepConfigurationTableBlocks ();
  R.BootLeaks = P.Memory ().Leaks ().empty () ? "" : P.Memory ().LeakReport ();
  return R;
}

class ProcessorSweep : public ::testing::TestWithParam<UINT8> {};

TEST_P (ProcessorSweep, EveryAllocationFailureEndsAsTheRulesSay)
{
  ProcessorRun  Baseline = RunProcessor (GetParam (), 0);

  ASSERT_EQ (Baseline.Status, EFI_SUCCESS);
  ASSERT_TRUE (Baseline.Installed);
  ASSERT_EQ (Baseline.CallStatus, EFI_SUCCESS);
  ASSERT_EQ (Baseline.BootLeaks, "");
  ASSERT_EQ (Baseline.Texts.empty (), GetParam () != kMessagesOff);
  //
  // What the driver keeps: the SMRAM range list, the table (one socket) and
  // its family-name copy.
  //
  ASSERT_EQ (Baseline.Live.size (), 3u);
  ASSERT_EQ (Baseline.All.size (), Baseline.Count);

  const UINTN  kTableSize = sizeof (PROCESSOR_INFO_ENTRY);
  UINT64       RangesAt = 0, TableAt = 0, NameAt = 0;

  for (size_t I = 0; I < Baseline.All.size (); I++) {
    const auto  &B = Baseline.All[I];
    bool        Kept = std::any_of (Baseline.Live.begin (), Baseline.Live.end (),
                                    [&](const auto &L) { return L.Sequence == B.Sequence; });
    if (!Kept) {
      continue;
    }

    if (RangesAt == 0) {
      RangesAt = I + 1;
    } else if ((TableAt == 0) && (B.Size == kTableSize)) {
      TableAt = I + 1;
    } else {
      NameAt = I + 1;
    }
  }

  ASSERT_TRUE (RangesAt != 0 && TableAt != 0 && NameAt != 0);
  ASSERT_LT (RangesAt, TableAt);
  ASSERT_LT (TableAt, NameAt);

  for (UINT64 N = 1; N <= Baseline.Count; N++) {
    SCOPED_TRACE ("SMM allocation " + std::to_string (N) + " of " + std::to_string (Baseline.Count) + ", " +
                  std::to_string (Baseline.All[N - 1].Size) + " bytes");
    ProcessorRun  R = RunProcessor (GetParam (), N);

    EXPECT_FALSE (R.DeadLooped);
    EXPECT_EQ (R.BootLeaks, "");

    if (N == TableAt) {
      // No table: EFI_OUT_OF_RESOURCES, the range list freed, no protocol.
      EXPECT_EQ (R.Status, EFI_OUT_OF_RESOURCES);
      EXPECT_FALSE (R.Installed);
      EXPECT_TRUE (R.Live.empty ()) << R.Live.size () << " SMM blocks left";
      EXPECT_EQ (R.CallStatus, EFI_NOT_FOUND);
    } else if (N == NameAt) {
      // The family name is lost (FamilyName NULL): the record's fixed part
      // is as before, the family name reaches the service as NULL.
      EXPECT_EQ (R.Status, EFI_SUCCESS);
      EXPECT_TRUE (R.Installed);
      EXPECT_EQ (R.Live.size (), 2u);
      EXPECT_EQ (R.CallStatus, EFI_SUCCESS);
      EXPECT_EQ (R.Record, Baseline.Record);
      if (!Baseline.Texts.empty ()) {
        EXPECT_NE (R.Texts, Baseline.Texts);
      }

      for (const auto &T : R.Texts) {
        EXPECT_EQ (std::count (Baseline.Texts.begin (), Baseline.Texts.end (), T) != 0 || T == "(null)", true) << T;
      }
    } else {
      // The range list, or a status-code record buffer (which falls back):
      // the driver starts as before.
      EXPECT_EQ (R.Status, EFI_SUCCESS);
      EXPECT_TRUE (R.Installed);
      EXPECT_EQ (R.CallStatus, EFI_SUCCESS);
      EXPECT_EQ (R.Record, Baseline.Record);
      EXPECT_EQ (R.Texts, Baseline.Texts);
      EXPECT_EQ (R.Live.size (), (N == RangesAt) ? 2u : 3u);
    }

    if (HasFailure ()) {
      break;
    }
  }

  //
  // Boot-services pool the driver takes during start-up (none today): a
  // failure there must not change what the driver builds.
  //
  for (UINT64 N = 1; N <= Baseline.BootCount; N++) {
    SCOPED_TRACE ("boot-services allocation " + std::to_string (N) + " of " + std::to_string (Baseline.BootCount));
    ProcessorRun  R = RunProcessor (GetParam (), N, true);

    EXPECT_FALSE (R.DeadLooped);
    EXPECT_EQ (R.Status, EFI_SUCCESS);
    EXPECT_TRUE (R.Installed);
    EXPECT_EQ (R.Record, Baseline.Record);
    EXPECT_EQ (R.BootLeaks, "");
    EXPECT_EQ (R.Live.size (), 3u);
  }

  printf ("ProcessorInfoSmm (CMOS selector %u): %llu SMM allocations swept (range list %llu, table %llu, family "
          "name %llu), %llu boot-services allocations\n", GetParam (), (unsigned long long)Baseline.Count,
          (unsigned long long)RangesAt, (unsigned long long)TableAt, (unsigned long long)NameAt,
          (unsigned long long)Baseline.BootCount);
}

INSTANTIATE_TEST_SUITE_P (Messages, ProcessorSweep, ::testing::Values (kMessagesOff, kMessagesOn),
                          [](const auto &Info) { return Info.param == kMessagesOff ? "Off" : "On"; });

}  // namespace
