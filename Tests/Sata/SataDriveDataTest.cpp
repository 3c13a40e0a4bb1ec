// Drive facts from IDENTIFY DEVICE data and the General Statistics page.
#include "SataTestSupport.h"

#include <SataDriveData.h>

#include <algorithm>
#include <cstring>

using Host::AtaDrive;
using Host::AtaPort;

namespace {

// Runs GetSataDrvData against a modelled drive and checks the record it fills, the text it logs,
// the commands it sends and the memory it leaves behind. A test adjusts a SampleDrive, starts from
// a Preset record and calls Run, which puts the drive on a new controller and keeps that
// controller in mLast for inspecting its packets. IDENTIFY DEVICE fills the identity facts first
// and READ LOG EXT then adds the hours, so the failure tests check which facts survive each step.
// The allocation tests first probe a successful run for the number of the wanted allocation, then
// repeat the run with that one failing.
class SataDriveDataTest : public SataUnitTest {
protected:
  /** A record with every byte set, so that what GetSataDrvData leaves alone shows. **/
  static DRIVE_INFO Preset ()
  {
    DRIVE_INFO  Info;

    // Only the four fields below get nonzero markers. Everything else starts at zero, so zero
    // hours after a failed log read is also the starting value.
    std::memset (&Info, 0, sizeof (Info));
    Info.Type203Handle  = 0x2301;
    Info.PercentageUsed = 0x77;
    Info.PowerWattage   = 0x66;
    Info.HealthStatus   = 0x55;
    return Info;
  }

  // The drive is attached at the same Port and Pmp that are then queried; the default Pmp of
  // 0xFFFF addresses a directly attached drive. Every call replaces mLast, so packets must be
  // checked before the next Run.
  EFI_STATUS Run (const AtaDrive &Drive, DRIVE_INFO &Info, UINT16 Port = 0, UINT16 Pmp = 0xFFFF)
  {
    AtaPort  P = AtaPort::Empty (Port);

    P.Devices.emplace_back (Pmp, Drive);
    mLast = &Controller ({ P });
    return GetSataDrvData (mLast->Protocol (), Port, Pmp, &Info);
  }

  /** Allocation number (counted from the call) of the first block that Pick selects in a successful run. **/
  UINT64 AllocationNumberOf (const AtaDrive &Drive, const std::function<bool (const Host::Block &)> &Pick)
  {
    DRIVE_INFO  Info   = Preset ();
    // Sequence numbers keep growing through the test, so the result is made relative: with 10
    // allocations before the run, a block with sequence 13 is number 3. Only freed blocks are
    // searched, so the block has to be released by the run itself.
    UINT64      Before = P ().Memory ().AllocationCount ();

    EXPECT_EQ (Run (Drive, Info), EFI_SUCCESS);
    for (const auto &B : P ().Memory ().Freed ()) {
      if ((B.Sequence > Before) && Pick (B)) {
        // The probe's own log output is dropped, so that later checks see only the run with the
        // injected failure.
        P ().Listener ().Clear ();
        return B.Sequence - Before;
      }
    }

    // Allocation numbers start at 1, so 0 marks a failed search; callers assert on it before
    // arming a failure.
    ADD_FAILURE () << "no such allocation";
    return 0;
  }

  // Reads the low eight bytes of the 16-byte field; the tests that care about the upper half check
  // it separately.
  static UINT64 PowerOnHours (const DRIVE_INFO &Info)
  {
    return ReadLe64 (Info.PowerOnHours, 0);
  }

  Host::AtaController  *mLast = nullptr;
};

}  // namespace

