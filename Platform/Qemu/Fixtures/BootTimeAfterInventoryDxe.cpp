/** @file
  BootTimeAfterInventoryDxe: the counter right after the storage inventory
  driver's dispatch, and again when the boot manager signals Ready To Boot
  just before it starts the OS loader (the boot's end as the firmware sees
  it). The driver stays resident for that event.
**/
#include "BootTime.h"

#include <Guid/EventGroup.h>
#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x179C9041, 0xFBD1, 0x4E38, { 0x86, 0xBB, 0x7A, 0x57, 0xBE, 0x4A, 0xCB, 0xA5 }
};

STATIC BOOLEAN  mReported;

STATIC
VOID
EFIAPI
ReadyToBoot (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  UINT64  Tsc = AsmReadTsc ();

  //
  // The boot manager signals the group for every boot option it starts; the
  // first is the one that counts.
  //
  if (!mReported) {
    mReported = TRUE;
    BootTimePrintCounter ("BootTimeAfterInventoryDxe", "readyToBoot", "-", Tsc);
  }
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT64     Tsc   = AsmReadTsc ();
  EFI_EVENT  Event = NULL;

  BootTimePrint ("BootTimeAfterInventoryDxe", "after", "StorageInventoryDxe", Tsc);
  mReported = FALSE;
  return gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBoot, NULL, &gEfiEventReadyToBootGuid, &Event);
}
