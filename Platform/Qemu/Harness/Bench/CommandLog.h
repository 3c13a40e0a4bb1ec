/** @file
  The record of the commands the inventory sends during its StartImage, of
  the ATA devices it was shown, and of its phases (see CommandLog.cpp).
**/
#ifndef BENCH_COMMAND_LOG_H_
#define BENCH_COMMAND_LOG_H_

#include <Uefi.h>

namespace Bench {

constexpr UINTN  kMaxDevices  = 64;
constexpr UINTN  kMaxCommands = 8192;
constexpr UINTN  kMaxPhases   = 32;

struct ATA_DEVICE {
  UINT8    Controller;
  UINT16   Port;
  UINT16   PortMultiplierPort;
  BOOLEAN  Listed;                      // GetNextDevice handed it to the inventory
};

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

//
// One command seen during StartImage. NVMe: Code = opcode, A = namespace,
// B = CDW10, C = CDW11 (0 where the flags mark them invalid). ATA: Code =
// command, A = port << 16 | port multiplier port, B = features, sector
// number, cylinder low and sector count, C = 0.
//
struct COMMAND {
  BOOLEAN  Ata;
  BOOLEAN  Nested;
  UINT8    Controller;
  UINT8    Code;
  UINT32   A;
  UINT32   B;
  UINT32   C;
};

extern ATA_DEVICE  mDevices[kMaxDevices];
extern UINTN       mDeviceCount;
extern COMMAND     mCommands[kMaxCommands];
extern UINTN       mCommandCount;
extern UINT64      mCommandsDropped;
extern PHASE       mPhases[kMaxPhases + 1];   // the last one, past mPhaseCount, marks StartImage's end
extern UINTN       mPhaseCount;

/**
  Records one command that a replaced PassThru received (called from inside
  the shim, after Enter); CallStart is what Enter returned.
**/
VOID RecordCommand (BOOLEAN Ata, UINTN Controller, UINT8 Code, UINT32 A, UINT32 B, UINT32 C, UINT64 CallStart);

/** The ATA device Controller, Port, PortMultiplierPort; with Add a new entry when there is none yet. **/
ATA_DEVICE *FindDevice (UINTN Controller, UINT16 Port, UINT16 PortMultiplierPort, BOOLEAN Add);

/** Ends the last phase at End, the counter when StartImage returned. **/
VOID CloseLastPhase (UINT64 End);

} // namespace Bench

#endif
