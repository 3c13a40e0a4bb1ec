/** @file
  SMBIOS_TABLE_TYPE203: the platform's OEM device record. It carries a
  device's UEFI device path as text, its PCI identifiers, a device kind code
  and the handle of an associated record (the device's system slot, type 9).
  Only the fields below are read; the record is read by offset from the
  structure GetNext returns.
**/
#ifndef OEM_SMBIOS_TYPE203_H_
#define OEM_SMBIOS_TYPE203_H_

#include <Base.h>
#include <IndustryStandard/SmBios.h>

#define SMBIOS_TYPE_OEM_DEVICE  203

#define TYPE203_OFFSET_ASSOCIATED_HANDLE    0x04
#define TYPE203_OFFSET_VENDOR_ID            0x08
#define TYPE203_OFFSET_DEVICE_ID            0x0A
#define TYPE203_OFFSET_DEVICE_KIND          0x17
#define TYPE203_OFFSET_DEVICE_PATH_STRING   0x1C
#define TYPE203_OFFSET_STRING_AREA          0x28

//
// DeviceKind of a record whose SATA drives are inventoried.
//
#define TYPE203_DEVICE_KIND_STORAGE  8

//
// A controller whose matched record names this vendor and device (and whose
// kind is not TYPE203_DEVICE_KIND_STORAGE) is left out of the NVMe inventory.
//
#define TYPE203_SKIP_VENDOR_ID  0x1B4B
#define TYPE203_SKIP_DEVICE_ID  0x2241

#pragma pack(push, 1)

typedef struct {
  SMBIOS_STRUCTURE    Hdr;
  UINT16              AssociatedHandle;
  UINT8               Reserved06[2];
  UINT16              VendorId;
  UINT16              DeviceId;
  UINT8               Reserved0C[11];
  UINT8               DeviceKind;
  UINT8               Reserved18[4];
  UINT8               DevicePathString;   // string number, 0 = none
  UINT8               Reserved1D[11];
  // The string set follows at 0x28.
} SMBIOS_TABLE_TYPE203;

#pragma pack(pop)

STATIC_ASSERT (sizeof (SMBIOS_TABLE_TYPE203) == TYPE203_OFFSET_STRING_AREA, "string set at 0x28");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE203, AssociatedHandle) == TYPE203_OFFSET_ASSOCIATED_HANDLE, "layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE203, VendorId) == TYPE203_OFFSET_VENDOR_ID, "layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE203, DeviceId) == TYPE203_OFFSET_DEVICE_ID, "layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE203, DeviceKind) == TYPE203_OFFSET_DEVICE_KIND, "layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE203, DevicePathString) == TYPE203_OFFSET_DEVICE_PATH_STRING, "layout");

#endif
