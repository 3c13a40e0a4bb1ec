/** @file
  The BENCH-* lines of one benchmark boot (see Report.cpp).
**/
#ifndef BENCH_REPORT_H_
#define BENCH_REPORT_H_

#include <Uefi.h>

namespace Bench {

/**
  Prints the clock's totals, the timer interrupt's split (IrqHooked: the
  stub was in place), the longest own stretch, the counter's frequency, the
  phases and the commands per NVMe controller and per ATA device.
**/
VOID PrintReport (BOOLEAN IrqHooked);

} // namespace Bench

#endif
