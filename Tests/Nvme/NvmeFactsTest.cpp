// The controller, health and capacity steps: the facts they write into a
// drive record, the identifier text, their dumps and their outcomes.
#include "InventoryTestSupport.h"

#include "NvmeDriveFacts.h"

#include <Library/MemoryAllocationLib.h>

namespace {

// Runs one step at a time against a modelled controller and keeps what the step writes: the drive
// record, the completion and the identifier text. The record carries over between calls, except
// that the controller step's helper clears it first.
class Facts : public Bench::InProcess {
protected:
  // Takes the data by value, so a test can keep its own copy. Changes made to that copy afterwards
  // do not reach the controller.
  Host::NvmeController &Add (Host::NvmeControllerData Data)
  {
    return Host::AddNvmeController (P (), "PciRoot(0x0)/Pci(0x3,0x0)", std::move (Data));
  }

  /** Runs the controller step; returns the outcome and leaves the identifier text in mText (freed at tear-down). **/
  NVME_STEP_OUTCOME Controller (Host::NvmeController &C)
  {
    // Results of an earlier case are wiped first, so a fact the step failed to write cannot pass
    // on old data. The old text is freed here because the step overwrites the pointer.
    ZeroMem (&mInfo, sizeof (mInfo));
    ReleaseText ();
    return NvmeReadControllerFacts (C.Protocol (), &mInfo, &mCqe, &mText);
  }

  // Resetting the pointer makes a second call harmless; the text is released both before a new
  // controller step and at tear-down.
  void ReleaseText ()
  {
    if (mText != nullptr) {
      FreePool (mText);
      mText = nullptr;
    }
  }

  void TearDown () override
  {
    // The text comes from the bench's memory, so it is given back before the base class tears the
    // bench down.
    ReleaseText ();
    Bench::InProcess::TearDown ();
  }

  /** Messages off: their delivery allocates, which would shift allocation numbers. **/
  void Quiet ()
  {
    Bench::SetDebugCmos (P (), 0);
    NorvDebugLibResetForTest ();
  }

  static void ZeroMem (VOID *B, size_t N) { memset (B, 0, N); }