TEST_F (SataDriveDataTest, FillsTheSataFactsAndLeavesTheRest)
{
  AtaDrive  Drive = SampleDrive ();

  Drive.FormFactor = 0x0113;   // low byte kept whole, not masked to bits 3:0
  DRIVE_INFO  Info = Preset ();
  ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);

  EXPECT_STREQ (Info.SerialNumberStr, "EXS1000K123456A");
  EXPECT_STREQ (Info.ModelNumberStr, "EXAMPLE SSD 100 1TB");
  EXPECT_STREQ (Info.FwVersionStr, "EXF100AQ");
  // The unary plus passes a promoted copy instead of a reference to the member, which matters if
  // the member is not aligned for its type.
  EXPECT_EQ (+Info.CapacityMb, 1000204u);
  // Words 108..111 as they lie: word 108 in bits 15:0.
  EXPECT_EQ (+Info.WorldWideName, 0xB2C340A1538E5002ULL);
  EXPECT_EQ (Info.DriveType, DRIVE_TYPE_SATA_SOLID_STATE);
  EXPECT_EQ (Info.FormFactor, 0x13);
  EXPECT_EQ (PowerOnHours (Info), 1234u);
  EXPECT_EQ (std::vector<UINT8> (Info.PowerOnHours + 8, Info.PowerOnHours + 16), std::vector<UINT8> (8, 0));

  // These are the Preset markers: a successful run must not clear fields that the SATA data has no
  // value for.
  EXPECT_EQ (+Info.Type203Handle, 0x2301);
  EXPECT_EQ (Info.PercentageUsed, 0x77);
  EXPECT_EQ (Info.PowerWattage, 0x66);
  EXPECT_EQ (Info.HealthStatus, 0x55);

  // Both commands went to the same drive, identify first.
  ASSERT_EQ (mLast->Packets ().size (), 2u);
  EXPECT_EQ (mLast->Packets ()[0].Acb.AtaCommand, 0xEC);
  EXPECT_EQ (mLast->Packets ()[1].Acb.AtaCommand, 0x2F);
}

TEST_F (SataDriveDataTest, DumpsIdentifyFactsAndStatistics)
{
  AtaDrive  Drive = SampleDrive ();

  Drive.FormFactor = 0x0113;
  DRIVE_INFO  Info = Preset ();
  ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);

  // The world wide name arrives as four separate texts, one for each word. Capacity is printed in
  // decimal but the statistics in hexadecimal, so 1234 hours appears as 4d2. The form factor is
  // logged as the whole word 0x113, although the record keeps only 0x13.
  EXPECT_EQ (Texts (), (std::vector<std::string> {
    "\n====== SATA Drive Identify Controller ======\n",
    "       Serial Number       : EXS1000K123456A\n",
    "       Model Name          : EXAMPLE SSD 100 1TB\n",
    "       FW Version          : EXF100AQ\n",
    "       Capacity            : 1000204 MB.\n",
    "       World Wide Name     : 0x5002", "538e", "40a1", "b2c3\n",
    "       Media Rotation Rate : 0x1\n",
    "       Form Factor         : 0x113\n",
    "\n=============================================\n\n",
    "\n====== SATA Drive Device Statistic Log ======\n",
    "       Log Page Number     : 1\n",
    "       Log Revision Number : 1\n",
    "       Power On Reset      : 39\n",
    "       Power On Hours      : 4d2\n",
    "\n=============================================\n\n" }));
  for (const auto &R : P ().Listener ().Records ()) {
    EXPECT_EQ (R.ErrorLevel, DEBUG_INFO);
  }
}

TEST_F (SataDriveDataTest, WorldWideNameLineOfFourWordsWithoutLeadingZeros)
{
  AtaDrive  Drive = SampleDrive ();

  Drive.Wwn = { 0x5000, 0x0C50, 0x00A1, 0x0000 };   // words 108..111
  DRIVE_INFO  Info = Preset ();
  ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);

  // Word 108 (0x5000) fills bits 15:0, 0x0C50 bits 31:16, 0x00A1 bits 47:32 and 0x0000 the top.
  // The log prints the words in the opposite direction, starting with word 108.
  EXPECT_EQ (+Info.WorldWideName, 0x000000A10C505000ULL);
  auto  T  = Texts ();
  auto  It = std::find (T.begin (), T.end (), "       World Wide Name     : 0x5000");
  ASSERT_NE (It, T.end ());
  // The four texts are read through It + 4 below, so a shorter log has to stop the test here.
  ASSERT_GE (T.end () - It, 4);
  EXPECT_EQ (std::vector<std::string> (It, It + 4), (std::vector<std::string> {
    "       World Wide Name     : 0x5000", "c50", "a1", "0\n" }));
}

