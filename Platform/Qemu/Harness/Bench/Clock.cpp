/** @file
  The benchmark's clock: the time-stamp counter accounting of the inventory
  image's StartImage.

  A call through a replaced member that starts while no other replaced call
  runs (depth 0) is an outer call; its time-stamp counter ticks, from the
  shim's entry to its return, go to its kind (producer or memory). Calls it
  makes itself through replaced members (a GetNextNamespace that sends
  Identify Namespace through PassThru, a PassThru that allocates) are counted
  as nested and add no time of their own. What is left of StartImage is the
  inventory's own code (and the services it calls that are not replaced:
  SMBIOS, handle database, status codes).

  Platform services the inventory calls besides those (SMBIOS, device-path
  text, handle and protocol lookups, the boot-service Stall and
  InstallConfigurationTable of the timer library's constructor, the platform
  storage service) are timed apart. So is the local APIC timer's interrupt
  (TimerInterruptGate.cpp). The timer tick and every event notification it
  dispatches run inside whatever code the interrupt stopped; their ticks are
  split by where that was (own code, a replaced call, a service), so that
  each column holds only measured time. The shim's own bookkeeping around an
  outer call (from the counter read at its entry to the one before the
  original member, and from the original's return to the shim's last read)
  is timed too and kept apart: it is the benchmark's cost, neither the
  inventory's nor the platform's.
**/
#include "Clock.h"

#include "CommandLog.h"

#include <Library/BaseLib.h>

namespace Bench {

BOOLEAN     mActive;
UINTN       mDepth;
UINT64      mConnectTicks;
UINT64      mInventoryTicks;
UINT64      mInventoryStart;
UINT64      mTicks[CostKinds];
UINT64      mCalls[CostKinds];
UINT64      mNestedCalls;
UINT64      mServiceTicks;
UINT64      mServiceCalls;
UINT64      mInsideServices;
UINT64      mShimTicks;
UINT64      mIrqTicksIn[Buckets];
UINT64      mIrqCountAtStart;
UINT64      mIrqTicksAtStart;
UINT64      mLongestOwn;
UINT64      mLongestOwnAt;
CONST CHAR8 *mLongestOwnBy = "";
CONST CHAR8 *mLongestOwnAfter = "";
UINT64      mLongestOwnIrqs;
UINT64      mLongestPre, mLongestPost, mLongestRip, mLongestStart;

namespace {

UINTN       mServiceDepth;
BUCKET      mBucket;
UINT64      mOwnSince;                  // counter when the own code last took over
CONST CHAR8 *mLastCall = "StartImage";
UINT64      mOwnSinceIrqs;
UINT64      mIrqSeen;                   // InventoryBenchIrqTicks at the last transition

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

} // namespace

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

UINT64
ClockStart (
  VOID
  )
{
  mDepth   = 0;
  mBucket  = BucketOwn;
  mIrqSeen = InventoryBenchIrqTicks;
  mIrqCountAtStart = InventoryBenchIrqCount;
  mIrqTicksAtStart = mIrqSeen;
  mOwnSince = AsmReadTsc ();
  mActive  = TRUE;
  UINT64  Start = AsmReadTsc ();

  mInventoryStart = Start;
  return Start;
}

VOID
ClockStop (
  UINT64  Start,
  UINT64  End
  )
{
  mInventoryTicks = End - Start;
  SwitchBucket (BucketOwn, "StartImage", End);
  mActive         = FALSE;
  mIrqCountAtStart = InventoryBenchIrqCount - mIrqCountAtStart;
  mIrqTicksAtStart = InventoryBenchIrqTicks - mIrqTicksAtStart;
}

} // namespace Bench
