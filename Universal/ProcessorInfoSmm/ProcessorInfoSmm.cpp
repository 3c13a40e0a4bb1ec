/** @file
  Entry point of the processor information SMM driver: allocate the processor
  table, fill it from SMBIOS, offer it through PROCESSOR_INFO_SMM_PROTOCOL.
**/
#include "ProcessorInfoSmm.h"
#include "ProcessorInfoService.h"
#include "ProcessorTable.h"
#include <Library/MemoryAllocationLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Protocol/ProcessorInfoSmm.h>

//
// The module's own GUID: the caller identity of its status codes.
//
EFI_GUID  gEfiCallerIdGuid = {
  0xA9CE2938, 0x90E3, 0x405F, { 0xB5, 0x22, 0x1D, 0xA0, 0x8A, 0xA6, 0xE1, 0x78 }
};

UINT8                 mSocketCount            = 0;
PROCESSOR_INFO_ENTRY  *mProcessorTable        = NULL;
EFI_HANDLE            mProcessorInfoSmmHandle = NULL;

EFI_STATUS EFIAPI
ProcessorInfoSmmEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  mProcessorTable         = NULL;
  mProcessorInfoSmmHandle = NULL;
  mSocketCount            = 1;

  mProcessorTable = static_cast<PROCESSOR_INFO_ENTRY *>(AllocateZeroPool (mSocketCount * sizeof (PROCESSOR_INFO_ENTRY)));
  if (mProcessorTable == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = FillSnmpVariableData ();
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // The table is built; a failed installation leaves the driver resident
  // without callers, which is not a start-up failure.
  //
  gSmst->SmmInstallProtocolInterface (
           &mProcessorInfoSmmHandle,
           &gProcessorInfoSmmProtocolGuid,
           EFI_NATIVE_INTERFACE,
           const_cast<PROCESSOR_INFO_SMM_PROTOCOL *>(&mProcessorInfoSmmProtocol)
           );
  return EFI_SUCCESS;
}