// Inputs and expected result for one capacity calculation. Word83 bit 10 selects Sectors48 over
// Sectors28, and Word0 bit 15 turns the capacity into 0. With no Words given, a sector counts as
// 512 bytes.
struct CapacityCase {
  const char    *Name;
  UINT16        Word0;
  UINT16        Word83;
  UINT32        Sectors28;
  UINT64        Sectors48;
  UINT32        CapacityMb;
  std::vector<std::pair<UINT16, UINT16>> Words = {};   ///< raw identify words (106, 117, 118)
};

class SataCapacityTest : public SataDriveDataTest, public ::testing::WithParamInterface<CapacityCase> {};

// Changes only the capacity inputs, so the fixed expectations at the end show that even a capacity
// of 0 does not stop the other identify facts from being filled.
TEST_P (SataCapacityTest, MegabytesFromTheSectorCount)
{
  const auto  Case  = GetParam ();
  AtaDrive    Drive = SampleDrive ();

  Drive.Word0     = Case.Word0;
  Drive.Word83    = Case.Word83;
  Drive.Sectors28 = Case.Sectors28;
  Drive.Sectors48 = Case.Sectors48;
  Drive.Words     = Case.Words;

  DRIVE_INFO  Info = Preset ();
  ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);
  EXPECT_EQ (+Info.CapacityMb, Case.CapacityMb) << Case.Name;
  // The other identify facts are filled whatever the capacity.
  EXPECT_STREQ (Info.SerialNumberStr, "EXS1000K123456A");
  EXPECT_EQ (Info.DriveType, DRIVE_TYPE_SATA_SOLID_STATE);
  EXPECT_EQ (Info.FormFactor, 3);
  EXPECT_EQ (+Info.WorldWideName, 0xB2C340A1538E5002ULL);
}

// The expected values follow sectors / 1000 * bytes per sector / 1000, truncated at each division.
// For 4 TB, 7814037168 / 1000 = 7814037, times 512 = 4000786944, and / 1000 = 4000786; multiplying
// first would give 4000787. For the 4Kn drive, 3906469 * 4096 / 1000 = 16000897. Changing the
// order of the operations therefore changes the reported numbers.
INSTANTIATE_TEST_SUITE_P (
  Capacities,
  SataCapacityTest,
  ::testing::Values (
    CapacityCase { "48-bit 1 TB", 0x0040, 0x7400, 0x0FFFFFFF, 1953525168ULL, 1000204 },
    CapacityCase { "48-bit 4 TB, first division drops its remainder", 0x0040, 0x7400, 0x0FFFFFFF, 7814037168ULL, 4000786 },
    CapacityCase { "28-bit all ones", 0x0040, 0x7000, 268435455, 0, 137438 },
    CapacityCase { "28-bit when word 83 bit 10 is clear", 0x0040, 0x7000, 268435455, 1953525168ULL, 137438 },
    // 144115188075 MB (0x21_8DEF416B) does not fit 32 bits.
    CapacityCase { "48-bit result above 32 bits keeps its low half", 0x0040, 0x7400, 0, 0xFFFFFFFFFFFFULL,
                   0x8DEF416B },
    CapacityCase { "word 0 bit 15: not an ATA device", 0x8040, 0x7400, 268435455, 1953525168ULL, 0 },
    // 16 TB in 4096-byte logical sectors (word 106 valid, bit 12; words 117-118: 2048 words).
    CapacityCase { "4Kn: logical sector size from words 117-118", 0x0040, 0x7400, 0x0FFFFFFF, 3906469888ULL,
                   16000897, { { 106, 0x5000 }, { 117, 0x0800 }, { 118, 0 } } },
    // 512e: 4096-byte physical sectors (bit 13, 2^3 logical per physical), logical still 512.
    CapacityCase { "512e keeps 512 bytes a sector", 0x0040, 0x7400, 0x0FFFFFFF, 31251759104ULL, 16000900,
                   { { 106, 0x6003 }, { 117, 0x0800 }, { 118, 0 } } },
    CapacityCase { "word 106 bit 15 set: not valid, 512", 0x0040, 0x7400, 0x0FFFFFFF, 3906469888ULL, 2000112,
                   { { 106, 0xD000 }, { 117, 0x0800 }, { 118, 0 } } },
    CapacityCase { "word 106 bit 14 clear: not valid, 512", 0x0040, 0x7400, 0x0FFFFFFF, 3906469888ULL, 2000112,
                   { { 106, 0x1000 }, { 117, 0x0800 }, { 118, 0 } } },
    CapacityCase { "bit 12 with 256 words or fewer contradicts itself: 512", 0x0040, 0x7400, 0x0FFFFFFF,
                   3906469888ULL, 2000112, { { 106, 0x5000 }, { 117, 0x0100 }, { 118, 0 } } },
    // Words 117-118 hold a double word: 0x0001_0000 words are 128 KiB sectors.
    CapacityCase { "word 118 is the high half of the word count", 0x0040, 0x7400, 0x0FFFFFFF, 1000000ULL,
                   131072, { { 106, 0x5000 }, { 117, 0 }, { 118, 1 } } }
    ),
  [](const auto &Info) { return std::string ("Case") + std::to_string (Info.index); }
  );

