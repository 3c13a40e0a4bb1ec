/** @file
  The SMM system table pointer gSmst of an SMM driver.
**/
#ifndef KIT_SMM_SERVICES_TABLE_LIB_H_
#define KIT_SMM_SERVICES_TABLE_LIB_H_

#include <Pi/PiSmmCis.h>

extern EFI_SMM_SYSTEM_TABLE2  *gSmst;

/**
  Finds EFI_SMM_BASE2_PROTOCOL with the boot service LocateProtocol and keeps
  the SMM system table it reports in gSmst. Halts in CpuDeadLoop when the
  protocol is missing or reports no table. Returns EFI_SUCCESS otherwise.
**/
EFI_STATUS EFIAPI SmmServicesTableLibConstructor (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
