// Start-up libraries: the TSC timer constructor, the services-table
// constructors, the DXE entry glue, configuration-table lookup and DXE
// memory allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeBootServices.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Placed ahead of the wanted entry, or alone, so that a lookup has to compare GUIDs and cannot
// just take the first entry.
const EFI_GUID  kUnrelatedGuid = { 0xEB9D2D31, 0x2D88, 0x11D3, { 0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } };

TEST (TscTimerLib, KeepsTheFrequencyOfAnExistingTable)
{
  FakeFirmware  Firmware;
  UINT64        Frequency = 2100000000ULL;

  // The table entry points at the local Frequency, which therefore has to stay in scope while the
  // constructor reads it.
  Firmware.ConfigurationTable = { { kUnrelatedGuid, nullptr }, { gTscFrequencyGuid, &Frequency } };
  Firmware.Install ();

  EXPECT_EQ (EFI_SUCCESS, TscTimerLibConstructor (gImageHandle, &Firmware.SystemTable));

  // Both start with values unlike the expected 0 and ~0, so the checks below prove that the call
  // wrote them.
  UINT64  Start = 1;
  UINT64  End   = 0;

  EXPECT_EQ (2100000000ULL, GetPerformanceCounterProperties (&Start, &End));
  EXPECT_EQ (0u, Start);
  EXPECT_EQ (~0ULL, End);
  EXPECT_TRUE (Firmware.Stalls.empty ());             // nothing measured, allocated or installed
  EXPECT_TRUE (Firmware.PoolAllocations.empty ());
  EXPECT_TRUE (Firmware.InstalledTables.empty ());
}

// Pool allocations made before each measuring stall.
EFI_STALL            mFakeStall;
// One element per stall, holding the number of pool allocations made by then. It is a global
// because the Stall service has no context argument through which a test could pass its own state.
std::vector<size_t>  mPoolAllocationsAtStall;

// Notes the allocation count and then forwards to the fake's own Stall, so the measurement still
// works as it would without the hook.
EFI_STATUS EFIAPI
StallAfterNotingPool (UINTN Microseconds)
{
  mPoolAllocationsAtStall.push_back (FakeFirmware::Current->PoolAllocations.size ());
  return mFakeStall (Microseconds);
}

TEST (TscTimerLib, MeasuresAndPublishesWhenTheTableIsMissing)
{
  FakeFirmware  Firmware;

  Firmware.ConfigurationTable     = { { kUnrelatedGuid, nullptr } };
  Firmware.TscTicksPerMicrosecond = 3000;              // a 3 GHz counter
  Firmware.Tsc                    = 123456789;
  // The original pointer must be saved before the hook replaces it; in the reverse order the hook
  // would call itself without end.
  mFakeStall                      = Firmware.BootServices.Stall;
  Firmware.BootServices.Stall     = StallAfterNotingPool;
  // The vector outlives a single test run, so notes from an earlier run would break the comparison
  // with { 1 }.
  mPoolAllocationsAtStall.clear ();
  Firmware.Install ();

  EXPECT_EQ (EFI_SUCCESS, TscTimerLibConstructor (gImageHandle, &Firmware.SystemTable));
  // 3000 ticks per microsecond times 1,000,000 gives 3,000,000,000 Hz. Passing null for both range
  // outputs is allowed when the caller wants just the frequency.
  EXPECT_EQ (3000000000ULL, GetPerformanceCounterProperties (nullptr, nullptr));

  ASSERT_EQ (1u, Firmware.Stalls.size ());
  ASSERT_EQ (1u, Firmware.PoolAllocations.size ());
  EXPECT_EQ (std::vector<size_t> ({ 1 }), mPoolAllocationsAtStall);   // the table's buffer comes first, then the measurement
  EXPECT_EQ (EfiBootServicesData, Firmware.PoolAllocations[0].Type);
  // The published table is one UINT64, the frequency in Hz, with no header around it.
  EXPECT_EQ (8u, Firmware.PoolAllocations[0].Size);
  ASSERT_EQ (1u, Firmware.InstalledTables.size ());
  EXPECT_EQ (GuidKey (gTscFrequencyGuid), GuidKey (Firmware.InstalledTables[0].first));
  // The installed pointer must be the pool buffer itself, because other images read the frequency
  // through it after this constructor has returned.
  EXPECT_EQ (Firmware.PoolAllocations[0].Buffer, Firmware.InstalledTables[0].second);
  EXPECT_EQ (3000000000ULL, ReadLe64 (Firmware.InstalledTables[0].second, 0));
  EXPECT_TRUE (Firmware.IsLive (Firmware.InstalledTables[0].second));   // the table stays allocated

  // The next image finds the published table and measures nothing.
  Firmware.TscTicksPerMicrosecond = 1;
  // The counter now runs at 1 tick per microsecond, so a second measurement would yield 1,000,000
  // Hz. Getting 3,000,000,000 again proves that the value came from the table.
  EXPECT_EQ (EFI_SUCCESS, TscTimerLibConstructor (gImageHandle, &Firmware.SystemTable));
  EXPECT_EQ (3000000000ULL, GetPerformanceCounterProperties (nullptr, nullptr));
  EXPECT_EQ (1u, Firmware.Stalls.size ());
}

