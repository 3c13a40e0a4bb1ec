// The safe string routines: results that fit exactly, too-small and
// unterminated destinations, NULL arguments and overlapping areas.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <Library/BaseLib.h>

namespace {

// A destination of DestMax characters followed by guard bytes.
struct GUARDED_BUFFER {
  // Filling the whole array before the copy leaves '#' in the bytes after the NUL, so a stray
  // write there shows. Initial must fit in the 32 bytes with its NUL, as strcpy does no checking.
  explicit GUARDED_BUFFER (const char *Initial = "")
  {
    memset (Bytes, '#', sizeof (Bytes));
    strcpy (Bytes, Initial);
  }

  // DestMax is the size the routine under test was told, so the scan starts at the first byte it
  // had no right to touch. A DestMax of 32 leaves nothing to scan and returns true.
  bool GuardIntact (size_t DestMax) const
  {
    for (size_t Index = DestMax; Index < sizeof (Bytes); Index++) {
      if (Bytes[Index] != '#') {
        return false;
      }
    }

    return true;
  }

  char  Bytes[32];
};

TEST (SafeString, AsciiStrCpyS)
{
  {
    GUARDED_BUFFER  Dest;

    // Five letters and the NUL make 6 bytes, the largest result that a DestMax of 6 can hold.
    EXPECT_EQ (RETURN_SUCCESS, AsciiStrCpyS (Dest.Bytes, 6, "Model"));   // fits exactly
    EXPECT_STREQ ("Model", Dest.Bytes);
    EXPECT_TRUE (Dest.GuardIntact (6));
  }
  {
    GUARDED_BUFFER  Dest ("old");

    // One byte short: the call must leave an empty string rather than a cut "Mode" or the old
    // text.
    EXPECT_EQ (RETURN_BUFFER_TOO_SMALL, AsciiStrCpyS (Dest.Bytes, 5, "Model"));
    EXPECT_EQ ('\0', Dest.Bytes[0]);
    EXPECT_TRUE (Dest.GuardIntact (5));
  }
  {
    GUARDED_BUFFER  Dest ("old");

    EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrCpyS (Dest.Bytes, 0, "x"));
    EXPECT_STREQ ("old", Dest.Bytes);                                      // DestMax 0: nothing written
    EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrCpyS (nullptr, 4, "x"));
    // With a usable destination and a NULL source the destination is emptied, which is what the
    // last check here sees. The "old" check therefore has to come before this call.
    EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrCpyS (Dest.Bytes, 4, nullptr));
    EXPECT_EQ ('\0', Dest.Bytes[0]);
  }
  {
    char  Text[16] = "abcdef";

    // The source takes bytes 0 to 6 with its NUL and the destination starts at byte 2, so a
    // forward copy would overwrite characters not yet read.
    EXPECT_EQ (RETURN_ACCESS_DENIED, AsciiStrCpyS (Text + 2, 8, Text));    // source runs into destination
    EXPECT_EQ (RETURN_ACCESS_DENIED, AsciiStrCpyS (Text, 16, Text + 2));   // destination covers source
    EXPECT_EQ (RETURN_SUCCESS, AsciiStrCpyS (Text + 8, 8, Text + 4));      // adjacent, not overlapping: "ef" and NUL end at 7
    EXPECT_STREQ ("ef", Text + 8);
  }
}

TEST (SafeString, AsciiStrnCpySReadsNoFurtherThanLength)
{
  // A fixed-size field without a NUL, in a heap block of exactly its size.
  std::unique_ptr<char[]>  Field (new char[4] { 'A', 'B', 'C', 'D' });
  GUARDED_BUFFER           Dest;

  // Length 4 ends the copy and the routine adds the NUL itself, so 5 bytes are needed. The heap
  // block lets a memory checker catch a read of a fifth source byte.
  EXPECT_EQ (RETURN_SUCCESS, AsciiStrnCpyS (Dest.Bytes, 5, Field.get (), 4));
  EXPECT_STREQ ("ABCD", Dest.Bytes);
  EXPECT_TRUE (Dest.GuardIntact (5));

  // The buffer still holds "ABCD", so reading back "AB" proves that a NUL was written at index 2.
  EXPECT_EQ (RETURN_SUCCESS, AsciiStrnCpyS (Dest.Bytes, 5, Field.get (), 2));
  EXPECT_STREQ ("AB", Dest.Bytes);
  EXPECT_EQ (RETURN_SUCCESS, AsciiStrnCpyS (Dest.Bytes, 8, "xy", 6));     // source shorter than Length
  EXPECT_STREQ ("xy", Dest.Bytes);
  EXPECT_EQ (RETURN_SUCCESS, AsciiStrnCpyS (Dest.Bytes, 5, Field.get (), 0));
  EXPECT_STREQ ("", Dest.Bytes);

  GUARDED_BUFFER  Small ("old");

  EXPECT_EQ (RETURN_BUFFER_TOO_SMALL, AsciiStrnCpyS (Small.Bytes, 4, Field.get (), 4));
  EXPECT_EQ ('\0', Small.Bytes[0]);
  // memcmp is used because the string now ends at byte 0. Of "old", NUL and '#', just the 'o' may
  // have changed.
  EXPECT_EQ (0, memcmp (Small.Bytes + 1, "ld\0#", 4));                 // nothing else written
  EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrnCpyS (Dest.Bytes, 4, nullptr, 1));
}

