/** @file
  The report of one benchmark boot: the BENCH-* marked lines (their fields
  are listed in Shared/MarkedLines.h), printed once the shims are gone.
**/
#include "Report.h"

#include "Clock.h"
#include "CommandLog.h"
#include "Shims.h"
#include "TimerInterruptGate.h"

#include "Shared/MarkedLines.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace Bench {

namespace {

constexpr UINT8  kNvmeOpcodeGetLogPage = 0x02;
constexpr UINT8  kNvmeOpcodeIdentify   = 0x06;
constexpr UINT8  kIdentifyNamespace    = 0x00;
constexpr UINT8  kIdentifyController   = 0x01;
constexpr UINT8  kLogSmartHealth       = 0x02;
constexpr UINT8  kAtaIdentifyDevice    = 0xEC;
constexpr UINT8  kAtaReadLogExt        = 0x2F;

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

VOID
PrintReport (
  BOOLEAN  IrqHooked
  )
{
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

    CONST PHASE  *This = (Index == 0) ? NULL : &mPhases[Index - 1];

    MarkedLinePrint (
      "BENCH-PHASE kind=%a controller=%u wall=%lu own=%lu",
      (This == NULL) ? "start" : (This->Ata ? "ata" : "nvme"),
      (This == NULL) ? 0U : (UINT32)This->Controller,
      Wall,
      Own
      );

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

} // namespace Bench
