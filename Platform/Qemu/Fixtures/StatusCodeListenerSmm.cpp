/** @file
  StatusCodeListenerSmm: an SMM driver of the test flash image that installs
  EFI_SMM_STATUS_CODE_PROTOCOL in the SMM protocol database (OVMF has none;
  on a server the platform provides it) and prints one TRACE line on QEMU's
  debug console for every debug status code reported through it: the
  processor information driver's messages, formatted from their records
  inside SMRAM.

  The setting "smmStatusCode" = "absent" (QEMU fw_cfg) leaves the protocol
  out, as on a platform without the service.
**/
#include "FixtureDispatchFacts.h"
#include "FixtureSettings.h"
#include "StatusCodeTrace.h"

#include <Library/SmmDriverEntryPoint.h>
#include <Library/SmmServicesTableLib.h>
#include <Protocol/SmmStatusCode.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x14204249, 0x9FED, 0x4E37, { 0x8F, 0xB1, 0xA1, 0x1D, 0x63, 0xA9, 0x8B, 0x95 }
};

STATIC
EFI_STATUS
EFIAPI
ReportStatusCode (
  CONST EFI_SMM_STATUS_CODE_PROTOCOL  *This,
  EFI_STATUS_CODE_TYPE                CodeType,
  EFI_STATUS_CODE_VALUE               Value,
  UINT32                              Instance,
  CONST EFI_GUID                      *CallerId,
  EFI_STATUS_CODE_DATA                *Data
  )
{
  StatusCodeTracePrint ("smm", CodeType, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}

STATIC EFI_SMM_STATUS_CODE_PROTOCOL  mStatusCode;

STATIC
EFI_STATUS
EFIAPI
StatusCodeListenerSmmEntry (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (FixtureServiceLeftOut ("smmStatusCode")) {
    FixturePrintServiceStart ("StatusCodeListenerSmm", EFI_SUCCESS, "absent");
    return EFI_SUCCESS;
  }

  EFI_HANDLE  Handle = NULL;
  EFI_STATUS  Status;

  //
  // Filled here: the image runs no dynamic initializers.
  //
  mStatusCode.ReportStatusCode = ReportStatusCode;
  Status                       = gSmst->SmmInstallProtocolInterface (
                                          &Handle,
                                          &gEfiSmmStatusCodeProtocolGuid,
                                          EFI_NATIVE_INTERFACE,
                                          &mStatusCode
                                          );
  FixturePrintServiceStart ("StatusCodeListenerSmm", Status, "installed");
  return Status;
}

extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = StatusCodeListenerSmmEntry;
