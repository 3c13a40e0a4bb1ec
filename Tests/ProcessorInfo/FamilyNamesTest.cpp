// Processor family names: the choice rule and the table contents.
#include "ProcessorFamilyNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<std::string>
Name (UINT8 Family, UINT16 Family2 = 0)
{
  const CHAR8  *N = ProcessorFamilyName (Family, Family2);

  return (N == nullptr) ? std::nullopt : std::optional<std::string> (N);
}

}  // namespace

TEST (FamilyNames, ChoiceRule)
{
  struct {
    UINT8                         Family;
    UINT16                        Family2;
    std::optional<std::string>    Expected;
  } const  Cases[] = {
    { 0x02, 0,      "Unknown" },
    { 0x16, 0,      "" },                 // unassigned: empty string, not "no name"
    { 0x2D, 0,      "" },
    { 0xCF, 0,      "" },
    { 0x00, 0,      std::nullopt },
    { 0xFC, 0,      std::nullopt },
    { 0xFD, 0,      std::nullopt },
    { 0xFF, 0x0118, std::nullopt },       // Family 2 only counts for 0xFE
    { 0xFE, 0x0118, "ARM" },
    { 0xFE, 0x0104, "SH-3" },
    { 0xFE, 0x01F4, "Video Processor" },
    { 0xFE, 0x0100, std::nullopt },
    { 0xFE, 0x00B3, std::nullopt },       // not mapped back to the byte table
    { 0x56, 0,      "UltraSPARC Iii" },
    { 0x68, 0,      "AMD Opteron(TM) X2000 Series" },
    { 0x30, 0,      "Alpha Family" },
    { 0x37, 0,      "Alpha 21364" },
    { 0x90, 0,      "PA-RISC Family" },
    { 0x93, 0,      "PA-RISC 7300LC" },
    { 0x96, 0,      "PA-RISC 7100" },
    { 0xB3, 0,      "Intel(R) Xeon(R) processor" },
    { 0xFB, 0,      "i960" },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (testing::Message () << "family 0x" << std::hex << (int)C.Family << " family2 0x" << C.Family2);
    EXPECT_EQ (Name (C.Family, C.Family2), C.Expected);
  }
}

TEST (FamilyNames, TableHoldsFiftyNineEmptySlotsAndPlainAscii)
{
  int  Empty = 0;

  for (int Family = 0x01; Family <= 0xFB; Family++) {
    const CHAR8  *N = ProcessorFamilyName ((UINT8)Family, 0);

    ASSERT_NE (N, nullptr) << Family;
    Empty += (N[0] == '\0') ? 1 : 0;
    for (const CHAR8 *C = N; *C != '\0'; C++) {
      EXPECT_TRUE ((*C >= 0x20) && (*C < 0x7F)) << "family 0x" << std::hex << Family << ": " << N;
    }
  }

  EXPECT_EQ (Empty, 59);
}

// Every lookup result, byte for byte with its NUL (and each "no name"), for
// every ProcessorFamily value with no Family 2 value and with each named
// Family 2 value and one unnamed one: the FNV-1a digest and the byte count of
// the names as the table gave them when it was an array of string pointers.
TEST (FamilyNames, EveryLookupGivesTheSameBytes)
{
  const UINT16  Family2Values[] = { 0, 0x0104, 0x0105, 0x0118, 0x0119, 0x012C, 0x012D, 0x012E, 0x0140, 0x015E, 0x01F4, 0x0100 };
  UINT64        Digest = 0xCBF29CE484222325ULL;
  size_t        Bytes  = 0;
  auto          Mix    = [&Digest](UINT8 Byte) { Digest = (Digest ^ Byte) * 0x100000001B3ULL; };

  for (int Family = 0; Family <= 0xFF; Family++) {
    for (UINT16 Family2 : Family2Values) {
      const CHAR8  *N = ProcessorFamilyName ((UINT8)Family, Family2);

      if (N == nullptr) {
        Mix (0xFF);
        continue;
      }

      size_t  Size = strlen (N) + 1;
      for (size_t Index = 0; Index < Size; Index++) {
        Mix ((UINT8)N[Index]);
      }

      Bytes += Size;
    }
  }

  EXPECT_EQ (Bytes, 64869u);
  EXPECT_EQ (Digest, 0x8E5A279AEABF347FULL);
}
