/** @file
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {05C99A21-C70F-4AD2-8A5F-35DF3343F51E}
  (UEFI specification, "Device Path Utilities"): the platform's conversion of
  the text form of a device node or a whole device path to its binary form.
**/
#ifndef KIT_PROTOCOL_DEVICE_PATH_FROM_TEXT_H_
#define KIT_PROTOCOL_DEVICE_PATH_FROM_TEXT_H_

#include <Protocol/DevicePath.h>

#define EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID \
  { 0x05C99A21, 0xC70F, 0x4AD2, { 0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E } }
inline EFI_GUID  gEfiDevicePathFromTextProtocolGuid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;

/**
  The binary form of one node's text (a single node followed by an end node)
  or of a whole path's text, in pool memory the caller frees; NULL when the
  text is NULL, cannot be converted, or memory runs out.
**/
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE)(
  IN CONST CHAR16  *TextDeviceNode
  );
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH)(
  IN CONST CHAR16  *TextDevicePath
  );

typedef struct {
  EFI_DEVICE_PATH_FROM_TEXT_NODE    ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH    ConvertTextToDevicePath;
} EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL;
static_assert (sizeof (EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 2 * sizeof (VOID *), "two services");

#endif
