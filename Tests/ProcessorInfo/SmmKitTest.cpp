// The SMM side of the kit on the host: SetJump/LongJump, and the SMM pool
// library giving each buffer back to the service that made it.
#include "SmmServices.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/SmmMemoryAllocationLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

// The caller identity the status-code library reports for a NULL CallerId.
EFI_GUID  gEfiCallerIdGuid = { 0x3D0B6F21, 0x6A4C, 0x4E8B, { 0x91, 0x2F, 0x5C, 0x7A, 0x0E, 0x33, 0xB4, 0x18 } };

namespace {

// Shared between the test, which fills it with SetJump, and JumpBack, which restores from it. It
// is only usable while the function that called SetJump is still running, because the saved stack
// pointer refers to that frame.
BASE_LIBRARY_JUMP_BUFFER  mJump;

// Keeping this out of line makes the jump leave a real call frame, so LongJump has to restore the
// stack as well as the instruction pointer. It does not return to its caller; control resumes at
// the SetJump call.
__attribute__ ((noinline)) void
JumpBack (UINTN Value)
{
  LongJump (&mJump, Value);
}

// Gives SmmStartupThisAp an argument of the right type. Nothing depends on it running, since the
// service is expected to refuse the call.
VOID EFIAPI
NoProcedure (VOID *)
{
}

}  // namespace

