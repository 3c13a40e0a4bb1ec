/** @file
  Node-for-node prefix matching of device paths: does a platform record's
  device path name a device on the road to a controller's device path?
**/
#ifndef DEVICE_PATH_PREFIX_H_
#define DEVICE_PATH_PREFIX_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>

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
  DevicePathStartsWith for a DevicePath whose GetDevicePathSize is SizeA
  (given, so that a caller comparing one path with many prefixes measures it
  once). Nodes of DevicePath are read only inside its SizeA bytes. The caller
  has made sure of what DevicePathStartsWith checks first: neither path is
  NULL, and PrefixSize + 4 (the end node) does not overflow.
**/
BOOLEAN
DevicePathStartsWithSized (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN UINTN                           SizeA,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Prefix,
  IN UINTN                           PrefixSize
  );

#endif