// Serial is what the drive reports before blank padding; Expected is the record's string with only
// the trailing blanks removed.
struct TrimCase {
  std::string    Serial;
  const char     *Expected;
};

class SataTrimTest : public SataDriveDataTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P (SataTrimTest, SerialEndsAtItsLastNonBlank)
{
  AtaDrive  Drive = SampleDrive (GetParam ().Serial);

  // The model checks that leading and inner blanks survive, and the empty firmware that an
  // all-blank field becomes an empty string.
  Drive.Model    = "  MODEL  WITH BLANKS";
  Drive.Firmware = "";

  DRIVE_INFO  Info = Preset ();
  ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);
  EXPECT_STREQ (Info.SerialNumberStr, GetParam ().Expected);
  // A serial number has 20 characters, so the full-width case leaves no blank to cut and the
  // terminator must sit at index 20.
  EXPECT_EQ (Info.SerialNumberStr[20], '\0');
  EXPECT_STREQ (Info.ModelNumberStr, "  MODEL  WITH BLANKS");
  EXPECT_STREQ (Info.FwVersionStr, "");
}

INSTANTIATE_TEST_SUITE_P (
  Strings,
  SataTrimTest,
  ::testing::Values (
    TrimCase { "HD-EXA4N1234567", "HD-EXA4N1234567" },
    TrimCase { "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST" },   // full width
    TrimCase { "   LEADING", "   LEADING" },
    TrimCase { "IN NER", "IN NER" },
    TrimCase { "", "" }                                              // all blanks
    )
  );

TEST_F (SataDriveDataTest, DriveKindFromTheRotationRate)
{
  // Only a rate of exactly 1 means solid state. Zero, a real speed such as 7200 and 0xFFFF all
  // fall to the rotating type, so an unreported rate counts as rotating too.
  for (const auto &[Rate, Kind] : std::vector<std::pair<UINT16, UINT8>> {
         { 1, DRIVE_TYPE_SATA_SOLID_STATE }, { 0, DRIVE_TYPE_SATA_ROTATING }, { 7200, DRIVE_TYPE_SATA_ROTATING },
         { 0xFFFF, DRIVE_TYPE_SATA_ROTATING } })
  {
    AtaDrive  Drive = SampleDrive ();

    Drive.RotationRate = Rate;
    DRIVE_INFO  Info = Preset ();
    ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);
    EXPECT_EQ (Info.DriveType, Kind) << "rotation rate " << Rate;
  }
}

