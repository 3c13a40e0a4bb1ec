/** @file
  Device path protocol and node layouts (UEFI specification, chapter 10).
  Nodes are byte-aligned; their 16-bit length is little-endian and includes
  the 4-byte header.
**/
#ifndef KIT_PROTOCOL_DEVICE_PATH_H_
#define KIT_PROTOCOL_DEVICE_PATH_H_

#include <Uefi.h>

// Describes the binary form of a device path, a packed run of variable-length nodes that leads
// from a root bridge down to a device, partition or file. A reader looks at the common header,
// uses Type and then SubType to choose the node structure, and adds Length to reach the next node
// until the end-entire node. Structures with trailing strings cover just their fixed part. Byte
// packing keeps compiler padding out of the nodes.
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
inline EFI_GUID  gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#pragma pack(push, 1)

// Length is a byte pair because a node may start at an odd address; its value is Length[0] |
// (Length[1] << 8). A SAS node stores 0x2C, 0x00, giving 44. A value below 4 cannot be valid, and
// one of 0 would keep a walk on the same node.
struct _EFI_DEVICE_PATH_PROTOCOL {
  UINT8    Type;
  UINT8    SubType;
  UINT8    Length[2];
};
static_assert (sizeof (EFI_DEVICE_PATH_PROTOCOL) == 4, "node header");

// Check Type before SubType, because subtype numbers repeat between types: 0x01 is PCI under
// hardware but a hard drive under media.
#define HARDWARE_DEVICE_PATH  0x01
#define ACPI_DEVICE_PATH      0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH     0x04
#define BBS_DEVICE_PATH       0x05
#define END_DEVICE_PATH_TYPE  0x7F

// Ends the whole path, whereas END_INSTANCE_DEVICE_PATH_SUBTYPE separates one instance from the
// next in a multi-instance path.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE    0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE  0x01

// Hardware
#define HW_PCI_DP         0x01
#define HW_PCCARD_DP      0x02
#define HW_MEMMAP_DP      0x03
#define HW_VENDOR_DP      0x04
#define HW_CONTROLLER_DP  0x05
#define HW_BMC_DP         0x06

// ACPI
#define ACPI_DP           0x01
#define ACPI_EXTENDED_DP  0x02
#define ACPI_ADR_DP       0x03

// Messaging
#define MSG_ATAPI_DP               0x01
#define MSG_SCSI_DP                0x02
#define MSG_FIBRECHANNEL_DP        0x03
#define MSG_1394_DP                0x04
#define MSG_USB_DP                 0x05
#define MSG_I2O_DP                 0x06
#define MSG_INFINIBAND_DP          0x09
// Vendor nodes exist under hardware, messaging and media types and share VENDOR_DEVICE_PATH; the
// GUID decides how the remaining bytes are read.
#define MSG_VENDOR_DP              0x0A
#define MSG_MAC_ADDR_DP            0x0B
#define MSG_IPv4_DP                0x0C
#define MSG_IPv6_DP                0x0D
#define MSG_UART_DP                0x0E
#define MSG_USB_CLASS_DP           0x0F
#define MSG_USB_WWID_DP            0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP                0x12
#define MSG_ISCSI_DP               0x13
#define MSG_VLAN_DP                0x14
#define MSG_FIBRECHANNELEX_DP      0x15
#define MSG_SASEX_DP               0x16
#define MSG_NVME_NAMESPACE_DP      0x17
#define MSG_URI_DP                 0x18
#define MSG_UFS_DP                 0x19
#define MSG_SD_DP                  0x1A
#define MSG_BLUETOOTH_DP           0x1B
#define MSG_WIFI_DP                0x1C
#define MSG_EMMC_DP                0x1D
#define MSG_BLUETOOTH_LE_DP        0x1E

// Media
#define MEDIA_HARDDRIVE_DP              0x01
#define MEDIA_CDROM_DP                  0x02
#define MEDIA_VENDOR_DP                 0x03
#define MEDIA_FILEPATH_DP               0x04
#define MEDIA_PROTOCOL_DP               0x05
#define MEDIA_PIWG_FW_FILE_DP           0x06
#define MEDIA_PIWG_FW_VOL_DP            0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP  0x08
#define MEDIA_RAM_DISK_DP               0x09

