/** @file
  Event groups of the UEFI specification (CreateEventEx).
**/
#ifndef KIT_GUID_EVENT_GROUP_H_
#define KIT_GUID_EVENT_GROUP_H_

#include <Uefi.h>

// Signalled by the boot manager right before it starts each boot option.
#define EFI_EVENT_GROUP_READY_TO_BOOT \
  { 0x7CE88FB3, 0x4BD7, 0x4679, { 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B } }
inline EFI_GUID  gEfiEventReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;

// Signalled at the start of ExitBootServices, before the memory map is
// checked: boot services (freeing memory among them) may still be used.
#define EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES \
  { 0x8BE0E274, 0x3970, 0x4B44, { 0x80, 0xC5, 0x1A, 0xB9, 0x50, 0x2F, 0x3B, 0xFC } }
inline EFI_GUID  gEfiEventBeforeExitBootServicesGuid = EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES;

#endif
