// The firmware the host benchmarks run on: boot services whose pool is a
// bump arena (FreePool keeps the block; Reset() empties the arena between
// iterations), so a figure holds the code under measurement and not a host
// allocator, and debug messages switched off as in a boot without them.
#ifndef TESTS_BENCH_BENCH_FIRMWARE_H_
#define TESTS_BENCH_BENCH_FIRMWARE_H_

#include <Uefi.h>

#include <string>
#include <vector>

namespace BenchFirmware {

/** Points gBS and gST at the benchmark firmware and turns every debug message off. **/
void Install ();

/** Forgets every pool block handed out so far. **/
void Reset ();

/** Pool blocks handed out since the last Reset(). **/
size_t Allocations ();

/** UCS-2 copy of an ASCII text, NUL-terminated. **/
std::vector<CHAR16> Wide (const std::string &Text);

}  // namespace BenchFirmware

#endif
