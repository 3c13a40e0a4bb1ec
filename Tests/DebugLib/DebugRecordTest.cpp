// The debug record: its limits and the argument slots each directive takes.
#include "DebugLibTestSupport.h"

#include <cstring>
#include <functional>

namespace {

// Runs with selector 1, whose mask is 0x80000000, so messages in these tests go out at DEBUG_ERROR
// unless a test configures another level.
class DebugRecord : public DebugLibTest {
protected:
  void SetUp () override
  {
    DebugLibTest::SetUp ();
    Configure ({ 1 });
  }

  /** The single record sent since the test began. **/
  const Host::StatusCodeRecord &Only ()
  {
    // Static, so that the returned reference stays valid. A caller carries on after a failure with
    // this empty record and must check the size of Data before reading at an offset.
    static const Host::StatusCodeRecord  None;

    // The ASSERT macros need a function returning void, so the count is checked here and tested
    // again for the early return.
    EXPECT_EQ (Records ().size (), 1u);
    if (Records ().size () != 1) {
      return None;
    }

    ExpectDebugRecord (Records ()[0]);
    return Records ()[0];
  }
};

TEST_F (DebugRecord, CarriesLevelSlotsAndFormatAtTheirOffsets)
{
  static const CHAR8  Name[] = "Routine";

  DebugPrint (DEBUG_ERROR, "%a: Status = %r\n", Name, EFI_NOT_FOUND);

  const auto  &R = Only ();

  // The format is 16 characters long, so the record has 117 bytes. Stopping here on a mismatch
  // keeps the fixed-offset reads below inside the data.
  ASSERT_EQ (R.Data.size (), 101u + strlen ("%a: Status = %r\n"));
  EXPECT_EQ (ReadLe32 (R.Data.data (), 0), DEBUG_ERROR);
  // A slot holds the address of the string and not its characters. Slot 0 starts at offset 4,
  // after the level, and slot 1 at offset 12.
  EXPECT_EQ (ReadLe64 (R.Data.data (), 4), (UINT64)(UINTN)Name);
  EXPECT_EQ (ReadLe64 (R.Data.data (), 12), EFI_NOT_FOUND);
  EXPECT_STREQ (reinterpret_cast<const char *>(R.Data.data () + 100), "%a: Status = %r\n");
  EXPECT_EQ (R.Text, "Routine: Status = Not Found\n");
}

TEST_F (DebugRecord, FormatOf103CharactersIsSentAnd104Dropped)
{
  // 101 letters and the two characters of "%a" make exactly 103.
  std::string  Format103 (101, 'x');

  Format103 += "%a";
  ASSERT_EQ (Format103.size (), 103u);
  DebugPrint (DEBUG_ERROR, Format103.c_str (), "!");

  const auto  &R = Only ();

  // 103 + 101 = 204 bytes. The limit applies to the format, not to the formatted text.
  EXPECT_EQ (R.DataSize, 204u);
  EXPECT_EQ (R.Text, std::string (101, 'x') + "!");

  std::string  Format104 = "y" + Format103;

  // R refers into the listener's records and must not be used after this call. Clearing also makes
  // the empty checks below speak for the two oversized formats alone.
  P ().Listener ().Clear ();
  DebugPrint (DEBUG_ERROR, Format104.c_str (), "!");
  EXPECT_TRUE (Records ().empty ());

  std::string  VeryLong (4000, 'z');

  DebugPrint (DEBUG_ERROR, VeryLong.c_str ());
  EXPECT_TRUE (Records ().empty ());
}

// Expected slot contents: a 64-bit value, or a 32-bit value checked in the
// slot's low four bytes only.
struct Slot {
  UINT64    Value;
  bool      Wide;
};

// One directive test. Send is a callable because the number and types of the variadic arguments
// differ by case, and they must reach DebugPrint with their real types.
struct SlotCase {
  const char                                  *Name;
  const char                                  *Format;
  std::function<void (const char *Format)>    Send;
  std::vector<Slot>                           Slots;
  const char                                  *Text;     // formatted text, or NULL when not compared
};

// These arrays and the GUID have static storage, so the address a case sends is the same one its
// expected slot was built from.
const char   kAbc[]      = "abcdef";
const char   kName[]     = "Name";
const CHAR16 kWide[]     = u"Wide";
EFI_GUID     kGuid       = { 0x9A4E9246, 0xD553, 0x11D5, { 0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9 } };

UINT64 P64 (const void *Pointer) { return (UINT64)(uintptr_t)Pointer; }

std::vector<SlotCase>
SlotCases ()
{
  // Slots are listed in the order the format consumes them. For "[%*d]" with 5 and 42, slot 0 is
  // the width 5 as a whole UINTN and slot 1 holds 42 in its low four bytes. In "%q %d" the unknown
  // conversion takes none, so 3 lands in slot 0. Text is left NULL where only the slots and the
  // format are compared.
  return {
    { "DecimalMinusOneFillsTheLowFourBytes", "%d\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, -1); }, { { 0xFFFFFFFF, false } }, "-1\n" },
    { "LongDecimalTakesAWholeSlot", "%ld|%lx|%Lu\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, (INT64)-2, 0x1122334455667788ULL, 0x8000000000000001ULL); },
      { { 0xFFFFFFFFFFFFFFFEULL, true }, { 0x1122334455667788ULL, true }, { 0x8000000000000001ULL, true } },
      "-2|1122334455667788|9223372036854775809\n" },
    { "PointerIsAlways64Bits", "%p\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, (VOID *)0x123456789ABCDEF0ULL); },
      { { 0x123456789ABCDEF0ULL, true } }, nullptr },
    { "ThirtyTwoBitConversions", "%u %x %X\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, 4000000000u, 0xABCDu, 0xBEEFu); },
      { { 4000000000u, false }, { 0xABCD, false }, { 0xBEEF, false } }, "4000000000 abcd BEEF\n" },
    { "FlagsWidthAndPrecisionBeforeAsciiTakeOnePointer", "[%-+ 08.3a]\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, kAbc); }, { { P64 (kAbc), true } }, nullptr },
    { "StarWidthAddsASlotBeforeTheValue", "[%*d]\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, (UINTN)5, 42); }, { { 5, true }, { 42, false } }, "[   42]\n" },
    { "StarPrecision", "[%.*a]\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, (UINTN)3, kAbc); }, { { 3, true }, { P64 (kAbc), true } },
      "[abc]\n" },
    { "DoubledPercentTakesNoSlot", "100%% of %d\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, 7); }, { { 7, false } }, "100% of 7\n" },
    { "LoneTrailingPercentIsSentWithoutASlot", "%a: %d %",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, kName, 9); }, { { P64 (kName), true }, { 9, false } }, nullptr },
    { "CharacterAndStatusTakeAUintn", "%c%r\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, (UINTN)'A', EFI_UNSUPPORTED); },
      { { 'A', true }, { EFI_UNSUPPORTED, true } }, "AUnsupported\n" },
    { "StringsAndGuidsArePointers", "%s %g %a\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, kWide, &kGuid, kName); },
      { { P64 (kWide), true }, { P64 (&kGuid), true }, { P64 (kName), true } }, nullptr },
    { "CommaFlagIsPassedOverAsTheFormatterDoes", "%,d %a\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, 1234567, kName); }, { { 1234567, false }, { P64 (kName), true } },
      "1,234,567 Name\n" },
    { "UnknownConversionTakesNoSlot", "%q %d\n",
      [] (const char *F) { DebugPrint (DEBUG_ERROR, F, 3); }, { { 3, false } }, nullptr },
  };
}

TEST_F (DebugRecord, DirectivesFillSlotsInOrder)
{
  for (const auto &Case : SlotCases ()) {
    SCOPED_TRACE (Case.Name);
    // Configuring again empties the listener, so Only sees just the record of this case.
    Configure ({ 1 });

    Case.Send (Case.Format);

    const auto  &R = Only ();

    // Only has already reported the failure. Skipping the case avoids reading slots from the empty
    // record.
    if (R.Data.size () < 100) {
      continue;
    }

    EXPECT_EQ (R.Format, Case.Format);
    for (size_t Index = 0; Index < Case.Slots.size (); Index++) {
      SCOPED_TRACE ("slot " + std::to_string (Index));
      if (Case.Slots[Index].Wide) {
        EXPECT_EQ (ReadLe64 (R.Data.data (), 4 + 8 * Index), Case.Slots[Index].Value);
      } else {
        // The upper four bytes of the slot are left unchecked. For -1 the low half must read
        // 0xFFFFFFFF.
        EXPECT_EQ (ReadLe32 (R.Data.data (), 4 + 8 * Index), (UINT32)Case.Slots[Index].Value);
      }
    }

    if (Case.Text != nullptr) {
      EXPECT_EQ (R.Text, Case.Text);
    }
  }
}

TEST_F (DebugRecord, TwelveArgumentsAreSentAndAThirteenthDropsTheMessage)
{
  DebugPrint (DEBUG_ERROR, "%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);

  const auto  &R = Only ();

  // The size test in the condition keeps the reads inside the 100 bytes of level and slots if no
  // record arrived.
  for (UINT32 Index = 0; Index < 12 && R.Data.size () >= 100; Index++) {
    EXPECT_EQ (ReadLe32 (R.Data.data (), 4 + 8 * Index), Index + 1);
  }

  EXPECT_EQ (R.Text, "123456789101112");

  P ().Listener ().Clear ();
  DebugPrint (DEBUG_ERROR, "%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
  // The message is dropped whole, not cut down to its first twelve arguments.
  EXPECT_TRUE (Records ().empty ());

  // A "*" counts as an argument too: six "%*d" fill all twelve slots.
  DebugPrint (DEBUG_ERROR, "%*d%*d%*d%*d%*d%*d", (UINTN)1, 1, (UINTN)1, 2, (UINTN)1, 3, (UINTN)1, 4, (UINTN)1, 5, (UINTN)1, 6);
  EXPECT_EQ (Records ().size (), 1u);
  DebugPrint (DEBUG_ERROR, "%a%*d%*d%*d%*d%*d%*d", kName, (UINTN)1, 1, (UINTN)1, 2, (UINTN)1, 3, (UINTN)1, 4, (UINTN)1, 5, (UINTN)1, 6);
  // The added "%a" brings the slots to 1 + 6 * 2 = 13, so nothing is sent and the count stays at
  // 1.
  EXPECT_EQ (Records ().size (), 1u);
}

TEST_F (DebugRecord, ErrorLevelIsTheLowHalfOfTheLevel)
{
  // All levels are enabled, so the print below cannot be held back by its level.
  Configure ({ 9, 0xFFFFFFFF });

  // Bit 32 is set on top of DEBUG_INFO: 0x100000040 goes in and the record carries 0x40.
  DebugPrint (0x100000000ULL | DEBUG_INFO, "%a\n", kName);

  const auto  &R = Only ();

  EXPECT_EQ (R.ErrorLevel, DEBUG_INFO);
}

}  // namespace
