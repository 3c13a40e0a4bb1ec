/** @file
  Module globals and entry point of the processor information SMM driver.
**/
#ifndef PROCESSOR_INFO_SMM_H_
#define PROCESSOR_INFO_SMM_H_

#include <Uefi.h>
#include <ProcessorInfo.h>

//
// Number of sockets: the entries of mProcessorTable and the highest socket
// number the service accepts. Set to 1 by the entry point.
//
extern UINT8                 mSocketCount;
//
// mSocketCount entries in SMM pool, filled once at start-up.
//
extern PROCESSOR_INFO_ENTRY  *mProcessorTable;
//
// The handle the service protocol is installed on.
//
extern EFI_HANDLE            mProcessorInfoSmmHandle;

/**
  Builds the processor table from SMBIOS and installs
  PROCESSOR_INFO_SMM_PROTOCOL in the SMM protocol database. Returns
  EFI_OUT_OF_RESOURCES when the table cannot be allocated, the error of
  FillSnmpVariableData when the SMBIOS table cannot be found, and EFI_SUCCESS
  otherwise (whatever the protocol installation reports).
**/
EFI_STATUS EFIAPI ProcessorInfoSmmEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
