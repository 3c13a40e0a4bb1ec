/** @file
  The string-instruction moves behind CopyMem, SetMem and ZeroMem of the
  firmware build. They are built in both builds so that the host tests and
  benchmarks run the same instructions the images run.
**/
#ifndef KIT_BASE_MEMORY_LIB_INTERNAL_MEMORY_H_
#define KIT_BASE_MEMORY_LIB_INTERNAL_MEMORY_H_

#include <Base.h>

/**
  Copies Length bytes with REP MOVSQ and REP MOVSB. Overlapping areas copy as
  if through a temporary buffer: when the destination lies above the source
  and inside it, the copy runs from the top down (direction flag set, cleared
  again before returning). Returns DestinationBuffer.
**/
VOID *InternalMemCopyMem (VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);

/** Fills Length bytes with Value through REP STOSQ and REP STOSB. Returns Buffer. **/
VOID *InternalMemSetMem (VOID *Buffer, UINTN Length, UINT8 Value);

#endif
