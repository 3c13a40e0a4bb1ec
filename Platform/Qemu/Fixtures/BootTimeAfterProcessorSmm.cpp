/** @file
  BootTimeAfterProcessorSmm: the counter right after the processor information driver's dispatch.
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#include <Library/SmmDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x0B5D7006, 0xB3B9, 0x4798, { 0xA9, 0xAD, 0xDE, 0x52, 0x44, 0xD4, 0xB6, 0x58 }
};

STATIC
EFI_STATUS
EFIAPI
BootTimeEntry (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BootTimePrint ("BootTimeAfterProcessorSmm", "after", "ProcessorInfoSmm", AsmReadTsc ());
  return EFI_SUCCESS;
}

// A namespace-scope const has internal linkage in C++ by default; extern makes this pointer
// visible to the linker, so code outside this source can reach the static BootTimeEntry through
// it.
extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = BootTimeEntry;
