// BaseMemoryLib: overlapping copies and comparison results, and the
// string-instruction moves of the firmware build at every length class,
// alignment and overlap distance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Library/BaseMemoryLib.h>

#include "InternalMemory.h"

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

// Lengths around the quadword boundary and a page with a tail.
const size_t  kLengths[] = { 0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 511, 4096, 4099 };
const size_t  kGuard     = 24;

/** A buffer of Size bytes plus guards, filled with a pattern that differs at every position. **/
std::vector<UINT8>
Patterned (size_t Size)
{
  std::vector<UINT8>  B (Size + 2 * kGuard);

  for (size_t I = 0; I < B.size (); I++) {
    B[I] = (UINT8)(I * 7 + 3 + (I >> 8));
  }

  return B;
}

bool
DirectionFlagSet ()
{
  UINT64  Flags;

  __asm__ __volatile__ ("pushfq\n\tpopq %0" : "=r" (Flags));
  return (Flags & (1u << 10)) != 0;
}

TEST (BaseMemoryLibMoves, CopyMatchesMemmoveAtEveryLengthAlignmentAndOverlap)
{
  //
  // Shift = destination offset minus source offset inside one buffer:
  // negative shifts copy downwards over the source, positive ones upwards
  // (the top-down path when the shift is below the length); large shifts
  // do not overlap.
  //
  const long  kShifts[] = { -4200, -9, -8, -7, -1, 0, 1, 3, 7, 8, 9, 16, 4200 };

  for (size_t Length : kLengths) {
    for (long Shift : kShifts) {
      for (size_t Misalign = 0; Misalign < 8; Misalign += 3) {
        std::vector<UINT8>  Buffer   = Patterned (Length + 2 * 4200 + 16);
        std::vector<UINT8>  Expected = Buffer;
        size_t              Source   = kGuard + 4200 + Misalign;
        size_t              Dest     = Source + Shift;

        memmove (Expected.data () + Dest, Expected.data () + Source, Length);
        VOID  *Returned = InternalMemCopyMem (Buffer.data () + Dest, Buffer.data () + Source, Length);

        EXPECT_EQ (Returned, Buffer.data () + Dest);
        EXPECT_FALSE (DirectionFlagSet ());
        ASSERT_TRUE (Buffer == Expected) << "length " << Length << " shift " << Shift << " misalign " << Misalign;
      }
    }
  }
}

TEST (BaseMemoryLibMoves, FillWritesExactlyTheLengthAtEveryAlignment)
{
  for (size_t Length : kLengths) {
    for (size_t Misalign = 0; Misalign < 8; Misalign++) {
      for (UINT8 Value : { (UINT8)0x00, (UINT8)0x5A, (UINT8)0xFF }) {
        std::vector<UINT8>  Buffer   = Patterned (Length + 8);
        std::vector<UINT8>  Expected = Buffer;

        memset (Expected.data () + kGuard + Misalign, Value, Length);
        EXPECT_EQ (InternalMemSetMem (Buffer.data () + kGuard + Misalign, Length, Value),
                   Buffer.data () + kGuard + Misalign);
        ASSERT_TRUE (Buffer == Expected) << "length " << Length << " misalign " << Misalign << " value " << (int)Value;
      }
    }
  }
}

} // namespace
