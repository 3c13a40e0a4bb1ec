/** @file
  Pool and page allocation. The DXE instance allocates boot-services data
  through gBS; the SMM instance allocates SMM pool (EfiRuntimeServicesData)
  through gSmst and frees by address (SMRAM ranges to gSmst, the rest to gBS).
**/
#ifndef KIT_MEMORY_ALLOCATION_LIB_H_
#define KIT_MEMORY_ALLOCATION_LIB_H_

#include <Base.h>

VOID *AllocatePool (UINTN AllocationSize);
VOID *AllocateZeroPool (UINTN AllocationSize);
VOID *AllocateCopyPool (UINTN AllocationSize, CONST VOID *Buffer);
VOID  FreePool (VOID *Buffer);
VOID *AllocatePages (UINTN Pages);
VOID  FreePages (VOID *Buffer, UINTN Pages);

#endif
