/** @file
  The command log of the benchmark: every command the inventory sends
  through a replaced PassThru during its StartImage (and the commands a
  producer sends from inside another replaced call, marked nested), the ATA
  devices the shims saw, and the inventory's phases, one per run of direct
  commands to one controller.
**/
#include "CommandLog.h"

#include "Clock.h"

namespace Bench {

ATA_DEVICE  mDevices[kMaxDevices];
UINTN       mDeviceCount;
COMMAND     mCommands[kMaxCommands];
UINTN       mCommandCount;
UINT64      mCommandsDropped;
PHASE       mPhases[kMaxPhases + 1];
UINTN       mPhaseCount;

namespace {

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

} // namespace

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
  if (!Counting ()) {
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

VOID
CloseLastPhase (
  UINT64  End
  )
{
  mPhases[mPhaseCount] = PHASE { FALSE, 0, End, PlatformTicks () };
}

} // namespace Bench
