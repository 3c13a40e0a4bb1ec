/** @file
  Benchmark mode of the QEMU harness: the timing shim around the storage
  producers' calls and the boot-service memory calls during the inventory
  image's StartImage, and the record of the commands it sends.

  Time accounting: a call through a replaced member that starts while no
  other replaced call runs (depth 0) is an outer call; its time-stamp
  counter ticks, from the shim's entry to its return, go to its kind
  (producer or memory). Calls it makes itself through replaced members (a
  GetNextNamespace that sends Identify Namespace through PassThru, a PassThru
  that allocates) are counted as nested and add no time of their own. What
  is left of StartImage is the inventory's own code (and the services it
  calls that are not replaced: SMBIOS, handle database, status codes).

  Platform services the inventory calls besides those (SMBIOS, device-path
  text, handle and protocol lookups, the boot-service Stall and
  InstallConfigurationTable of the timer library's constructor, the platform
  storage service) are timed apart. So is the local APIC timer's interrupt:
  its gate in the IDT is pointed at a stub that reads the counter on entry
  and again when the firmware's handler returns (the handler's IRETQ comes
  back to the stub through a copy of the interrupt frame). The timer tick and
  every event notification it dispatches run inside whatever code the
  interrupt stopped; their ticks are split by where that was (own code, a
  replaced call, a service), so that each column holds only measured time.
  The shim's own bookkeeping around an outer call (from the counter read at
  its entry to the one before the original member, and from the original's
  return to the shim's last read) is timed too and kept apart: it is the
  benchmark's cost, neither the inventory's nor the platform's.
**/
#include "InventoryBench.h"

#include "Shared/MarkedLines.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/PlatformStorage.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/Smbios.h>
#include <Protocol/StatusCode.h>

namespace {

constexpr UINTN  kMaxNvme     = 16;
constexpr UINTN  kMaxAta      = 8;
constexpr UINTN  kMaxDevices  = 64;
constexpr UINTN  kMaxCommands = 8192;
constexpr UINTN  kMaxPhases   = 32;

constexpr UINT8  kNvmeOpcodeGetLogPage = 0x02;
constexpr UINT8  kNvmeOpcodeIdentify   = 0x06;
constexpr UINT8  kIdentifyNamespace    = 0x00;
constexpr UINT8  kIdentifyController   = 0x01;
constexpr UINT8  kLogSmartHealth       = 0x02;
constexpr UINT8  kAtaIdentifyDevice    = 0xEC;
constexpr UINT8  kAtaReadLogExt        = 0x2F;

enum COST_KIND {
  CostProducer,
  CostMemory,
  CostKinds
};

struct NVME_SLOT {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL            *Interface;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU            PassThru;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE  GetNextNamespace;
  UINT32                                        Listed;   // identifiers GetNextNamespace handed to the inventory
};

struct ATA_SLOT {
  EFI_ATA_PASS_THRU_PROTOCOL         *Interface;
  EFI_ATA_PASS_THRU_PASSTHRU         PassThru;
  EFI_ATA_PASS_THRU_GET_NEXT_PORT    GetNextPort;
  EFI_ATA_PASS_THRU_GET_NEXT_DEVICE  GetNextDevice;
};

struct ATA_DEVICE {
  UINT8    Controller;
  UINT16   Port;
  UINT16   PortMultiplierPort;
  BOOLEAN  Listed;                      // GetNextDevice handed it to the inventory
};

//
// One command seen during StartImage. NVMe: Code = opcode, A = namespace,
// B = CDW10, C = CDW11 (0 where the flags mark them invalid). ATA: Code =
// command, A = port << 16 | port multiplier port, B = features, sector
// number, cylinder low and sector count, C = 0.
//
//
// A phase of the inventory: from its start to the first command, then from
// the first direct command to one controller (NVMe) or to one ATA controller
// to the next such change. Start and Costs are the counter and the ticks
// spent in replaced calls when the phase began.
//
struct PHASE {
  BOOLEAN  Ata;
  UINT8    Controller;
  UINT64   Start;
  UINT64   Costs;
};

struct COMMAND {
  BOOLEAN  Ata;
  BOOLEAN  Nested;
  UINT8    Controller;
  UINT8    Code;
  UINT32   A;
  UINT32   B;
  UINT32   C;
};

BOOLEAN     mBench;
BOOLEAN     mInstalled;
BOOLEAN     mActive;                    // inside the inventory's StartImage
UINTN       mDepth;
UINT64      mConnectTicks;
UINT64      mInventoryTicks;
UINT64      mTicks[CostKinds];
UINT64      mCalls[CostKinds];
UINT64      mNestedCalls;

//
// Platform services the inventory calls besides the producers and the memory
// routines (SMBIOS, the device-path text protocols, handle and protocol
// lookups, the platform storage service, whose stand-in here prints a console
// line per report): timed apart for the report only. Producer and memory calls made
// from inside them keep their own kind; mInsideServices holds their ticks so
// that the services' own share can be told apart.
//
UINTN       mServiceDepth;
UINT64      mServiceTicks;
UINT64      mServiceCalls;
UINT64      mInsideServices;
UINT64      mShimTicks;                 // the shim's bookkeeping around outer calls (benchmark cost)

//
// Where the time between two shim transitions goes, for the split of the
// timer interrupt's ticks.
//
enum BUCKET {
  BucketOwn,
  BucketCall,                           // a replaced call (producer or memory)
  BucketService,
  Buckets
};

BUCKET      mBucket;
UINT64      mOwnSince;                  // counter when the own code last took over
UINT64      mLongestOwn;                // longest stretch of own code between two platform calls
UINT64      mLongestOwnAt;              // commands recorded before it ended
CONST CHAR8 *mLongestOwnBy = "";        // the call that ended it
CONST CHAR8 *mLongestOwnAfter = "";     // the call that it followed
CONST CHAR8 *mLastCall = "StartImage";
UINT64      mOwnSinceIrqs;
UINT64      mLongestOwnIrqs;
UINT64      mLongestPre, mLongestPost, mLongestRip, mLongestStart;
UINT64      mIrqSeen;                   // InventoryBenchIrqTicks at the last transition
UINT64      mIrqTicksIn[Buckets];
UINT64      mIrqCountAtStart;
UINT64      mIrqTicksAtStart;
UINT8       mIrqVector;
UINT64      mIrqGate[2];                // the original gate, restored by InventoryBenchEnd
BOOLEAN     mIrqHooked;

NVME_SLOT   mNvme[kMaxNvme];
UINTN       mNvmeCount;
ATA_SLOT    mAta[kMaxAta];
UINTN       mAtaCount;
ATA_DEVICE  mDevices[kMaxDevices];
UINTN       mDeviceCount;
COMMAND     mCommands[kMaxCommands];
UINTN       mCommandCount;
UINT64      mCommandsDropped;
PHASE       mPhases[kMaxPhases + 1];
UINTN       mPhaseCount;
UINT64      mInventoryStart;

EFI_ALLOCATE_POOL   mAllocatePool;
EFI_FREE_POOL       mFreePool;
EFI_ALLOCATE_PAGES  mAllocatePages;
EFI_FREE_PAGES      mFreePages;
EFI_IMAGE_START     mStartImage;

} // namespace

