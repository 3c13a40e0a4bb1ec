/** @file
  The local APIC timer's interrupt, timed through its gate in the IDT: while
  the inventory's StartImage runs, the gate points at a stub that reads the
  time-stamp counter on entry and again when the firmware's handler returns
  (the handler's IRETQ comes back to the stub through a copy of the interrupt
  frame). The clock splits the ticks by what the interrupt stopped.
**/
#include "TimerInterruptGate.h"

//
// The timer interrupt stub's state (single processor; the stub is the only
// writer of the counters, the clock reads them).
//
extern "C" {
UINT64  InventoryBenchIrqOriginal;      // the firmware's handler
UINT64  InventoryBenchIrqDepth;
UINT64  InventoryBenchIrqStart;
UINT64  InventoryBenchIrqTicks;         // counter ticks inside outermost timer interrupts
UINT64  InventoryBenchIrqCount;
UINT64  InventoryBenchIrqLastEnd;       // counter at the last outermost return
UINT64  InventoryBenchIrqLastRip;       // where the last outermost interrupt stopped the processor
VOID    InventoryBenchIrqStub (VOID);
}

//
// On entry the processor's frame (RIP, CS, RFLAGS, RSP, SS) lies at F. The
// stub saves RAX and RDX below it, notes the counter at the outermost entry,
// and hands the firmware's handler a frame of its own, one padding slot
// lower so that the handler sees the stack alignment of a real entry: RIP =
// the return label, RSP = F - 16, RFLAGS as now (interrupts off). The
// handler's IRETQ lands on the label with every register as it was at the
// jump; the stub adds the ticks, restores RAX and RDX and returns through
// the processor's frame.
//
__asm__ (
  ".text\n"
  ".globl InventoryBenchIrqStub\n"
  "InventoryBenchIrqStub:\n"
  "  pushq   %rax\n"
  "  pushq   %rdx\n"
  "  rdtsc\n"
  "  shlq    $32, %rdx\n"
  "  orq     %rdx, %rax\n"
  "  cmpq    $0, InventoryBenchIrqDepth(%rip)\n"
  "  jne     1f\n"
  "  movq    %rax, InventoryBenchIrqStart(%rip)\n"
  "  movq    16(%rsp), %rax\n"
  "  movq    %rax, InventoryBenchIrqLastRip(%rip)\n"
  "1:\n"
  "  incq    InventoryBenchIrqDepth(%rip)\n"
  "  incq    InventoryBenchIrqCount(%rip)\n"
  "  movq    %rsp, %rax\n"
  "  pushq   $0\n"
  "  movl    %ss, %edx\n"
  "  pushq   %rdx\n"
  "  pushq   %rax\n"
  "  pushfq\n"
  "  movl    %cs, %edx\n"
  "  pushq   %rdx\n"
  "  leaq    2f(%rip), %rax\n"
  "  pushq   %rax\n"
  "  movq    48(%rsp), %rdx\n"
  "  movq    56(%rsp), %rax\n"
  "  jmpq    *InventoryBenchIrqOriginal(%rip)\n"
  "2:\n"
  "  movq    %rdx, (%rsp)\n"
  "  movq    %rax, 8(%rsp)\n"
  "  rdtsc\n"
  "  shlq    $32, %rdx\n"
  "  orq     %rdx, %rax\n"
  "  decq    InventoryBenchIrqDepth(%rip)\n"
  "  jnz     3f\n"
  "  movq    %rax, InventoryBenchIrqLastEnd(%rip)\n"
  "  subq    InventoryBenchIrqStart(%rip), %rax\n"
  "  addq    %rax, InventoryBenchIrqTicks(%rip)\n"
  "3:\n"
  "  popq    %rdx\n"
  "  popq    %rax\n"
  "  iretq\n"
  );

namespace Bench {

UINT8    mIrqVector;
BOOLEAN  mIrqHooked;

namespace {

UINT64  mIrqGate[2];                    // the original gate, restored by HookTimerInterrupt (FALSE)

struct IDTR_VALUE {
  UINT16  Limit;
  UINT64  Base;
} __attribute__ ((packed));

UINT64
ReadMsr (
  UINT32  Index
  )
{
  UINT32  Low, High;

  __asm__ __volatile__ ("rdmsr" : "=a" (Low), "=d" (High) : "c" (Index));
  return ((UINT64)High << 32) | Low;
}

/**
  The vector of the local APIC timer (xAPIC or x2APIC mode), or 0 when the
  APIC is off or its timer masked.
**/
UINT8
TimerVector (
  VOID
  )
{
  constexpr UINT32  kApicBaseMsr      = 0x1B;
  constexpr UINT64  kApicGlobalEnable = 1ULL << 11;
  constexpr UINT64  kApicX2Enable     = 1ULL << 10;
  constexpr UINT32  kX2LvtTimerMsr    = 0x832;
  constexpr UINTN   kLvtTimerOffset   = 0x320;
  constexpr UINT32  kLvtMasked        = 1U << 16;

  UINT64  Base = ReadMsr (kApicBaseMsr);
  UINT32  Lvt;

  if ((Base & kApicGlobalEnable) == 0) {
    return 0;
  }

  if ((Base & kApicX2Enable) != 0) {
    Lvt = (UINT32)ReadMsr (kX2LvtTimerMsr);
  } else {
    Lvt = *reinterpret_cast<volatile UINT32 *>((UINTN)((Base & ~0xFFFULL) + kLvtTimerOffset));
  }

  if ((Lvt & kLvtMasked) != 0) {
    return 0;
  }

  return (UINT8)Lvt;
}

} // namespace

/** Points the timer vector's interrupt gate at the stub (Install) or back at the firmware's handler. **/
VOID
HookTimerInterrupt (
  BOOLEAN  Install
  )
{
  IDTR_VALUE  Idtr;

  if (Install) {
    mIrqVector = TimerVector ();
    if (mIrqVector < 32) {
      return;
    }
  } else if (!mIrqHooked) {
    return;
  }

  __asm__ __volatile__ ("sidt %0" : "=m" (Idtr));
  if ((UINTN)mIrqVector * 16 + 15 > Idtr.Limit) {
    return;
  }

  volatile UINT64  *Gate  = reinterpret_cast<volatile UINT64 *>(Idtr.Base + (UINTN)mIrqVector * 16);
  UINT64           Flags;

  __asm__ __volatile__ ("pushfq; popq %0; cli" : "=r" (Flags) :: "memory");
  if (Install) {
    mIrqGate[0] = Gate[0];
    mIrqGate[1] = Gate[1];
    InventoryBenchIrqOriginal = (mIrqGate[0] & 0xFFFF) | ((mIrqGate[0] >> 32) & 0xFFFF0000ULL) |
                                ((mIrqGate[1] & 0xFFFFFFFFULL) << 32);

    UINT64  Stub = (UINT64)(UINTN)InventoryBenchIrqStub;

    Gate[0] = (mIrqGate[0] & 0x0000FFFFFFFF0000ULL) | (Stub & 0xFFFF) | ((Stub & 0xFFFF0000ULL) << 32);
    Gate[1] = (mIrqGate[1] & 0xFFFFFFFF00000000ULL) | (Stub >> 32);
    mIrqHooked = TRUE;
  } else {
    Gate[0]    = mIrqGate[0];
    Gate[1]    = mIrqGate[1];
    mIrqHooked = FALSE;
  }

  if ((Flags & (1ULL << 9)) != 0) {
    __asm__ __volatile__ ("sti" ::: "memory");
  }
}

} // namespace Bench
