/** @file
  Device path lookup on a handle and size of a device path: the routines of
  DevicePathLib that every instance shares, whichever way it converts text.
**/
#include <Library/DevicePathLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>

/** The handle's device path protocol instance, or NULL. **/
EFI_DEVICE_PATH_PROTOCOL *
DevicePathFromHandle (EFI_HANDLE Handle)
{
  VOID  *Interface;

  if ((gBS == NULL) || (Handle == NULL)) {
    return NULL;
  }

  //
  // NULL on failure, and for a handle that carries the protocol without an
  // instance.
  //
  HandleProtocolInterface (gBS, Handle, &gEfiDevicePathProtocolGuid, &Interface);
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
}

/**
  Bytes of the path up to and including its end-of-entire-path node, reading
  no byte at or past MaxSize. 0 when a node is shorter than its 4-byte header,
  an end node is not 4 bytes long, or the path does not end within MaxSize.
**/
UINTN
GetDevicePathSizeBounded (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize)
{
  if (DevicePath == NULL) {
    return 0;
  }

  CONST UINT8  *Bytes  = reinterpret_cast<CONST UINT8 *>(DevicePath);
  UINTN        Offset = 0;

  while ((Offset <= MaxSize) && (MaxSize - Offset >= 4)) {
    CONST UINT8  *Node  = Bytes + Offset;
    UINTN        Length = DevicePathNodeLength (Node);

    if ((Length < 4) || (Length > MaxSize - Offset)) {
      return 0;
    }

    if (IsDevicePathEndType (Node) &&
        ((DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE) ||
         (DevicePathSubType (Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE)))
    {
      if (Length != 4) {
        return 0;
      }

      if (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        return Offset + 4;
      }
    }

    Offset += Length;
  }

  return 0;
}

/** Bytes of the path including its end node; 0 for NULL or a malformed path. **/
UINTN
GetDevicePathSize (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath)
{
  return GetDevicePathSizeBounded (DevicePath, DEVICE_PATH_SIZE_LIMIT);
}
