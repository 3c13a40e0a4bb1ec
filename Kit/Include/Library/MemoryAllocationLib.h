/** @file
  Pool and page allocation. The DXE instance allocates boot-services data
  through gBS; the SMM instance allocates SMM pool (EfiRuntimeServicesData)
  through gSmst and frees by address (SMRAM ranges to gSmst, the rest to gBS).
**/
#ifndef KIT_MEMORY_ALLOCATION_LIB_H_
#define KIT_MEMORY_ALLOCATION_LIB_H_

#include <Base.h>

/** AllocationSize bytes of pool, or NULL when the service refuses. **/
VOID *AllocatePool (UINTN AllocationSize);

/** AllocationSize bytes of pool set to zero, or NULL when the service refuses. **/
VOID *AllocateZeroPool (UINTN AllocationSize);

/** A pool copy of the AllocationSize bytes at Buffer, or NULL (also for a NULL Buffer). **/
VOID *AllocateCopyPool (UINTN AllocationSize, CONST VOID *Buffer);

/** Gives a pool buffer back to the service it came from. NULL is ignored. **/
VOID  FreePool (VOID *Buffer);

/** Pages whole pages anywhere in memory, or NULL (also for 0 pages). **/
VOID *AllocatePages (UINTN Pages);

/** Gives Pages pages at Buffer back to the service they came from. NULL or 0 pages is ignored. **/
VOID  FreePages (VOID *Buffer, UINTN Pages);

#endif
