// Debug configuration read from the upper CMOS bank.
#include "DebugLibTestSupport.h"

namespace {

/** Data-port reads of the upper bank at Offset in the access log since it was cleared. **/
size_t
DataReadsSinceClear (const Host::Cmos &Cmos, UINT8 Offset)
{
  size_t  Count    = 0;
  // No byte offset equals -1, so a data read logged before an index write is not counted.
  int     Selected = -1;

  for (const auto &A : Cmos.Accesses ()) {
    // The log is replayed in order: a write to 0x72 selects the byte that later reads of 0x73
    // return, so a read counts only while Offset is the last index written.
    if ((A.Port == 0x72) && A.Write) {
      Selected = A.Value;
    } else if ((A.Port == 0x73) && !A.Write && (Selected == Offset)) {
      Count++;
    }
  }

  return Count;
}

struct SelectorCase {
  UINT8     Selector;
  UINT32    CustomLevel;
  UINT32    ExpectedLevel;
};

// GoogleTest finds this by argument lookup and prints the case readably when a test fails, instead
// of dumping the bytes of the struct.
void
PrintTo (const SelectorCase &C, std::ostream *Os)
{
  *Os << "selector " << (int)C.Selector << ", custom 0x" << std::hex << C.CustomLevel;
}

class SelectorTable : public DebugLibTest, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P (SelectorTable, SelectsTheLevelMaskAndReadsTheModuleMasksAllTheSame)
{
  const SelectorCase  &Case = GetParam ();

  // The four masks differ in value and in byte order, so a swapped mask or a reversed byte shows
  // up as a mismatch.
  Configure ({ Case.Selector, Case.CustomLevel, { 0x11223344, 0x80000001, 0x00000800, 0xFEDCBA98 } });

  // The result is ignored here. The call is made because the first level query loads the
  // configuration, and the globals checked next hold nothing useful before it.
  DebugPrintLevelEnabled (DEBUG_ERROR);

