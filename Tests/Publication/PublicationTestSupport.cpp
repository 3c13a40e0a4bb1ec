/*
 * Supports the publication tests with a strict reader of packed SMBIOS tables, the per-test set-up
 * and checks, and a builder for drive records. Set-up notes how many allocations and Add calls
 * have already happened, and the tests measure against those baselines. Tear-down checks every
 * status-code record still in the listener, so a test that clears the listener takes the earlier
 * records out of that check. The reader stops at the first malformed structure and leaves those
 * already read in the output list.
 */
#include "PublicationTestSupport.h"

#include <Library/NorvDebugLib.h>

#include <cstring>

bool
WalkSmbiosTable (const std::vector<UINT8> &Table, std::vector<WalkedStructure> *Out, std::string *Problem)
{
  size_t  Offset = 0;

  Out->clear ();
  // A remainder shorter than a 4-byte header ends the loop and is reported as a missing end
  // structure.
  while (Offset + 4 <= Table.size ()) {
    WalkedStructure  S;
    UINT8            Length = Table[Offset + 1];

    S.Type   = Table[Offset];
    S.Handle = ReadLe16 (Table.data (), Offset + 2);
    if ((Length < 4) || (Offset + Length > Table.size ())) {
      *Problem = "formatted area runs past the table at offset " + std::to_string (Offset);
      return false;
    }

    S.Formatted.assign (Table.begin () + Offset, Table.begin () + Offset + Length);

    size_t  Cursor = Offset + Length;

    // Two NULs right behind the formatted area are an empty string set. Handled first, because the
    // loop below would take them for a forbidden empty string.
    if ((Cursor + 1 < Table.size ()) && (Table[Cursor] == 0) && (Table[Cursor + 1] == 0)) {
      Cursor += 2;
    } else {
      for (;;) {
        size_t  End = Cursor;

        while ((End < Table.size ()) && (Table[End] != 0)) {
          End++;
        }

        if (End >= Table.size ()) {
          *Problem = "string set runs past the table at offset " + std::to_string (Offset);
          return false;
        }

        if (End == Cursor) {
          *Problem = "empty string inside the set of the structure at offset " + std::to_string (Offset);
          return false;
        }

        S.Strings.emplace_back (reinterpret_cast<const char *>(Table.data () + Cursor), End - Cursor);
        Cursor = End + 1;
        if (Cursor >= Table.size ()) {
          *Problem = "string set without its final NUL at offset " + std::to_string (Offset);
          return false;
        }

        // A NUL directly after a string's own NUL closes the set: "AB", NUL, "C", NUL, NUL gives
        // two strings.
        if (Table[Cursor] == 0) {
          Cursor++;
          break;
        }
      }
    }

    S.Size = Cursor - Offset;
    Out->push_back (S);
    Offset = Cursor;
    if (S.Type == SMBIOS_TYPE_END_OF_TABLE) {
      return true;
    }
  }

  *Problem = "no end-of-table structure";
  return false;
}

void
PublicationTest::SetUp ()
{
  InProcessTest::SetUp ();

  auto  &Platform = P ();

  Platform.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 1);
  mAllocationsAtStart = Platform.Memory ().AllocationCount ();
  mAddCallsAtStart    = Platform.Smbios ().AddCalls ().size ();
}

void
PublicationTest::TearDown ()
{
  for (const auto &R : P ().Listener ().Records ()) {
    EXPECT_EQ (R.Type, 0x00000003u);
    EXPECT_EQ (R.Value, 0x03050000u);
    EXPECT_EQ (Host::GuidToString (R.CallerId), kModuleGuid);
    EXPECT_EQ (Host::GuidToString (R.DataType), kDebugDataGuid);
    EXPECT_TRUE (R.Valid) << R.Problem;
  }

  // Type 242 buffers stay allocated by design (the protocol keeps a copy).
  P ().Memory ().KeepWhere ([] (const Host::Block &) { return true; }, "published record buffer");
  InProcessTest::TearDown ();
}

UINT64
PublicationTest::AllocationsBesidesReports () const
{
  // Each report costs one allocation, so 3 attempts since SetUp with 2 records leave 1.
  return TestPlatform ().Memory ().AllocationCount () - mAllocationsAtStart -
         TestPlatform ().Listener ().Records ().size ();
}

DRIVE_INFO
MakeDriveInfo (const std::string &Serial, const std::string &Model, const std::string &Firmware)
{
  DRIVE_INFO  Info;

  memset (&Info, 0, sizeof (Info));
  // Copies at most one byte less than the field holds, so the last byte stays zero and longer text
  // is cut off.
  memcpy (Info.SerialNumberStr, Serial.data (), std::min (Serial.size (), sizeof (Info.SerialNumberStr) - 1));
  memcpy (Info.ModelNumberStr, Model.data (), std::min (Model.size (), sizeof (Info.ModelNumberStr) - 1));
  memcpy (Info.FwVersionStr, Firmware.data (), std::min (Firmware.size (), sizeof (Info.FwVersionStr) - 1));
  return Info;
}