TEST (SmmKit, SetJumpReturnsAgainWithTheLongJumpValue)
{
  // A LongJump value of 0 must come back as 1, because a second return of 0 could not be told from
  // SetJump's first, direct return.
  struct {
    UINTN    Value;
    UINTN    Returned;
  } const  Cases[] = { { 7, 7 }, { 0, 1 } };

  for (const auto &C : Cases) {
    // Both locals are volatile because they live across the jump: a copy held in a register could
    // revert to its value at SetJump. With 7, the first pass sees Result 0 and Passes 1 and jumps;
    // the second sees Result 7 and Passes 2 and falls through to the checks.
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
  //
  // Membership of SMRAM goes by the processor's address (CpuStart): with the
  // range's PhysicalStart 4 GiB above it, SMM pool is still SMM pool.
  //
  for (const UINT64 PhysicalOffset : { 0ULL, 1ULL << 32 }) {
    SCOPED_TRACE ("PhysicalStart - CpuStart = " + std::to_string (PhysicalOffset));
    Host::Platform     P;
    Host::SmmServices  &S = Host::SmmServices::For (P);

    // Set before the constructor runs, since the range list it builds must already carry this
    // offset.
    S.SetSmramPhysicalOffset (PhysicalOffset);
    P.MakeCurrent ();
    // The library reaches both services through these globals, so they have to point at this
    // platform before its constructor is called.
    gSmst = S.Smst ();
    gBS   = P.BootServices ();
    ASSERT_EQ (SmmMemoryAllocationLibConstructor (nullptr, P.SystemTable ()), EFI_SUCCESS);
    ASSERT_EQ (mSmramRangeCount, 1u);
    EXPECT_EQ (mSmramRanges[0].CpuStart, S.SmramBase ());
    EXPECT_EQ (mSmramRanges[0].PhysicalStart, S.SmramBase () + PhysicalOffset);
    EXPECT_EQ (mSmramRanges[0].PhysicalSize, S.SmramSize ());
    // One call learns the size of the range list and the second fills the buffer allocated for it.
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

    // One FreePool serves all three buffers and picks the service from the address alone. In the 4
    // GiB pass, comparing against PhysicalStart would miss Zero and Copy and hand SMM pool to the
    // boot services.
    FreePool (Zero);
    FreePool (Copy);
    FreePool (Boot);
    EXPECT_TRUE (S.WasFreed (Zero));
    EXPECT_TRUE (S.WasFreed (Copy));
    EXPECT_FALSE (P.Memory ().IsLive (Boot));
    EXPECT_TRUE (P.ApiErrors ().empty ());

    // Saved first because the destructor clears mSmramRanges; afterwards the pointer is used only
    // as an address to look up.
    const VOID  *List = mSmramRanges;
    SmmMemoryAllocationLibDestructor (nullptr, P.SystemTable ());
    EXPECT_TRUE (S.WasFreed (List));
    EXPECT_EQ (mSmramRanges, nullptr);
    EXPECT_TRUE (S.Live ().empty ());
    // P ends with this iteration, so the globals must not keep pointing into it.
    gSmst = nullptr;
    gBS   = nullptr;
  }
}

TEST (SmmKit, UnmodelledSmmServicesFailLoudlyThroughTheirOwnTypes)
{
  //
  // Each member the host does not model is called through the table with its
  // own signature (under UBSan a call through a pointer of another function
  // type is an error): EFI_UNSUPPORTED and one API error each.
  //
  Host::Platform     P;
  Host::SmmServices  &S = Host::SmmServices::For (P);

  P.MakeCurrent ();
  // The API errors are the expected result here, so they are collected for counting instead of
  // failing the test.
  P.SetApiErrorsFailTests (false);
  EFI_SMM_SYSTEM_TABLE2  *Smst = S.Smst ();
  EFI_HANDLE             Dispatch = nullptr;
  VOID                   *Registration = nullptr;
  UINT32                 Value = 0;
  UINTN                  Size = 0;
  // Braced initializers run left to right, so the eight calls happen in this order. Dispatch is
  // still null when it reaches SmiHandlerUnRegister, as the refused registration supplies no
  // handle.
  const EFI_STATUS       Statuses[] = {
    Smst->SmmInstallConfigurationTable (Smst, &gEfiCallerIdGuid, nullptr, 0),
    Smst->SmmIo.Io.Read (&Smst->SmmIo, SMM_IO_UINT32, 0xB2, 1, &Value),
    Smst->SmmIo.Mem.Write (&Smst->SmmIo, SMM_IO_UINT32, 0, 1, &Value),
    Smst->SmmStartupThisAp (NoProcedure, 1, nullptr),
    Smst->SmmRegisterProtocolNotify (&gEfiCallerIdGuid, nullptr, &Registration),
    Smst->SmiManage (nullptr, nullptr, nullptr, &Size),
    Smst->SmiHandlerRegister (nullptr, &gEfiCallerIdGuid, &Dispatch),
    Smst->SmiHandlerUnRegister (Dispatch),
  };

  for (const EFI_STATUS Status : Statuses) {
    EXPECT_EQ (Status, EFI_UNSUPPORTED);
  }

  ASSERT_EQ (P.ApiErrors ().size (), std::size (Statuses));
  for (const std::string &Error : P.ApiErrors ()) {
    EXPECT_NE (Error.find ("an SMM service that the host platform does not model was called"), std::string::npos)
      << Error;
  }
}

TEST (SmmKit, StatusCodesWaitForTheSmmServiceAndKeepItOnceFound)
{
  Host::Platform     P;
  Host::SmmServices  &S = Host::SmmServices::For (P);
  const EFI_GUID     DataGuid = { 0x11111111, 0x2222, 0x3333, { 4, 5, 6, 7, 8, 9, 10, 11 } };
  const UINT8        Data[]   = { 0xDE, 0xAD, 0xBE, 0xEF, 0x01 };

  P.MakeCurrent ();
  gSmst = S.Smst ();
  S.SetSmmStatusCodeInstalled (false);
  EXPECT_EQ (ReportStatusCodeEx (EFI_ERROR_CODE, 0x00051234, 7, nullptr, &DataGuid, Data, sizeof (Data)),
             EFI_UNSUPPORTED);
  // The protocol lookup comes before the data buffer is allocated, so a report that finds no
  // service costs no SMM pool.
  EXPECT_EQ (S.AllocationCount (), 0u);

  S.SetSmmStatusCodeInstalled (true);
  ASSERT_EQ (ReportStatusCodeEx (EFI_ERROR_CODE, 0x00051234, 7, nullptr, &DataGuid, Data, sizeof (Data)), EFI_SUCCESS);
  ASSERT_EQ (P.Listener ().Records ().size (), 1u);
  const auto  &R = P.Listener ().Records ()[0];
  EXPECT_EQ (R.Type, (UINT32)EFI_ERROR_CODE);
  EXPECT_EQ (R.Value, 0x00051234u);
  EXPECT_EQ (R.Instance, 7u);
  EXPECT_TRUE (KitGuidEqual (&R.CallerId, &gEfiCallerIdGuid));
  // The header is two UINT16 fields and a GUID: 2 + 2 + 16 = 20 bytes, with the five data bytes
  // counted separately in DataSize.
  EXPECT_EQ (R.HeaderSize, 20u);
  EXPECT_EQ (R.DataSize, sizeof (Data));
  EXPECT_TRUE (KitGuidEqual (&R.DataType, &DataGuid));
  EXPECT_EQ (R.Data, std::vector<UINT8> (std::begin (Data), std::end (Data)));
  ASSERT_EQ (S.StatusCodeReports ().size (), 1u);
  // The library assembles header and data in an SMRAM buffer of its own and frees it once the
  // report returns, so a listener has to copy what it wants to keep.
  EXPECT_TRUE (S.StatusCodeReports ()[0].DataInSmram);
  EXPECT_TRUE (S.WasFreed (S.StatusCodeReports ()[0].Data));
  EXPECT_TRUE (S.Live ().empty ());

  // Found once, kept: no further lookups.
  EXPECT_EQ (ReportStatusCodeEx (EFI_PROGRESS_CODE, 1, 0, &DataGuid, nullptr, nullptr, 0), EFI_SUCCESS);
  // One lookup failed while the protocol was absent and one succeeded; the third report adds none.
  // A failed lookup is therefore not remembered, but a found protocol is.
  EXPECT_EQ (P.CallCount ("SmmLocateProtocol", &gEfiSmmStatusCodeProtocolGuid), 2u);
  EXPECT_TRUE (KitGuidEqual (&P.Listener ().Records ()[1].CallerId, &DataGuid));
  gSmst = nullptr;
}
