// Level tests, the module-filtered print and the three message forms.
#include "DebugLibTestSupport.h"

namespace {

const char  kName[] = "Routine";

TEST_F (DebugLibTest, DebugPrintPassesOnlyEnabledLevels)
{
  // Selector 1 gives the mask 0x80000000, so of the three prints only the error is sent.
  Configure ({ 1 });

  DebugPrint (DEBUG_INFO, "%a: info\n", kName);
  DebugPrint (DEBUG_VERBOSE, "%a: verbose\n", kName);
  DebugPrint (DEBUG_ERROR, "%a: error\n", kName);

  ASSERT_EQ (Records ().size (), 1u);
  ExpectDebugRecord (Records ()[0]);
  EXPECT_EQ (Records ()[0].ErrorLevel, DEBUG_ERROR);
  EXPECT_EQ (Texts (), std::vector<std::string> ({ "Routine: error\n" }));
}

TEST_F (DebugLibTest, SelectorsThatEnableNothingLetNoMessagePass)
{
  for (UINT8 Selector : { 0, 5, 0xFF }) {
    SCOPED_TRACE ((int)Selector);
    // All module bits are set while the level mask stays zero, which shows that module bits alone
    // let nothing through, not even an error.
    Configure ({ Selector, 0, { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF } });

    DebugErrorForm ("%a\n", kName);
    DebugPlainForm (DEBUG_INFO, "%a\n", kName);
    DebugProgressForm (0, 0x800, DEBUG_VERBOSE, "%a\n", kName);
    NorvDebugPrint (0, 0x800, DEBUG_ERROR, "%a\n", kName);
    EXPECT_TRUE (Records ().empty ());
  }
}

TEST_F (DebugLibTest, NorvDebugPrintNeedsTheFilterLevelAndTheModuleBit)
{
  struct Case {
    const char    *Name;
    UINT32        Level;
    UINT32        Mask0;
    bool          Sent;
  };

  // The message level plays no part in the decision. The first case sends a DEBUG_INFO message
  // although only the filter level is on. The last enables DEBUG_INFO, since 0x804041CE contains
  // 0x40, yet sends nothing because 0x20000000 is missing. In the second, 0x400 & 0x800 is zero.
  for (const Case &C : { Case { "FilterAndBit", DEBUG_MODULE_FILTER, 0x800, true },
                         Case { "BitClear", DEBUG_MODULE_FILTER, 0x400, false },
                         Case { "FilterOff", 0x804041CE, 0x800, false } })
  {
    SCOPED_TRACE (C.Name);
    Configure ({ 9, C.Level, { C.Mask0 } });

    NorvDebugPrint (0, 0x800, DEBUG_INFO, "%a: filtered %d\n", kName, 5);

    if (!C.Sent) {
      EXPECT_TRUE (Records ().empty ());
      continue;
    }

    ASSERT_EQ (Records ().size (), 1u);
    ExpectDebugRecord (Records ()[0]);
    // The module path adds its filter bit to the reported level: 0x40 becomes 0x20000040.
    EXPECT_EQ (Records ()[0].ErrorLevel, DEBUG_INFO | DEBUG_MODULE_FILTER);
    EXPECT_EQ (Records ()[0].Text, "Routine: filtered 5\n");
  }
}

// The progress form: the message's own level first, the module-filtered
// path (with DEBUG_MODULE_FILTER added) only when that level is off.
struct ProgressCase {
  const char    *Name;
  UINT32        LevelMask;
  UINT32        ModuleMask[2];
  UINTN         Level;
  // Signed and 64 bits wide, so that -1 stays distinct from any 32-bit level.
  int64_t       SentLevel;      // -1: nothing sent
};

void
PrintTo (const ProgressCase &C, std::ostream *Os)
{
  *Os << C.Name;
}

class ProgressForm : public DebugLibTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P (ProgressForm, ChoosesTheLevelPathOrTheModulePath)
{
  const ProgressCase  &C = GetParam ();

