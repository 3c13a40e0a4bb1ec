/** @file
  Identifiers that select a device node's text form: the ACPI hardware IDs
  with a name of their own and the vendor GUIDs of the messaging nodes that
  have a text form of their own.
**/
#ifndef DEVICE_PATH_KNOWN_IDS_H_
#define DEVICE_PATH_KNOWN_IDS_H_

#include <Protocol/DevicePath.h>

//
// A compressed EISA ID: three 5-bit letters ('A' = 1) in bits 0..14 and a
// 16-bit product number in bits 16..31. "PNP" compresses to 0x41D0.
//
#define EISA_PNP_ID(ProductId)  ((UINT32)(((UINT32)(ProductId) << 16) | 0x41D0))

#define ACPI_PCI_ROOT_HID       EISA_PNP_ID (0x0A03)
#define ACPI_PCIE_ROOT_HID      EISA_PNP_ID (0x0A08)
#define ACPI_FLOPPY_HID         EISA_PNP_ID (0x0604)
#define ACPI_KEYBOARD_HID       EISA_PNP_ID (0x0301)
#define ACPI_SERIAL_HID         EISA_PNP_ID (0x0501)
#define ACPI_PARALLEL_PORT_HID  EISA_PNP_ID (0x0401)

//
// ACPI nodes whose hardware ID has a short name of its own: Name(UID).
//
struct ACPI_NAMED_HID {
  CONST CHAR8  *Name;
  UINT32       Hid;
};

inline constexpr ACPI_NAMED_HID  mAcpiNamedHids[] = {
  { "PciRoot",      ACPI_PCI_ROOT_HID      },
  { "PcieRoot",     ACPI_PCIE_ROOT_HID     },
  { "Floppy",       ACPI_FLOPPY_HID        },
  { "Keyboard",     ACPI_KEYBOARD_HID      },
  { "Serial",       ACPI_SERIAL_HID        },
  { "ParallelPort", ACPI_PARALLEL_PORT_HID },
};

//
// Vendor GUIDs of messaging nodes with a text form of their own, in binary
// (little-endian) GUID layout.
//
struct DEVICE_PATH_GUID_BYTES {
  UINT8  Bytes[16];
};

#define DP_GUID_BYTES(D1, D2, D3, B0, B1, B2, B3, B4, B5, B6, B7)                               \
  { { (UINT8)(D1), (UINT8)((D1) >> 8), (UINT8)((D1) >> 16), (UINT8)((D1) >> 24),              \
      (UINT8)(D2), (UINT8)((D2) >> 8), (UINT8)(D3), (UINT8)((D3) >> 8),                        \
      B0, B1, B2, B3, B4, B5, B6, B7 } }

inline constexpr DEVICE_PATH_GUID_BYTES  mPcAnsiGuid      = DP_GUID_BYTES (0xE0C14753, 0xF9BE, 0x11D2, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
inline constexpr DEVICE_PATH_GUID_BYTES  mVt100Guid       = DP_GUID_BYTES (0xDFA66065, 0xB419, 0x11D3, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
inline constexpr DEVICE_PATH_GUID_BYTES  mVt100PlusGuid   = DP_GUID_BYTES (0x7BAEC70B, 0x57E0, 0x4C76, 0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43);
inline constexpr DEVICE_PATH_GUID_BYTES  mVtUtf8Guid      = DP_GUID_BYTES (0xAD15A0D6, 0x8BEC, 0x4ACF, 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88);
inline constexpr DEVICE_PATH_GUID_BYTES  mUartFlowCtrlGuid = DP_GUID_BYTES (0x37499A9D, 0x542F, 0x4C89, 0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4);
inline constexpr DEVICE_PATH_GUID_BYTES  mSasGuid         = DP_GUID_BYTES (0xD487DDB4, 0x008B, 0x11D9, 0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D);
inline constexpr DEVICE_PATH_GUID_BYTES  mDebugPortGuid   = DP_GUID_BYTES (0xEBA4E8D2, 0x3858, 0x41EC, 0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0);

//
// Vendor messaging nodes that are only a GUID: Name().
//
struct VENDOR_NAMED_GUID {
  CONST CHAR8                   *Name;
  CONST DEVICE_PATH_GUID_BYTES  *Guid;
};

inline constexpr VENDOR_NAMED_GUID  mVendorNamedGuids[] = {
  { "VenPcAnsi",    &mPcAnsiGuid    },
  { "VenVt100",     &mVt100Guid     },
  { "VenVt100Plus", &mVt100PlusGuid },
  { "VenUtf8",      &mVtUtf8Guid    },
  { "DebugPort",    &mDebugPortGuid },
};

//
// USB class nodes with a name of their own: Name(VID,PID,SubClass,Protocol),
// or Name(VID,PID,Protocol) for the application-specific class 0xFE whose
// subclass the name fixes (SubClass >= 0).
//
struct USB_NAMED_CLASS {
  CONST CHAR8  *Name;
  UINT8        Class;
  INT16        SubClass;
};

inline constexpr USB_NAMED_CLASS  mUsbNamedClasses[] = {
  { "UsbAudio",                0x01, -1 },
  { "UsbCDCControl",           0x02, -1 },
  { "UsbHID",                  0x03, -1 },
  { "UsbImage",                0x06, -1 },
  { "UsbPrinter",              0x07, -1 },
  { "UsbMassStorage",          0x08, -1 },
  { "UsbHub",                  0x09, -1 },
  { "UsbCDCData",              0x0A, -1 },
  { "UsbSmartCard",            0x0B, -1 },
  { "UsbVideo",                0x0E, -1 },
  { "UsbDiagnostic",           0xDC, -1 },
  { "UsbWireless",             0xE0, -1 },
  { "UsbDeviceFirmwareUpdate", 0xFE, 0x01 },
  { "UsbIrdaBridge",           0xFE, 0x02 },
  { "UsbTestAndMeasurement",   0xFE, 0x03 },
};

static inline BOOLEAN
DevicePathGuidEquals (CONST UINT8 *Bytes, CONST DEVICE_PATH_GUID_BYTES &Guid)
{
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Bytes[Index] != Guid.Bytes[Index]) {
      return FALSE;
    }
  }

  return TRUE;
}

//
// Node sizes of the fixed-size layouts.
//
#define SAS_NODE_SIZE    0x2C
#define SASEX_NODE_SIZE  0x18

#endif
