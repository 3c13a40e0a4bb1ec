#include "InProcessPlatform.h"

#include <Library/HostKitHooks.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

UINT8
TestIoRead8 (UINTN Port)
{
  return TestPlatform ().IoRead8 ((UINT16)Port);
}

VOID
TestIoWrite8 (UINTN Port, UINT8 Value)
{
  TestPlatform ().IoWrite8 ((UINT16)Port, Value);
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
  return TestPlatform ().ReadTsc ();
}

}  // namespace

Host::Platform &
TestPlatform ()
{
  static Host::Platform  *Shared = [] {
    auto                         *P    = new Host::Platform ();
    static const HOST_KIT_HOOKS  Hooks = { TestIoRead8, TestIoWrite8, TestDeadLoop, TestReadTsc };

    HostKitSetHooks (&Hooks);
    UefiBootServicesTableLibConstructor (P->NewHandle (), P->SystemTable ());
    return P;
  } ();

  return *Shared;
}
