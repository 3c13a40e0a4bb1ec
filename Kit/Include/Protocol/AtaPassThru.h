/** @file
  EFI_ATA_PASS_THRU_PROTOCOL (UEFI specification, "ATA Pass Thru Protocol").
  A SATA or PATA host controller driver installs one instance on each
  controller handle; ATA commands are sent to the device that a pair
  (Port, PortMultiplierPort) addresses. PortMultiplierPort 0xFFFF is a device
  attached to the port directly.
**/
#ifndef KIT_PROTOCOL_ATA_PASS_THRU_H_
#define KIT_PROTOCOL_ATA_PASS_THRU_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Declares the interface for sending raw ATA commands through a host controller driver. A caller
// finds devices with GetNextPort and GetNextDevice, fills a command block, points a packet at it
// together with a status block and data buffers, and passes the packet to PassThru. The device's
// answer comes back in the status block. Mode tells the caller beforehand which buffer alignment
// is required and whether non-blocking calls are possible. The layouts are shared with separately
// built drivers, so assertions fix them for 8-byte pointers.
#define EFI_ATA_PASS_THRU_PROTOCOL_GUID \
  { 0x1D3DE7F0, 0x0807, 0x424F, { 0xAA, 0x69, 0x11, 0xA5, 0x4E, 0x19, 0xA4, 0x6F } }
// An inline variable, so source files that include this header share one GUID object and no
// separate definition is needed.
inline EFI_GUID  gEfiAtaPassThruProtocolGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;

// Declared ahead of its body because the function types below take a This pointer to it.
typedef struct _EFI_ATA_PASS_THRU_PROTOCOL EFI_ATA_PASS_THRU_PROTOCOL;

//
// Mode attributes.
//
#define EFI_ATA_PASS_THRU_ATTRIBUTES_PHYSICAL    0x0001
// Attribute values are single bits and can be combined; test them with a mask and not by equality.
#define EFI_ATA_PASS_THRU_ATTRIBUTES_LOGICAL     0x0002
// Without this bit the driver does not support non-blocking commands, so a caller should pass a
// NULL Event to PassThru and wait.
#define EFI_ATA_PASS_THRU_ATTRIBUTES_NONBLOCKIO  0x0004

typedef struct {
  UINT32    Attributes;
  // Alignment in bytes for the data buffers and the status block; 0 and 1 both mean no
  // requirement, larger values are powers of two. With 16, a buffer address must have its low four
  // bits clear.
  UINT32    IoAlign;
} EFI_ATA_PASS_THRU_MODE;
static_assert (sizeof (EFI_ATA_PASS_THRU_MODE) == 8, "mode layout");

//
// ATA task-file registers returned by the device.
//
typedef struct _EFI_ATA_STATUS_BLOCK {
  UINT8    Reserved1[2];
  UINT8    AtaStatus;
  UINT8    AtaError;
  UINT8    AtaSectorNumber;
  UINT8    AtaCylinderLow;
  UINT8    AtaCylinderHigh;
  UINT8    AtaDeviceHead;
  UINT8    AtaSectorNumberExp;
  UINT8    AtaCylinderLowExp;
  UINT8    AtaCylinderHighExp;
  UINT8    Reserved2;
  UINT8    AtaSectorCount;
  UINT8    AtaSectorCountExp;
  UINT8    Reserved3[6];
} EFI_ATA_STATUS_BLOCK;
static_assert (sizeof (EFI_ATA_STATUS_BLOCK) == 20, "status block layout");
static_assert (offsetof (EFI_ATA_STATUS_BLOCK, AtaStatus) == 2, "status block layout");
static_assert (offsetof (EFI_ATA_STATUS_BLOCK, AtaError) == 3, "status block layout");
static_assert (offsetof (EFI_ATA_STATUS_BLOCK, AtaDeviceHead) == 7, "status block layout");
static_assert (offsetof (EFI_ATA_STATUS_BLOCK, Reserved2) == 11, "status block layout");
static_assert (offsetof (EFI_ATA_STATUS_BLOCK, AtaSectorCount) == 12, "status block layout");
static_assert (offsetof (EFI_ATA_STATUS_BLOCK, Reserved3) == 14, "status block layout");

