// The firmware side's reader of debug status-code records (the listeners of
// the test image and the harness's capture): well-formed records are
// formatted, malformed ones are named and never read past HeaderSize + Size.
// Each record lies at the very end of its own heap block, so that the
// sanitizer build sees any read beyond it.
#include <DebugRecordDecoder.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

/** A status-code data block: header and record, nothing after it. **/
struct Block {
  std::unique_ptr<UINT8[]>  Bytes;
  size_t                    Length = 0;

  const EFI_STATUS_CODE_DATA *Data () const { return reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Bytes.get ()); }
};

/**
  HeaderSize 20, Size as given, debug data GUID; the record: ErrorLevel,
  Slots, then Format (with its NUL when Terminated) cut or padded to Size.
**/
Block
MakeBlock (UINT16 Size, const std::string &Format, std::vector<UINT64> Slots = {}, bool Terminated = true,
           UINT16 HeaderSize = 20, const EFI_GUID &Type = gEfiStatusCodeDataTypeDebugGuid)
{
  std::vector<UINT8>  Record (4 + 96, 0);

  WriteLe32 (Record.data (), 0, 0x80000000);
  for (size_t Index = 0; Index < Slots.size (); Index++) {
    WriteLe64 (Record.data (), 4 + 8 * Index, Slots[Index]);
  }

  Record.insert (Record.end (), Format.begin (), Format.end ());
  if (Terminated) {
    Record.push_back (0);
  }

  Record.resize (Size, 'x');

  Block  B;
  B.Length = 20 + Size;
  B.Bytes.reset (new UINT8[B.Length]);
  WriteLe16 (B.Bytes.get (), 0, HeaderSize);
  WriteLe16 (B.Bytes.get (), 2, Size);
  memcpy (B.Bytes.get () + 4, &Type, sizeof (Type));
  memcpy (B.Bytes.get () + 20, Record.data (), Size);
  return B;
}

std::string
Text (const DEBUG_RECORD_VIEW &View)
{
  CHAR8  Out[256];

  DebugRecordFormat (&View, Out, sizeof (Out));
  return Out;
}

}  // namespace

TEST (DebugRecordDecoder, WellFormedRecordsAreFormattedFromTheirSlots)
{
  static const char  Name[] = "CreateNvmeRecord";
  std::string        Longest (103, 'a');

  struct {
    std::string             Format;
    std::vector<UINT64>     Slots;
    std::string             Text;
  } const  Cases[] = {
    { "%a: Status = %r\n", { (UINT64)(UINTN)Name, 0x800000000000000EULL }, "CreateNvmeRecord: Status = Not Found\n" },
    { "%d %ld %x\n", { 0xFFFFFFFF, (UINT64)-2, 0x1234ABCD }, "-1 -2 1234abcd\n" },
    { "", {}, "" },
    { Longest, {}, Longest },
  };

  for (const auto &Case : Cases) {
    Block              B = MakeBlock ((UINT16)(101 + Case.Format.size ()), Case.Format, Case.Slots);
    DEBUG_RECORD_VIEW  View;

    ASSERT_EQ (DebugRecordDecode (B.Data (), &View), DebugRecordOk) << Case.Format;
    EXPECT_EQ (View.ErrorLevel, 0x80000000u);
    EXPECT_EQ (View.FormatLength, Case.Format.size ());
    EXPECT_EQ (View.Size, 101 + Case.Format.size ());
    EXPECT_EQ (std::string (View.Format), Case.Format);
    EXPECT_EQ (Text (View), Case.Text);
  }
}

TEST (DebugRecordDecoder, MalformedRecordsAreNamedAndNotFormatted)
{
  static const EFI_GUID  Other = { 0x12345678, 0x1234, 0x1234, { 1, 2, 3, 4, 5, 6, 7, 8 } };
  std::string            TooLong (104, 'b');

  struct {
    const char              *What;
    Block                   B;
    DEBUG_RECORD_PROBLEM    Problem;
    const char              *Name;
  }  Cases[] = {
    { "no room for a format", MakeBlock (100, ""), DebugRecordShort, "short" },
    { "header only", MakeBlock (0, ""), DebugRecordShort, "short" },
    { "one format byte, no NUL", MakeBlock (101, "%a", {}, false), DebugRecordUnterminated, "unterminated" },
    { "format runs to the end of Size", MakeBlock (140, "%a: no end", {}, false), DebugRecordUnterminated,
      "unterminated" },
    { "104-character format", MakeBlock (205, TooLong), DebugRecordFormatTooLong, "format-too-long" },
    { "Size past the format's NUL", MakeBlock (120, "%a\n"), DebugRecordSizeMismatch, "size-mismatch" },
    { "HeaderSize 24", MakeBlock (104, "%a", {}, true, 24), DebugRecordBadHeaderSize, "header-size" },
    { "other data type", MakeBlock (104, "%a", {}, true, 20, Other), DebugRecordNotDebugData, "not-debug-data" },
  };

  for (auto &Case : Cases) {
    DEBUG_RECORD_VIEW  View;

    EXPECT_EQ (DebugRecordDecode (Case.B.Data (), &View), Case.Problem) << Case.What;
    EXPECT_STREQ (DebugRecordProblemName (View.Problem), Case.Name) << Case.What;
    EXPECT_EQ (Text (View), "") << Case.What;
  }

  DEBUG_RECORD_VIEW  View;
  EXPECT_EQ (DebugRecordDecode (nullptr, &View), DebugRecordNoData);
}
