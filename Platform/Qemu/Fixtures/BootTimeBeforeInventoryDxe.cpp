/** @file
  BootTimeBeforeInventoryDxe: the counter right before the storage inventory
  driver is dispatched (after the platform storage fixture, which is
  dispatched before that driver too).
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#include <Library/UefiDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0xA416EB41, 0xFE07, 0x4116, { 0x99, 0x5E, 0xB1, 0xCD, 0x6F, 0xD4, 0x1C, 0x16 }
};

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BootTimePrint ("BootTimeBeforeInventoryDxe", "before", "StorageInventoryDxe", AsmReadTsc ());
  return EFI_SUCCESS;
}
