/** @file
  Protocol lookups that take a NULL interface for no instance.

  UEFI lets LocateProtocol and HandleProtocol, and PI lets SmmLocateProtocol,
  succeed with a NULL interface (a protocol installed without one). Nothing
  can be called through it, so these lookups answer as the service answers
  for a protocol it does not have: EFI_NOT_FOUND from LocateProtocol and
  SmmLocateProtocol, EFI_UNSUPPORTED from HandleProtocol. *Interface is NULL
  after every failure and set after every success.
**/
#ifndef KIT_PROTOCOL_LOOKUP_H_
#define KIT_PROTOCOL_LOOKUP_H_

#include <Uefi.h>
#include <Pi/PiSmmCis.h>

/** Status of a lookup that returned Status: MissingStatus for a success with a NULL *Interface. **/
inline EFI_STATUS
InterfaceFoundStatus (
  EFI_STATUS  Status,
  VOID        **Interface,
  EFI_STATUS  MissingStatus
  )
{
  if (EFI_ERROR (Status)) {
    *Interface = NULL;
    return Status;
  }

  return (*Interface == NULL) ? MissingStatus : Status;
}

/** BootServices->LocateProtocol (Protocol, no registration), a NULL interface being EFI_NOT_FOUND. **/
inline EFI_STATUS
LocateProtocolInterface (
  EFI_BOOT_SERVICES  *BootServices,
  EFI_GUID           *Protocol,
  VOID               **Interface
  )
{
  *Interface = NULL;
  return InterfaceFoundStatus (BootServices->LocateProtocol (Protocol, NULL, Interface), Interface, EFI_NOT_FOUND);
}

/** BootServices->HandleProtocol (Handle, Protocol), a NULL interface being EFI_UNSUPPORTED. **/
inline EFI_STATUS
HandleProtocolInterface (
  EFI_BOOT_SERVICES  *BootServices,
  EFI_HANDLE         Handle,
  EFI_GUID           *Protocol,
  VOID               **Interface
  )
{
  *Interface = NULL;
  return InterfaceFoundStatus (BootServices->HandleProtocol (Handle, Protocol, Interface), Interface, EFI_UNSUPPORTED);
}

/** Smst->SmmLocateProtocol (Protocol, no registration), a NULL interface being EFI_NOT_FOUND. **/
inline EFI_STATUS
SmmLocateProtocolInterface (
  EFI_SMM_SYSTEM_TABLE2  *Smst,
  EFI_GUID               *Protocol,
  VOID                   **Interface
  )
{
  *Interface = NULL;
  return InterfaceFoundStatus (Smst->SmmLocateProtocol (Protocol, NULL, Interface), Interface, EFI_NOT_FOUND);
}

#endif
