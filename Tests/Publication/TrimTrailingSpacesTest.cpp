// Blank trimming of fixed-size string fields.
#include "PublicationTestSupport.h"

#include <cstring>

namespace {

struct TrimCase {
  const char    *Name;
  std::string   Field;       // the field's bytes (NULs included)
  INTN          Size;        // -1: the whole field
  std::string   Expected;    // the field's bytes afterwards
};

TEST (TrimTrailingSpaces, TurnsTrailingBlanksIntoNuls)
{
  const std::string  Serial14 = "S3EVNX0K12345A";

  // In "BlanksBetweenNulsAtTheEnd" the scan passes blanks and NULs alike back to the B, leaving
  // four NULs. In "SizeCoversOnlyPartOfTheBuffer" a size of 3 reaches only the first of four
  // blanks.
  const TrimCase  Cases[] = {
    { "SerialWithSixBlanks", Serial14 + "      " + std::string (1, '\0'), -1, Serial14 + std::string (7, '\0') },
    { "AllBlanks", std::string (20, ' ') + std::string (1, '\0'), -1, std::string (21, '\0') },
    { "InnerBlankStays", std::string ("AB CD  ") + std::string (2, '\0'), -1, std::string ("AB CD") + std::string (4, '\0') },
    { "NulsBehindTheTextArePassedOver", std::string ("AB  ") + std::string (5, '\0'), -1, std::string ("AB") + std::string (7, '\0') },
    { "BlanksBetweenNulsAtTheEnd", std::string ("AB\0 \0 ", 6), -1, std::string ("AB") + std::string (4, '\0') },
    { "LastByteNotBlank", "AB  C", -1, "AB  C" },
    { "LeadingBlanksOfTextStay", std::string ("  AB ") + std::string (1, '\0'), -1, std::string ("  AB") + std::string (2, '\0') },
    { "SizeZeroChangesNothing", "AB  ", 0, "AB  " },
    { "NegativeSizeChangesNothing", "AB  ", -5, "AB  " },
    { "SizeCoversOnlyPartOfTheBuffer", "AB    ", 3, std::string ("AB\0   ", 6) },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    std::vector<CHAR8>  Buffer (C.Field.begin (), C.Field.end ());

    Buffer.push_back ('#');      // a guard byte behind the field
    // Only -1 stands for the whole field; the negative-size case uses -5 so that it reaches the
    // function unchanged.
    INTN  Size = (C.Size == -1) ? (INTN)C.Field.size () : C.Size;

    EXPECT_EQ (TrimTrailingSpaces (Buffer.data (), Size), EFI_SUCCESS);
    // Leaves the guard byte out of the comparison; the next check covers it.
    EXPECT_EQ (std::string (Buffer.begin (), Buffer.end () - 1), C.Expected);
    EXPECT_EQ (Buffer.back (), '#');
  }
}

TEST (TrimTrailingSpaces, WorksOnTheDriveRecordFields)
{
  DRIVE_INFO  Info;

  memset (&Info, 0, sizeof (Info));
  // Copies exactly 40 characters without the literal's NUL; the zeroed byte behind them ends the
  // string.
  memcpy (Info.ModelNumberStr, "MODEL X                                 ", 40);
  Info.FwVersionStr[0] = 'Z';
  EXPECT_EQ (TrimTrailingSpaces (Info.ModelNumberStr, sizeof (Info.ModelNumberStr)), EFI_SUCCESS);
  EXPECT_STREQ (Info.ModelNumberStr, "MODEL X");
  // The firmware field lies directly behind the model field, so its first byte shows a write past
  // the end.
  EXPECT_EQ (Info.FwVersionStr[0], 'Z');
}

}  // namespace
