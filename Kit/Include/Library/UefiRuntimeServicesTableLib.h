#ifndef KIT_UEFI_RUNTIME_SERVICES_TABLE_LIB_H_
#define KIT_UEFI_RUNTIME_SERVICES_TABLE_LIB_H_

#include <Uefi.h>

extern EFI_RUNTIME_SERVICES  *gRT;

/** Keeps the runtime services table. Halts in CpuDeadLoop when it is NULL. **/
EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