// Value and Flags together form the 64-bit statistic as the drive returns it. Dump is the exact
// log line, with the hours in hexadecimal.
struct HoursCase {
  UINT64    Value;        // bits 55:0 of the statistic
  UINT8     Flags;        // bits 63:56
  UINT64    Expected;
  const char *Dump;
};

class SataPowerOnHoursTest : public SataDriveDataTest, public ::testing::WithParamInterface<HoursCase> {};

TEST_P (SataPowerOnHoursTest, KeepsTheThirtyTwoBitCount)
{
  AtaDrive  Drive = SampleDrive ();

  // SampleDrive comes with statistics, so only the hours and their flag byte are replaced here.
  Drive.Statistics->PowerOnHours      = GetParam ().Value;
  Drive.Statistics->PowerOnHoursFlags = GetParam ().Flags;

  DRIVE_INFO  Info = Preset ();
  ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);
  EXPECT_EQ (PowerOnHours (Info), GetParam ().Expected);
  EXPECT_EQ (std::vector<UINT8> (Info.PowerOnHours + 8, Info.PowerOnHours + 16), std::vector<UINT8> (8, 0));
  EXPECT_EQ (TextsWith (P (), { "Power On Hours" }), (std::vector<std::string> { GetParam ().Dump }));
}

// 70000 is 0x11170, so with flags 0xC0 the statistic reads 0xC000000000011170, and keeping bits
// 31:0 removes the flags along with bits 55:32. The flags are not consulted, which is why 0x80 and
// 0x00 still yield their hours.
INSTANTIATE_TEST_SUITE_P (
  Statistics,
  SataPowerOnHoursTest,
  ::testing::Values (
    HoursCase { 70000, 0xC0, 70000, "       Power On Hours      : 11170\n" },            // not cut to 16 bits
    HoursCase { 0xFFFFFFFF, 0xC0, 0xFFFFFFFF, "       Power On Hours      : ffffffff\n" },
    HoursCase { 0x00ABCDEF00011170ULL, 0xC0, 70000, "       Power On Hours      : 11170\n" },   // bits 55:32 dropped
    HoursCase { 5, 0x80, 5, "       Power On Hours      : 5\n" },                    // valid flag clear: used anyway
    HoursCase { 9, 0x00, 9, "       Power On Hours      : 9\n" }                     // not even supported
    )
  );

// Status is what PassThru returns and Err sets the ERR bit in the status block; either one alone
// makes the identify step fail.
struct IdentifyFailCase {
  EFI_STATUS    Status;
  bool          Err;
  const char    *Message;
};

class SataIdentifyFailureTest : public SataDriveDataTest, public ::testing::WithParamInterface<IdentifyFailCase> {};

TEST_P (SataIdentifyFailureTest, LeavesTheRecordAloneAndSendsNoLogRead)
{
  AtaDrive  Drive = SampleDrive ();

  Drive.IdentifyFault.Status = GetParam ().Status;
  Drive.IdentifyFault.SetErr = GetParam ().Err;

  DRIVE_INFO  Info = Preset ();
  // The whole record is compared with this copy, so a partial write before the failure is detected
  // would show.
  DRIVE_INFO  Before = Info;
  auto        LiveBefore = P ().Memory ().Live ().size ();

  EXPECT_EQ (Run (Drive, Info), EFI_UNSUPPORTED);
  EXPECT_EQ (std::memcmp (&Info, &Before, sizeof (Info)), 0);
  EXPECT_EQ (Texts (), (std::vector<std::string> { GetParam ().Message }));
  EXPECT_EQ (P ().Listener ().Records ()[0].ErrorLevel, DEBUG_ERROR);
  // A single packet proves that the failed identify ended the run before READ LOG EXT was sent.
  ASSERT_EQ (mLast->Packets ().size (), 1u);
  EXPECT_EQ (mLast->Packets ()[0].Acb.AtaCommand, 0xEC);
  EXPECT_EQ (P ().Memory ().Live ().size (), LiveBefore);
}

