// Tracked pool and page memory: failure injection, leak report, bad frees.
#include "Emulator.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a compiler without __has_feature could not parse the inner
// condition. When this is defined, the overrun test at the end is left out.
#define UNDER_ASAN  1
#endif
#endif

TEST (Memory, FailAllocationNumberCountsPoolAndPagesFromTheCall)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  VOID               *Pool[4] = {};
  EFI_PHYSICAL_ADDRESS Pages  = 0;

  // Made before the failure is armed, to show that counting starts at the FailAllocationNumber
  // call. Counted from the platform's start, the third allocation would be the page request.
  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 10, &Pool[0]), EFI_SUCCESS);
  EXPECT_EQ (P.Memory ().AllocationCount (), 1u);

  P.Memory ().FailAllocationNumber (3);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 10, &Pool[1]), EFI_SUCCESS);        // 1st from the call
  EXPECT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 1, &Pages), EFI_SUCCESS);  // 2nd
  // A marker value, to show that a failed allocation leaves the caller's pointer as it was.
  Pool[2] = reinterpret_cast<VOID *>(0x1234);
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 10, &Pool[2]), EFI_OUT_OF_RESOURCES);  // 3rd fails
  EXPECT_EQ (Pool[2], reinterpret_cast<VOID *>(0x1234));
  EXPECT_EQ (Bs->AllocatePool (EfiBootServicesData, 10, &Pool[3]), EFI_SUCCESS);         // once only
  // The failed attempt is counted too: one allocation before arming and four after it make 5, of
  // which 4 are live.
  EXPECT_EQ (P.Memory ().AllocationCount (), 5u);
  EXPECT_EQ (P.Memory ().FailedAllocations (), 1u);
  EXPECT_EQ (P.Memory ().Live ().size (), 4u);
  EXPECT_EQ (Pages % EFI_PAGE_SIZE, 0u);

  EXPECT_EQ (Bs->FreePages (Pages, 1), EFI_SUCCESS);
  for (VOID *B : { Pool[0], Pool[1], Pool[3] }) {
    EXPECT_EQ (Bs->FreePool (B), EFI_SUCCESS);
  }

  EXPECT_TRUE (P.Memory ().Live ().empty ());
  EXPECT_EQ (P.Memory ().Freed ().size (), 4u);
  EXPECT_TRUE (P.ApiErrors ().empty ());
}

TEST (Memory, BlocksCarryTypeSizeAndOrder)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  VOID               *A;
  VOID               *B;
  EFI_PHYSICAL_ADDRESS C;

  ASSERT_EQ (Bs->AllocatePool (EfiRuntimeServicesData, 33, &A), EFI_SUCCESS);
  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 0, &B), EFI_SUCCESS);
  ASSERT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 2, &C), EFI_SUCCESS);
  EXPECT_EQ (Bs->AllocatePool (EfiConventionalMemory, 8, &B), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->AllocatePool (EfiUnacceptedMemoryType, 8, &B), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Bs->AllocatePool (EfiMaxMemoryType, 8, &B), EFI_INVALID_PARAMETER);

  auto  Live = P.Memory ().Live ();
  ASSERT_EQ (Live.size (), 3u);
  EXPECT_EQ (Live[0].Address, (UINTN)A);
  EXPECT_EQ (Live[0].Type, EfiRuntimeServicesData);
  EXPECT_EQ (Live[0].Size, 33u);
  EXPECT_FALSE (Live[0].IsPages);
  EXPECT_EQ (Live[1].Size, 0u);
  EXPECT_TRUE (Live[2].IsPages);
  EXPECT_EQ (Live[2].Pages, 2u);
  EXPECT_EQ (Live[2].Size, 2u * EFI_PAGE_SIZE);
  EXPECT_LT (Live[0].Sequence, Live[1].Sequence);

  // New pool is not zeroed: code that needs zeros must ask for them.
  EXPECT_EQ (static_cast<UINT8 *>(A)[0], 0xAF);
  EXPECT_NE (P.Memory ().FindContaining (static_cast<UINT8 *>(A) + 32), nullptr);
  EXPECT_EQ (P.Memory ().FindContaining (static_cast<UINT8 *>(A) + 30, 4), nullptr);
}

TEST (Memory, LeakReportNamesWhatIsNotKept)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  VOID               *Kept;
  VOID               *Leaked;

  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 58, &Kept), EFI_SUCCESS);
  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 7, &Leaked), EFI_SUCCESS);
  // Three of the seven bytes are written, so the report's dump shows them followed by the fill
  // value of new pool.
  memcpy (Leaked, "\x01\x02\x03", 3);
  // Keep excuses a block that is meant to stay allocated. It wants the exact start address and
  // returns false for a pointer into the block.
  EXPECT_TRUE (P.Memory ().Keep (Kept, "published record"));
  EXPECT_FALSE (P.Memory ().Keep (static_cast<UINT8 *>(Kept) + 1, "not a block start"));

  auto  Leaks = P.Memory ().Leaks ();
  ASSERT_EQ (Leaks.size (), 1u);
  EXPECT_EQ (Leaks[0].Address, (UINTN)Leaked);

  std::string  Report = P.Memory ().LeakReport ();
  EXPECT_NE (Report.find ("1 leaked block(s)"), std::string::npos) << Report;
  // The number after # follows the order of allocation, so Kept is #1 and Leaked is #2.
  EXPECT_NE (Report.find ("LEAK #2 pool  EfiBootServicesData 7 bytes"), std::string::npos) << Report;
  EXPECT_NE (Report.find ("data: 01 02 03 AF AF AF AF"), std::string::npos) << Report;
  EXPECT_NE (Report.find ("kept #1 pool  EfiBootServicesData 58 bytes"), std::string::npos) << Report;
  EXPECT_NE (Report.find ("kept: published record"), std::string::npos) << Report;

  // Returns how many blocks it marked: the 7-byte one matches, the 58-byte one doesn't.
  EXPECT_EQ (P.Memory ().KeepWhere ([] (const Host::Block &B) { return B.Size == 7; }, "test"), 1u);
  EXPECT_TRUE (P.Memory ().Leaks ().empty ());
  // rfind with position 0 tests for a prefix: the report must begin with this text. Kept blocks
  // still count as outstanding.
  EXPECT_EQ (P.Memory ().LeakReport ().rfind ("No leaks: 2 block(s) outstanding", 0), 0u);
}

