/** @file
  Host-build hooks between a loaded module image and the platform emulator.
**/
#include <Library/HostKitHooks.h>

// Holds one table of port, dead-loop and TSC callbacks that starts with the defaults, so calls
// through it work before HostKitSetHooks runs.
static UINT8
DefaultIoRead8 (UINTN Port)
{
  return 0xFF;
}

static VOID
DefaultIoWrite8 (UINTN Port, UINT8 Value)
{
}

static VOID
DefaultDeadLoop (VOID)
{
  __builtin_trap ();
}

static UINT64
DefaultReadTsc (VOID)
{
  return 0;
}

static VOID
DefaultAllocatedBy (CONST VOID *Buffer, CONST CHAR8 *Routine)
{
}

static HOST_KIT_HOOKS  mHostKitHooks = { DefaultIoRead8, DefaultIoWrite8, DefaultDeadLoop, DefaultReadTsc,
                                         DefaultAllocatedBy };

extern "C" __attribute__ ((visibility ("default"))) VOID
HostKitSetHooks (CONST HOST_KIT_HOOKS *Hooks)
{
  mHostKitHooks.IoRead8  = (Hooks->IoRead8 != NULL) ? Hooks->IoRead8 : DefaultIoRead8;
  mHostKitHooks.IoWrite8 = (Hooks->IoWrite8 != NULL) ? Hooks->IoWrite8 : DefaultIoWrite8;
  mHostKitHooks.DeadLoop = (Hooks->DeadLoop != NULL) ? Hooks->DeadLoop : DefaultDeadLoop;
  mHostKitHooks.ReadTsc  = (Hooks->ReadTsc != NULL) ? Hooks->ReadTsc : DefaultReadTsc;
  mHostKitHooks.AllocatedBy = (Hooks->AllocatedBy != NULL) ? Hooks->AllocatedBy : DefaultAllocatedBy;
}

CONST HOST_KIT_HOOKS *
HostKitHooks (VOID)
{
  // The table is updated in place, so a pointer obtained earlier sees later hooks.
  return &mHostKitHooks;
}
