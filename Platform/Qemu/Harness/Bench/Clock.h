/** @file
  The benchmark's clock: where the time-stamp counter ticks of the inventory
  image's StartImage go (see Clock.cpp for the accounting). The shims call
  Enter/Leave around a replaced call and EnterService/LeaveService around a
  platform service; the report reads the totals.
**/
#ifndef BENCH_CLOCK_H_
#define BENCH_CLOCK_H_

#include <Uefi.h>

#include "TimerInterruptGate.h"

namespace Bench {

/** The two kinds of replaced call. **/
enum COST_KIND {
  CostProducer,
  CostMemory,
  CostKinds
};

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

extern BOOLEAN  mActive;                // inside the inventory's StartImage
extern UINTN    mDepth;                 // replaced calls running, the outer one included
extern UINT64   mConnectTicks;
extern UINT64   mInventoryTicks;
extern UINT64   mInventoryStart;
extern UINT64   mTicks[CostKinds];
extern UINT64   mCalls[CostKinds];
extern UINT64   mNestedCalls;

//
// Platform services the inventory calls besides the producers and the memory
// routines (SMBIOS, the device-path text protocols, handle and protocol
// lookups, the platform storage service, whose stand-in here prints a console
// line per report): timed apart for the report only. Producer and memory calls made
// from inside them keep their own kind; mInsideServices holds their ticks so
// that the services' own share can be told apart.
//
extern UINT64  mServiceTicks;
extern UINT64  mServiceCalls;
extern UINT64  mInsideServices;
extern UINT64  mShimTicks;              // the shim's bookkeeping around outer calls (benchmark cost)

//
// The timer interrupt during StartImage: its count and ticks, and its ticks
// by what it stopped.
//
extern UINT64  mIrqTicksIn[Buckets];
extern UINT64  mIrqCountAtStart;
extern UINT64  mIrqTicksAtStart;

//
// The longest stretch of own code between two platform calls.
//
extern UINT64       mLongestOwn;
extern UINT64       mLongestOwnAt;      // commands recorded before it ended
extern CONST CHAR8  *mLongestOwnBy;     // the call that ended it
extern CONST CHAR8  *mLongestOwnAfter;  // the call that it followed
extern UINT64       mLongestOwnIrqs;
extern UINT64       mLongestPre, mLongestPost, mLongestRip, mLongestStart;

/**
  Entry of a replaced call named Name: the counter value for an outer call,
  0 for a nested one (or when the shim is idle), a value of its own for one
  made inside the timer interrupt. Leave takes that value back with the
  call's kind.
**/
UINT64 Enter (CONST CHAR8 *Name);
VOID   Leave (COST_KIND Kind, UINT64 Start);

/** Entry of a platform-service call; 0 when it is not an outer one (or the shim is idle). **/
UINT64 EnterService (CONST CHAR8 *Name);
VOID   LeaveService (UINT64 Start);

/** TRUE inside StartImage and outside the timer interrupt: the calls the inventory itself makes. **/
inline BOOLEAN
Counting (
  VOID
  )
{
  return mActive && (InventoryBenchIrqDepth == 0);
}

/** TRUE when a call starting now is an outer one that the inventory made itself. **/
inline BOOLEAN
OuterCall (
  VOID
  )
{
  return mActive && (mDepth == 0) && (InventoryBenchIrqDepth == 0);
}

/** The measured time so far that is not the inventory's own. **/
UINT64 PlatformTicks (VOID);

/** Starts the clock right before the inventory's StartImage; returns the counter at its start. **/
UINT64 ClockStart (VOID);

/** Stops it at End, the counter read right after StartImage returned. **/
VOID ClockStop (UINT64 Start, UINT64 End);

} // namespace Bench

#endif