TEST (Memory, BadFreesAreApiErrors)
{
  Host::Platform     P;
  EFI_BOOT_SERVICES  *Bs = P.BootServices ();
  VOID               *Pool;
  EFI_PHYSICAL_ADDRESS Pages;
  UINT8              Local[8];

  P.SetApiErrorsFailTests (false);
  ASSERT_EQ (Bs->AllocatePool (EfiBootServicesData, 16, &Pool), EFI_SUCCESS);
  ASSERT_EQ (Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);

  struct Case {
    const char   *Name;
    EFI_STATUS   Status;
    const char   *Message;
  };
  // The order matters. The bad frees come first and must leave both blocks live, or the good frees
  // after them would fail; each double free needs its good free before it. The lambdas run in the
  // loop below, not while the table is built.
  std::vector<std::pair<Case, std::function<EFI_STATUS ()>>>  Cases = {
    { { "inside a block", EFI_INVALID_PARAMETER, "not the start of a pool block (inside block" },
      [&] { return Bs->FreePool (static_cast<UINT8 *>(Pool) + 4); } },
    { { "never allocated", EFI_INVALID_PARAMETER, "not the start of a pool block" },
      [&] { return Bs->FreePool (Local); } },
    { { "NULL", EFI_INVALID_PARAMETER, "FreePool (NULL)" }, [&] { return Bs->FreePool (nullptr); } },
    { { "pages as pool", EFI_INVALID_PARAMETER, "came from AllocatePages" },
      [&] { return Bs->FreePool (reinterpret_cast<VOID *>(Pages)); } },
    { { "pool as pages", EFI_NOT_FOUND, "the block came from AllocatePool" },
      [&] { return Bs->FreePages ((EFI_PHYSICAL_ADDRESS)(UINTN)Pool, 1); } },
    { { "wrong page count", EFI_INVALID_PARAMETER, "the block has 2 pages" },
      [&] { return Bs->FreePages (Pages, 1); } },
    { { "first free", EFI_SUCCESS, nullptr }, [&] { return Bs->FreePool (Pool); } },
    { { "double free", EFI_INVALID_PARAMETER, "double free of a pool block of 16 bytes" },
      [&] { return Bs->FreePool (Pool); } },
    { { "pages first free", EFI_SUCCESS, nullptr }, [&] { return Bs->FreePages (Pages, 2); } },
    { { "pages double free", EFI_NOT_FOUND, "double free of pages" }, [&] { return Bs->FreePages (Pages, 2); } },
  };

  for (auto &[C, Call] : Cases) {
    // Errors pile up on the platform, so each call is judged by growth: one more for a bad free,
    // none for a good one.
    size_t  Before = P.ApiErrors ().size ();
    EXPECT_EQ (Call (), C.Status) << C.Name;
    if (C.Message == nullptr) {
      EXPECT_EQ (P.ApiErrors ().size (), Before) << C.Name;
    } else {
      ASSERT_EQ (P.ApiErrors ().size (), Before + 1) << C.Name;
      EXPECT_NE (P.ApiErrors ().back ().find (C.Message), std::string::npos) << C.Name << ": " << P.ApiErrors ().back ();
    }
  }
}

TEST (Memory, ApiErrorsFailTheRunningTest)
{
  Host::Platform  P;
  UINT8           Local;

  // Passes only if the call raises a nonfatal failure containing this text. The nonfatal form of
  // the macro can use locals such as P and Local, which the fatal form can't.
  EXPECT_NONFATAL_FAILURE (P.BootServices ()->FreePool (&Local), "host emulator API error: FreePool");
}

#ifndef UNDER_ASAN
// Under AddressSanitizer the write below is reported by the sanitizer itself.
TEST (Memory, WritesPastAPoolBlockAreFoundWhenItIsFreed)
{
  Host::Platform  P;
  VOID            *Pool;

  P.SetApiErrorsFailTests (false);
  ASSERT_EQ (P.BootServices ()->AllocatePool (EfiBootServicesData, 10, &Pool), EFI_SUCCESS);
  // Index 10 is the first byte past the 10-byte block. Nothing is reported at the write itself;
  // FreePool finds the changed byte, records the error and still frees the block with success.
  static_cast<UINT8 *>(Pool)[10] = 0;
  EXPECT_EQ (P.BootServices ()->FreePool (Pool), EFI_SUCCESS);
  ASSERT_EQ (P.ApiErrors ().size (), 1u);
  EXPECT_NE (P.ApiErrors ()[0].find ("bytes after the end of the 10-byte block were overwritten"), std::string::npos);
}
#endif

}  // namespace
