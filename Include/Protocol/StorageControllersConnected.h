/** @file
  STORAGE_CONTROLLERS_CONNECTED_PROTOCOL: installed, with no interface, by
  the storage connect helper (Universal/StorageConnect) once it has connected
  every PCI mass-storage controller that no driver managed, right before it
  runs the DXE dispatcher. The storage inventory driver's gated FFS file waits
  for it, so that the boot manager's own dispatch, which runs while the
  controllers are still being connected, does not start the inventory.
**/
#ifndef STORAGE_CONTROLLERS_CONNECTED_PROTOCOL_H_
#define STORAGE_CONTROLLERS_CONNECTED_PROTOCOL_H_

#include <Uefi.h>

#define STORAGE_CONTROLLERS_CONNECTED_PROTOCOL_GUID \
  { 0xC83C29FA, 0x6D61, 0x48E2, { 0xAE, 0x14, 0xAA, 0xC4, 0x77, 0xE6, 0x8A, 0xBB } }
//
// In C++ the variable is defined here, once for every image; in C (an EDK2
// build) the build defines it from NorvPlatformPkg.dec.
//
#ifdef __cplusplus
inline EFI_GUID  gStorageControllersConnectedProtocolGuid = STORAGE_CONTROLLERS_CONNECTED_PROTOCOL_GUID;
#else
extern EFI_GUID  gStorageControllersConnectedProtocolGuid;
#endif

#endif