TEST (SafeString, AsciiStrCatS)
{
  {
    GUARDED_BUFFER  Dest ("8086");

    // DestMax is the size of the whole destination, not the room left: 4 + 1 characters here, then
    // 5 + 4 and the NUL make 10.
    EXPECT_EQ (RETURN_SUCCESS, AsciiStrCatS (Dest.Bytes, 10, "_"));
    EXPECT_EQ (RETURN_SUCCESS, AsciiStrCatS (Dest.Bytes, 10, "Disk"));    // 9 characters and NUL: exact fit
    EXPECT_STREQ ("8086_Disk", Dest.Bytes);
    EXPECT_TRUE (Dest.GuardIntact (10));
    // A failed append drops the text already there as well, leaving an empty string.
    EXPECT_EQ (RETURN_BUFFER_TOO_SMALL, AsciiStrCatS (Dest.Bytes, 10, "X"));
    EXPECT_EQ ('\0', Dest.Bytes[0]);
    EXPECT_TRUE (Dest.GuardIntact (10));
  }
  {
    GUARDED_BUFFER  Dest ("abcd");                                        // no NUL within DestMax 4

    EXPECT_EQ (EFI_BAD_BUFFER_SIZE, AsciiStrCatS (Dest.Bytes, 4, "x"));
    // The NUL of "abcd" sits at index 4, so the guard bytes begin at 5 although DestMax was 4.
    EXPECT_TRUE (Dest.GuardIntact (5));
  }
  {
    char  Text[16] = "ab";

    EXPECT_EQ (RETURN_ACCESS_DENIED, AsciiStrCatS (Text, 16, Text + 1));
    EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrCatS (Text, 16, nullptr));
    EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrCatS (nullptr, 16, "a"));
  }
}

TEST (SafeString, AsciiStrToUnicodeStrS)
{
  char16_t  Wide[8];

  std::fill (std::begin (Wide), std::end (Wide), u'#');
  // The limit counts 16-bit characters, not bytes: seven letters and the NUL fill all 8.
  EXPECT_EQ (RETURN_SUCCESS, AsciiStrToUnicodeStrS ("PciRoot", Wide, 8)); // fits exactly
  EXPECT_EQ (std::u16string (u"PciRoot"), std::u16string (Wide));

  std::fill (std::begin (Wide), std::end (Wide), u'#');
  EXPECT_EQ (RETURN_BUFFER_TOO_SMALL, AsciiStrToUnicodeStrS ("PciRoot", Wide, 7));
  EXPECT_EQ (0, Wide[0]);
  // Index 7 lies beyond the limit of 7 characters, so it must keep its filler even though the
  // array itself has room.
  EXPECT_EQ (u'#', Wide[7]);

  EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrToUnicodeStrS (nullptr, Wide, 8));
  EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrToUnicodeStrS ("a", nullptr, 8));
  EXPECT_EQ (RETURN_INVALID_PARAMETER, AsciiStrToUnicodeStrS ("a", Wide, 0));

  // The destination would overwrite the rest of its own source.
  alignas (2) char  Shared[32] = "abcdef";

  // Sixteen wide characters cover the 32 bytes of Shared. Writing the first one would take two
  // bytes and destroy the 'b' before it is read.
  EXPECT_EQ (RETURN_ACCESS_DENIED, AsciiStrToUnicodeStrS (Shared, reinterpret_cast<CHAR16 *>(Shared), 16));
}

TEST (SafeString, LengthsAndComparison)
{
  EXPECT_EQ (3u, AsciiStrLen ("abc"));
  EXPECT_EQ (4u, AsciiStrSize ("abc"));
  EXPECT_EQ (2u, AsciiStrnLenS ("abc", 2));
  EXPECT_EQ (0u, AsciiStrnLenS (nullptr, 5));
  EXPECT_EQ (0, AsciiStrCmp ("abc", "abc"));
  EXPECT_LT (AsciiStrCmp ("abc", "abd"), 0);
  EXPECT_GT (AsciiStrCmp ("abc", "ab"), 0);
  // As a signed char 0xFF would be -1 and sort before 'a'; as an unsigned byte it is 255 against
  // 97.
  EXPECT_GT (AsciiStrCmp ("\xFF", "a"), 0);                               // bytes compare unsigned
  EXPECT_EQ (0, AsciiStrnCmp ("abcX", "abcY", 3));
  // StrSize counts bytes and includes the NUL: (3 + 1) * 2 = 8.
  EXPECT_EQ (8u, StrSize (u"abc"));
  EXPECT_EQ (0, StrCmp (u"Nv", u"Nv"));

  CHAR16  Wide[6];

  EXPECT_EQ (RETURN_SUCCESS, StrCpyS (Wide, 6, u"ab"));
  EXPECT_EQ (RETURN_SUCCESS, StrCatS (Wide, 6, u"cde"));
  EXPECT_EQ (std::u16string (u"abcde"), std::u16string (Wide));
  EXPECT_EQ (RETURN_BUFFER_TOO_SMALL, StrCatS (Wide, 6, u"f"));

  char  Narrow[8];

  // U+4E00 has no ASCII form and is replaced by '?', so the conversion succeeds instead of failing
  // or cutting the text.
  EXPECT_EQ (RETURN_SUCCESS, UnicodeStrToAsciiStrS (u"Sata\u4E00", Narrow, 8));
  EXPECT_STREQ ("Sata?", Narrow);
}

} // namespace