  EXPECT_TRUE (mDebugConfigLoaded);
  EXPECT_EQ (mDebugPrintErrorLevel, Case.ExpectedLevel);
  EXPECT_EQ (mDebugModuleMask[0], 0x11223344u);
  EXPECT_EQ (mDebugModuleMask[1], 0x80000001u);
  EXPECT_EQ (mDebugModuleMask[2], 0x00000800u);
  EXPECT_EQ (mDebugModuleMask[3], 0xFEDCBA98u);
  // With selector 2 the mask is 0x80000046, which contains both DEBUG_ERROR (0x80000000) and
  // DEBUG_INFO (0x40). With selector 1 it is 0x80000000, so only the error query is true.
  EXPECT_EQ (DebugPrintLevelEnabled (DEBUG_ERROR), (Case.ExpectedLevel & DEBUG_ERROR) != 0);
  EXPECT_EQ (DebugPrintLevelEnabled (DEBUG_INFO), (Case.ExpectedLevel & DEBUG_INFO) != 0);
}

// Rows other than those of selector 9 carry a custom level of all ones, so using the custom level
// by mistake would show. Selector 9 takes it as stored, even when it is zero; 4, 5, 8, 11 and 0xFF
// enable nothing.
INSTANTIATE_TEST_SUITE_P (
  Cmos,
  SelectorTable,
  ::testing::Values (
    SelectorCase { 0, 0xFFFFFFFF, 0x00000000 },
    SelectorCase { 1, 0xFFFFFFFF, 0x80000000 },
    SelectorCase { 2, 0xFFFFFFFF, 0x80000046 },
    SelectorCase { 3, 0xFFFFFFFF, 0x80004046 },
    SelectorCase { 4, 0xFFFFFFFF, 0x00000000 },
    SelectorCase { 5, 0xFFFFFFFF, 0x00000000 },
    SelectorCase { 8, 0xFFFFFFFF, 0x00000000 },
    SelectorCase { 9, 0x20000040, 0x20000040 },
    SelectorCase { 9, 0x00000000, 0x00000000 },
    SelectorCase { 10, 0xFFFFFFFF, 0x804041CE },
    SelectorCase { 11, 0xFFFFFFFF, 0x00000000 },
    SelectorCase { 0xFF, 0xFFFFFFFF, 0x00000000 }));

TEST_F (DebugLibTest, CustomLevelIsLittleEndianInCmos)
{
  // Selector 9 with a custom level of zero. The bytes set next still count, because nothing is
  // loaded until the first query: 40 00 00 20 from 0xC4 up gives 0x20000040.
  Configure ({ 9 });
  P ().Cmos ().Set (0xC4, 0x40);
  P ().Cmos ().Set (0xC5, 0x00);
  P ().Cmos ().Set (0xC6, 0x00);
  P ().Cmos ().Set (0xC7, 0x20);

  EXPECT_TRUE (DebugPrintLevelEnabled (DEBUG_INFO));
  EXPECT_EQ (mDebugPrintErrorLevel, 0x20000040u);
  EXPECT_TRUE (DebugPrintLevelEnabled (DEBUG_MODULE_FILTER));
  EXPECT_FALSE (DebugPrintLevelEnabled (DEBUG_ERROR));
}

TEST_F (DebugLibTest, ModuleMasksSelectModuleBits)
{
  Configure ({ 9, DEBUG_MODULE_FILTER, { 0x00000800, 0x00000001, 0, 0x80000000 } });

  // The first argument picks the mask and the second is tested against it. Bit 0x800 is set in
  // mask 0 but not in mask 1, so the same bit fails below with index 1.
  EXPECT_TRUE (NorvDebugPrintEnabled (0, 0x800));
  EXPECT_FALSE (NorvDebugPrintEnabled (0, 0x400));
  EXPECT_TRUE (NorvDebugPrintEnabled (1, 0x1));
  EXPECT_FALSE (NorvDebugPrintEnabled (1, 0x800));
  EXPECT_FALSE (NorvDebugPrintEnabled (2, 0xFFFFFFFF));
  EXPECT_TRUE (NorvDebugPrintEnabled (3, 0x80000000));
}

TEST_F (DebugLibTest, MaskIndexBeyondTheFourMasksSelectsNothing)
{
  // With all level and mask bits set, only the index can make a query false.
  Configure ({ 9, 0xFFFFFFFF, { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF } });

  EXPECT_TRUE (NorvDebugPrintEnabled (3, 0x1));
  EXPECT_FALSE (NorvDebugPrintEnabled (4, 0xFFFFFFFF));
  // The low byte of 0x100 is zero, so an index cut to eight bits would reach mask 0 and wrongly
  // give true.
  EXPECT_FALSE (NorvDebugPrintEnabled (0x100, 0xFFFFFFFF));
}

// The exact port sequence: each read puts back what the index port held, and
// only the upper bank's ports are touched.
TEST_F (DebugLibTest, EveryReadSequencePutsTheIndexPortBack)
{
  Configure ({ 9, 0x80000000 });
  // The index must be placed before the log is cleared, so that the log begins with the library's
  // own first access. 0x5A is the value each sequence has to save and restore.
  P ().Cmos ().SetIndex (0x72, 0x5A);
  P ().Cmos ().ClearAccesses ();

  DebugPrintLevelEnabled (DEBUG_ERROR);

  struct Step {
    UINT16    Port;
    bool      Write;
    int       Value;     // -1: any value read
  };
  // The selector comes first: save the index, select 0xC0, read 9, restore the index.
  std::vector<Step>  Expected = { { 0x72, false, 0x5A }, { 0x72, true, 0xC0 }, { 0x73, false, 9 }, { 0x72, true, 0x5A } };

  // The custom level and then the four masks follow, each as four byte reads inside one save and
  // restore. That is 10 accesses per value, so 4 + 5 * 10 = 54 in all.
  for (UINT8 Base : { 0xC4, 0xE0, 0xE4, 0xE8, 0xEC }) {
    Expected.push_back ({ 0x72, false, 0x5A });
    for (UINT8 K = 0; K < 4; K++) {
      Expected.push_back ({ 0x72, true, Base + K });
      Expected.push_back ({ 0x73, false, -1 });
    }

    Expected.push_back ({ 0x72, true, 0x5A });
  }

  const auto  &Log = P ().Cmos ().Accesses ();

  // This must stop the test on a mismatch, since the loop indexes Expected by the length of Log.
  ASSERT_EQ (Log.size (), Expected.size ());
  for (size_t Index = 0; Index < Log.size (); Index++) {
    SCOPED_TRACE ("access " + std::to_string (Index));
    EXPECT_EQ (Log[Index].Port, Expected[Index].Port);
    EXPECT_EQ (Log[Index].Write, Expected[Index].Write);
    if (Expected[Index].Value >= 0) {
      EXPECT_EQ (Log[Index].Value, Expected[Index].Value);
    }
  }

  EXPECT_EQ (P ().Cmos ().Index (0x72), 0x5A);
}

TEST_F (DebugLibTest, CmosReadsOnlyOncePerImage)
{
  Configure ({ 9, 0x80000000, { 0x800 } });

  for (int Round = 0; Round < 5; Round++) {
    DebugPrintLevelEnabled (DEBUG_INFO);
    NorvDebugPrintEnabled (0, 0x800);
    DebugPrint (DEBUG_ERROR, "%a\n", "Round");
    DebugProgressForm (0, 0x800, DEBUG_VERBOSE, "%a\n", "Round");
  }

  // These offsets cover the selector, the whole custom level and the outer bytes of the mask area,
  // where a second load would raise the count to 2.
  for (UINT8 Offset : { 0xC0, 0xC4, 0xC5, 0xC6, 0xC7, 0xE0, 0xE7, 0xEC, 0xEF }) {
    EXPECT_EQ (DataReadsSinceClear (P ().Cmos (), Offset), 1u) << "offset " << std::hex << (int)Offset;
  }

  // Only the DEBUG_ERROR print passes level 0x80000000. The progress form has neither its verbose
  // level nor the module filter enabled, so five rounds give five texts, not ten.
  EXPECT_EQ (Texts ().size (), 5u);
}

TEST_F (DebugLibTest, ConfigurationStaysLoadedWhenEveryMaskReadsZero)
{
  // An all-zero configuration looks the same as one not yet loaded, so the loaded state has to
  // come from the flag and not from a nonzero mask.
  Configure ({ 0 });

  EXPECT_FALSE (DebugPrintLevelEnabled (DEBUG_ERROR));
  EXPECT_TRUE (mDebugConfigLoaded);
  // The load has happened by now, so an access logged after this point would mean a second load.
  P ().Cmos ().ClearAccesses ();

  EXPECT_FALSE (DebugPrintLevelEnabled (DEBUG_ERROR));
  EXPECT_FALSE (NorvDebugPrintEnabled (0, 0x800));
  DebugErrorForm ("%a\n", "Nothing");
  EXPECT_TRUE (P ().Cmos ().Accesses ().empty ());
  EXPECT_TRUE (Records ().empty ());
}

TEST_F (DebugLibTest, LaterCmosChangesHaveNoEffectOnALoadedImage)
{
  Configure ({ 1 });
  EXPECT_TRUE (DebugPrintLevelEnabled (DEBUG_ERROR));

  // The byte changes without a library reset, so the mask stays 0x80000000: errors still pass and
  // DEBUG_INFO is still off.
  P ().Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 0);
  EXPECT_TRUE (DebugPrintLevelEnabled (DEBUG_ERROR));
  EXPECT_FALSE (DebugPrintLevelEnabled (DEBUG_INFO));
}

}  // namespace
