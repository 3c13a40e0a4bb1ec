/** @file
  The drive record of the storage inventory and the OEM SMBIOS type 242
  structure it is published as.

  DRIVE_INFO is filled by the NVMe and SATA walks (a zeroed local per drive);
  SMBIOS_TABLE_TYPE242 is the formatted area of the published structure,
  followed in the table by its string set (serial, model, firmware revision).
**/
#ifndef DRIVE_INFO_H_
#define DRIVE_INFO_H_

#include <Base.h>
#include <IndustryStandard/SmBios.h>

#define SMBIOS_TYPE_DRIVE_INFO  242

// DRIVE_INFO.DriveType
#define DRIVE_TYPE_NVME              1
#define DRIVE_TYPE_SATA_ROTATING     2
#define DRIVE_TYPE_SATA_SOLID_STATE  4

// Text widths of the string fields, each followed by its NUL inside the field.
#define DRIVE_INFO_SERIAL_NUMBER_LENGTH     20
#define DRIVE_INFO_MODEL_NUMBER_LENGTH      40
#define DRIVE_INFO_FIRMWARE_VERSION_LENGTH  8

#pragma pack(push, 1)

typedef struct {
  UINT16    Type203Handle;      ///< handle of the controller's type 203 record, 0xFFFE when none
  UINT8     DriveType;          ///< DRIVE_TYPE_*
  UINT64    WorldWideName;
  UINT32    CapacityMb;         ///< megabytes of 1,000,000 bytes
  UINT8     PowerOnHours[16];   ///< 128-bit little-endian count
  UINT8     PercentageUsed;
  UINT8     PowerWattage;       ///< maximum power of power state 0, whole watts
  UINT8     FormFactor;         ///< ATA IDENTIFY word 168 code set
  UINT8     HealthStatus;       ///< 0 no warning, 1 warning, 2 critical
  CHAR8     SerialNumberStr[DRIVE_INFO_SERIAL_NUMBER_LENGTH + 1];
  CHAR8     ModelNumberStr[DRIVE_INFO_MODEL_NUMBER_LENGTH + 1];
  CHAR8     FwVersionStr[DRIVE_INFO_FIRMWARE_VERSION_LENGTH + 1];
} DRIVE_INFO;

STATIC_ASSERT (sizeof (DRIVE_INFO) == 106, "DRIVE_INFO is packed");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, DriveType) == 2, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, WorldWideName) == 3, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, CapacityMb) == 11, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, PowerOnHours) == 15, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, PercentageUsed) == 31, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, PowerWattage) == 32, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, FormFactor) == 33, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, HealthStatus) == 34, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, SerialNumberStr) == 35, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, ModelNumberStr) == 56, "DRIVE_INFO layout");
STATIC_ASSERT (OFFSET_OF (DRIVE_INFO, FwVersionStr) == 97, "DRIVE_INFO layout");

typedef struct {
  SMBIOS_STRUCTURE    Hdr;              ///< Type 242, Length 42
  UINT16              Type203Handle;
  UINT8               DriveType;
  UINT64              WorldWideName;
  UINT32              CapacityMb;
  UINT8               PowerOnHours[16];
  UINT8               PercentageUsed;
  UINT8               PowerWattage;
  UINT8               FormFactor;
  UINT8               HealthStatus;
  UINT8               SerialNumber;     ///< string numbers; 0 = no string
  UINT8               ModelNumber;
  UINT8               FirmwareVersion;
} SMBIOS_TABLE_TYPE242;

STATIC_ASSERT (sizeof (SMBIOS_TABLE_TYPE242) == 42, "published formatted length");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, Type203Handle) == 0x04, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, DriveType) == 0x06, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, WorldWideName) == 0x07, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, CapacityMb) == 0x0F, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, PowerOnHours) == 0x13, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, PercentageUsed) == 0x23, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, PowerWattage) == 0x24, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, FormFactor) == 0x25, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, HealthStatus) == 0x26, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, SerialNumber) == 0x27, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, ModelNumber) == 0x28, "published layout");
STATIC_ASSERT (OFFSET_OF (SMBIOS_TABLE_TYPE242, FirmwareVersion) == 0x29, "published layout");

#pragma pack(pop)

#endif
