// BaseMemoryLib: overlapping copies and comparison results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <Library/BaseMemoryLib.h>

namespace {

TEST (BaseMemoryLib, CopyMemHandlesOverlapInBothDirections)
{
  char  Up[] = "0123456789";

  EXPECT_EQ (Up + 2, CopyMem (Up + 2, Up, 6));
  EXPECT_STREQ ("0101234589", Up);

  char  Down[] = "0123456789";

  CopyMem (Down, Down + 3, 7);
  EXPECT_STREQ ("3456789789", Down);

  char  Same[] = "abc";

  CopyMem (Same, Same, 3);
  CopyMem (nullptr, nullptr, 0);
  EXPECT_STREQ ("abc", Same);
}

TEST (BaseMemoryLib, CompareMemIsZeroOnlyWhenEqual)
{
  const UINT8  A[] = { 1, 2, 3, 0x80 };
  const UINT8  B[] = { 1, 2, 3, 0x01 };

  EXPECT_EQ (0, CompareMem (A, B, 3));
  EXPECT_EQ (0, CompareMem (A, B, 0));
  EXPECT_EQ (0x7F, CompareMem (A, B, 4));   // unsigned byte difference
  EXPECT_EQ (-0x7F, CompareMem (B, A, 4));
}

TEST (BaseMemoryLib, SetZeroAndGuids)
{
  UINT8  Bytes[6] = { 9, 9, 9, 9, 9, 9 };

  SetMem (Bytes + 1, 3, 0xA5);
  ZeroMem (Bytes + 4, 1);
  EXPECT_EQ (std::string ("\x09\xA5\xA5\xA5\x00\x09", 6), std::string ((char *)Bytes, 6));

  const GUID  First  = { 0x11BE58FA, 0x466D, 0xEE46, { 0x50, 0xCE, 0xCB, 0x8B, 0x15, 0x9A, 0xB2, 0x40 } };
  GUID        Second = {};

  EXPECT_FALSE (CompareGuid (&First, &Second));
  EXPECT_EQ (&Second, CopyGuid (&Second, &First));
  EXPECT_TRUE (CompareGuid (&First, &Second));
  Second.Data4[7] ^= 1;
  EXPECT_FALSE (CompareGuid (&First, &Second));
}

} // namespace