//
// The timer interrupt stub's state (single processor; the stub is the only
// writer of the counters, the shim reads them).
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

namespace {

/** Moves the timer interrupt's ticks since the last transition to the bucket that ran, and goes to Next. **/
VOID
SwitchBucket (
  BUCKET       Next,
  CONST CHAR8  *Name,
  UINT64       Now
  )
{
  UINT64  Seen = InventoryBenchIrqTicks;

  if ((mBucket == BucketOwn) && (Next != BucketOwn) && (Now - mOwnSince > mLongestOwn)) {
    mLongestOwn   = Now - mOwnSince;
    mLongestOwnAt = mCommandCount;
    mLongestOwnBy = Name;
    mLongestOwnAfter = mLastCall;
    mLongestOwnIrqs  = InventoryBenchIrqCount - mOwnSinceIrqs;
    mLongestPre      = InventoryBenchIrqStart - mOwnSince;
    mLongestPost     = Now - InventoryBenchIrqLastEnd;
    mLongestRip      = InventoryBenchIrqLastRip;
    mLongestStart    = mOwnSince;
  }

  if (Name != NULL) {
    mLastCall = Name;
  }

  if (Next == BucketOwn) {
    mOwnSinceIrqs = InventoryBenchIrqCount;
  }

  mIrqTicksIn[mBucket] += Seen - mIrqSeen;
  mIrqSeen              = Seen;
  mBucket               = Next;
}

/**
  The shim's own bookkeeping around an outer call, from the counter read at
  its entry (or at the original's return) to Now: the benchmark's cost, not
  the inventory's. Inside a service it is part of the service's time already.
**/
VOID
NoteShimTicks (
  UINT64  Since,
  UINT64  Now
  )
{
  if (mServiceDepth == 0) {
    mShimTicks += Now - Since;
  }
}

//
// Entry and exit of every replaced call. Enter returns the counter value
// for an outer call, 0 for a nested one and kNotTimed for one made inside the
// timer interrupt (by an event notification it dispatched): that time is
// the interrupt's already. The counter is read first thing on entry and last
// thing on exit, so that the bookkeeping in between is timed as the shim's.
//
constexpr UINT64  kNotTimed = 1;

UINT64
Enter (
  CONST CHAR8  *Name
  )
{
  UINT64  Entry = AsmReadTsc ();

  if (!mActive) {
    return 0;
  }

  if (InventoryBenchIrqDepth != 0) {
    return kNotTimed;
  }

  if (mDepth++ == 0) {
    SwitchBucket (BucketCall, Name, Entry);

    UINT64  Start = AsmReadTsc ();

    NoteShimTicks (Entry, Start);
    return Start;
  }

  mNestedCalls++;
  return 0;
}

VOID
Leave (
  COST_KIND  Kind,
  UINT64     Start
  )
{
  if (!mActive || (Start == kNotTimed)) {
    return;
  }

  if (--mDepth == 0) {
    UINT64  Back  = AsmReadTsc ();
    UINT64  Ticks = Back - Start;

    mTicks[Kind] += Ticks;
    mCalls[Kind]++;
    if (mServiceDepth > 0) {
      mInsideServices += Ticks;
    }

    SwitchBucket ((mServiceDepth > 0) ? BucketService : BucketOwn, NULL, Back);

    UINT64  Exit = AsmReadTsc ();

    NoteShimTicks (Back, Exit);
    mOwnSince = Exit;
  }
}

/** Entry of a platform-service call; 0 when it is not an outer one (or the shim is idle). **/
UINT64
EnterService (
  CONST CHAR8  *Name
  )
{
  UINT64  Entry = AsmReadTsc ();

  if (!mActive || (mDepth > 0) || (mServiceDepth > 0) || (InventoryBenchIrqDepth != 0)) {
    return 0;
  }

  SwitchBucket (BucketService, Name, Entry);

  UINT64  Start = AsmReadTsc ();

  NoteShimTicks (Entry, Start);
  mServiceDepth = 1;
  return Start;
}

VOID
LeaveService (
  UINT64  Start
  )
{
  if (Start == 0) {
    return;
  }

  UINT64  End = AsmReadTsc ();

  mServiceDepth--;
  mServiceTicks += End - Start;
  mServiceCalls++;
  SwitchBucket (BucketOwn, NULL, End);

  UINT64  Exit = AsmReadTsc ();

  NoteShimTicks (End, Exit);
  mOwnSince = Exit;
}

/**
  The measured time so far that is not the inventory's own: the replaced
  calls, the services less the replaced calls made inside them, the timer
  interrupts that stopped the inventory's own code, and the shim's
  bookkeeping around the calls.
**/
UINT64
PlatformTicks (
  VOID
  )
{
  UINT64  Seen = InventoryBenchIrqTicks;
  UINT64  Irq  = mIrqTicksIn[BucketOwn] + ((mBucket == BucketOwn) ? Seen - mIrqSeen : 0);

  return mTicks[CostProducer] + mTicks[CostMemory] + (mServiceTicks - mInsideServices) + Irq + mShimTicks;
}

/**
  A direct command to Controller (NVMe, or ATA) begins a new phase when the
  last one was another's. The phase starts where the command's own timing
  started (CallStart), so that the command's ticks fall inside it.
**/
VOID
NotePhase (
  BOOLEAN  Ata,
  UINTN    Controller,
  UINT64   CallStart
  )
{
  if (mPhaseCount > 0) {
    CONST PHASE  &Last = mPhases[mPhaseCount - 1];

    if ((Last.Ata == Ata) && (Last.Controller == Controller)) {
      return;
    }
  }

  if (mPhaseCount < kMaxPhases) {
    mPhases[mPhaseCount++] = PHASE { Ata, (UINT8)Controller, CallStart, PlatformTicks () };
  }
}

VOID
RecordCommand (
  BOOLEAN  Ata,
  UINTN    Controller,
  UINT8    Code,
  UINT32   A,
  UINT32   B,
  UINT32   C,
  UINT64   CallStart
  )
{
  if (!mActive || (InventoryBenchIrqDepth != 0)) {
    return;
  }

  if (mDepth == 1) {
    NotePhase (Ata, Controller, CallStart);
  }

  if (mCommandCount == kMaxCommands) {
    mCommandsDropped++;
    return;
  }

  //
  // The shim's Enter already counted this call, so depth 1 is the
  // inventory's own command.
  //
  mCommands[mCommandCount++] = COMMAND { Ata, (BOOLEAN)(mDepth > 1), (UINT8)Controller, Code, A, B, C };
}

ATA_DEVICE *
FindDevice (
  UINTN   Controller,
  UINT16  Port,
  UINT16  PortMultiplierPort,
  BOOLEAN Add
  )
{
  for (UINTN Index = 0; Index < mDeviceCount; Index++) {
    ATA_DEVICE  &Device = mDevices[Index];

    if ((Device.Controller == Controller) && (Device.Port == Port) && (Device.PortMultiplierPort == PortMultiplierPort)) {
      return &Device;
    }
  }

  if (!Add || (mDeviceCount == kMaxDevices)) {
    return NULL;
  }

  mDevices[mDeviceCount] = ATA_DEVICE { (UINT8)Controller, Port, PortMultiplierPort, FALSE };
  return &mDevices[mDeviceCount++];
}

UINTN
NvmeSlot (
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *This
  )
{
  for (UINTN Index = 0; Index < mNvmeCount; Index++) {
    if (mNvme[Index].Interface == This) {
      return Index;
    }
  }

  //
  // Only interfaces the shim replaced lead here.
  //
  return 0;
}

UINTN
AtaSlot (
  EFI_ATA_PASS_THRU_PROTOCOL  *This
  )
{
  for (UINTN Index = 0; Index < mAtaCount; Index++) {
    if (mAta[Index].Interface == This) {
      return Index;
    }
  }

  return 0;
}

// ---- replaced members ----

EFI_STATUS
EFIAPI
ShimNvmePassThru (
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL        *This,
  UINT32                                    NamespaceId,
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET  *Packet,
  EFI_EVENT                                 Event
  )
{
  UINT64  Start = Enter (__func__);
  UINTN   Slot  = NvmeSlot (This);

  if ((Packet != NULL) && (Packet->NvmeCmd != NULL)) {
    CONST EFI_NVM_EXPRESS_COMMAND  *Command = Packet->NvmeCmd;

    RecordCommand (FALSE, Slot, (UINT8)Command->Cdw0.Opcode, NamespaceId,
                   (Command->Flags & CDW10_VALID) ? Command->Cdw10 : 0,
                   (Command->Flags & CDW11_VALID) ? Command->Cdw11 : 0, Start);
  }

  EFI_STATUS  Status = mNvme[Slot].PassThru (This, NamespaceId, Packet, Event);

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimNvmeGetNextNamespace (
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *This,
  UINT32                              *NamespaceId
  )
{
  BOOLEAN  Outer = mActive && (mDepth == 0) && (InventoryBenchIrqDepth == 0);
  UINT64   Start = Enter (__func__);
  UINTN    Slot  = NvmeSlot (This);

  EFI_STATUS  Status = mNvme[Slot].GetNextNamespace (This, NamespaceId);

  if (Outer && !EFI_ERROR (Status)) {
    mNvme[Slot].Listed++;
  }

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAtaPassThru (
  EFI_ATA_PASS_THRU_PROTOCOL        *This,
  UINT16                            Port,
  UINT16                            PortMultiplierPort,
  EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet,
  EFI_EVENT                         Event
  )
{
  UINT64  Start = Enter (__func__);
  UINTN   Slot  = AtaSlot (This);

  if (mActive && (InventoryBenchIrqDepth == 0) && (Packet != NULL) && (Packet->Acb != NULL)) {
    CONST EFI_ATA_COMMAND_BLOCK  *Acb = Packet->Acb;

    FindDevice (Slot, Port, PortMultiplierPort, TRUE);
    RecordCommand (TRUE, Slot, Acb->AtaCommand, ((UINT32)Port << 16) | PortMultiplierPort,
                   ((UINT32)Acb->AtaFeatures << 24) | ((UINT32)Acb->AtaSectorNumber << 16) |
                   ((UINT32)Acb->AtaCylinderLow << 8) | Acb->AtaSectorCount,
                   0, Start);
  }

  EFI_STATUS  Status = mAta[Slot].PassThru (This, Port, PortMultiplierPort, Packet, Event);

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAtaGetNextPort (
  EFI_ATA_PASS_THRU_PROTOCOL  *This,
  UINT16                      *Port
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mAta[AtaSlot (This)].GetNextPort (This, Port);

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAtaGetNextDevice (
  EFI_ATA_PASS_THRU_PROTOCOL  *This,
  UINT16                      Port,
  UINT16                      *PortMultiplierPort
  )
{
  BOOLEAN     Outer  = mActive && (mDepth == 0) && (InventoryBenchIrqDepth == 0);
  UINT64      Start  = Enter (__func__);
  UINTN       Slot   = AtaSlot (This);
  EFI_STATUS  Status = mAta[Slot].GetNextDevice (This, Port, PortMultiplierPort);

  if (Outer && !EFI_ERROR (Status) && (PortMultiplierPort != NULL)) {
    ATA_DEVICE  *Device = FindDevice (Slot, Port, *PortMultiplierPort, TRUE);

    if (Device != NULL) {
      Device->Listed = TRUE;
    }
  }

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAllocatePool (
  EFI_MEMORY_TYPE  PoolType,
  UINTN            Size,
  VOID             **Buffer
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mAllocatePool (PoolType, Size, Buffer);

  Leave (CostMemory, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimFreePool (
  VOID  *Buffer
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mFreePool (Buffer);

  Leave (CostMemory, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAllocatePages (
  EFI_ALLOCATE_TYPE     Type,
  EFI_MEMORY_TYPE       MemoryType,
  UINTN                 Pages,
  EFI_PHYSICAL_ADDRESS  *Memory
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mAllocatePages (Type, MemoryType, Pages, Memory);

  Leave (CostMemory, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimFreePages (
  EFI_PHYSICAL_ADDRESS  Memory,
  UINTN                 Pages
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mFreePages (Memory, Pages);

  Leave (CostMemory, Start);
  return Status;
}

// ---- platform services, timed apart ----

EFI_SMBIOS_PROTOCOL                 *mSmbiosService;
EFI_SMBIOS_GET_NEXT                 mSmbiosGetNext;
EFI_SMBIOS_ADD                      mSmbiosAdd;
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL    *mToText;
EFI_DEVICE_PATH_TO_TEXT_PATH        mToTextPath;
EFI_DEVICE_PATH_TO_TEXT_NODE        mToTextNode;
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL  *mFromText;
EFI_DEVICE_PATH_FROM_TEXT_PATH      mFromTextPath;
EFI_DEVICE_PATH_FROM_TEXT_NODE      mFromTextNode;
EFI_HANDLE_PROTOCOL                 mHandleProtocol;
EFI_LOCATE_HANDLE_BUFFER            mLocateHandleBuffer;
EFI_LOCATE_PROTOCOL                 mLocateProtocol;
PLATFORM_STORAGE_PROTOCOL           *mPlatformStorage;
PLATFORM_STORAGE_REPORT_NVME_DRIVE  mReportNvmeDrive;
EFI_STALL                           mStall;
EFI_STATUS_CODE_PROTOCOL            *mStatusCode;
EFI_REPORT_STATUS_CODE              mReportStatusCode;
EFI_INSTALL_CONFIGURATION_TABLE     mInstallConfigurationTable;

EFI_STATUS
EFIAPI
ShimSmbiosGetNext (
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_SMBIOS_HANDLE          *SmbiosHandle,
  EFI_SMBIOS_TYPE            *Type,
  EFI_SMBIOS_TABLE_HEADER    **Record,
  EFI_HANDLE                 *ProducerHandle
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mSmbiosGetNext (This, SmbiosHandle, Type, Record, ProducerHandle);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimSmbiosAdd (
  CONST EFI_SMBIOS_PROTOCOL  *This,
  EFI_HANDLE                 ProducerHandle,
  EFI_SMBIOS_HANDLE          *SmbiosHandle,
  EFI_SMBIOS_TABLE_HEADER    *Record
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mSmbiosAdd (This, ProducerHandle, SmbiosHandle, Record);

  LeaveService (Start);
  return Status;
}

CHAR16 *
EFIAPI
ShimToTextPath (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  BOOLEAN                         DisplayOnly,
  BOOLEAN                         AllowShortcuts
  )
{
  UINT64  Start = EnterService (__func__);
  CHAR16  *Text = mToTextPath (DevicePath, DisplayOnly, AllowShortcuts);

  LeaveService (Start);
  return Text;
}

CHAR16 *
EFIAPI
ShimToTextNode (
  CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  BOOLEAN                         DisplayOnly,
  BOOLEAN                         AllowShortcuts
  )
{
  UINT64  Start = EnterService (__func__);
  CHAR16  *Text = mToTextNode (DeviceNode, DisplayOnly, AllowShortcuts);

  LeaveService (Start);
  return Text;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
ShimFromTextPath (
  CONST CHAR16  *Text
  )
{
  UINT64                    Start = EnterService (__func__);
  EFI_DEVICE_PATH_PROTOCOL  *Path = mFromTextPath (Text);

  LeaveService (Start);
  return Path;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
ShimFromTextNode (
  CONST CHAR16  *Text
  )
{
  UINT64                    Start = EnterService (__func__);
  EFI_DEVICE_PATH_PROTOCOL  *Path = mFromTextNode (Text);

  LeaveService (Start);
  return Path;
}

EFI_STATUS
EFIAPI
ShimHandleProtocol (
  EFI_HANDLE  Handle,
  EFI_GUID    *Protocol,
  VOID        **Interface
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mHandleProtocol (Handle, Protocol, Interface);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimLocateHandleBuffer (
  EFI_LOCATE_SEARCH_TYPE  SearchType,
  EFI_GUID                *Protocol,
  VOID                    *SearchKey,
  UINTN                   *NoHandles,
  EFI_HANDLE              **Buffer
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mLocateHandleBuffer (SearchType, Protocol, SearchKey, NoHandles, Buffer);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimLocateProtocol (
  EFI_GUID  *Protocol,
  VOID      *Registration,
  VOID      **Interface
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mLocateProtocol (Protocol, Registration, Interface);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimReportNvmeDrive (
  PLATFORM_STORAGE_PROTOCOL  *This,
  UINT8                      SlotId,
  UINT8                      PowerWattage,
  CHAR8                      *ModelNumber,
  UINT32                     CapacityMb,
  CHAR8                      *DriveId
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mReportNvmeDrive (This, SlotId, PowerWattage, ModelNumber, CapacityMb, DriveId);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimStall (
  UINTN  Microseconds
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mStall (Microseconds);

  LeaveService (Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimInstallConfigurationTable (
  EFI_GUID  *Guid,
  VOID      *Table
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mInstallConfigurationTable (Guid, Table);

  LeaveService (Start);
  return Status;
}

/** The status-code service: with it the harness's capture, which the router calls from inside. **/
EFI_STATUS
EFIAPI
ShimReportStatusCode (
  EFI_STATUS_CODE_TYPE   Type,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  EFI_GUID               *CallerId,
  EFI_STATUS_CODE_DATA   *Data
  )
{
  UINT64      Start  = EnterService (__func__);
  EFI_STATUS  Status = mReportStatusCode (Type, Value, Instance, CallerId, Data);

  LeaveService (Start);
  return Status;
}

/** Replaces (Install) or restores the platform services' members. **/
VOID
ReplaceServices (
  BOOLEAN  Install
  )
{
  if (Install) {
    mSmbiosService = NULL;
    mToText        = NULL;
    mFromText      = NULL;
    gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, reinterpret_cast<VOID **>(&mSmbiosService));
    gBS->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, NULL, reinterpret_cast<VOID **>(&mToText));
    gBS->LocateProtocol (&gEfiDevicePathFromTextProtocolGuid, NULL, reinterpret_cast<VOID **>(&mFromText));
    mPlatformStorage = NULL;
    gBS->LocateProtocol (&gPlatformStorageProtocolGuid, NULL, reinterpret_cast<VOID **>(&mPlatformStorage));
    if ((mPlatformStorage != NULL) && (mPlatformStorage->ReportNvmeDrive == NULL)) {
      mPlatformStorage = NULL;
    }

    mStatusCode = NULL;
    gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL, reinterpret_cast<VOID **>(&mStatusCode));
    if ((mStatusCode != NULL) && (mStatusCode->ReportStatusCode == NULL)) {
      mStatusCode = NULL;
    }
  }

  if (mStatusCode != NULL) {
    if (Install) {
      mReportStatusCode = mStatusCode->ReportStatusCode;
    }

    mStatusCode->ReportStatusCode = Install ? ShimReportStatusCode : mReportStatusCode;
  }

  if (mPlatformStorage != NULL) {
    if (Install) {
      mReportNvmeDrive = mPlatformStorage->ReportNvmeDrive;
    }

    mPlatformStorage->ReportNvmeDrive = Install ? ShimReportNvmeDrive : mReportNvmeDrive;
  }

  if (mSmbiosService != NULL) {
    if (Install) {
      mSmbiosGetNext = mSmbiosService->GetNext;
      mSmbiosAdd     = mSmbiosService->Add;
    }

    mSmbiosService->GetNext = Install ? ShimSmbiosGetNext : mSmbiosGetNext;
    mSmbiosService->Add     = Install ? ShimSmbiosAdd : mSmbiosAdd;
  }

  if (mToText != NULL) {
    if (Install) {
      mToTextPath = mToText->ConvertDevicePathToText;
      mToTextNode = mToText->ConvertDeviceNodeToText;
    }

    mToText->ConvertDevicePathToText = Install ? ShimToTextPath : mToTextPath;
    mToText->ConvertDeviceNodeToText = Install ? ShimToTextNode : mToTextNode;
  }

  if (mFromText != NULL) {
    if (Install) {
      mFromTextPath = mFromText->ConvertTextToDevicePath;
      mFromTextNode = mFromText->ConvertTextToDeviceNode;
    }

    mFromText->ConvertTextToDevicePath = Install ? ShimFromTextPath : mFromTextPath;
    mFromText->ConvertTextToDeviceNode = Install ? ShimFromTextNode : mFromTextNode;
  }

  if (Install) {
    mHandleProtocol     = gBS->HandleProtocol;
    mLocateHandleBuffer = gBS->LocateHandleBuffer;
    mLocateProtocol     = gBS->LocateProtocol;
    mStall              = gBS->Stall;
    mInstallConfigurationTable = gBS->InstallConfigurationTable;
  }

  gBS->HandleProtocol     = Install ? ShimHandleProtocol : mHandleProtocol;
  gBS->LocateHandleBuffer = Install ? ShimLocateHandleBuffer : mLocateHandleBuffer;
  gBS->LocateProtocol     = Install ? ShimLocateProtocol : mLocateProtocol;
  gBS->Stall              = Install ? ShimStall : mStall;
  gBS->InstallConfigurationTable = Install ? ShimInstallConfigurationTable : mInstallConfigurationTable;
}

// ---- the timer interrupt's gate ----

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

/** The inventory image's StartImage: the shim counts only inside it. **/
EFI_STATUS
EFIAPI
ShimStartImage (
  EFI_HANDLE  ImageHandle,
  UINTN       *ExitDataSize,
  CHAR16      **ExitData
  )
{
  mDepth   = 0;
  mBucket  = BucketOwn;
  mIrqSeen = InventoryBenchIrqTicks;
  mIrqCountAtStart = InventoryBenchIrqCount;
  mIrqTicksAtStart = mIrqSeen;
  mOwnSince = AsmReadTsc ();
  mActive  = TRUE;
  UINT64      Start  = AsmReadTsc ();

  mInventoryStart = Start;
  EFI_STATUS  Status = mStartImage (ImageHandle, ExitDataSize, ExitData);
  UINT64      End    = AsmReadTsc ();

  mInventoryTicks = End - Start;
  mPhases[mPhaseCount] = PHASE { FALSE, 0, End, PlatformTicks () };
  SwitchBucket (BucketOwn, "StartImage", End);
  mActive         = FALSE;
  mIrqCountAtStart = InventoryBenchIrqCount - mIrqCountAtStart;
  mIrqTicksAtStart = InventoryBenchIrqTicks - mIrqTicksAtStart;
  return Status;
}

typedef EFI_STATUS (EFIAPI *CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

/** The boot services table's CRC after a change of its members. **/
VOID
UpdateBootServicesCrc (
  VOID
  )
{
  UINT32  Crc = 0;

  gBS->Hdr.CRC32 = 0;
  if (!EFI_ERROR (reinterpret_cast<CALCULATE_CRC32>(gBS->CalculateCrc32)(gBS, gBS->Hdr.HeaderSize, &Crc))) {
    gBS->Hdr.CRC32 = Crc;
  }
}

/** The interfaces of every handle that carries Protocol, at most Max of them. **/
UINTN
Interfaces (
  EFI_GUID  *Protocol,
  VOID      **Out,
  UINTN     Max
  )
{
  UINTN       Count   = 0;
  UINTN       Found   = 0;
  EFI_HANDLE  *Handles = NULL;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Protocol, NULL, &Count, &Handles))) {
    return 0;
  }

  for (UINTN Index = 0; (Index < Count) && (Found < Max); Index++) {
    VOID  *Interface = NULL;

    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], Protocol, &Interface)) && (Interface != NULL)) {
      Out[Found++] = Interface;
    }
  }

  gBS->FreePool (Handles);
  return Found;
}

/** Direct commands of one controller (ATA: one device) whose key an earlier one already had. **/
UINT32
Repeats (
  BOOLEAN  Ata,
  UINTN    Controller,
  BOOLEAN  AnyDevice,
  UINT32   Device
  )
{
  UINT32  Count = 0;

  for (UINTN Index = 0; Index < mCommandCount; Index++) {
    CONST COMMAND  &Later = mCommands[Index];

    if ((Later.Ata != Ata) || Later.Nested || (Later.Controller != Controller) || (!AnyDevice && (Later.A != Device))) {
      continue;
    }

    for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
      CONST COMMAND  &First = mCommands[Earlier];

      if ((First.Ata == Ata) && !First.Nested && (First.Controller == Controller) && (First.Code == Later.Code) &&
          (First.A == Later.A) && (First.B == Later.B) && (First.C == Later.C))
      {
        Count++;
        break;
      }
    }
  }

  return Count;
}

VOID
PrintNvme (
  UINTN  Slot
  )
{
  UINT32  Direct = 0, Nested = 0, IdentifyController = 0, IdentifyNamespace = 0, Smart = 0, Other = 0;

  for (UINTN Index = 0; Index < mCommandCount; Index++) {
    CONST COMMAND  &Command = mCommands[Index];

    if (Command.Ata || (Command.Controller != Slot)) {
      continue;
    }

    if (Command.Nested) {
      Nested++;
      continue;
    }

    Direct++;
    UINT8  Cns = (UINT8)Command.B;

    if ((Command.Code == kNvmeOpcodeIdentify) && (Cns == kIdentifyController)) {
      IdentifyController++;
    } else if ((Command.Code == kNvmeOpcodeIdentify) && (Cns == kIdentifyNamespace)) {
      IdentifyNamespace++;
    } else if ((Command.Code == kNvmeOpcodeGetLogPage) && (Cns == kLogSmartHealth)) {
      Smart++;
    } else {
      Other++;
    }
  }

  MarkedLinePrint (
    "BENCH-NVME controller=%lu direct=%u identifyController=%u smart=%u identifyNamespace=%u other=%u listed=%u repeated=%u nested=%u",
    (UINT64)Slot, Direct, IdentifyController, Smart, IdentifyNamespace, Other, mNvme[Slot].Listed,
    Repeats (FALSE, Slot, TRUE, 0), Nested);
}

VOID
PrintAta (
  CONST ATA_DEVICE  &Device
  )
{
  UINT32  Key = ((UINT32)Device.Port << 16) | Device.PortMultiplierPort;
  UINT32  Direct = 0, Nested = 0, Identify = 0, ReadLog = 0, Other = 0;

  for (UINTN Index = 0; Index < mCommandCount; Index++) {
    CONST COMMAND  &Command = mCommands[Index];

    if (!Command.Ata || (Command.Controller != Device.Controller) || (Command.A != Key)) {
      continue;
    }

    if (Command.Nested) {
      Nested++;
    } else if (Command.Code == kAtaIdentifyDevice) {
      Direct++;
      Identify++;
    } else if (Command.Code == kAtaReadLogExt) {
      Direct++;
      ReadLog++;
    } else {
      Direct++;
      Other++;
    }
  }

  MarkedLinePrint (
    "BENCH-ATA controller=%u port=%u pmp=0x%x direct=%u identify=%u readLog=%u other=%u listed=%u repeated=%u nested=%u",
    (UINT32)Device.Controller, (UINT32)Device.Port, (UINT32)Device.PortMultiplierPort, Direct, Identify, ReadLog, Other,
    (UINT32)Device.Listed, Repeats (TRUE, Device.Controller, FALSE, Key), Nested);
}

} // namespace

BOOLEAN
InventoryBenchDetect (
  VOID
  )
{
  EFI_LOADED_IMAGE_PROTOCOL        *Self       = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem = NULL;
  EFI_FILE_PROTOCOL                *Root       = NULL;
  EFI_FILE_PROTOCOL                *File       = NULL;

  mBench = FALSE;
  if (EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Self))) ||
      EFI_ERROR (gBS->HandleProtocol (Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                      reinterpret_cast<VOID **>(&FileSystem))) ||
      EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Root)))
  {
    return FALSE;
  }

  CHAR16  Name[] = u"BENCH";

  if (!EFI_ERROR (Root->Open (Root, &File, Name, EFI_FILE_MODE_READ, 0))) {
    File->Close (File);
    mBench = TRUE;
  }

  Root->Close (Root);
  if (mBench) {
    MarkedLinePrint ("BENCH-MODE tsc=1");
  }

  return mBench;
}

VOID
InventoryBenchConnectTime (
  UINT64  Ticks
  )
{
  mConnectTicks = Ticks;
}

VOID
InventoryBenchBegin (
  VOID
  )
{
  if (!mBench || mInstalled) {
    return;
  }

  VOID  *Found[kMaxNvme];

  mNvmeCount = Interfaces (&gEfiNvmExpressPassThruProtocolGuid, Found, kMaxNvme);
  for (UINTN Index = 0; Index < mNvmeCount; Index++) {
    auto  *Interface = static_cast<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *>(Found[Index]);

    mNvme[Index] = NVME_SLOT { Interface, Interface->PassThru, Interface->GetNextNamespace, 0 };
    Interface->PassThru         = ShimNvmePassThru;
    Interface->GetNextNamespace = ShimNvmeGetNextNamespace;
  }

  mAtaCount = Interfaces (&gEfiAtaPassThruProtocolGuid, Found, kMaxAta);
  for (UINTN Index = 0; Index < mAtaCount; Index++) {
    auto  *Interface = static_cast<EFI_ATA_PASS_THRU_PROTOCOL *>(Found[Index]);

    mAta[Index] = ATA_SLOT { Interface, Interface->PassThru, Interface->GetNextPort, Interface->GetNextDevice };
    Interface->PassThru      = ShimAtaPassThru;
    Interface->GetNextPort   = ShimAtaGetNextPort;
    Interface->GetNextDevice = ShimAtaGetNextDevice;
  }

  ReplaceServices (TRUE);
  mAllocatePool  = gBS->AllocatePool;
  mFreePool      = gBS->FreePool;
  mAllocatePages = gBS->AllocatePages;
  mFreePages     = gBS->FreePages;
  mStartImage    = gBS->StartImage;
  gBS->AllocatePool  = ShimAllocatePool;
  gBS->FreePool      = ShimFreePool;
  gBS->AllocatePages = ShimAllocatePages;
  gBS->FreePages     = ShimFreePages;
  gBS->StartImage    = ShimStartImage;
  UpdateBootServicesCrc ();
  HookTimerInterrupt (TRUE);
  mInstalled = TRUE;
}

VOID
InventoryBenchEnd (
  VOID
  )
{
  if (!mInstalled) {
    return;
  }

  BOOLEAN  IrqHooked = mIrqHooked;

  HookTimerInterrupt (FALSE);
  gBS->AllocatePool  = mAllocatePool;
  gBS->FreePool      = mFreePool;
  gBS->AllocatePages = mAllocatePages;
  gBS->FreePages     = mFreePages;
  gBS->StartImage    = mStartImage;
  ReplaceServices (FALSE);
  UpdateBootServicesCrc ();
  for (UINTN Index = 0; Index < mNvmeCount; Index++) {
    mNvme[Index].Interface->PassThru         = mNvme[Index].PassThru;
    mNvme[Index].Interface->GetNextNamespace = mNvme[Index].GetNextNamespace;
  }

  for (UINTN Index = 0; Index < mAtaCount; Index++) {
    mAta[Index].Interface->PassThru      = mAta[Index].PassThru;
    mAta[Index].Interface->GetNextPort   = mAta[Index].GetNextPort;
    mAta[Index].Interface->GetNextDevice = mAta[Index].GetNextDevice;
  }

  mInstalled = FALSE;

  MarkedLinePrint (
    "BENCH-TIME connect=%lu inventory=%lu producer=%lu memory=%lu producerCalls=%lu memoryCalls=%lu nestedCalls=%lu dropped=%lu",
    mConnectTicks, mInventoryTicks, mTicks[CostProducer], mTicks[CostMemory], mCalls[CostProducer],
    mCalls[CostMemory], mNestedCalls, mCommandsDropped);
  MarkedLinePrint ("BENCH-SERVICES ticks=%lu calls=%lu inside=%lu", mServiceTicks, mServiceCalls, mInsideServices);
  MarkedLinePrint ("BENCH-SHIM ticks=%lu", mShimTicks);
  //
  // The timer interrupt during StartImage: count, ticks, and the ticks that
  // stopped the inventory's own code, a replaced call or a service.
  //
  MarkedLinePrint ("BENCH-IRQ vector=%u hooked=%u count=%lu ticks=%lu own=%lu calls=%lu services=%lu",
                   (UINT32)mIrqVector, (UINT32)IrqHooked, mIrqCountAtStart, mIrqTicksAtStart,
                   mIrqTicksIn[BucketOwn], mIrqTicksIn[BucketCall], mIrqTicksIn[BucketService]);
  //
  // The longest stretch of own code between two platform calls: its ticks,
  // the commands recorded before it ended, the shims that began and ended it,
  // the timer interrupts inside it and, for the last of them, the ticks from
  // the stretch's start to the interrupt and from its return to the end, and
  // where it stopped the processor.
  //
  MarkedLinePrint ("BENCH-LONGEST own=%lu commands=%lu endedBy=%a after=%a irqs=%lu pre=%ld post=%ld rip=0x%lx start=%lu",
                   mLongestOwn, mLongestOwnAt, mLongestOwnBy, mLongestOwnAfter, mLongestOwnIrqs, mLongestPre,
                   mLongestPost, mLongestRip, mLongestStart);
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE  &Entry = gST->ConfigurationTable[Index];

    if (CompareGuid (&Entry.VendorGuid, &gTscFrequencyGuid)) {
      MarkedLinePrint ("BENCH-TSC hz=%lu", ReadLe64 (Entry.VendorTable, 0));
    }
  }
  //
  // Phases: "start" runs from StartImage to the first command.
  //
  UINT64  PhaseStart = mInventoryStart;
  UINT64  PhaseCosts = 0;

  for (UINTN Index = 0; Index <= mPhaseCount; Index++) {
    CONST PHASE  &Next = mPhases[Index];
    UINT64       Wall  = Next.Start - PhaseStart;
    UINT64       Own   = Wall - (Next.Costs - PhaseCosts);

    if (Index == 0) {
      MarkedLinePrint ("BENCH-PHASE kind=start controller=0 wall=%lu own=%lu", Wall, Own);
    } else {
      CONST PHASE  &This = mPhases[Index - 1];

      MarkedLinePrint ("BENCH-PHASE kind=%a controller=%u wall=%lu own=%lu", This.Ata ? "ata" : "nvme",
                       (UINT32)This.Controller, Wall, Own);
    }

    PhaseStart = Next.Start;
    PhaseCosts = Next.Costs;
  }

  for (UINTN Slot = 0; Slot < mNvmeCount; Slot++) {
    PrintNvme (Slot);
  }

  for (UINTN Index = 0; Index < mDeviceCount; Index++) {
    PrintAta (mDevices[Index]);
  }
}
