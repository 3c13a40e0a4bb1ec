/** @file
  EFI_LOADED_IMAGE_PROTOCOL {5B1B31A1-9562-11D2-8E3F-00A0C969723B}: installed
  on every image handle; tells where the image came from (its device and its
  file path on that device) and where it lies in memory. UEFI specification,
  "EFI Loaded Image Protocol".
**/
#ifndef KIT_PROTOCOL_LOADED_IMAGE_H_
#define KIT_PROTOCOL_LOADED_IMAGE_H_

#include <Protocol/DevicePath.h>

#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  { 0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
inline EFI_GUID  gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION  0x1000

typedef struct {
  UINT32                      Revision;
  EFI_HANDLE                  ParentHandle;
  EFI_SYSTEM_TABLE            *SystemTable;
  EFI_HANDLE                  DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL    *FilePath;
  VOID                        *Reserved;
  UINT32                      LoadOptionsSize;
  VOID                        *LoadOptions;
  VOID                        *ImageBase;
  UINT64                      ImageSize;
  EFI_MEMORY_TYPE             ImageCodeType;
  EFI_MEMORY_TYPE             ImageDataType;
  EFI_IMAGE_UNLOAD            Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
static_assert (offsetof (EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x18, "loaded image layout");
static_assert (offsetof (EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 0x20, "loaded image layout");
static_assert (offsetof (EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x40, "loaded image layout");
static_assert (offsetof (EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x58, "loaded image layout");
static_assert (sizeof (EFI_LOADED_IMAGE_PROTOCOL) == 0x60, "loaded image layout");

#endif
