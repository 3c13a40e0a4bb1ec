/** @file
  The DXE services table (PI specification, volume 2, "DXE Services Table"),
  found in the system configuration table under gEfiDxeServicesTableGuid.
  Only the dispatcher services are typed; the GCD services keep their slots.
**/
#ifndef KIT_PI_DXE_CIS_H_
#define KIT_PI_DXE_CIS_H_

#include <Uefi.h>

#define DXE_SERVICES_TABLE_GUID \
  { 0x05AD34BA, 0x6F02, 0x4214, { 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9 } }
inline EFI_GUID  gEfiDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;

#define DXE_SERVICES_SIGNATURE  0x565245535F455844ULL

/**
  Runs the DXE dispatcher over every driver whose dependency expression now
  holds: EFI_SUCCESS when it started one or more, EFI_NOT_FOUND when none was
  pending or could start, EFI_ALREADY_STARTED when the dispatcher is running.
**/
typedef EFI_STATUS (EFIAPI *EFI_DISPATCH)(VOID);

typedef struct {
  EFI_TABLE_HEADER    Hdr;
  VOID                *AddMemorySpace;
  VOID                *AllocateMemorySpace;
  VOID                *FreeMemorySpace;
  VOID                *RemoveMemorySpace;
  VOID                *GetMemorySpaceDescriptor;
  VOID                *SetMemorySpaceAttributes;
  VOID                *GetMemorySpaceMap;
  VOID                *AddIoSpace;
  VOID                *AllocateIoSpace;
  VOID                *FreeIoSpace;
  VOID                *RemoveIoSpace;
  VOID                *GetIoSpaceDescriptor;
  VOID                *GetIoSpaceMap;
  EFI_DISPATCH        Dispatch;
  VOID                *Schedule;
  VOID                *Trust;
  VOID                *ProcessFirmwareVolume;
  VOID                *SetMemorySpaceCapabilities;
} EFI_DXE_SERVICES;
static_assert (offsetof (EFI_DXE_SERVICES, Dispatch) == 0x80, "DXE services layout");

#endif
