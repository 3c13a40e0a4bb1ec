/** @file
  Pool and page allocation for DXE drivers: boot-services data through gBS.
**/
#include <Library/MemoryAllocationLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

/** AllocationSize bytes of boot-services data pool, or NULL. **/
VOID *
AllocatePool (
  UINTN  AllocationSize
  )
{
  VOID  *Buffer = NULL;

  if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, AllocationSize, &Buffer))) {
    return NULL;
  }

  return Buffer;
}

/** AllocationSize zeroed bytes of boot-services data pool, or NULL. **/
VOID *
AllocateZeroPool (
  UINTN  AllocationSize
  )
{
  VOID  *Buffer = AllocatePool (AllocationSize);

  if (Buffer != NULL) {
    ZeroMem (Buffer, AllocationSize);
  }

  return Buffer;
}

/** A pool copy of AllocationSize bytes at Buffer, or NULL (also for a NULL Buffer). **/
VOID *
AllocateCopyPool (
  UINTN       AllocationSize,
  CONST VOID  *Buffer
  )
{
  if (Buffer == NULL) {
    return NULL;
  }

  VOID  *Copy = AllocatePool (AllocationSize);

  if (Copy != NULL) {
    CopyMem (Copy, Buffer, AllocationSize);
  }

  return Copy;
}

/** Returns a pool buffer to boot services. NULL is ignored. **/
VOID
FreePool (
  VOID  *Buffer
  )
{
  if (Buffer != NULL) {
    gBS->FreePool (Buffer);
  }
}

/** Pages whole pages of boot-services data anywhere in memory, or NULL (also for 0 pages). **/
VOID *
AllocatePages (
  UINTN  Pages
  )
{
  EFI_PHYSICAL_ADDRESS  Memory = 0;

  if (Pages == 0) {
    return NULL;
  }

  if (EFI_ERROR (gBS->AllocatePages (AllocateAnyPages, EfiBootServicesData, Pages, &Memory))) {
    return NULL;
  }

  return (VOID *)(UINTN)Memory;
}

/** Returns Pages pages at Buffer to boot services. NULL is ignored. **/
VOID
FreePages (
  VOID   *Buffer,
  UINTN  Pages
  )
{
  if ((Buffer != NULL) && (Pages != 0)) {
    gBS->FreePages ((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  }
}