TEST (TscTimerLib, MeasuredFrequencyIsKeptWhenPoolIsShort)
{
  FakeFirmware  Firmware;

  Firmware.TscTicksPerMicrosecond = 1000;
  Firmware.FailAllocatePool       = true;
  Firmware.Install ();

  // Publishing is optional for the constructor: without a buffer it installs no table, yet it
  // reports success and keeps its own measurement of 1000 * 1,000,000 Hz.
  EXPECT_EQ (EFI_SUCCESS, TscTimerLibConstructor (gImageHandle, &Firmware.SystemTable));
  EXPECT_EQ (1000000000ULL, GetPerformanceCounterProperties (nullptr, nullptr));
  EXPECT_TRUE (Firmware.InstalledTables.empty ());
}

TEST (ServicesTableLibs, ConstructorsKeepTheTables)
{
  FakeFirmware  Firmware;
  // An arbitrary non-null value; the test compares it and does not look behind it.
  EFI_HANDLE    Image = (EFI_HANDLE)0x1000;

  EXPECT_EQ (EFI_SUCCESS, UefiBootServicesTableLibConstructor (Image, &Firmware.SystemTable));
  EXPECT_EQ (EFI_SUCCESS, UefiRuntimeServicesTableLibConstructor (Image, &Firmware.SystemTable));
  EXPECT_EQ (Image, gImageHandle);
  EXPECT_EQ (&Firmware.SystemTable, gST);
  EXPECT_EQ (&Firmware.BootServices, gBS);
  EXPECT_EQ (&Firmware.RuntimeServices, gRT);
}

// EXPECT_DEATH runs its statement in a child process, so a halt there does not stop the test and
// the calls leave no trace in the parent's globals.
TEST (ServicesTableLibsDeathTest, MissingTablesHaltInTheDeadLoop)
{
  EFI_SYSTEM_TABLE   NoBootServices = {};
  EFI_BOOT_SERVICES  BootServices   = {};

  NoBootServices.RuntimeServices = nullptr;
  EXPECT_DEATH (UefiBootServicesTableLibConstructor ((EFI_HANDLE)1, nullptr), "");
  EXPECT_DEATH (UefiBootServicesTableLibConstructor ((EFI_HANDLE)1, &NoBootServices), "");
  // Boot services are supplied from here on, which leaves the image handle as the missing item in
  // the next call and the runtime services in the one after it.
  NoBootServices.BootServices = &BootServices;
  EXPECT_DEATH (UefiBootServicesTableLibConstructor (nullptr, &NoBootServices), "");
  EXPECT_DEATH (UefiRuntimeServicesTableLibConstructor ((EFI_HANDLE)1, &NoBootServices), "");
}

TEST (UefiLib, ConfigurationTableLookup)
{
  FakeFirmware  Firmware;
  UINT64        Frequency = 5;

  // The unrelated entry carries a non-null pointer, so a lookup that took the wrong entry would
  // return &Firmware and fail the comparison.
  Firmware.ConfigurationTable = { { kUnrelatedGuid, &Firmware }, { gTscFrequencyGuid, &Frequency } };
  Firmware.Install ();

  VOID  *Table = nullptr;

  EXPECT_EQ (EFI_SUCCESS, EfiGetSystemConfigurationTable (&gTscFrequencyGuid, &Table));
  EXPECT_EQ (&Frequency, Table);

  Firmware.ConfigurationTable.pop_back ();
  Firmware.Install ();
  EXPECT_EQ (EFI_NOT_FOUND, EfiGetSystemConfigurationTable (&gTscFrequencyGuid, &Table));
  // Table still held &Frequency from the successful lookup, so null here shows that a failed
  // lookup clears the output.
  EXPECT_EQ (nullptr, Table);
  EXPECT_EQ (EFI_INVALID_PARAMETER, EfiGetSystemConfigurationTable (&gTscFrequencyGuid, nullptr));
}

//
// Page services for the allocation test.
//
std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>>  mPagesAllocated;
std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>>  mPagesFreed;
EFI_ALLOCATE_TYPE                                    mPageAllocateType;
EFI_MEMORY_TYPE                                      mPageMemoryType;
// Backing store for the page services: two pages, aligned to 4096 because UEFI hands out memory in
// 4 KB pages.
alignas (4096) UINT8                                 mPages[2 * 4096];

