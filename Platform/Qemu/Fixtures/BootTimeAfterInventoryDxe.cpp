/** @file
  BootTimeAfterInventoryDxe: the counter right after the storage inventory
  driver's dispatch, and again when the boot manager signals Ready To Boot
  just before it starts the OS loader (the boot's end as the firmware sees
  it). The driver stays resident for that event.
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x179C9041, 0xFBD1, 0x4E38, { 0x86, 0xBB, 0x7A, 0x57, 0xBE, 0x4A, 0xCB, 0xA5 }
};

// EFI_EVENT_GROUP_READY_TO_BOOT (UEFI 2.x, CreateEventEx).
STATIC EFI_GUID  mReadyToBootGuid = {
  0x7CE88FB3, 0x4BD7, 0x4679, { 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B }
};

#define BOOT_TIME_EVT_NOTIFY_SIGNAL  0x00000200

typedef EFI_STATUS (EFIAPI *BOOT_TIME_CREATE_EVENT_EX)(
  UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, CONST VOID *NotifyContext,
  CONST EFI_GUID *EventGroup, EFI_EVENT *Event);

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
  return reinterpret_cast<BOOT_TIME_CREATE_EVENT_EX>(gBS->CreateEventEx)(
           BOOT_TIME_EVT_NOTIFY_SIGNAL,
           TPL_CALLBACK,
           ReadyToBoot,
           NULL,
           &mReadyToBootGuid,
           &Event
           );
}
