/** @file
  Correlation of a controller's device path with the platform's OEM type 203
  records, which carry device paths as text. The path comparison it uses is
  declared in DevicePathPrefix.h.
**/
#ifndef TYPE203_CORRELATION_H_
#define TYPE203_CORRELATION_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Smbios.h>
#include <IndustryStandard/SmBios.h>

#include "DevicePathPrefix.h"

/**
  Walks the SMBIOS table of Smbios from its start and returns, through the
  outputs, what the first type 203 record whose device path is a
  node-for-node prefix of DevicePath says: its handle (*Type203Handle), its
  associated handle (*SlotHandle), *CreateRecord = (DeviceKind == 8), and
  *SkipController = TRUE for a record of another kind that names PCI
  0x1B4B:0x2241. Outputs keep the
  caller's presets when nothing matches or a record's path string cannot be
  read (that ends the search). A record whose text does not convert to a path
  does not match and the search goes on.
**/
VOID
GetSmbiosHandlesFromType203 (
  IN  EFI_SMBIOS_PROTOCOL             *Smbios,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT UINT16                          *Type203Handle,
  OUT BOOLEAN                         *CreateRecord,
  OUT BOOLEAN                         *SkipController,
  OUT UINT16                          *SlotHandle
  );

/**
  Returns in *SmbiosString a pool UCS-2 copy of string number Index (1-based)
  of the string set at StringArea, which holds StringAreaSize bytes up to the
  end of its SMBIOS structure; nothing is read past them. The caller frees the
  copy. EFI_INVALID_PARAMETER: no out pointer, no such string, or the string
  is empty. EFI_OUT_OF_RESOURCES: the copy could not be allocated.
**/
EFI_STATUS
GetSmbiosStringByIndex (
  IN  CONST CHAR8  *StringArea,
  IN  UINTN        StringAreaSize,
  IN  UINT8        Index,
  OUT CHAR16       **SmbiosString
  );

/**
  Bytes an SMBIOS structure occupies: its formatted area and its string set
  with the double NUL that ends it. The structure comes from the SMBIOS
  protocol, whose producer guarantees the terminating double NUL.
**/
UINTN
SmbiosStructureSize (
  IN CONST SMBIOS_STRUCTURE  *Record
  );

#endif
