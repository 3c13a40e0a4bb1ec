/*
 * Hook functions take no platform argument, so they reach the platform through one file-level
 * pointer. UsePlatform switches that pointer together with the current platform, the kit's hook
 * table and the boot-services table library, so that they agree. SetUp makes the switch before it
 * resets any state, so firmware code belongs after it. The shared platform is created once, on
 * demand; a per-test platform belongs to its fixture until the destructor hands it to a list that
 * keeps it alive.
 */
#include "InProcessPlatform.h"

#include <Library/HostKitHooks.h>
#include <Library/NorvDebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <NorvDebugLibHost.h>

#include <cstdlib>
#include <vector>

namespace {

//
// The platform the kit's hooks reach: the program's, or the fresh platform of
// the test that is running.
//
Host::Platform  *mHookPlatform;

UINT8
TestIoRead8 (UINTN Port)
{
  return mHookPlatform->IoRead8 ((UINT16)Port);
}

VOID
TestIoWrite8 (UINTN Port, UINT8 Value)
{
  mHookPlatform->IoWrite8 ((UINT16)Port, Value);
}

VOID
TestDeadLoop (VOID)
{
  ADD_FAILURE () << "CpuDeadLoop reached";
  abort ();
}

UINT64
TestReadTsc (VOID)
{
  return mHookPlatform->ReadTsc ();
}

/** Points the kit's hooks and the boot-services table library at P. **/
void
UsePlatform (Host::Platform &P)
{
  static const HOST_KIT_HOOKS  Hooks = { TestIoRead8, TestIoWrite8, TestDeadLoop, TestReadTsc,
                                         Host::Platform::HookAllocatedBy };

  P.MakeCurrent ();
  mHookPlatform = &P;
  HostKitSetHooks (&Hooks);
  UefiBootServicesTableLibConstructor (P.NewHandle (), P.SystemTable ());
}

/** Fresh platforms of finished tests; never destroyed (see InProcessTest). **/
std::vector<std::unique_ptr<Host::Platform>> &
Retired ()
{
  // Allocated with new and held by a plain pointer, so no static destructor frees the platforms at
  // exit.
  static auto  *R = new std::vector<std::unique_ptr<Host::Platform>> ();

  return *R;
}

}  // namespace

Host::Platform &
TestPlatform ()
{
  static Host::Platform  *Shared = [] {
    auto  *P = new Host::Platform ();

    UsePlatform (*P);
    return P;
  } ();

  return *Shared;
}

namespace TestSupport {

InProcessTest::InProcessTest (PlatformLife Life)
  : mLife (Life)
{
  if (Life == PlatformLife::Program) {
    mPlatform = &TestPlatform ();
  } else {
    mOwned    = std::make_unique<Host::Platform> ();
    mPlatform = mOwned.get ();
  }
}

InProcessTest::~InProcessTest ()
{
  if (mOwned != nullptr) {
    // Moving the unique_ptr transfers ownership but not the object, so addresses taken during the
    // test stay valid.
    Retired ().push_back (std::move (mOwned));
  }
}

void
InProcessTest::SetUp ()
{
  auto  &Platform = P ();

  UsePlatform (Platform);
  if (mLife == PlatformLife::Program) {
    // The front is fetched afresh on each pass, because Remove changes the table being emptied.
    while (!Platform.Smbios ().Structures ().empty ()) {
      Platform.Smbios ().Remove (Platform.Smbios ().Structures ().front ()->Handle);
    }
  }

  Platform.Smbios ().ClearAddFailure ();
  Platform.Memory ().FailAllocationNumber (0);
  Platform.ClearFaults ();
  Platform.ClearApiErrors ();
  Platform.Listener ().Clear ();
  NorvDebugLibResetForTest ();
}

void
InProcessTest::TearDown ()
{
  P ().Memory ().FailAllocationNumber (0);
}

void
SetDebugCmos (Host::Platform &P, UINT32 Level, UINT32 ModuleMask0)
{
  P.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 9);
  P.Cmos ().Set32 (CMOS_DEBUG_CUSTOM_LEVEL, Level);
  P.Cmos ().Set32 (CMOS_DEBUG_MODULE_MASK, ModuleMask0);
}

}  // namespace TestSupport