// The caller gets EFI_UNSUPPORTED in all three cases; only the message tells them apart. A failing
// PassThru status is printed as it is, while success with ERR set is printed as Device Error.
INSTANTIATE_TEST_SUITE_P (
  Failures,
  SataIdentifyFailureTest,
  ::testing::Values (
    IdentifyFailCase { EFI_DEVICE_ERROR, false, "GetSataDrvData: IdentifySata failed! Status = Device Error\n" },
    IdentifyFailCase { EFI_TIMEOUT, true, "GetSataDrvData: IdentifySata failed! Status = Time out\n" },
    // ERR with a successful PassThru: the drive aborted the command.
    IdentifyFailCase { EFI_SUCCESS, true, "GetSataDrvData: IdentifySata failed! Status = Device Error\n" }
    )
  );

TEST_F (SataDriveDataTest, RejectedLogReadKeepsTheIdentifyFacts)
{
  AtaDrive  Drive = SampleDrive ();

  // Only the ERR bit is set, so PassThru itself still succeeds. That is why the message below ends
  // with Status: Success next to AtaStatus 51, which is hexadecimal.
  Drive.LogFault.SetErr = true;
  DRIVE_INFO  Info = Preset ();
  auto        LiveBefore = P ().Memory ().Live ().size ();

  // An error return does not mean an empty record: the identify facts were written before the log
  // was read, and they stay.
  EXPECT_EQ (Run (Drive, Info), EFI_UNSUPPORTED);
  EXPECT_STREQ (Info.SerialNumberStr, "EXS1000K123456A");
  EXPECT_EQ (+Info.CapacityMb, 1000204u);
  EXPECT_EQ (Info.DriveType, DRIVE_TYPE_SATA_SOLID_STATE);
  EXPECT_EQ (PowerOnHours (Info), 0u);
  auto  T = Texts ();
  ASSERT_FALSE (T.empty ());
  EXPECT_EQ (T.back (), "GetSataLog: Error sending SATA command - AtaStatus: 51, AtaError: 4, Status: Success\n")
    << "no statistics dump and no message of its own";
  EXPECT_EQ (P ().Memory ().Live ().size (), LiveBefore) << "log buffer released";
}

TEST_F (SataDriveDataTest, LogBufferAllocationFailure)
{
  AtaDrive  Drive = SampleDrive ();
  // The log buffer is recognised as the pool block of 512 bytes, the size of one log page; page
  // allocations are excluded because they serve the transfers.
  UINT64    N     = AllocationNumberOf (Drive, [](const Host::Block &B) { return !B.IsPages && B.Size == 512; });

  ASSERT_NE (N, 0u);
  DRIVE_INFO  Info = Preset ();
  // Armed directly before Run because the number counts from here; an allocation in between would
  // shift the failure to a different block.
  P ().Memory ().FailAllocationNumber (N);
  EXPECT_EQ (Run (Drive, Info), EFI_OUT_OF_RESOURCES);
  EXPECT_STREQ (Info.SerialNumberStr, "EXS1000K123456A");
  EXPECT_EQ (+Info.CapacityMb, 1000204u);
  EXPECT_EQ (PowerOnHours (Info), 0u);
  ASSERT_EQ (mLast->Packets ().size (), 1u) << "no READ LOG EXT without a buffer";
  // Running out of memory is passed on through the return value only, without a statistics dump or
  // an error text.
  EXPECT_TRUE (TextsWith (P (), { "Statistic", "Error" }).empty ());
}

