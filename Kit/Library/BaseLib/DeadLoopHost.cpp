/** @file
  CpuDeadLoop of the host build: the emulator's dead-loop hook ends the run of
  the image (it does not return), so a test sees that start-up halted.
**/
#include <Library/BaseLib.h>
#include <Library/HostKitHooks.h>

VOID
CpuDeadLoop (
  VOID
  )
{
  HostKitHooks ()->DeadLoop ();
  __builtin_trap ();
}
