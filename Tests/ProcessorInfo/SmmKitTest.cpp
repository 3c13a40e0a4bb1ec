// The SMM side of the kit on the host: SetJump/LongJump, and the SMM pool
// library giving each buffer back to the service that made it.
#include "SmmServices.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SmmMemoryAllocationLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

BASE_LIBRARY_JUMP_BUFFER  mJump;

__attribute__ ((noinline)) void
JumpBack (UINTN Value)
{
  LongJump (&mJump, Value);
}

}  // namespace

TEST (SmmKit, SetJumpReturnsAgainWithTheLongJumpValue)
{
  struct {
    UINTN    Value;
    UINTN    Returned;
  } const  Cases[] = { { 7, 7 }, { 0, 1 } };

  for (const auto &C : Cases) {
    volatile int     Passes = 0;
    volatile UINTN   Kept   = 0x1122334455667788ULL;
    UINTN            Result = SetJump (&mJump);

    Passes = Passes + 1;
    if (Passes == 1) {
      EXPECT_EQ (Result, 0u);
      JumpBack (C.Value);
    }

    EXPECT_EQ (Passes, 2);
    EXPECT_EQ (Result, C.Returned);
    EXPECT_EQ (Kept, 0x1122334455667788ULL);
  }
}

TEST (SmmKit, FreePoolGivesSmramToSmmAndTheRestToBootServices)
{
  Host::Platform     P;
  Host::SmmServices  &S = Host::SmmServices::For (P);

  P.MakeCurrent ();
  gSmst = S.Smst ();
  gBS   = P.BootServices ();
  ASSERT_EQ (SmmMemoryAllocationLibConstructor (nullptr, P.SystemTable ()), EFI_SUCCESS);
  ASSERT_EQ (mSmramRangeCount, 1u);
  EXPECT_EQ (mSmramRanges[0].PhysicalStart, S.SmramBase ());
  EXPECT_EQ (S.GetCapabilitiesCalls (), 2u);

  const char  Text[] = "copied";
  VOID        *Zero  = AllocateZeroPool (24);
  VOID        *Copy  = AllocateCopyPool (sizeof (Text), Text);
  VOID        *Boot  = nullptr;

  ASSERT_TRUE (S.IsLive (Zero));
  ASSERT_TRUE (S.IsLive (Copy));
  EXPECT_EQ (std::string (static_cast<char *>(Copy)), Text);
  EXPECT_EQ (std::vector<UINT8> (static_cast<UINT8 *>(Zero), static_cast<UINT8 *>(Zero) + 24),
             std::vector<UINT8> (24, 0));
  ASSERT_EQ (P.BootServices ()->AllocatePool (EfiBootServicesData, 24, &Boot), EFI_SUCCESS);

  FreePool (Zero);
  FreePool (Copy);
  FreePool (Boot);
  EXPECT_TRUE (S.WasFreed (Zero));
  EXPECT_TRUE (S.WasFreed (Copy));
  EXPECT_FALSE (P.Memory ().IsLive (Boot));
  EXPECT_TRUE (P.ApiErrors ().empty ());

  const VOID  *List = mSmramRanges;
  SmmMemoryAllocationLibDestructor (nullptr, P.SystemTable ());
  EXPECT_TRUE (S.WasFreed (List));
  EXPECT_EQ (mSmramRanges, nullptr);
  EXPECT_TRUE (S.Live ().empty ());
  gSmst = nullptr;
  gBS   = nullptr;
}