  DRIVE_INFO                  mInfo {};
  EFI_NVM_EXPRESS_COMPLETION  mCqe {};
  // The step allocates the text and the caller owns it, to be freed with FreePool.
  CHAR8                       *mText = nullptr;
};

// ---------------------------------------------------------------------------
// Controller step
// ---------------------------------------------------------------------------

TEST_F (Facts, PowerWattageFromMaxPowerAndScale)
{
  // Mp counts hundredths of a watt, or ten-thousandths when Mxps is set: 2500 / 100 = 25 and 25000
  // / 10000 = 2. The record has one byte, so 65535 / 100 = 655 is stored as 655 - 512 = 143.
  struct {
    UINT16   Mp;
    bool     Mxps;
    UINT8    Watts;
  } Cases[] = {
    { 2500, false, 25 },
    { 25000, true, 2 },      // 2.5 W rounds down
    { 65535, false, 143 },   // 655 W, stored as its low 8 bits
    { 99, false, 0 },
  };

  for (const auto &C : Cases) {
    auto  D = Bench::Drive ();
    D.Mp   = C.Mp;
    D.Mxps = C.Mxps;
    auto  &Ctl = Add (D);
    ASSERT_EQ (Controller (Ctl), NvmeStepDone);
    EXPECT_EQ (mInfo.PowerWattage, C.Watts) << C.Mp;
  }
}

TEST_F (Facts, StringsAreCutAtTheirFieldsAndTrimmed)
{
  // The first case fills the 20, 40 and 8 byte fields completely, so the source has no blank or
  // NUL to stop at. Just trailing blanks are removed, as " LEAD" shows.
  struct {
    const char   *Name;
    std::string  Sn, Mn, Fr;
    std::string  WantSn, WantMn, WantFr;
  } Cases[] = {
    { "full width, no blanks", "ABCDEFGHIJKLMNOPQRST", std::string (40, 'M'), "FW123456",
      "ABCDEFGHIJKLMNOPQRST", std::string (40, 'M'), "FW123456" },
    { "blank padded", "S1", "MODEL X", "1.0", "S1", "MODEL X", "1.0" },
    { "only blanks", "", "", "", "", "", "" },
    { "inner blanks stay", "A B  C", " LEAD", "1 2", "A B  C", " LEAD", "1 2" },
  };

  for (const auto &C : Cases) {
    auto  D = Bench::Drive (C.Sn, C.Mn);
    D.Fr = C.Fr;
    auto  &Ctl = Add (D);
    ASSERT_EQ (Controller (Ctl), NvmeStepDone) << C.Name;
    EXPECT_EQ (std::string (mInfo.SerialNumberStr), C.WantSn) << C.Name;
    EXPECT_EQ (std::string (mInfo.ModelNumberStr), C.WantMn) << C.Name;
    EXPECT_EQ (std::string (mInfo.FwVersionStr), C.WantFr) << C.Name;
    // The indexes are the field widths, so these are the terminators that the full-width case
    // depends on.
    EXPECT_EQ (mInfo.SerialNumberStr[20], 0);
    EXPECT_EQ (mInfo.ModelNumberStr[40], 0);
    EXPECT_EQ (mInfo.FwVersionStr[8], 0);
  }
}

TEST_F (Facts, NulInsideAFieldEndsTheString)
{
  auto  D = Bench::Drive ("SERIAL", "MODEL");
  // The serial number starts at byte 4 of the Identify page. Offset 4 + 3 turns the 'I' of
  // "SERIAL" into a NUL, and the "AL" behind it must not appear.
  D.Patches.push_back ({ Host::NvmeCommandKind::IdentifyController, std::nullopt, 4 + 3, { 0 } });
  auto  &Ctl = Add (D);

  ASSERT_EQ (Controller (Ctl), NvmeStepDone);
  EXPECT_EQ (std::string (mInfo.SerialNumberStr), "SER");
}

TEST_F (Facts, IdentityWorldWideNameAndIdentifierText)
{
  auto  D = Bench::Drive ("123", "ABC");
  D.Vid = 0x1B4B;
  // Bytes 73-76: 0x38, 0x25, 0x00 (IEEE OUI) and 0x01 (CMIC).
  D.IeeeOui = 0x002538;
  D.Cmic    = 0x01;
  auto  &Ctl = Add (D);

  ASSERT_EQ (Controller (Ctl), NvmeStepDone);
  EXPECT_EQ (mInfo.DriveType, DRIVE_TYPE_NVME);
  // The four bytes are read as one little-endian number, 38 25 00 01 giving 0x01002538. The unary
  // plus makes a copy, since the test macro takes references and a packed field cannot be bound to
  // one.
  EXPECT_EQ (+mInfo.WorldWideName, 0x01002538u);
  ASSERT_NE (mText, nullptr);
  EXPECT_EQ (std::string (mText), "1b4b_ABC_123");
  // The buffer has a fixed size instead of being fitted to the text, which here needs 13 bytes
  // with its NUL.
  EXPECT_EQ (P ().Memory ().FindContaining (mText)->Size, 70u);
  // Only the identifier text outlives the step.
  EXPECT_EQ (P ().Memory ().Live ().size (), 1u + 0u) << P ().Memory ().LeakReport ();

  auto  E = Bench::Drive ("", "");
  E.Vid = 0x000A;
  auto  &Empty = Add (E);
  ASSERT_EQ (Controller (Empty), NvmeStepDone);
  // The vendor ID is padded to four lower-case hex digits, and both separators stay when the
  // strings are empty.
  EXPECT_EQ (std::string (mText), "000a__");
}

TEST_F (Facts, IdentifierTextOfTheWidestStringsFits)
{
  auto  D = Bench::Drive (std::string (20, 'S'), std::string (40, 'M'));
  D.Vid = 0xFFFF;
  auto  &Ctl = Add (D);

  ASSERT_EQ (Controller (Ctl), NvmeStepDone);
  // The longest possible text: 4 + 1 + 40 + 1 + 20 characters and the NUL make 67 bytes, within
  // the 70 allocated.
  EXPECT_EQ (std::string (mText), "ffff_" + std::string (40, 'M') + "_" + std::string (20, 'S'));
}

TEST_F (Facts, ControllerDumpAndMessages)
{
  auto  D = Bench::Drive ("SN42", std::string (40, 'M'));
  D.Vid = 0x1B4B;
  D.Fr  = "FWREV123";
  D.Nn  = 3;
  D.Mp  = 25000;
  D.Mxps = true;
  // The byte after FR (RAB) must not leak into the strings or the dump.
  D.Patches.push_back ({ Host::NvmeCommandKind::IdentifyController, std::nullopt, 72, { 'X' } });
  auto  &Ctl = Add (D);

  ASSERT_EQ (Controller (Ctl), NvmeStepDone);
  EXPECT_EQ (std::string (mInfo.FwVersionStr), "FWREV123");
  // The whole list is compared, so an extra, missing or reordered message fails. The dump prints
  // the raw serial field with its 20 characters, while the later messages show the trimmed text
  // from the record. 0x61a8 is 25000, the unscaled Mp.
  EXPECT_EQ (P ().Listener ().Texts (), std::vector<std::string> ({
    "\n====== Dump Nvme Identify Controller Data Structure ======\n",
    "       PCI Vendor ID     : 0x1b4b\n",
    "       Serial Number     : SN42                \n",
    "       Model Name        : " + std::string (40, 'M') + "\n",
    "       Firmware Version  : 0x45525746\n",       // "FWRE", the low half of FR
    "       IEEE OUI          : 0x1002538\n",
    "       Namespace Number  : 0x3\n",
    "       Max Power         : 0x61a8\n",
    "       Max Power Scale   : 0x1\n",
    "       Power Wattage     : 2\n",
    "==========================================================\n\n",
    "CreateNvmeRecord: SerialNumberStr = SN42\n",
    "CreateNvmeRecord: ModelNumberStr = " + std::string (40, 'M') + "\n",
    "CreateNvmeRecord: FwVersionStr = FWREV123\n",
  }));
}

TEST_F (Facts, IdentifyFailureSkipsTheControllerAndHoldsNothing)
{
  auto  D = Bench::Drive ();
  D.Faults.push_back ({ Host::NvmeCommandKind::IdentifyController, EFI_DEVICE_ERROR });
  auto  &Ctl = Add (D);

  // A failed command costs this controller alone, hence a skip and not an abort. The step must
  // have freed its identify buffer by then, as the empty list of live blocks shows.
  EXPECT_EQ (Controller (Ctl), NvmeStepSkipController);
  EXPECT_EQ (mText, nullptr);
  EXPECT_TRUE (P ().Memory ().Live ().empty ()) << P ().Memory ().LeakReport ();
  EXPECT_EQ (P ().Listener ().Texts (),
             std::vector<std::string> ({ "CreateNvmeRecord: Failed to get NVMe Controller Data. Status = Device Error\n" }));
}

TEST_F (Facts, ControllerStepAllocationFailures)
{
  Quiet ();
  auto  &Ctl = Add (Bench::Drive ());

  // 1: identify buffer, 2: transfer page (an ordinary command failure), 3: identifier text.
  struct {
    UINT64              Allocation;
    NVME_STEP_OUTCOME   Outcome;
  } Cases[] = { { 1, NvmeStepAbort }, { 2, NvmeStepSkipController }, { 3, NvmeStepAbort } };

  for (const auto &C : Cases) {
    Ctl.ClearLog ();
    // Armed again for each case, so the numbers count from the start of the step.
    P ().Memory ().FailAllocationNumber (C.Allocation);
    EXPECT_EQ (Controller (Ctl), C.Outcome) << C.Allocation;
    EXPECT_EQ (mText, nullptr);
    // The first two allocations come before the command is sent; the third comes after the answer,
    // when one packet has gone out.
    EXPECT_EQ (Ctl.Packets ().size (), C.Allocation == 3 ? 1u : 0u);
    EXPECT_TRUE (P ().Memory ().Live ().empty ()) << P ().Memory ().LeakReport ();
  }
}

// ---------------------------------------------------------------------------
// Health step
// ---------------------------------------------------------------------------

TEST_F (Facts, CriticalWarningToHealthStatusAndDumpValue)
{
  // Bits 2, 3 and 4 give health 2 and outrank bits 0 and 1, which give 1; higher bits do not
  // count. The dump values fit an OR of the five low bits, one by one, with the top three bits as
  // a number: 0xE1 gives 1 | 7 = 7, and 0x40 gives 2.
  struct {
    UINT8   Warning;
    UINT8   Health;
    UINT32  Dump;
  } Cases[] = {
    { 0x00, 0, 0 }, { 0x01, 1, 1 }, { 0x02, 1, 1 }, { 0x04, 2, 1 }, { 0x08, 2, 1 }, { 0x10, 2, 1 },
    { 0x05, 2, 1 }, { 0x20, 0, 1 }, { 0x06, 2, 1 }, { 0xE1, 1, 7 }, { 0x40, 0, 2 },
  };

  for (const auto &C : Cases) {
    auto  D = Bench::Drive ();
    D.Smart.CriticalWarning = C.Warning;
    auto  &Ctl = Add (D);
    // Listener and record are cleared per case, since the check expects exactly one "Critical
    // Warning" line and the health step is called without the helper that clears the record.
    P ().Listener ().Clear ();
    mInfo = {};
    ASSERT_EQ (NvmeReadHealthFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
    EXPECT_EQ (mInfo.HealthStatus, C.Health) << (int)C.Warning;
    char  Want[64];
    snprintf (Want, sizeof (Want), "           Critical Warning     : 0x%x\n", C.Dump);
    EXPECT_EQ (Bench::TextsWith (P (), "Critical Warning"), std::vector<std::string> ({ Want })) << (int)C.Warning;
  }
}

TEST_F (Facts, HealthFactsAndDump)
{
  auto  D = Bench::Drive ();
  D.Smart.Temperature      = 0x0136;
  D.Smart.AvailableSpare   = 0x5F;
  D.Smart.PercentageUsed   = 255;
  // Power-on hours is a 128-bit counter held as two 64-bit halves, low half first. Distinct bytes
  // throughout make a swapped half or a reversed byte order visible.
  D.Smart.PowerOnHours[0]  = 0x1122334455667788ULL;
  D.Smart.PowerOnHours[1]  = 0x99AABBCCDDEEFF00ULL;
  D.Smart.PowerCycles[0]   = 0x0000000100000007ULL;
  D.Smart.CriticalWarning  = 0x02;
  auto  &Ctl = Add (D);

  ASSERT_EQ (NvmeReadHealthFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
  // The record keeps the 16 bytes as the log has them, so the low half comes first with its lowest
  // byte, 0x88, in front.
  const UINT8  Hours[16] = { 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99 };
  EXPECT_EQ (memcmp (mInfo.PowerOnHours, Hours, 16), 0);
  EXPECT_EQ (mInfo.PercentageUsed, 255);
  EXPECT_EQ (mInfo.HealthStatus, 1);
  // The dump shows just the low 32 bits of the two counters, padded to 16 digits:
  // 0x1122334455667788 prints as 55667788, and 0x100000007 power cycles print as 7. The record
  // above still has the full hours.
  EXPECT_EQ (P ().Listener ().Texts (), std::vector<std::string> ({
    "\n========== Dump Nvme Smart Health Log  ========\n",
    "           Composite Temp       : 0x136\n",
    "           Available Spare      : 0x5f\n",
    "           Percentage Used      : 255\n",
    "           Power On Hours       : 0x0000000055667788\n",
    "           Power Cycles         : 0x0000000000000007\n",
    "           Critical Warning     : 0x1\n",
    "\n===============================================\n\n",
  }));
  EXPECT_TRUE (P ().Memory ().Live ().empty ()) << P ().Memory ().LeakReport ();
}

TEST_F (Facts, FailedSmartLogLeavesHealthFactsZero)
{
  auto  D = Bench::Drive ();
  // The three values are non-zero, so anything taken over from the log in spite of the error would
  // show in the record.
  D.Smart.CriticalWarning = 0x04;
  D.Smart.PercentageUsed  = 50;
  D.Smart.PowerOnHours[0] = 1000;
  D.Faults.push_back ({ Host::NvmeCommandKind::SmartLog, EFI_DEVICE_ERROR });
  auto  &Ctl = Add (D);

  // A drive without health data is still worth recording, so a failed log command ends in done and
  // leaves the record's zeros in place.
  ASSERT_EQ (NvmeReadHealthFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
  EXPECT_EQ (mInfo.HealthStatus, 0);
  EXPECT_EQ (mInfo.PercentageUsed, 0);
  EXPECT_EQ (std::vector<UINT8> (mInfo.PowerOnHours, mInfo.PowerOnHours + 16), std::vector<UINT8> (16, 0));
  EXPECT_EQ (P ().Listener ().Texts (),
             std::vector<std::string> ({ "CreateNvmeRecord: Failed to get NVMe Smart Health Log Data. Status = Device Error\n" }));
  EXPECT_TRUE (P ().Memory ().Live ().empty ());
}

TEST_F (Facts, HealthStepAbortsOnlyForItsOwnBuffer)
{
  Quiet ();
  auto  &Ctl = Add (Bench::Drive ());

  P ().Memory ().FailAllocationNumber (1);
  // Lack of the step's own buffer ends the work before a command is sent, hence no packets.
  EXPECT_EQ (NvmeReadHealthFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepAbort);
  EXPECT_TRUE (Ctl.Packets ().empty ());
  P ().Memory ().FailAllocationNumber (2);   // the transfer page: the command fails, the step is done
  EXPECT_EQ (NvmeReadHealthFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
  EXPECT_TRUE (P ().Memory ().Live ().empty ());
}

// ---------------------------------------------------------------------------
// Capacity step
// ---------------------------------------------------------------------------

Host::NvmeNamespace
Ns (UINT32 Nsid, UINT64 Nsze, std::vector<UINT8> Lbads = { 9 }, UINT8 Flbas = 0, UINT64 Ncap = ~0ULL)
{
  Host::NvmeNamespace  N;

  N.Nsid  = Nsid;
  N.Nsze  = Nsze;
  // The default ~0 means "same as Nsze", which leaves 0 free to be passed as a real NCAP.
  N.Ncap  = (Ncap == ~0ULL) ? Nsze : Ncap;
  // The entries are block sizes as powers of two, so the default 9 means 512 bytes.
  N.Lbads = Lbads;
  N.Flbas = Flbas;
  return N;
}

TEST_F (Facts, CapacityCases)
{
  // Megabytes are decimal: 488378646 * 512 = 250,049,866,752 bytes, or 250049. Two such drives'
  // worth gives 500099, not 2 * 250049, so bytes are added before the one division. FLBAS 0x11
  // selects by its low four bits, giving 1000000 * 4096. In the wrap case 2^60 * 2^4 = 2^64 leaves
  // 0, and the second namespace adds 1024.
  struct {
    const char                        *Name;
    std::vector<Host::NvmeNamespace>  Namespaces;
    UINT32                            CapacityMb;
  } Cases[] = {
    { "one namespace", { Ns (1, 488378646) }, 250049 },
    { "two equal namespaces", { Ns (1, 488378646), Ns (2, 488378646) }, 500099 },
    { "FLBAS 0x11 selects format 1", { Ns (1, 1000000, { 9, 12 }, 0x11) }, 4096 },
    { "NCAP 0 adds nothing", { Ns (1, 488378646), Ns (2, 488378646, { 9 }, 0, 0) }, 250049 },
    { "no namespaces", {}, 0 },
    { "block size 2^64 adds nothing", { Ns (1, 1000, { 64 }), Ns (2, 2000000, { 9 }) }, 1024 },
    { "LBADS 200 adds nothing", { Ns (1, 1000, { 200 }) }, 0 },
    { "64-bit total wraps", { Ns (1, 1ULL << 60, { 4 }), Ns (2, 2000000, { 9 }) }, 1024 },
  };

  for (const auto &C : Cases) {
    auto  D = Bench::Drive ();
    D.Namespaces = C.Namespaces;
    auto  &Ctl = Add (D);
    // A value that no case expects, so the cases ending in 0 prove that the step stores a zero.
    mInfo.CapacityMb = 0xDEADBEEF;
    ASSERT_EQ (NvmeReadCapacityFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone) << C.Name;
    EXPECT_EQ (+mInfo.CapacityMb, C.CapacityMb) << C.Name;
    EXPECT_TRUE (P ().Memory ().Live ().empty ()) << C.Name;
  }
}

TEST_F (Facts, CapacityWalksEveryNamespaceWithItsOwnIdentify)
{
  auto  D = Bench::Drive ();
  // Added out of order: the walk below meets them as 1, 2, 4. The fault further down applies to
  // namespace 2 alone.
  D.Namespaces = { Ns (1, 100), Ns (4, 200), Ns (2, 300) };
  D.Faults.push_back ({ Host::NvmeCommandKind::IdentifyNamespace, EFI_DEVICE_ERROR, 2u });
  auto  &Ctl = Add (D);

  ASSERT_EQ (NvmeReadCapacityFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
  // The walk starts from 0xFFFFFFFF and then passes in the ID it last received. EFI_NOT_FOUND
  // after namespace 4 is the normal end, so there is one call more than there are packets.
  std::vector<std::pair<UINT32, EFI_STATUS>>  Calls = {
    { 0xFFFFFFFF, EFI_SUCCESS }, { 1, EFI_SUCCESS }, { 2, EFI_SUCCESS }, { 4, EFI_NOT_FOUND } };
  EXPECT_EQ (Ctl.NamespaceCalls (), Calls);
  ASSERT_EQ (Ctl.Packets ().size (), 3u);
  UINT32  Want[] = { 1, 2, 4 };
  for (size_t I = 0; I < 3; I++) {
    const auto  &R = Ctl.Packets ()[I];
    EXPECT_EQ (R.Opcode, 0x06);
    EXPECT_EQ (R.Command.Cdw10, 0u);
    EXPECT_EQ (R.Command.Nsid, Want[I]);
    EXPECT_EQ (R.NamespaceId, Want[I]);
    EXPECT_EQ (R.TransferLength, 4096u);
  }

  // Namespace 2 failed: 100 + 200 blocks of 512 bytes.
  EXPECT_EQ (+mInfo.CapacityMb, 0u);
  EXPECT_EQ (Bench::TextsWith (P (), "Failed to get NVMe Namespace Data"),
             std::vector<std::string> ({ "CreateNvmeRecord: Failed to get NVMe Namespace Data. Status = Device Error\n" }));
}

TEST_F (Facts, CapacityDumpShowsTheRunningTotal)
{
  auto  D = Bench::Drive ();
  // Namespace 1 uses its second format, 4096-byte blocks. Namespace 2 has NCAP 0, so its Identify
  // succeeds but it is passed over, which is why its message reads "Status = Success".
  D.Namespaces = { Ns (1, 0x1000, { 9, 12 }, 0x01), Ns (2, 0x800, { 9 }, 0, 0), Ns (3, 0x2000, { 9 }) };
  D.Namespaces[0].Eui64 = 0x0011223344556677ULL;
  auto  &Ctl = Add (D);

  ASSERT_EQ (NvmeReadCapacityFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
  EXPECT_EQ (+mInfo.CapacityMb, 20u);   // 0x1000 * 4096 + 0x2000 * 512 = 20971520 bytes
  // The "Bytes" line is the sum so far: 0x1000000 after namespace 1, then 0x400000 more for
  // namespace 3. The second "LBA" line names the selected format, so format 0 appears twice for
  // namespace 3. Eui64 shows its low 32 bits, and the last block is the size less one.
  EXPECT_EQ (P ().Listener ().Texts (), std::vector<std::string> ({
    "\n======= NVMe Identify Namespace Data ========\n",
    "        Namespace Id          : 1\n",
    "        Namespace Size        : 0x1000\n",
    "        Namespace Capacity    : 0x1000\n",
    "        LBA 0 Data Size       : 0x9\n",
    "        LBA 1 Data Size      : 0xc\n",
    "        Eui64                 : 0x44556677\n",
    "        Block Size            : 0x1000\n",
    "        Last Block            : 0xfff\n",
    "        Namespace Capacity    : 0x1000000 Bytes\n",
    "\n=============================================\n\n",
    "CreateNvmeRecord: Failed to get NVMe Namespace Data. Status = Success\n",
    "\n======= NVMe Identify Namespace Data ========\n",
    "        Namespace Id          : 3\n",
    "        Namespace Size        : 0x2000\n",
    "        Namespace Capacity    : 0x2000\n",
    "        LBA 0 Data Size       : 0x9\n",
    "        LBA 0 Data Size      : 0x9\n",
    "        Eui64                 : 0x0\n",
    "        Block Size            : 0x200\n",
    "        Last Block            : 0x1fff\n",
    "        Namespace Capacity    : 0x1400000 Bytes\n",
    "\n=============================================\n\n",
    "CreateNvmeRecord: Total NVMe Drive Capacity = 20  MB.\n",
  }));
}

TEST_F (Facts, BlockSizePrintsModulo2To32)
{
  struct {
    UINT8        Lbads;
    // The dump prints the low 32 bits of the block size: 2^31 still fits, while 2^32 and 2^63
    // leave 0 there.
    const char   *BlockSize;
  } Cases[] = { { 31, "0x80000000" }, { 32, "0x0" }, { 63, "0x0" }, { 64, "0x0" } };

  for (const auto &C : Cases) {
    auto  D = Bench::Drive ();
    D.Namespaces = { Ns (1, 1, { C.Lbads }) };
    auto  &Ctl = Add (D);
    P ().Listener ().Clear ();
    ASSERT_EQ (NvmeReadCapacityFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
    EXPECT_EQ (Bench::TextsWith (P (), "Block Size"),
               std::vector<std::string> ({ std::string ("        Block Size            : ") + C.BlockSize + "\n" }))
      << (int)C.Lbads;
  }
}

TEST_F (Facts, NoNamespacesGiveZeroAndTheTotalMessage)
{
  auto  D = Bench::Drive ();
  D.Namespaces.clear ();
  auto  &Ctl = Add (D);

  mInfo.CapacityMb = 77;
  ASSERT_EQ (NvmeReadCapacityFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
  EXPECT_EQ (+mInfo.CapacityMb, 0u);
  // With an empty list there is no namespace to identify, but the total is still stored and its
  // message printed.
  EXPECT_TRUE (Ctl.Packets ().empty ());
  EXPECT_EQ (P ().Listener ().Texts (), std::vector<std::string> ({ "CreateNvmeRecord: Total NVMe Drive Capacity = 0  MB.\n" }));
}

TEST_F (Facts, NamespaceListHandingBackTheStartValueEnds)
{
  // A faulty producer lists 0xFFFFFFFF as a namespace: asked again with it,
  // it would start its list over for ever.
  auto  D = Bench::Drive ();
  D.Namespaces = { Ns (0xFFFFFFFF, 2000000) };
  auto  &Ctl = Add (D);

  ASSERT_EQ (NvmeReadCapacityFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepDone);
  // One call suffices: the returned ID equals the start value, and the walk ends before an
  // Identify is sent for it.
  EXPECT_EQ (Ctl.NamespaceCalls ().size (), 1u);
  EXPECT_TRUE (Ctl.Packets ().empty ());
  EXPECT_EQ (+mInfo.CapacityMb, 0u);
}

TEST_F (Facts, CapacityAbortLeavesCapacityUnset)
{
  Quiet ();
  auto  D = Bench::Drive ();
  D.Namespaces = { Ns (1, 488378646), Ns (2, 488378646) };
  auto  &Ctl = Add (D);

  // 1, 2: first namespace's buffer and page; 3: the second namespace's buffer.
  P ().Memory ().FailAllocationNumber (3);
  // A recognisable value that must survive: the total is stored after the walk has finished, so an
  // abort midway leaves the field as the caller had it.
  mInfo.CapacityMb = 0x1234;
  EXPECT_EQ (NvmeReadCapacityFacts (Ctl.Protocol (), &mInfo, &mCqe), NvmeStepAbort);
  EXPECT_EQ (+mInfo.CapacityMb, 0x1234u);
  // Namespace 1 was identified in full before the failure, yet its share is not stored as a
  // partial capacity.
  EXPECT_EQ (Ctl.Packets ().size (), 1u);
  EXPECT_TRUE (P ().Memory ().Live ().empty ());
}

}  // namespace
