/** @file
  CpuDeadLoop of the firmware build: the processor spins with PAUSE forever.
**/
#include <Library/BaseLib.h>

VOID
CpuDeadLoop (
  VOID
  )
{
  for ( ; ;) {
    __builtin_ia32_pause ();
  }
}
