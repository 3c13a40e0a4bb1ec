/** @file
  Module loading from the harness's own volume.
**/
#include "ModuleLoader.h"

#include "Shared/MarkedLines.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

//
// The volume's device path followed by one file path node (media type 4,
// subtype 4: a NUL-terminated UCS-2 path) and the end node. A pool buffer
// that the caller frees, or NULL.
//
STATIC
EFI_DEVICE_PATH_PROTOCOL *
BuildFilePath (
  EFI_HANDLE    Device,
  CONST CHAR16  *FileName
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Volume = DevicePathFromHandle (Device);
  UINTN                     VolumeSize = GetDevicePathSize (Volume);

  // GetDevicePathSize counts the 4-byte end node and gives 0 for a null path, so this rejects a
  // volume without a path and keeps VolumeSize - 4 from wrapping below.
  if (VolumeSize < 4) {
    return NULL;
  }

  UINTN  NameSize = (StrLen (FileName) + 2) * sizeof (CHAR16);   // leading '\' and NUL
  // The node is a 4-byte header plus the name: the 20 characters of ProcessorInfoSmm.efi give (20
  // + 2) * 2 = 44, so 48 bytes.
  UINTN  NodeSize = 4 + NameSize;

  // A node's length field has 16 bits, so a longer name cannot be expressed.
  if (NodeSize > 0xFFFF) {
    return NULL;
  }

  UINTN  PathSize = (VolumeSize - 4) + NodeSize + 4;
  // The zero fill supplies the name's terminating NUL, which the copy loop does not write.
  UINT8  *Path    = static_cast<UINT8 *>(AllocateZeroPool (PathSize));

  if (Path == NULL) {
    return NULL;
  }

  // The volume's end node is left out, because a parser would stop there and miss the file node
  // that takes its place.
  CopyMem (Path, Volume, VolumeSize - 4);
  UINT8  *Node = Path + VolumeSize - 4;

  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  WriteLe16 (Node, 2, (UINT16)NodeSize);
  WriteLe16 (Node, 4, u'\\');
  for (UINTN Index = 0; FileName[Index] != 0; Index++) {
    // Offset 6 skips the header and the backslash.
    WriteLe16 (Node, 6 + 2 * Index, FileName[Index]);
  }

  UINT8  *End = Node + NodeSize;

  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  WriteLe16 (End, 2, 4);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

EFI_STATUS
LoadAndStartModule (
  CONST CHAR16  *FileName
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Self = NULL;
  EFI_STATUS                 LoadStatus;
  // This value stays in the LOAD line when the image never got as far as StartImage.
  EFI_STATUS                 StartStatus = EFI_NOT_STARTED;
  EFI_HANDLE                 Image = NULL;
  CHAR8                      Name[64];

  UnicodeStrToAsciiStrS (FileName, Name, sizeof (Name));
  LoadStatus = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Self));
  if (!EFI_ERROR (LoadStatus)) {
    EFI_DEVICE_PATH_PROTOCOL  *Path = BuildFilePath (Self->DeviceHandle, FileName);

    if (Path == NULL) {
      LoadStatus = EFI_NOT_FOUND;
    } else {
      LoadStatus = gBS->LoadImage (FALSE, gImageHandle, Path, NULL, 0, &Image);
      FreePool (Path);
    }
  }

  if (!EFI_ERROR (LoadStatus)) {
    // StartImage comes back once the image's entry has returned or exited, so the caller can look
    // at what it installed right away.
    StartStatus = gBS->StartImage (Image, NULL, NULL);
  }

  MarkedLinePrint ("LOAD name=%a load=0x%lx start=0x%lx", Name, LoadStatus, StartStatus);
  return EFI_ERROR (LoadStatus) ? LoadStatus : StartStatus;
}
