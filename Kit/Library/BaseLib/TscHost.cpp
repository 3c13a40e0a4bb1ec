/** @file
  AsmReadTsc for the host build: the counter comes from the emulator's hook,
  so runs are repeatable.
**/
#include <Library/BaseLib.h>
#include <Library/HostKitHooks.h>

/** The emulated time-stamp counter. **/
UINT64
AsmReadTsc (
  VOID
  )
{
  return HostKitHooks ()->ReadTsc ();
}
