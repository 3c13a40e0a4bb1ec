/** @file
  gSmst of an SMM driver, found through EFI_SMM_BASE2_PROTOCOL.
**/
#include <Library/SmmServicesTableLib.h>
#include <Library/BaseLib.h>
#include <Protocol/SmmBase2.h>

EFI_SMM_SYSTEM_TABLE2  *gSmst = NULL;

EFI_STATUS EFIAPI
SmmServicesTableLibConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SMM_BASE2_PROTOCOL  *SmmBase2 = NULL;
  EFI_STATUS              Status;

  Status = SystemTable->BootServices->LocateProtocol (&gEfiSmmBase2ProtocolGuid, NULL, (VOID **)&SmmBase2);
  if (EFI_ERROR (Status) || (SmmBase2 == NULL)) {
    CpuDeadLoop ();
  }

  gSmst = NULL;
  SmmBase2->GetSmstLocation (SmmBase2, &gSmst);
  if (gSmst == NULL) {
    CpuDeadLoop ();
  }

  return EFI_SUCCESS;
}