// Notes the type and memory type before looking at the size, so a refused request is recorded too.
// Successful calls return the same address, so a test can hold one block at a time.
EFI_STATUS EFIAPI
FakeAllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory)
{
  mPageAllocateType = Type;
  mPageMemoryType   = MemoryType;
  if (Pages > 2) {
    return EFI_OUT_OF_RESOURCES;
  }

  *Memory = (EFI_PHYSICAL_ADDRESS)(UINTN)mPages;
  mPagesAllocated.push_back ({ *Memory, Pages });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FakeFreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages)
{
  mPagesFreed.push_back ({ Memory, Pages });
  return EFI_SUCCESS;
}

TEST (DxeMemoryAllocationLib, BootServicesDataPoolAndPages)
{
  FakeFirmware  Firmware;

  Firmware.BootServices.AllocatePages = FakeAllocatePages;
  Firmware.BootServices.FreePages     = FakeFreePages;
  Firmware.Install ();

  UINT8  *Zeroed = static_cast<UINT8 *>(AllocateZeroPool (16));

  ASSERT_NE (nullptr, Zeroed);
  EXPECT_EQ (std::vector<UINT8> (16, 0), std::vector<UINT8> (Zeroed, Zeroed + 16));
  // The 4 bytes take in the NUL of "abc", which is why the copy can be read as a string.
  char  *Copy = static_cast<char *>(AllocateCopyPool (4, "abc"));

  ASSERT_NE (nullptr, Copy);
  EXPECT_STREQ ("abc", Copy);
  ASSERT_EQ (2u, Firmware.PoolAllocations.size ());
  EXPECT_EQ (EfiBootServicesData, Firmware.PoolAllocations[0].Type);
  EXPECT_EQ (EfiBootServicesData, Firmware.PoolAllocations[1].Type);
  FreePool (Zeroed);
  FreePool (Copy);
  // A null pointer is accepted and must not reach the pool service: the count below stays at the
  // two real frees.
  FreePool (nullptr);
  EXPECT_TRUE (Firmware.Live.empty ());
  EXPECT_EQ (2u, Firmware.PoolFrees.size ());

  Firmware.FailAllocatePool = true;
  EXPECT_EQ (nullptr, AllocatePool (8));
  // The zeroing variant has to test for null before clearing, or it would write through the failed
  // result.
  EXPECT_EQ (nullptr, AllocateZeroPool (8));

  // Pool failure is still switched on here, so success also shows that pages come from the page
  // service and not from the pool.
  VOID  *Pages = AllocatePages (2);

  EXPECT_EQ (mPages, Pages);
  EXPECT_EQ (AllocateAnyPages, mPageAllocateType);
  EXPECT_EQ (EfiBootServicesData, mPageMemoryType);
  EXPECT_EQ (nullptr, AllocatePages (3));
  FreePages (Pages, 2);
  ASSERT_EQ (1u, mPagesFreed.size ());
  EXPECT_EQ ((EFI_PHYSICAL_ADDRESS)(UINTN)mPages, mPagesFreed[0].first);
  EXPECT_EQ (2u, mPagesFreed[0].second);
}

} // namespace

//
// The entry glue calls the module's two lists; this test image defines them.
//
std::vector<std::string>  mStartupCalls;
EFI_STATUS                mConstructorStatus = EFI_SUCCESS;

// Defined outside the unnamed namespace because the entry glue has to find it by external linkage;
// the same holds for the entry list below. The status it returns is set by the test.
EFI_STATUS EFIAPI
ProcessLibraryConstructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mStartupCalls.push_back ("constructors");
  return mConstructorStatus;
}

// EFI_NOT_FOUND differs from the constructors' success, so a test can tell whose status the entry
// glue passed on.
EFI_STATUS EFIAPI
ProcessModuleEntryPointList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  mStartupCalls.push_back ("entry");
  return EFI_NOT_FOUND;
}

namespace {

TEST (UefiDriverEntryPoint, ConstructorsThenEntryWhoseStatusIsReturned)
{
  EFI_SYSTEM_TABLE  SystemTable = {};

  mStartupCalls.clear ();
  mConstructorStatus = EFI_SUCCESS;
  EXPECT_EQ (EFI_NOT_FOUND, _ModuleEntryPoint ((EFI_HANDLE)1, &SystemTable));
  EXPECT_EQ ((std::vector<std::string> { "constructors", "entry" }), mStartupCalls);

  // A library that failed to start keeps the entry point from running.
  mStartupCalls.clear ();
  // The status differs from the entry's EFI_NOT_FOUND, so the result shows that the constructor's
  // error is what comes back.
  mConstructorStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ (EFI_OUT_OF_RESOURCES, _ModuleEntryPoint ((EFI_HANDLE)1, &SystemTable));
  EXPECT_EQ ((std::vector<std::string> { "constructors" }), mStartupCalls);
}

} // namespace
