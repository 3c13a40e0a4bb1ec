#ifndef KIT_UEFI_BOOT_SERVICES_TABLE_LIB_H_
#define KIT_UEFI_BOOT_SERVICES_TABLE_LIB_H_

#include <Uefi.h>

extern EFI_HANDLE         gImageHandle;
extern EFI_SYSTEM_TABLE   *gST;
extern EFI_BOOT_SERVICES  *gBS;

/** Keeps the image handle, system table and boot services table. Halts in CpuDeadLoop when one is NULL. **/
EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
