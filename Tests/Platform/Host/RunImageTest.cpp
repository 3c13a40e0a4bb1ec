// Images run by the emulator: fresh globals per load, hooks, dead loop.
#include "Emulator.h"
#include "ProbeCommand.h"

#include <Library/HostKitHooks.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs the probe image on an emulated platform and checks what the run leaves behind: the returned
// status, the answers in the command block, and the platform's records of images, CMOS accesses
// and memory. RunProbe publishes the block under the probe's GUID before it starts the image,
// because the image returns EFI_NOT_FOUND when it finds no block. The last test loads no image and
// calls the hooks from the test's own code.
EFI_STATUS
RunProbe (Host::Platform &P, PROBE_COMMAND &Command)
{
  P.InstallConfigurationTable (gProbeCommandGuid, &Command);
  return P.RunImage ("EmulatorProbe");
}

TEST (RunImage, EveryLoadStartsWithZeroGlobals)
{
  Host::Platform  P;
  PROBE_COMMAND   First  = {};
  PROBE_COMMAND   Second = {};

  EXPECT_EQ (RunProbe (P, First), EFI_SUCCESS);
  // Both runs share one platform, so a global that survived the first load would show up here as
  // an EntriesBefore of 1.
  EXPECT_EQ (RunProbe (P, Second), EFI_SUCCESS);
  EXPECT_EQ (First.EntriesBefore, 0u);
  EXPECT_EQ (Second.EntriesBefore, 0u);
  ASSERT_EQ (P.Images ().size (), 2u);
  EXPECT_NE (P.Images ()[0]->Handle, P.Images ()[1]->Handle);
  EXPECT_NE (P.Images ()[0]->Dl, P.Images ()[1]->Dl);
  EXPECT_FALSE (P.DeadLooped ());
}

TEST (RunImage, DeadLoopEndsTheRunAndTheNextRunWorks)
{
  Host::Platform  P;
  PROBE_COMMAND   Loop = {};

  Loop.Action = PROBE_ACTION_DEAD_LOOP;
  EXPECT_EQ (RunProbe (P, Loop), EFI_ABORTED);
  EXPECT_TRUE (P.DeadLooped ());
  EXPECT_EQ (Loop.ReachedEnd, 0u);
  EXPECT_TRUE (P.RunningImage ().empty ());

  PROBE_COMMAND  Next = {};
  EXPECT_EQ (RunProbe (P, Next), EFI_SUCCESS);
  EXPECT_FALSE (P.DeadLooped ());
  EXPECT_EQ (Next.ReachedEnd, 1u);
}

TEST (RunImage, PortHooksReachTheCmosModel)
{
  Host::Platform  P;
  PROBE_COMMAND   Read = {};

  P.Cmos ().Set (0xC0, 0x5A);
  Read.Action = PROBE_ACTION_CMOS_READ;
  Read.Value  = 0xC0;
  EXPECT_EQ (RunProbe (P, Read), EFI_SUCCESS);
  EXPECT_EQ (Read.Result, 0x5Au);
  // The probe puts back the index it found, so this is the value from before the run and not the
  // 0xC0 it selected.
  EXPECT_EQ (P.Cmos ().Index (0x72), 0xAA);
  EXPECT_EQ (P.Cmos ().DataReads (0xC0), 1u);
}

TEST (RunImage, MissingImageIsALoadError)
{
  Host::Platform  P;

  P.SetApiErrorsFailTests (false);
  EXPECT_EQ (P.RunImage ("NoSuchModule"), EFI_LOAD_ERROR);
  ASSERT_EQ (P.ApiErrors ().size (), 1u);
  EXPECT_NE (P.ApiErrors ()[0].find ("NoSuchModule.so"), std::string::npos);
}

TEST (RunImage, TheModuleDirectoryCanBeOverridden)
{
  Host::Platform     P;
  const std::string  Built = P.ModuleDirectory ();

  // The environment belongs to the whole process, so the variable must be unset again before the
  // probe can be loaded from its usual place.
  setenv ("FW_MODULE_DIR", "/nonexistent/modules", 1);
  EXPECT_EQ (P.ModuleDirectory (), "/nonexistent/modules");
  P.SetApiErrorsFailTests (false);
  PROBE_COMMAND  Command = {};
  EXPECT_EQ (RunProbe (P, Command), EFI_LOAD_ERROR);
  unsetenv ("FW_MODULE_DIR");
  EXPECT_EQ (P.ModuleDirectory (), Built);
  EXPECT_EQ (RunProbe (P, Command), EFI_SUCCESS);
}

TEST (RunImage, AllocationsOfTheImageAreTrackedAndFreedWithThePlatform)
{
  Host::Platform  P;
  PROBE_COMMAND   Leak = {};

  Leak.Action = PROBE_ACTION_LEAK_POOL;
  Leak.Value  = 24;
  EXPECT_EQ (RunProbe (P, Leak), EFI_SUCCESS);
  auto  Leaks = P.Memory ().Leaks ();
  ASSERT_EQ (Leaks.size (), 1u);
  EXPECT_EQ (Leaks[0].Address, Leak.Result);
  EXPECT_EQ (Leaks[0].Size, 24u);
  EXPECT_EQ (Leaks[0].Note, "EmulatorProbe");
  EXPECT_NE (P.Memory ().LeakReport ().find ("LEAK"), std::string::npos);
}

}  // namespace

namespace {

void
LoopInProcess (void *Context)
{
  *static_cast<int *>(Context) = 1;
  HostKitHooks ()->DeadLoop ();
  *static_cast<int *>(Context) = 2;
}

TEST (KitHooks, InProcessCodeReachesTheCurrentPlatform)
{
  Host::Platform  P;
  int             Reached = 0;

  Host::Platform::ConnectKitHooks ();
  P.Cmos ().Set (0x85, 0x31);
  HostKitHooks ()->IoWrite8 (0x72, 0x85);
  EXPECT_EQ (HostKitHooks ()->IoRead8 (0x73), 0x31);
  // One index write and one data read.
  EXPECT_EQ (P.Cmos ().Accesses ().size (), 2u);
  EXPECT_TRUE (P.CatchDeadLoop (LoopInProcess, &Reached));
  // LoopInProcess stores 1 before DeadLoop and 2 after it, so a 1 shows that control never came
  // back from the hook.
  EXPECT_EQ (Reached, 1);
}

}  // namespace
