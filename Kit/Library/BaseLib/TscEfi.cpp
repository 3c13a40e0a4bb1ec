/** @file
  AsmReadTsc for firmware images: the processor's time-stamp counter.
**/
#include <Library/BaseLib.h>

/** The time-stamp counter (RDTSC, EDX:EAX). **/
UINT64
AsmReadTsc (
  VOID
  )
{
  UINT32  Low;
  UINT32  High;

  __asm__ __volatile__ ("rdtsc" : "=a" (Low), "=d" (High));
  return ((UINT64)High << 32) | Low;
}
