/** @file
  Correlation of a controller's device path with the platform's OEM type 203
  records, which carry device paths as text.
**/
#ifndef TYPE203_CORRELATION_H_
#define TYPE203_CORRELATION_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <IndustryStandard/SmBios.h>

/**
  Walks the SMBIOS table from its start and returns, through the outputs, what
  the first type 203 record whose device path is a node-for-node prefix of
  DevicePath says: its handle (*Type203Handle), its associated handle
  (*SlotHandle), *CreateRecord = (DeviceKind == 8), and *SkipController = TRUE
  for a record of another kind that names PCI 0x1B4B:0x2241. Outputs keep the
  caller's presets when nothing matches or a record's path string cannot be
  read (that ends the search). A record whose text does not convert to a path
  does not match and the search goes on.
**/
VOID
GetSmbiosHandlesFromType203 (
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
  TRUE when the nodes of Prefix (PrefixSize bytes before its end node) equal
  the first nodes of DevicePath one for one. A Prefix of only an end node
  matches every well-formed path. A malformed node (length below 4, or running
  past its path) in either path ends the comparison with FALSE.
**/
BOOLEAN
DevicePathStartsWith (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Prefix,
  IN UINTN                           PrefixSize
  );

/**
  Compares ACPI node A (subtype 1 or 2) of the full path with ACPI node B of
  the prefix: numeric HID and UID, or for two extended nodes their HID and UID
  strings where A carries them. Reads each node only within its own length;
  both nodes must have a valid header.
**/
BOOLEAN
CompareAcpiNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B
  );

/**
  Compares messaging node A of the full path with messaging node B of the
  prefix: SAS vendor nodes by address, LUN and relative target port; SATA
  nodes by HBA port, port multiplier port (bit 15 ignored) and LUN; iSCSI
  nodes by their fields and target name; other nodes byte for byte. Reads each
  node only within its own length.
**/
BOOLEAN
CompareMessagingNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *A,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *B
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