//
// ATA task-file registers sent to the device.
//
typedef struct _EFI_ATA_COMMAND_BLOCK {
  UINT8    Reserved1[2];
  // Offsets 2 and 3 hold command and features here, but status and error in the status block; the
  // address and count registers sit at the same offsets in both.
  UINT8    AtaCommand;
  UINT8    AtaFeatures;
  // For a 48-bit command the block address is split low byte first over AtaSectorNumber,
  // AtaCylinderLow and AtaCylinderHigh, then over their Exp partners. Address 0x12345678 gives
  // 0x78, 0x56, 0x34, then 0x12, 0x00, 0x00.
  UINT8    AtaSectorNumber;
  UINT8    AtaCylinderLow;
  UINT8    AtaCylinderHigh;
  // Selects the addressing mode; 28-bit commands also carry address bits 24 to 27 in its low four
  // bits.
  UINT8    AtaDeviceHead;
  UINT8    AtaSectorNumberExp;
  UINT8    AtaCylinderLowExp;
  UINT8    AtaCylinderHighExp;
  UINT8    AtaFeaturesExp;
  // Low byte of the sector count, with the high byte in AtaSectorCountExp. 0x0800 sectors are
  // stored as 0x00 here and 0x08 there. A count of zero asks for the maximum, not for no data.
  UINT8    AtaSectorCount;
  UINT8    AtaSectorCountExp;
  UINT8    Reserved2[6];
} EFI_ATA_COMMAND_BLOCK;
static_assert (sizeof (EFI_ATA_COMMAND_BLOCK) == 20, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaCommand) == 2, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaFeatures) == 3, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaSectorNumber) == 4, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaCylinderLow) == 5, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaCylinderHigh) == 6, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaDeviceHead) == 7, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaSectorNumberExp) == 8, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaFeaturesExp) == 11, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaSectorCount) == 12, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, AtaSectorCountExp) == 13, "command block layout");
static_assert (offsetof (EFI_ATA_COMMAND_BLOCK, Reserved2) == 14, "command block layout");

//
// Packet protocol: how the command moves data.
//
typedef UINT8 EFI_ATA_PASS_THRU_CMD_PROTOCOL;

// Values are not contiguous: 0x03 is skipped and the last one is 0xFF, so they do not suit a dense
// lookup table.
#define EFI_ATA_PASS_THRU_PROTOCOL_ATA_HARDWARE_RESET  0x00
#define EFI_ATA_PASS_THRU_PROTOCOL_ATA_SOFTWARE_RESET  0x01
#define EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA        0x02
#define EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN         0x04
#define EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT        0x05
#define EFI_ATA_PASS_THRU_PROTOCOL_DMA                 0x06
#define EFI_ATA_PASS_THRU_PROTOCOL_DMA_QUEUED          0x07
#define EFI_ATA_PASS_THRU_PROTOCOL_DEVICE_DIAGNOSTIC   0x08
#define EFI_ATA_PASS_THRU_PROTOCOL_DEVICE_RESET        0x09
// Direction is seen from the host: IN moves data from the device to InDataBuffer, OUT moves
// OutDataBuffer to the device.
#define EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN        0x0A
#define EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT       0x0B
#define EFI_ATA_PASS_THRU_PROTOCOL_FPDMA               0x0C
#define EFI_ATA_PASS_THRU_PROTOCOL_RETURN_RESPONSE     0xFF

//
// Packet length: where the transfer length is counted and in which unit.
//
typedef UINT8 EFI_ATA_PASS_THRU_LENGTH;

// Length combines separate bit fields. Bit 7 set means transfer lengths are in bytes, clear means
// blocks; bits 4 to 6 name the register holding the count. A byte length with the sector count
// register is 0x80 | 0x20 = 0xA0, and 0xA0 & 0x70 gives back 0x20.
#define EFI_ATA_PASS_THRU_LENGTH_BYTES             0x80
#define EFI_ATA_PASS_THRU_LENGTH_MASK              0x70
#define EFI_ATA_PASS_THRU_LENGTH_NO_DATA_TRANSFER  0x00
#define EFI_ATA_PASS_THRU_LENGTH_FEATURES          0x10
#define EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT      0x20
#define EFI_ATA_PASS_THRU_LENGTH_TPSIU             0x30
#define EFI_ATA_PASS_THRU_LENGTH_COUNT             0x0F

