/** @file
  MemoryAllocationLib for SMM drivers: pool and pages come from SMRAM through
  gSmst (type EfiRuntimeServicesData); a buffer is given back to the service
  that made it, told by its address: inside an SMRAM range to gSmst, else to
  the boot services.
**/
#include <Library/MemoryAllocationLib.h>
#include <Library/SmmMemoryAllocationLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ProtocolLookup.h>

EFI_SMRAM_DESCRIPTOR  *mSmramRanges     = NULL;
UINTN                 mSmramRangeCount = 0;

/** Reads the SMRAM map into mSmramRanges. Always EFI_SUCCESS. **/
EFI_STATUS EFIAPI
SmmMemoryAllocationLibConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SMM_ACCESS2_PROTOCOL  *SmmAccess;
  EFI_SMRAM_DESCRIPTOR      *Ranges    = NULL;
  UINTN                     Size       = 0;
  EFI_STATUS                Status;

  mSmramRanges     = NULL;
  mSmramRangeCount = 0;

  //
  // Without the protocol there simply are no known ranges.
  //
  if (EFI_ERROR (LocateProtocolInterface (SystemTable->BootServices, &gEfiSmmAccess2ProtocolGuid, (VOID **)&SmmAccess))) {
    return EFI_SUCCESS;
  }

  Status = SmmAccess->GetCapabilities (SmmAccess, &Size, NULL);
  if ((Status != EFI_BUFFER_TOO_SMALL) || (Size < sizeof (EFI_SMRAM_DESCRIPTOR))) {
    return EFI_SUCCESS;
  }

  //
  // The list is consulted by FreePool at SMM runtime, so it lives in SMRAM.
  //
  if (EFI_ERROR (gSmst->SmmAllocatePool (EfiRuntimeServicesData, Size, (VOID **)&Ranges)) || (Ranges == NULL)) {
    return EFI_SUCCESS;
  }

  Status = SmmAccess->GetCapabilities (SmmAccess, &Size, Ranges);
  if (EFI_ERROR (Status)) {
    gSmst->SmmFreePool (Ranges);
    return EFI_SUCCESS;
  }

  mSmramRanges     = Ranges;
  mSmramRangeCount = Size / sizeof (EFI_SMRAM_DESCRIPTOR);
  return EFI_SUCCESS;
}

/** Frees the SMRAM range list. Always EFI_SUCCESS. **/
EFI_STATUS EFIAPI
SmmMemoryAllocationLibDestructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mSmramRanges != NULL) {
    gSmst->SmmFreePool (mSmramRanges);
    mSmramRanges     = NULL;
    mSmramRangeCount = 0;
  }

  return EFI_SUCCESS;
}

/**
  TRUE when [Buffer, Buffer + Length) lies inside one SMRAM range. Buffers are
  processor addresses, so a range is taken from its CpuStart; PhysicalStart is
  where I/O agents see it and may differ.
**/
static BOOLEAN
BufferIsInSmram (
  CONST VOID  *Buffer,
  UINTN       Length
  )
{
  UINT64  Start = (UINT64)(UINTN)Buffer;

  for (UINTN Index = 0; Index < mSmramRangeCount; Index++) {
    UINT64  RangeStart = mSmramRanges[Index].CpuStart;
    UINT64  RangeSize  = mSmramRanges[Index].PhysicalSize;

    if ((Start >= RangeStart) && (Start - RangeStart < RangeSize) && (Length <= RangeSize - (Start - RangeStart))) {
      return TRUE;
    }
  }

  return FALSE;
}

/** AllocationSize bytes of SMM pool, or NULL when gSmst refuses. **/
VOID *
AllocatePool (
  UINTN  AllocationSize
  )
{
  VOID  *Buffer = NULL;

  if (EFI_ERROR (gSmst->SmmAllocatePool (EfiRuntimeServicesData, AllocationSize, &Buffer))) {
    return NULL;
  }

  return Buffer;
}

/** AllocationSize zeroed bytes of SMM pool, or NULL. **/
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

/** An SMM pool copy of AllocationSize bytes at Buffer, or NULL (also for a NULL Buffer). **/
VOID *
AllocateCopyPool (
  UINTN       AllocationSize,
  CONST VOID  *Buffer
  )
{
  VOID  *Copy;

  if (Buffer == NULL) {
    return NULL;
  }

  Copy = AllocatePool (AllocationSize);
  if (Copy != NULL) {
    CopyMem (Copy, Buffer, AllocationSize);
  }

  return Copy;
}

/** Frees Buffer to gSmst when it lies in SMRAM, else to the boot services. NULL is ignored. **/
VOID
FreePool (
  VOID  *Buffer
  )
{
  if (Buffer == NULL) {
    return;
  }

  if (BufferIsInSmram (Buffer, 1)) {
    gSmst->SmmFreePool (Buffer);
  } else {
    gBS->FreePool (Buffer);
  }
}

/** Pages whole pages of SMRAM, or NULL (also for 0 pages). **/
VOID *
AllocatePages (
  UINTN  Pages
  )
{
  EFI_PHYSICAL_ADDRESS  Memory = 0;

  if (Pages == 0) {
    return NULL;
  }

  if (EFI_ERROR (gSmst->SmmAllocatePages (AllocateAnyPages, EfiRuntimeServicesData, Pages, &Memory))) {
    return NULL;
  }

  return (VOID *)(UINTN)Memory;
}

/** Frees the pages to gSmst when they lie in SMRAM, else to the boot services. NULL or 0 pages is ignored. **/
VOID
FreePages (
  VOID   *Buffer,
  UINTN  Pages
  )
{
  if ((Buffer == NULL) || (Pages == 0)) {
    return;
  }

  if (BufferIsInSmram (Buffer, Pages * EFI_PAGE_SIZE)) {
    gSmst->SmmFreePages ((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  } else {
    gBS->FreePages ((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  }
}
