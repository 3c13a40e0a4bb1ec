/** @file
  Memory helpers of the kit's BaseMemoryLib.
**/
#ifndef KIT_BASE_MEMORY_LIB_H_
#define KIT_BASE_MEMORY_LIB_H_

#include <Base.h>

/** Copies Length bytes; the areas may overlap. Returns DestinationBuffer. **/
VOID *CopyMem (VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
/** Fills Length bytes with Value. Returns Buffer. **/
VOID *SetMem (VOID *Buffer, UINTN Length, UINT8 Value);
/** Zeroes Length bytes. Returns Buffer. **/
VOID *ZeroMem (VOID *Buffer, UINTN Length);
/** 0 when equal, else the difference of the first differing bytes. **/
INTN CompareMem (CONST VOID *DestinationBuffer, CONST VOID *SourceBuffer, UINTN Length);
BOOLEAN CompareGuid (CONST GUID *Guid1, CONST GUID *Guid2);
GUID *CopyGuid (GUID *DestinationGuid, CONST GUID *SourceGuid);

#endif
