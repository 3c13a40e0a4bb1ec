/** @file
  gSmst of an SMM driver, found through EFI_SMM_BASE2_PROTOCOL.
**/
#include <Library/SmmServicesTableLib.h>
#include <Library/BaseLib.h>
#include <Library/ProtocolLookup.h>
#include <Protocol/SmmBase2.h>

// Asks the SMM base protocol for the system table during construction and halts in CpuDeadLoop
// when the protocol or the table is missing.
EFI_SMM_SYSTEM_TABLE2  *gSmst = NULL;

EFI_STATUS EFIAPI
SmmServicesTableLibConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SMM_BASE2_PROTOCOL  *SmmBase2;
  EFI_STATUS              Status;

  Status = LocateProtocolInterface (SystemTable->BootServices, &gEfiSmmBase2ProtocolGuid, (VOID **)&SmmBase2);
  if (EFI_ERROR (Status)) {
    CpuDeadLoop ();
  }

  // Cleared first, so NULL after the call shows that no table was supplied.
  gSmst = NULL;
  SmmBase2->GetSmstLocation (SmmBase2, &gSmst);
  if (gSmst == NULL) {
    CpuDeadLoop ();
  }

  return EFI_SUCCESS;
}
