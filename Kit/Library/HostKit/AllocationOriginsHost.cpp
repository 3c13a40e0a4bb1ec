/** @file
  Host build only: the kit routines whose pool blocks the design keeps report
  each block they return to the platform (HOST_KIT_HOOKS.AllocatedBy).

  ConvertTextToDevicePath's caller in the inventory never frees the type 203
  paths it converts; the platform's leak accounting keeps exactly the blocks
  this reports, whatever their size or contents. The link routes calls of
  ConvertTextToDevicePath here (--wrap of its mangled name, set on KitHostKit);
  the firmware build has no such step.
**/
#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/HostKitHooks.h>

extern "C" EFI_DEVICE_PATH_PROTOCOL *__real__Z23ConvertTextToDevicePathPKDs (CONST CHAR16 *TextDevicePath);

extern "C" EFI_DEVICE_PATH_PROTOCOL *
__wrap__Z23ConvertTextToDevicePathPKDs (CONST CHAR16 *TextDevicePath)
{
  EFI_DEVICE_PATH_PROTOCOL  *Path = __real__Z23ConvertTextToDevicePathPKDs (TextDevicePath);

  if (Path != NULL) {
    HostKitHooks ()->AllocatedBy (Path, "ConvertTextToDevicePath");
  }

  return Path;
}
