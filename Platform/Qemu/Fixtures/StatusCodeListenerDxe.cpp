/** @file
  StatusCodeListenerDxe: a DXE driver of the test flash image that registers
  with the firmware's status-code router (EFI_RSC_HANDLER_PROTOCOL) and
  prints one TRACE line on QEMU's debug console for every debug status code
  reported through the status-code runtime protocol: the storage inventory
  driver's messages, formatted from their records.

  It also prints this boot's fixture settings (QEMU fw_cfg), naming those
  that no fixture knows. The setting "statusCode" = "absent" leaves the
  listener unregistered.
**/
#include "FixtureDispatchFacts.h"
#include "FixtureSettings.h"
#include "StatusCodeTrace.h"

#include <Guid/EventGroup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/RscHandler.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x5EC2A747, 0xB343, 0x45DA, { 0xB7, 0x4E, 0x75, 0x82, 0x2B, 0xBA, 0xB2, 0x81 }
};

/**
  Called by the router from inside ReportStatusCode (registered at
  TPL_HIGH_LEVEL, so never queued). The TPL is raised while the line is
  printed, so that a report made by a timer notification cannot cut into it.
**/
STATIC
EFI_STATUS
EFIAPI
ListenerCallback (
  EFI_STATUS_CODE_TYPE   CodeType,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  EFI_GUID               *CallerId,
  EFI_STATUS_CODE_DATA   *Data
  )
{
  EFI_TPL  Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);

  StatusCodeTracePrint ("dxe", CodeType, Value, Instance, CallerId, Data);
  gBS->RestoreTPL (Tpl);
  return EFI_SUCCESS;
}

STATIC EFI_RSC_HANDLER_PROTOCOL  *mRouter;
STATIC BOOLEAN                   mRegistered;
STATIC EFI_EVENT                 mUnregisterEvent;

/**
  Boot services are about to end: the router is a runtime driver and goes on
  calling its listeners (SetVirtualAddressMap reports progress codes), but
  this driver's code and the boot services it raises the TPL with are gone
  by then. The router frees its entry in Unregister, so the listener leaves
  while freeing memory is still allowed (never in an
  EVT_SIGNAL_EXIT_BOOT_SERVICES notification): in the before-ExitBootServices
  group, or after Ready To Boot, whichever comes first. A firmware older
  than the before-ExitBootServices group (Debian 12's OVMF is one) never
  signals it; there the end of the boot manager's Ready To Boot, just before
  it starts a boot option, is the last such point.
**/
STATIC
VOID
EFIAPI
UnregisterListener (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  if (mRegistered) {
    mRegistered = FALSE;
    mRouter->Unregister (ListenerCallback);
  }
}

/**
  Ready To Boot, at TPL_NOTIFY: the unregistering event (TPL_CALLBACK) is
  signalled now, so that it is queued behind the group's TPL_CALLBACK
  notifications and the messages they report are still printed.
**/
STATIC
VOID
EFIAPI
UnregisterAfterReadyToBoot (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  gBS->SignalEvent (mUnregisterEvent);
}

/**
  Registers the listener (the router is there: the dependency expression
  waits for it) until boot services are about to end. The driver stays
  resident, so that the callback stays valid until then; should registering
  fail, the events are closed before the driver returns the error and is
  unloaded, so that no event points into the unloaded image.
**/
EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  FixtureReportSettings ();
  if (FixtureServiceLeftOut ("statusCode")) {
    FixturePrintServiceStart ("StatusCodeListenerDxe", EFI_SUCCESS, "absent");
    return EFI_SUCCESS;
  }

  EFI_EVENT   BeforeExitEvent  = NULL;
  EFI_EVENT   ReadyToBootEvent = NULL;
  EFI_STATUS  Status;

  mUnregisterEvent = NULL;
  Status           = gBS->LocateProtocol (&gEfiRscHandlerProtocolGuid, NULL, reinterpret_cast<VOID **>(&mRouter));
  if (!EFI_ERROR (Status) && (mRouter == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UnregisterListener, NULL, &mUnregisterEvent);
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEventEx (
                    EVT_NOTIFY_SIGNAL,
                    TPL_CALLBACK,
                    UnregisterListener,
                    NULL,
                    &gEfiEventBeforeExitBootServicesGuid,
                    &BeforeExitEvent
                    );
  }

  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEventEx (
                    EVT_NOTIFY_SIGNAL,
                    TPL_NOTIFY,
                    UnregisterAfterReadyToBoot,
                    NULL,
                    &gEfiEventReadyToBootGuid,
                    &ReadyToBootEvent
                    );
  }

  if (!EFI_ERROR (Status)) {
    Status      = mRouter->Register (ListenerCallback, TPL_HIGH_LEVEL);
    mRegistered = !EFI_ERROR (Status);
  }

  if (EFI_ERROR (Status)) {
    EFI_EVENT  Events[] = { mUnregisterEvent, BeforeExitEvent, ReadyToBootEvent };

    for (EFI_EVENT Event : Events) {
      if (Event != NULL) {
        gBS->CloseEvent (Event);
      }
    }
  }

  FixturePrintServiceStart ("StatusCodeListenerDxe", Status, "installed");
  return Status;
}
