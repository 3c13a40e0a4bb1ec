/** @file
  BootTimeBeforeProcessorSmm: the counter right before the processor information driver is dispatched (after the data-extract fixture, which is dispatched before that driver too).
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#include <Library/SmmDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x84812D44, 0x53E2, 0x4107, { 0xB8, 0xEA, 0x95, 0x29, 0x9A, 0xF9, 0xD0, 0x91 }
};

STATIC
EFI_STATUS
EFIAPI
BootTimeEntry (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BootTimePrint ("BootTimeBeforeProcessorSmm", "before", "ProcessorInfoSmm", AsmReadTsc ());
  return EFI_SUCCESS;
}

extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = BootTimeEntry;