// BBS (legacy boot device)
#define BBS_BBS_DP                      0x01

// Function comes before Device, the reverse of the usual notation: device 0x1F, function 2 is
// stored as 0x02, 0x1F. The bus number is not in the node.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT8                       Function;
  UINT8                       Device;
} PCI_DEVICE_PATH;
static_assert (sizeof (PCI_DEVICE_PATH) == 6, "layout");

// HID and UID are numeric; an EISA-style HID packs three letters into the low 16 bits and the
// product number into the high 16.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      HID;
  UINT32                      UID;
} ACPI_HID_DEVICE_PATH;
static_assert (sizeof (ACPI_HID_DEVICE_PATH) == 12, "layout");

// Three strings follow even when empty, so a complete node has at least 16 + 3 = 19 bytes.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      HID;
  UINT32                      UID;
  UINT32                      CID;
  // HID string, UID string and CID string follow, each NUL-terminated.
} ACPI_EXTENDED_HID_DEVICE_PATH;
static_assert (sizeof (ACPI_EXTENDED_HID_DEVICE_PATH) == 16, "layout");

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      HBAPortNumber;
  // 0xFFFF marks a device attached to the port directly, without a port multiplier.
  UINT16                      PortMultiplierPortNumber;
  UINT16                      Lun;
} SATA_DEVICE_PATH;
static_assert (sizeof (SATA_DEVICE_PATH) == 10, "layout");

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      NamespaceId;
  // Holds 8 bytes, an EUI-64 identifier, and not a 16-byte UUID.
  UINT64                      NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;
static_assert (sizeof (NVME_NAMESPACE_DEVICE_PATH) == 16, "layout");

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  EFI_GUID                    Guid;
} VENDOR_DEVICE_PATH;
static_assert (sizeof (VENDOR_DEVICE_PATH) == 20, "layout");

// Begins like a vendor node, so compare Guid with gEfiSasDevicePathGuid before reading the fields
// after it.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  EFI_GUID                    Guid;
  UINT32                      Reserved;
  UINT64                      SasAddress;
  UINT64                      Lun;
  UINT16                      DeviceTopology;
  UINT16                      RelativeTargetPort;
} SAS_DEVICE_PATH;
static_assert (sizeof (SAS_DEVICE_PATH) == 0x2C, "layout");

// The name starts at offset 18 and takes Length - 18 bytes, terminator included.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT16                      NetworkProtocol;
  UINT16                      LoginOption;
  UINT64                      Lun;
  UINT16                      TargetPortalGroupTag;
  // Target name follows, NUL-terminated.
} ISCSI_DEVICE_PATH;
static_assert (sizeof (ISCSI_DEVICE_PATH) == 0x12, "layout");

// Without packing, tail padding would raise the size from 42 to 48 and no longer match the stored
// Length.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL    Header;
  UINT32                      PartitionNumber;
  // Start and size are counted in logical blocks, not bytes.
  UINT64                      PartitionStart;
  UINT64                      PartitionSize;
  // SignatureType tells how to read this: an MBR signature fills the first 4 bytes, a GPT
  // partition GUID all 16.
  UINT8                       Signature[16];
  UINT8                       MBRType;
  UINT8                       SignatureType;
} HARDDRIVE_DEVICE_PATH;
static_assert (sizeof (HARDDRIVE_DEVICE_PATH) == 42, "layout");

#pragma pack(pop)

//
// {D487DDB4-008B-11D9-AFDC-001083FFCA4D}: vendor GUID of the SAS messaging node.
//
#define DEVICE_PATH_MESSAGING_SAS \
  { 0xD487DDB4, 0x008B, 0x11D9, { 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D } }
inline EFI_GUID  gEfiSasDevicePathGuid = DEVICE_PATH_MESSAGING_SAS;

#endif
