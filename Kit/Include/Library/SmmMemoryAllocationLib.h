/** @file
  Constructor and destructor of the SMM instance of MemoryAllocationLib. The
  constructor learns the SMRAM ranges from EFI_SMM_ACCESS2_PROTOCOL so that
  FreePool can tell SMM pool (given back to gSmst) from boot-services pool
  (given back to gBS); the destructor releases that range list.
**/
#ifndef KIT_SMM_MEMORY_ALLOCATION_LIB_H_
#define KIT_SMM_MEMORY_ALLOCATION_LIB_H_

#include <Uefi.h>
#include <Protocol/SmmAccess2.h>

/** Reads the SMRAM map. Always EFI_SUCCESS; without a map every buffer counts as outside SMRAM. **/
EFI_STATUS EFIAPI SmmMemoryAllocationLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/** Frees the SMRAM range list. Always EFI_SUCCESS. **/
EFI_STATUS EFIAPI SmmMemoryAllocationLibDestructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/** The SMRAM ranges read by the constructor (NULL and 0 when there are none). **/
extern EFI_SMRAM_DESCRIPTOR  *mSmramRanges;
extern UINTN                 mSmramRangeCount;

#endif