// The packet holds pointers, not copies. In a non-blocking call the packet, both blocks and the
// data buffers must stay valid until Event is signaled.
typedef struct {
  EFI_ATA_STATUS_BLOCK              *Asb;
  EFI_ATA_COMMAND_BLOCK             *Acb;
  // Counted in units of 100 ns, so five seconds is 50,000,000; 0 waits without limit.
  UINT64                            Timeout;
  VOID                              *InDataBuffer;
  VOID                              *OutDataBuffer;
  // Updated on return to the amount actually transferred, so set it again before reusing the
  // packet.
  UINT32                            InTransferLength;
  UINT32                            OutTransferLength;
  EFI_ATA_PASS_THRU_CMD_PROTOCOL    Protocol;
  EFI_ATA_PASS_THRU_LENGTH          Length;
} EFI_ATA_PASS_THRU_COMMAND_PACKET;
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, Asb) == 0, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, Acb) == 8, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, Timeout) == 16, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, InDataBuffer) == 24, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, OutDataBuffer) == 32, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, InTransferLength) == 40, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, OutTransferLength) == 44, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, Protocol) == 48, "packet layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_COMMAND_PACKET, Length) == 49, "packet layout");
// Length ends at byte 50; six bytes of tail padding round the size up to a multiple of 8.
static_assert (sizeof (EFI_ATA_PASS_THRU_COMMAND_PACKET) == 56, "packet layout");

/** Sends one ATA command to (Port, PortMultiplierPort); blocks when Event is NULL. **/
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_PASSTHRU)(
  IN EFI_ATA_PASS_THRU_PROTOCOL *This, IN UINT16 Port, IN UINT16 PortMultiplierPort,
  IN OUT EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet, IN EFI_EVENT Event OPTIONAL);
/** 0xFFFF gives the first port, the last returned port the next; EFI_NOT_FOUND at the end. **/
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_GET_NEXT_PORT)(
  IN EFI_ATA_PASS_THRU_PROTOCOL *This, IN OUT UINT16 *Port);
/** 0xFFFF gives the first device on Port, the last returned the next; EFI_NOT_FOUND at the end. **/
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_GET_NEXT_DEVICE)(
  IN EFI_ATA_PASS_THRU_PROTOCOL *This, IN UINT16 Port, IN OUT UINT16 *PortMultiplierPort);
/** Allocates the device path node that addresses (Port, PortMultiplierPort). **/
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_BUILD_DEVICE_PATH)(
  IN EFI_ATA_PASS_THRU_PROTOCOL *This, IN UINT16 Port, IN UINT16 PortMultiplierPort,
  OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath);
/** Translates a device path node back into (Port, PortMultiplierPort). **/
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_GET_DEVICE)(
  IN EFI_ATA_PASS_THRU_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
  OUT UINT16 *Port, OUT UINT16 *PortMultiplierPort);
// Resets the port and thereby affects the devices behind it; ResetDevice addresses a single one.
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_RESET_PORT)(
  IN EFI_ATA_PASS_THRU_PROTOCOL *This, IN UINT16 Port);
typedef EFI_STATUS (EFIAPI *EFI_ATA_PASS_THRU_RESET_DEVICE)(
  IN EFI_ATA_PASS_THRU_PROTOCOL *This, IN UINT16 Port, IN UINT16 PortMultiplierPort);

// Pass the instance itself as This in each call. When scanning devices, note that 0xFFFF is both
// the start value of GetNextDevice and the address of a directly attached device.
struct _EFI_ATA_PASS_THRU_PROTOCOL {
  EFI_ATA_PASS_THRU_MODE                 *Mode;
  EFI_ATA_PASS_THRU_PASSTHRU             PassThru;
  EFI_ATA_PASS_THRU_GET_NEXT_PORT        GetNextPort;
  EFI_ATA_PASS_THRU_GET_NEXT_DEVICE      GetNextDevice;
  EFI_ATA_PASS_THRU_BUILD_DEVICE_PATH    BuildDevicePath;
  EFI_ATA_PASS_THRU_GET_DEVICE           GetDevice;
  EFI_ATA_PASS_THRU_RESET_PORT           ResetPort;
  EFI_ATA_PASS_THRU_RESET_DEVICE         ResetDevice;
};
static_assert (offsetof (EFI_ATA_PASS_THRU_PROTOCOL, PassThru) == 8, "protocol layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_PROTOCOL, GetNextPort) == 16, "protocol layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_PROTOCOL, GetNextDevice) == 24, "protocol layout");
static_assert (offsetof (EFI_ATA_PASS_THRU_PROTOCOL, ResetDevice) == 56, "protocol layout");
static_assert (sizeof (EFI_ATA_PASS_THRU_PROTOCOL) == 64, "protocol layout");

#endif