TEST_F (SataDriveDataTest, TransferPageAllocationFailure)
{
  AtaDrive  Drive = SampleDrive ();
  // Selects the first page allocation released in the run, which belongs to IDENTIFY DEVICE
  // because that command completes before the log is read.
  UINT64    N     = AllocationNumberOf (Drive, [](const Host::Block &B) { return B.IsPages; });

  ASSERT_NE (N, 0u);

  // The first transfer pages are IDENTIFY DEVICE's: no command, no drive
  // failure; the shortage is passed on, unreported, with the record untouched.
  DRIVE_INFO  Info       = Preset ();
  auto        LiveBefore = P ().Memory ().Live ().size ();
  P ().Memory ().FailAllocationNumber (N);
  EXPECT_EQ (Run (Drive, Info), EFI_OUT_OF_RESOURCES);
  // A fresh Preset serves as the reference: the shortage strikes before any identify data exists,
  // so nothing may have been copied into Info.
  const DRIVE_INFO  Untouched = Preset ();
  EXPECT_EQ (std::memcmp (&Info, &Untouched, sizeof (Info)), 0);
  EXPECT_TRUE (mLast->Packets ().empty ());
  EXPECT_TRUE (Texts ().empty ());
  EXPECT_EQ (P ().Memory ().Live ().size (), LiveBefore);

  // The next ones are READ LOG EXT's: the identify facts stay, no hours.
  int     PagesSeen = 0;
  // PagesSeen is incremented only for page blocks, thanks to the short-circuit, and blocks from
  // earlier runs are filtered out before this function is called. The second match is therefore
  // the log transfer of this run.
  UINT64  LogN      = AllocationNumberOf (Drive, [&](const Host::Block &B) { return B.IsPages && (++PagesSeen == 2); });

  // Confirms that the second match is a later allocation than the identify pages, so the failure
  // below hits the log step.
  ASSERT_GT (LogN, N);
  // The record and the live count are taken again because the probing run came in between and used
  // a controller of its own.
  Info       = Preset ();
  LiveBefore = P ().Memory ().Live ().size ();
  P ().Memory ().FailAllocationNumber (LogN);
  EXPECT_EQ (Run (Drive, Info), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (+Info.CapacityMb, 1000204u);
  EXPECT_EQ (PowerOnHours (Info), 0u);
  // The one packet is the identify command; without transfer pages READ LOG EXT never reaches the
  // drive.
  EXPECT_EQ (mLast->Packets ().size (), 1u);
  EXPECT_EQ (P ().Memory ().Live ().size (), LiveBefore) << "log buffer released";
}

TEST_F (SataDriveDataTest, StatisticsPageWithoutPowerOnHoursReadsZeroHours)
{
  // A drive's own General Statistics page that carries Power-on Resets only.
  AtaDrive  Drive = SampleDrive ();

  // Starts log 0x04, page 1 as zeros and then writes only three items: revision 1 at offset 0,
  // page number 1 at offset 2 and the resets statistic at offset 8. The hours at offset 16 stay
  // zero, with neither the supported nor the valid flag set.
  Drive.LogPages[{ 0x04, 1 }] = {};
  WriteLe16 (Drive.LogPages[{ 0x04, 1 }].data (), 0, 1);
  Drive.LogPages[{ 0x04, 1 }][2] = 1;
  WriteLe64 (Drive.LogPages[{ 0x04, 1 }].data (), 8, 0xC000000000000027ULL);

  DRIVE_INFO  Info = Preset ();
  // A missing statistic is not an error: the page was read successfully, so the run succeeds and
  // reports zero hours.
  ASSERT_EQ (Run (Drive, Info), EFI_SUCCESS);
  EXPECT_EQ (PowerOnHours (Info), 0u);
  EXPECT_STREQ (Info.SerialNumberStr, "EXS1000K123456A");
  auto  T = Texts ();
  // The low half of 0xC000000000000027 is 0x27, printed in hexadecimal as 27 with the flag byte
  // dropped.
  EXPECT_NE (std::find (T.begin (), T.end (), "       Power On Reset      : 27\n"), T.end ());
  EXPECT_NE (std::find (T.begin (), T.end (), "       Power On Hours      : 0\n"), T.end ());
}
