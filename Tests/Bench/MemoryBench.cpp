// The kit's memory moves (the instructions the firmware images run) at 16 B,
// 512 B and 4 KiB, beside the host C library's memcpy/memset and a copy that
// moves one byte at a time, the two ends to hold them against.
#include "InternalMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

struct Buffers {
  explicit Buffers (size_t Size) : Source (Size + 64, 0x5A), Destination (Size + 64, 0) {}
  // Both start at the same offset inside a cache line, as pool buffers do.
  UINT8 *Src () { return Source.data () + 16; }
  UINT8 *Dst () { return Destination.data () + 16; }
  std::vector<UINT8>  Source;
  std::vector<UINT8>  Destination;
};

void
Bytes (benchmark::State &State)
{
  State.SetBytesProcessed ((int64_t)State.iterations () * State.range (0));
}

void
KitCopyMem (benchmark::State &State)
{
  Buffers  B ((size_t)State.range (0));

  for (auto _ : State) {
    benchmark::DoNotOptimize (InternalMemCopyMem (B.Dst (), B.Src (), (UINTN)State.range (0)));
    benchmark::ClobberMemory ();
  }

  Bytes (State);
}

void
KitSetMem (benchmark::State &State)
{
  Buffers  B ((size_t)State.range (0));

  for (auto _ : State) {
    benchmark::DoNotOptimize (InternalMemSetMem (B.Dst (), (UINTN)State.range (0), 0xA5));
    benchmark::ClobberMemory ();
  }

  Bytes (State);
}

// ZeroMem is SetMem with the value 0; measured on its own all the same.
void
KitZeroMem (benchmark::State &State)
{
  Buffers  B ((size_t)State.range (0));

  for (auto _ : State) {
    benchmark::DoNotOptimize (InternalMemSetMem (B.Dst (), (UINTN)State.range (0), 0));
    benchmark::ClobberMemory ();
  }

  Bytes (State);
}

void
HostMemcpy (benchmark::State &State)
{
  Buffers  B ((size_t)State.range (0));

  for (auto _ : State) {
    benchmark::DoNotOptimize (memcpy (B.Dst (), B.Src (), (size_t)State.range (0)));
    benchmark::ClobberMemory ();
  }

  Bytes (State);
}

void
HostMemset (benchmark::State &State)
{
  Buffers  B ((size_t)State.range (0));

  for (auto _ : State) {
    benchmark::DoNotOptimize (memset (B.Dst (), 0, (size_t)State.range (0)));
    benchmark::ClobberMemory ();
  }

  Bytes (State);
}

/** One byte per step, as a plain loop compiles without vector moves. **/
__attribute__ ((noinline)) void
ByteLoop (UINT8 *Destination, const UINT8 *Source, size_t Length)
{
#pragma clang loop vectorize(disable) unroll(disable)
  for (size_t Index = 0; Index < Length; Index++) {
    Destination[Index] = Source[Index];
    __asm__ __volatile__ ("" ::: "memory");
  }
}

void
ByteLoopCopy (benchmark::State &State)
{
  Buffers  B ((size_t)State.range (0));

  for (auto _ : State) {
    ByteLoop (B.Dst (), B.Src (), (size_t)State.range (0));
    benchmark::ClobberMemory ();
  }

  Bytes (State);
}

#define MEMORY_SIZES  Arg (16)->Arg (512)->Arg (4096)

BENCHMARK (KitCopyMem)->MEMORY_SIZES;
BENCHMARK (KitSetMem)->MEMORY_SIZES;
BENCHMARK (KitZeroMem)->MEMORY_SIZES;
BENCHMARK (HostMemcpy)->MEMORY_SIZES;
BENCHMARK (HostMemset)->MEMORY_SIZES;
BENCHMARK (ByteLoopCopy)->MEMORY_SIZES;

}  // namespace