  // Selector 9 makes LevelMask the level mask exactly as the case gives it.
  Configure ({ 9, C.LevelMask, { C.ModuleMask[0], C.ModuleMask[1] } });

  DebugProgressForm (0, 0x800, C.Level, "%a: step %d of %d\n", kName, 2, 3);

  if (C.SentLevel < 0) {
    EXPECT_TRUE (Records ().empty ());
    return;
  }

  ASSERT_EQ (Records ().size (), 1u);
  ExpectDebugRecord (Records ()[0]);
  EXPECT_EQ (Records ()[0].ErrorLevel, (UINT32)C.SentLevel);
  EXPECT_EQ (Records ()[0].Text, "Routine: step 2 of 3\n");
}

// In "LevelOnWithFilterToo" both paths are open, but the message goes out once and without the
// filter bit, because its own level wins. In "ErrorOnlyFallsBackToModulePath" 0xA0000000 lacks
// 0x40 but has 0x20000000, and mask 0 has bit 0x800, so the level sent is 0x20000040. In
// "BitInAnotherMask" the bit is in mask 1 while the call names mask 0, so nothing is sent.
INSTANTIATE_TEST_SUITE_P (
  Levels,
  ProgressForm,
  ::testing::Values (
    ProgressCase { "LevelOn", 0x80000040, { 0x800, 0 }, DEBUG_INFO, DEBUG_INFO },
    ProgressCase { "LevelOnWithFilterToo", 0xA0400000, { 0x800, 0 }, DEBUG_VERBOSE, DEBUG_VERBOSE },
    ProgressCase { "ErrorOnlyFallsBackToModulePath", 0xA0000000, { 0x800, 0 }, DEBUG_INFO, DEBUG_INFO | DEBUG_MODULE_FILTER },
    ProgressCase { "VerboseThroughModulePath", 0x20000000, { 0xFFFFFFFF, 0 }, DEBUG_VERBOSE,
                   DEBUG_VERBOSE | DEBUG_MODULE_FILTER },
    ProgressCase { "ModuleBitClear", 0xA0000000, { 0x400, 0 }, DEBUG_INFO, -1 },
    ProgressCase { "BitInAnotherMask", 0xA0000000, { 0, 0x800 }, DEBUG_INFO, -1 },
    ProgressCase { "FilterOff", 0x80000000, { 0x800, 0 }, DEBUG_INFO, -1 }),
  [] (const ::testing::TestParamInfo<ProgressCase> &Info) { return std::string (Info.param.Name); });

TEST_F (DebugLibTest, ErrorAndPlainFormsHaveNoModulePath)
{
  // The filter level and all bits of mask 0 are on, enough for a progress message, but DEBUG_ERROR
  // and DEBUG_INFO are off, so neither form sends.
  Configure ({ 9, DEBUG_MODULE_FILTER, { 0xFFFFFFFF } });

  DebugErrorForm ("%a: error\n", kName);
  DebugPlainForm (DEBUG_INFO, "%a: plain\n", kName);
  EXPECT_TRUE (Records ().empty ());

  // Selector 2 gives 0x80000046, which enables errors and DEBUG_INFO but not DEBUG_VERBOSE, so two
  // of the three messages below arrive.
  Configure ({ 2 });
  DebugErrorForm ("%a: error %r\n", kName, EFI_NOT_FOUND);
  DebugPlainForm (DEBUG_INFO, "%a: plain\n", kName);
  DebugPlainForm (DEBUG_VERBOSE, "%a: verbose\n", kName);

  // The size must hold before the records are indexed, so a mismatch ends the test here.
  ASSERT_EQ (Records ().size (), 2u);
  EXPECT_EQ (Records ()[0].ErrorLevel, DEBUG_ERROR);
  EXPECT_EQ (Records ()[1].ErrorLevel, DEBUG_INFO);
  EXPECT_EQ (Texts (), std::vector<std::string> ({ "Routine: error Not Found\n", "Routine: plain\n" }));
}

}  // namespace
