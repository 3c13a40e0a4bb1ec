// The platform's device-path text protocols, served by the kit's built-in
// DevicePathLib conversions, as a firmware's own converter driver serves
// them. The returned text and paths are pool of the current platform (the
// conversions allocate through gBS), so the caller frees them as usual.
#include "Core/Platform.h"

#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>

namespace Host {
namespace {

// The conversions allocate through the kit's gBS. A module image has a gBS of
// its own; the emulator's copy points at the current platform for the length
// of one call.
class BootServicesOfCurrentPlatform {
public:
  BootServicesOfCurrentPlatform () : mSaved (gBS)
  {
    Platform  *P = Platform::Current ();

    gBS = (P != nullptr) ? P->SystemTable ()->BootServices : mSaved;
  }

  ~BootServicesOfCurrentPlatform () { gBS = mSaved; }

private:
  EFI_BOOT_SERVICES  *mSaved;
};

CHAR16 *EFIAPI
NodeToText (CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (DeviceNode == NULL) {
    return NULL;
  }

  // One node: its own length bounds the conversion.
  BootServicesOfCurrentPlatform  Scope;
  return ConvertDevicePathToTextBounded (DeviceNode, DevicePathNodeLength (DeviceNode), DisplayOnly, AllowShortcuts);
}

CHAR16 *EFIAPI
PathToText (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // A firmware's converter walks the nodes by their lengths up to the end
  // node and has no bound to stop at: a node shorter than its header or a
  // path without its end would make it loop or read past the path. Callers
  // hand it well-formed paths only.
  Platform  *P = Platform::Current ();

  if ((DevicePath != NULL) && (GetDevicePathSize (DevicePath) == 0) && (P != nullptr)) {
    P->ApiError ("EFI_DEVICE_PATH_TO_TEXT_PROTOCOL.ConvertDevicePathToText called with a malformed or unterminated device path");
  }

  BootServicesOfCurrentPlatform  Scope;
  return ConvertDevicePathToText (DevicePath, DisplayOnly, AllowShortcuts);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI
TextToPath (CONST CHAR16 *TextDevicePath)
{
  BootServicesOfCurrentPlatform  Scope;
  return ConvertTextToDevicePath (TextDevicePath);
}

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL    mToText   = { NodeToText, PathToText };
// The text of one node converts to that node and an end node, which is what
// ConvertTextToDeviceNode returns; both services share the path conversion.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL  mFromText = { TextToPath, TextToPath };

void
SetInstalled (Platform &P, EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface, bool Installed)
{
  if (Installed && (Handle == nullptr)) {
    Handle = P.InstallProtocolOnNewHandle (Guid, Interface);
  } else if (!Installed && (Handle != nullptr)) {
    P.UninstallProtocol (Handle, Guid);
    Handle = nullptr;
  }
}

}  // namespace

void
Platform::SetDevicePathToTextProtocolInstalled (bool Installed)
{
  SetInstalled (*this, mDevicePathToTextHandle, gEfiDevicePathToTextProtocolGuid, &mToText, Installed);
}

void
Platform::SetDevicePathFromTextProtocolInstalled (bool Installed)
{
  SetInstalled (*this, mDevicePathFromTextHandle, gEfiDevicePathFromTextProtocolGuid, &mFromText, Installed);
}

}  // namespace Host
