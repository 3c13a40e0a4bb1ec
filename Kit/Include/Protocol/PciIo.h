/** @file
  EFI_PCI_IO_PROTOCOL {4CF5B200-68B8-4CA5-9EEC-B23E3F50029A}: installed by the
  PCI bus driver on the handle of each PCI function it enumerates. UEFI
  specification, "EFI PCI I/O Protocol". Only the configuration-space access
  and the memory and I/O space accessors are typed; the other members keep
  their slots.
**/
#ifndef KIT_PROTOCOL_PCI_IO_H_
#define KIT_PROTOCOL_PCI_IO_H_

#include <Uefi.h>

#define EFI_PCI_IO_PROTOCOL_GUID \
  { 0x4CF5B200, 0x68B8, 0x4CA5, { 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A } }
inline EFI_GUID  gEfiPciIoProtocolGuid = EFI_PCI_IO_PROTOCOL_GUID;

typedef enum {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,     // the same address for every element of the buffer
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,     // the first element of the buffer written to every address
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
} EFI_PCI_IO_PROTOCOL_WIDTH;

// PCI configuration space: the class code (programming interface, sub-class,
// base class) at offsets 0x09, 0x0A and 0x0B; base class 01h is mass storage.
#define PCI_CLASS_CODE_OFFSET    0x09
#define PCI_CLASS_MASS_STORAGE   0x01

typedef struct _EFI_PCI_IO_PROTOCOL EFI_PCI_IO_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(
  IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT32 Offset, IN UINTN Count,
  IN OUT VOID *Buffer);

typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG    Read;
  EFI_PCI_IO_PROTOCOL_CONFIG    Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;

/** Reads or writes Count elements of Width at Offset in the memory or I/O range of BAR BarIndex. **/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(
  IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT8 BarIndex, IN UINT64 Offset,
  IN UINTN Count, IN OUT VOID *Buffer);

typedef struct {
  EFI_PCI_IO_PROTOCOL_IO_MEM    Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM    Write;
} EFI_PCI_IO_PROTOCOL_ACCESS;

struct _EFI_PCI_IO_PROTOCOL {
  VOID                                 *PollMem;
  VOID                                 *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS           Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS           Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS    Pci;
  VOID                                 *CopyMem;
  VOID                                 *Map;
  VOID                                 *Unmap;
  VOID                                 *AllocateBuffer;
  VOID                                 *FreeBuffer;
  VOID                                 *Flush;
  VOID                                 *GetLocation;
  VOID                                 *Attributes;
  VOID                                 *GetBarAttributes;
  VOID                                 *SetBarAttributes;
  UINT64                               RomSize;
  VOID                                 *RomImage;
};
static_assert (offsetof (EFI_PCI_IO_PROTOCOL, Mem) == 0x10, "PCI I/O layout");
static_assert (offsetof (EFI_PCI_IO_PROTOCOL, Pci) == 0x30, "PCI I/O layout");
static_assert (sizeof (EFI_PCI_IO_PROTOCOL) == 0xA0, "PCI I/O layout");

#endif
