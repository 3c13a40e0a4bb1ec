/** @file
  The local APIC timer's interrupt gate during the inventory's StartImage
  (see TimerInterruptGate.cpp): a stub in front of the firmware's handler
  that counts the interrupts and their ticks.
**/
#ifndef BENCH_TIMER_INTERRUPT_GATE_H_
#define BENCH_TIMER_INTERRUPT_GATE_H_

#include <Uefi.h>

//
// The stub's state (single processor; the stub is the only writer of the
// counters, the clock reads them).
//
extern "C" UINT64  InventoryBenchIrqDepth;
extern "C" UINT64  InventoryBenchIrqStart;
extern "C" UINT64  InventoryBenchIrqTicks;      // counter ticks inside outermost timer interrupts
extern "C" UINT64  InventoryBenchIrqCount;
extern "C" UINT64  InventoryBenchIrqLastEnd;    // counter at the last outermost return
extern "C" UINT64  InventoryBenchIrqLastRip;    // where the last outermost interrupt stopped the processor

namespace Bench {

extern UINT8    mIrqVector;
extern BOOLEAN  mIrqHooked;

/** Points the timer vector's interrupt gate at the stub (Install) or back at the firmware's handler. **/
VOID HookTimerInterrupt (BOOLEAN Install);

} // namespace Bench

#endif
