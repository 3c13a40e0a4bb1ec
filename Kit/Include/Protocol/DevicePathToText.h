/** @file
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {8B843E20-8132-4852-90CC-551A4E4A7F1C}
  (UEFI specification, "Device Path Utilities"): the platform's conversion of
  a device node or a whole device path to its text form.
**/
#ifndef KIT_PROTOCOL_DEVICE_PATH_TO_TEXT_H_
#define KIT_PROTOCOL_DEVICE_PATH_TO_TEXT_H_

#include <Protocol/DevicePath.h>

#define EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID \
  { 0x8B843E20, 0x8132, 0x4852, { 0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C } }
inline EFI_GUID  gEfiDevicePathToTextProtocolGuid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;

/**
  The text form of one node (DeviceNode) or of a whole path (DevicePath), in
  pool memory the caller frees; NULL when the argument is NULL or memory runs
  out. DisplayOnly asks for the shorter display form of nodes that have one;
  AllowShortcuts lets the shortcut forms stand in for their long forms.
**/
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_NODE)(
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  );
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH)(
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  );

typedef struct {
  EFI_DEVICE_PATH_TO_TEXT_NODE    ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH    ConvertDevicePathToText;
} EFI_DEVICE_PATH_TO_TEXT_PROTOCOL;
static_assert (sizeof (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 2 * sizeof (VOID *), "two services");

#endif
