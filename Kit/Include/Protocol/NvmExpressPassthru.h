/** @file
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL (UEFI specification, "NVM Express Pass
  Through Protocol"): sends NVM Express admin and I/O commands to a controller
  and lists its namespaces. Layouts are the natural-alignment ones of the
  UEFI specification.
**/
#ifndef KIT_PROTOCOL_NVM_EXPRESS_PASS_THRU_H_
#define KIT_PROTOCOL_NVM_EXPRESS_PASS_THRU_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Declares the binary interface through which a caller describes an NVMe command and hands it to
// firmware. The caller fills an EFI_NVM_EXPRESS_COMMAND, points a command packet at it, at a
// completion structure and at its data buffers, then passes the packet to PassThru. The namespace
// ID for that call comes from GetNextNamespace, or from a device path through GetNamespace;
// BuildDevicePath goes the other way. The static assertions hold the layout to that of a build
// with 8-byte pointers.
#define EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID \
  { 0x52C78312, 0x8EDC, 0x4233, { 0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5 } }
inline EFI_GUID  gEfiNvmExpressPassThruProtocolGuid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;

// The service types below take a This pointer, so the name has to exist before the structure body
// that in turn uses those types.
typedef struct _EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL;

typedef struct {
  // A mask of the EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_ bits, so test single bits instead of
  // comparing the whole value.
  UINT32    Attributes;
  // Alignment in bytes that the data and metadata buffers must have; 0 and 1 both mean that any
  // address will do.
  UINT32    IoAlign;
  UINT32    NvmeVersion;
} EFI_NVM_EXPRESS_PASS_THRU_MODE;
static_assert (sizeof (EFI_NVM_EXPRESS_PASS_THRU_MODE) == 12, "layout");

#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL     0x0001
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL      0x0002
// Without this bit a PassThru call blocks even when the caller supplies an Event.
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_NONBLOCKIO   0x0004
#define EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM  0x0008

//
// Fused operation codes of command dword 0.
//
#define NORMAL_CMD        0x00
#define FUSED_FIRST_CMD   0x01
#define FUSED_SECOND_CMD  0x02

// The widths 8 + 2 + 22 fill one 32-bit dword, with the opcode in the lowest byte. Opcode 0x06
// with FUSED_FIRST_CMD gives 0x00000106.
typedef struct {
  UINT32    Opcode         : 8;
  UINT32    FusedOperation : 2;
  UINT32    Reserved       : 22;
} NVME_CDW0;
static_assert (sizeof (NVME_CDW0) == 4, "layout");

//
// EFI_NVM_EXPRESS_COMMAND.Flags: which command dwords are valid.
//
#define CDW2_VALID   0x01
#define CDW3_VALID   0x02
// The flags jump from dword 3 to dword 10 because dwords 4 to 9 of an NVMe command carry the
// metadata and data pointers, which the packet supplies as buffers.
#define CDW10_VALID  0x04
#define CDW11_VALID  0x08
#define CDW12_VALID  0x10
#define CDW13_VALID  0x20
#define CDW14_VALID  0x40
#define CDW15_VALID  0x80

typedef struct {
  NVME_CDW0    Cdw0;
  // Combines the CDWx_VALID bits: a command that uses Cdw10 and Cdw11 sets 0x04 | 0x08 = 0x0C.
  // Three bytes of padding follow, which puts Nsid at offset 8.
  UINT8        Flags;
  UINT32       Nsid;
  UINT32       Cdw2;
  UINT32       Cdw3;
  UINT32       Cdw10;
  UINT32       Cdw11;
  UINT32       Cdw12;
  UINT32       Cdw13;
  UINT32       Cdw14;
  UINT32       Cdw15;
} EFI_NVM_EXPRESS_COMMAND;
static_assert (sizeof (EFI_NVM_EXPRESS_COMMAND) == 44, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_COMMAND, Flags) == 4, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_COMMAND, Nsid) == 8, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_COMMAND, Cdw2) == 12, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_COMMAND, Cdw10) == 20, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_COMMAND, Cdw15) == 40, "layout");

typedef struct {
  UINT32    DW0;
  UINT32    DW1;
  UINT32    DW2;
  UINT32    DW3;
} EFI_NVM_EXPRESS_COMPLETION;
static_assert (sizeof (EFI_NVM_EXPRESS_COMPLETION) == 16, "layout");

//
// EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET.QueueType.
//
#define NVME_ADMIN_QUEUE  0x00
#define NVME_IO_QUEUE     0x01

typedef struct {
  UINT64                        CommandTimeout;    // units of 100 ns; 0 waits forever
  VOID                          *TransferBuffer;
  // Four bytes of padding follow this field, since the next pointer must start at a multiple of 8:
  // 16 + 4 = 20 becomes 24.
  UINT32                        TransferLength;
  VOID                          *MetadataBuffer;
  UINT32                        MetadataLength;
  UINT8                         QueueType;
  // The packet holds only pointers to the command and the completion, so with a non-NULL Event
  // both must stay in memory until the event is signalled.
  EFI_NVM_EXPRESS_COMMAND       *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION    *NvmeCompletion;
} EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET;
static_assert (sizeof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, TransferBuffer) == 8, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, TransferLength) == 16, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, MetadataBuffer) == 24, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, MetadataLength) == 32, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, QueueType) == 36, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCmd) == 40, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCompletion) == 48, "layout");

/** Sends one command; blocks until it ends when Event is NULL. **/
typedef EFI_STATUS (EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU)(
  IN EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, IN UINT32 NamespaceId,
  IN OUT EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, IN EFI_EVENT Event OPTIONAL);

/** 0xFFFFFFFF in *NamespaceId starts the list; EFI_NOT_FOUND ends it. **/
typedef EFI_STATUS (EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE)(
  IN EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, IN OUT UINT32 *NamespaceId);

// The node returned in *DevicePath is allocated by the driver, and the caller frees it.
typedef EFI_STATUS (EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH)(
  IN EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, IN UINT32 NamespaceId,
  OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath);

typedef EFI_STATUS (EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE)(
  IN EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
  OUT UINT32 *NamespaceId);

// Member order is the binary contract: firmware fills these five 8-byte slots, and a call goes
// through whichever slot the offset selects.
struct _EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE                  *Mode;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU              PassThru;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE    GetNextNamespace;
  EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH     BuildDevicePath;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE         GetNamespace;
};
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL, PassThru) == 8, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL, GetNextNamespace) == 16, "layout");
static_assert (offsetof (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL, GetNamespace) == 32, "layout");
static_assert (sizeof (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL) == 40, "layout");

#endif
