/** @file
  EFI_FIRMWARE_VOLUME2_PROTOCOL {220E73B6-6BDB-4413-8405-B974B108619A}:
  installed by the DXE core on the handle of each firmware volume it
  processes, whose device path ends in the volume's Fv(GUID) node. Platform
  Initialization specification, "Firmware Volume2 Protocol". Only ReadFile
  is typed; the other members keep their slots.
**/
#ifndef KIT_PROTOCOL_FIRMWARE_VOLUME2_H_
#define KIT_PROTOCOL_FIRMWARE_VOLUME2_H_

#include <Uefi.h>

#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID \
  { 0x220E73B6, 0x6BDB, 0x4413, { 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A } }
inline EFI_GUID  gEfiFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

typedef UINT8   EFI_FV_FILETYPE;
typedef UINT32  EFI_FV_FILE_ATTRIBUTES;

#define EFI_FV_FILETYPE_APPLICATION  0x09

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

/**
  Reads the file NameGuid of the volume. With Buffer NULL only its size, type
  and attributes are returned: nothing is read or allocated. EFI_NOT_FOUND
  when the volume holds no such file.
**/
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_FILE)(
  IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN CONST EFI_GUID *NameGuid, IN OUT VOID **Buffer,
  IN OUT UINTN *BufferSize, OUT EFI_FV_FILETYPE *FoundType, OUT EFI_FV_FILE_ATTRIBUTES *FileAttributes,
  OUT UINT32 *AuthenticationStatus);

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID                *GetVolumeAttributes;
  VOID                *SetVolumeAttributes;
  EFI_FV_READ_FILE    ReadFile;
  VOID                *ReadSection;
  VOID                *WriteFile;
  VOID                *GetNextFile;
  UINT32              KeySize;
  EFI_HANDLE          ParentHandle;
  VOID                *GetInfo;
  VOID                *SetInfo;
};
static_assert (offsetof (EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 0x10, "firmware volume 2 layout");
static_assert (offsetof (EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 0x38, "firmware volume 2 layout");
static_assert (sizeof (EFI_FIRMWARE_VOLUME2_PROTOCOL) == 0x50, "firmware volume 2 layout");

#endif
