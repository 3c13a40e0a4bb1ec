/** @file
  DevicePathLib text conversions through the platform's
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL and EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, so
  that an image carries no conversion code of its own. Each protocol is
  located on first use and kept once found; while the platform has none, the
  conversion gives NULL, as it does for a NULL argument or exhausted memory.
  What the protocols return is pool the caller frees, as with the built-in
  conversions.

  The platform's converter is handed well-formed paths only: a path that
  holds a malformed node (length below 4 or past the bound of its buffer, an
  end-of-instance node that is not 4 bytes long) or that does not end is
  converted up to that node, through a terminated pool copy of its leading
  nodes, so the text is the same as the built-in instance gives.
**/
#include <Library/DevicePathLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>

namespace {

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL    *mDevicePathToText;
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL  *mDevicePathFromText;

/** The interface of Guid, kept in *Cache once found; NULL while the platform has none. **/
template <typename PROTOCOL>
PROTOCOL *
LocateOnFirstUse (PROTOCOL *&Cache, EFI_GUID &Guid)
{
  if ((Cache == NULL) && (gBS != NULL)) {
    VOID  *Interface;

    if (!EFI_ERROR (LocateProtocolInterface (gBS, &Guid, &Interface))) {
      Cache = static_cast<PROTOCOL *>(Interface);
    }
  }

  return Cache;
}

/**
  Bytes of the well-formed leading nodes of the path, end nodes excluded,
  reading no byte at or past MaxSize. *Ended is TRUE when an
  end-of-entire-path node closes them within MaxSize.
**/
UINTN
WellFormedPrefixSize (CONST UINT8 *Bytes, UINTN MaxSize, BOOLEAN *Ended)
{
  UINTN  Offset = 0;

  *Ended = FALSE;
  while ((Offset <= MaxSize) && (MaxSize - Offset >= 4)) {
    CONST UINT8  *Node  = Bytes + Offset;
    UINTN        Length = DevicePathNodeLength (Node);

    if ((Length < 4) || (Length > MaxSize - Offset)) {
      break;
    }

    if (IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
      *Ended = TRUE;
      break;
    }

    if (IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE) && (Length != 4)) {
      break;
    }

    Offset += Length;
  }

  return Offset;
}

} // namespace

/**
  A pool copy of the path's text form, reading no byte at or past MaxSize, or
  NULL: a NULL path, no text protocol on the platform, memory exhausted. The
  caller frees it.
**/
CHAR16 *
ConvertDevicePathToTextBounded (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (DevicePath == NULL) {
    return NULL;
  }

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  *ToText = LocateOnFirstUse (mDevicePathToText, gEfiDevicePathToTextProtocolGuid);

  if (ToText == NULL) {
    return NULL;
  }

  CONST UINT8  *Bytes = reinterpret_cast<CONST UINT8 *>(DevicePath);
  BOOLEAN      Ended;
  UINTN        Size   = WellFormedPrefixSize (Bytes, MaxSize, &Ended);

  if (Ended) {
    return ToText->ConvertDevicePathToText (DevicePath, DisplayOnly, AllowShortcuts);
  }

  UINT8  *Copy = static_cast<UINT8 *>(AllocatePool (Size + 4));

  if (Copy == NULL) {
    return NULL;
  }

  CopyMem (Copy, Bytes, Size);
  Copy[Size]     = END_DEVICE_PATH_TYPE;
  Copy[Size + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Copy[Size + 2] = 4;
  Copy[Size + 3] = 0;

  CHAR16  *Text = ToText->ConvertDevicePathToText (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy), DisplayOnly, AllowShortcuts);

  FreePool (Copy);
  return Text;
}

/** A pool copy of the path's text form, or NULL (see ConvertDevicePathToTextBounded). The caller frees it. **/
CHAR16 *
ConvertDevicePathToText (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return ConvertDevicePathToTextBounded (DevicePath, DEVICE_PATH_SIZE_LIMIT, DisplayOnly, AllowShortcuts);
}

/**
  The platform's pool device path for the text form, or NULL: NULL text, no
  text protocol on the platform, text the platform cannot convert, memory
  exhausted. The caller frees it.
**/
EFI_DEVICE_PATH_PROTOCOL *
ConvertTextToDevicePath (CONST CHAR16 *TextDevicePath)
{
  if (TextDevicePath == NULL) {
    return NULL;
  }

  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL  *FromText = LocateOnFirstUse (mDevicePathFromText, gEfiDevicePathFromTextProtocolGuid);

  if (FromText == NULL) {
    return NULL;
  }

  return FromText->ConvertTextToDevicePath (TextDevicePath);
}
