/** @file
  Device path helpers and text conversion (UEFI specification, "Device Path
  Text Representation").

  Two instances: Kit/Library/DevicePathLib converts with its own code;
  Kit/Library/DevicePathLibTextProtocol converts through the platform's
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL and EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL and
  gives NULL where the platform has no such protocol. Both link
  Kit/Library/DevicePathUtilityLib for DevicePathFromHandle and the sizes.
**/
#ifndef KIT_DEVICE_PATH_LIB_H_
#define KIT_DEVICE_PATH_LIB_H_

#include <Protocol/DevicePath.h>

//
// Upper bound on the bytes of one device path: far beyond any real path, it
// keeps a walk over an unterminated path from running without end.
//
#define DEVICE_PATH_SIZE_LIMIT  0x100000

/** The handle's device path protocol instance, or NULL. **/
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle (EFI_HANDLE Handle);
/** Bytes of the path including its end node; 0 for NULL or a malformed path. **/
UINTN GetDevicePathSize (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
/**
  A pool copy of the path's text form, or NULL (NULL path, memory exhausted).
  The caller frees it. The text stops before the first malformed node (length
  below 4); an end-only path gives "".
**/
CHAR16 *ConvertDevicePathToText (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
/**
  A pool device path (a block of exactly its size) for the text form, or NULL:
  NULL text, a known node name with malformed parameters, or memory exhausted.
  Node text that names no known node is a file path name. The caller frees it.
**/
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath (CONST CHAR16 *TextDevicePath);

/**
  For paths held in a buffer of known size (MaxSize bytes): no byte at or past
  MaxSize is read. GetDevicePathSizeBounded returns 0 as well when the path does
  not end inside the buffer; ConvertDevicePathToTextBounded converts the nodes
  up to the first malformed one or the end of the buffer.
**/
UINTN GetDevicePathSizeBounded (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);
CHAR16 *ConvertDevicePathToTextBounded (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

static inline UINT8 DevicePathType (CONST VOID *Node) { return ReadLe8 (Node, 0); }
static inline UINT8 DevicePathSubType (CONST VOID *Node) { return ReadLe8 (Node, 1); }
static inline UINTN DevicePathNodeLength (CONST VOID *Node) { return ReadLe16 (Node, 2); }
static inline BOOLEAN IsDevicePathEndType (CONST VOID *Node) { return DevicePathType (Node) == END_DEVICE_PATH_TYPE; }
static inline EFI_DEVICE_PATH_PROTOCOL *
NextDevicePathNode (CONST VOID *Node)
{
  return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + DevicePathNodeLength (Node));
}

#endif
