/** @file
  BootTimeAfterInventoryDxe: the counter right after the storage inventory
  driver's dispatch, and again when the boot manager signals Ready To Boot
  just before it starts the OS loader (the boot's end as the firmware sees
  it). The driver stays resident for that event.
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#include <Library/UefiDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x179C9041, 0xFBD1, 0x4E38, { 0x86, 0xBB, 0x7A, 0x57, 0xBE, 0x4A, 0xCB, 0xA5 }
};

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BootTimePrint ("BootTimeAfterInventoryDxe", "after", "StorageInventoryDxe", AsmReadTsc ());
  return BootTimeAtFirstReadyToBoot ("BootTimeAfterInventoryDxe", "readyToBoot", "-");
}
