/** @file
  Device-path text probe of the QEMU bench: converts a fixed list of texts
  and every device path on the platform's handles both with the firmware's
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL / EFI_DEVICE_PATH_TO_TEXT_PROTOCOL and
  with the kit's built-in conversions (the harness links the built-in
  DevicePathLib), and prints both results side by side as the DPTEXT-*
  lines of Shared/MarkedLines.h.
**/
#include "DevicePathTextProbe.h"

#include "Shared/MarkedLines.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>

//
// Texts whose binary form the two converters may build differently: the
// type 203 paths of the scenario files, and the forms of numbers, names and
// optional fields a platform's records could use for the same nodes.
//
STATIC CONST CHAR16 *CONST  mProbeTexts[] = {
  u"PciRoot(0x0)/Pci(0x1B,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)",
  u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)",
  u"PciRoot(0x0)/Pci(0x1F,0x2)",
  u"PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)",
  u"PciRoot(0x0)/Pci(0x4,0x0)",
  u"PciRoot(0x0)/Pci(0x5,0x0)",
  u"PciRoot(0x0)/Pci(0x6,0x0)",
  u"PciRoot(0x0)/Pci(0x7,0x0)",
  // Numbers: decimal, leading zeros, upper-case prefix, values past a field.
  u"PciRoot(0)/Pci(4,0)",
  u"PciRoot(0x00)/Pci(0x04,0x00)",
  u"PciRoot(0X0)/Pci(0X4,0X0)",
  u"Pci(10,0)",
  u"Pci(0x10,0x0)",
  u"Pci(0x1F,0x8)",
  u"Pci(0x100,0x0)",
  u"PciRoot(1)",
  u"PciRoot(0x1)",
  // Names and optional fields.
  u"Acpi(PNP0A03,0)",
  u"Acpi(PNP0A03,0x0)",
  u"Acpi(0x0A0341D0,0x0)",
  u"Acpi(PNP0A08,0)",
  u"PcieRoot(0x0)",
  u"PciRoot(0x0)/Pci(0x4)",
  u"PciRoot(0x0)/Pci()",
  u"PciRoot()",
  u"pciroot(0x0)/pci(0x4,0x0)",
  u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)",
  u"Sata(0x0,0xFFFF,0x0)",
  u"Sata(0x1,0x0,0x0)",
  u"Sata(0x1)",
  u"Sata(0x1,0x2)",
  u"Sata(1,65535,0)",
  u"NVMe(0x1,00-00-00-00-00-00-00-00)",
  u"NVMe(0x1,01-02-03-04-05-06-07-08)",
  u"NVMe(0x1)",
  u"NVMe(1,0102030405060708)",
  u"NVMe(0xFFFFFFFF,00-00-00-00-00-00-00-00)",
  // Separators and stray characters.
  u"PciRoot(0x0)/Pci(0x4,0x0)/",
  u"/PciRoot(0x0)/Pci(0x4,0x0)",
  u"PciRoot(0x0)//Pci(0x4,0x0)",
  u"PciRoot(0x0)/Pci( 0x4 , 0x0 )",
  u"PciRoot(0x0)/Pci(0x4,0x0)x",
  u"PciRoot(0x0)/Pci(zz,0x0)",
  u"PciRoot(0x0) /Pci(0x4,0x0)",
  u"",
};

STATIC
VOID
LineTextHex (
  CONST CHAR8   *Key,
  CONST CHAR16  *Text
  )
{
  MarkedLineText (Key);
  if (Text == NULL) {
    MarkedLineText ("-");
    return;
  }

  for (CONST CHAR16 *Char = Text; *Char != 0; Char++) {
    CHAR8  Low = (*Char < 0x80) ? (CHAR8)*Char : '?';

    MarkedLineHex (&Low, 1);
  }
}

STATIC
VOID
LinePathHex (
  CONST CHAR8                     *Key,
  CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  MarkedLineText (Key);
  UINTN  Size = GetDevicePathSize (Path);

  if (Size == 0) {
    MarkedLineText ("-");
  } else {
    MarkedLineHex (Path, Size);
  }
}

STATIC
VOID
ProbeFromText (
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL  *FromText,
  CONST CHAR16                        *Text
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Platform = (FromText != NULL) ? FromText->ConvertTextToDevicePath (Text) : NULL;
  EFI_DEVICE_PATH_PROTOCOL  *Kit      = ConvertTextToDevicePath (Text);

  MarkedLineBegin ("DPTEXT-FROM");
  LineTextHex (" text=", Text);
  LinePathHex (" platform=", Platform);
  LinePathHex (" kit=", Kit);
  MarkedLineEnd ();
  if (Platform != NULL) {
    FreePool (Platform);
  }

  if (Kit != NULL) {
    FreePool (Kit);
  }
}

/**
  Prints both text forms of Path: the modules' form (DisplayOnly FALSE,
  AllowShortcuts TRUE) and, with AllForms (a path made from a probe text),
  also FALSE/FALSE and TRUE/TRUE; without it the path is a handle's.
**/
STATIC
VOID
ProbeToText (
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  *ToText,
  CONST EFI_DEVICE_PATH_PROTOCOL    *Path,
  BOOLEAN                           AllForms
  )
{
  STATIC CONST BOOLEAN  Forms[][2] = {
    { FALSE, TRUE }, { FALSE, FALSE }, { TRUE, TRUE }
  };

  for (UINTN Index = 0; Index < (AllForms ? ARRAY_SIZE (Forms) : 1); Index++) {
    BOOLEAN  DisplayOnly    = Forms[Index][0];
    BOOLEAN  AllowShortcuts = Forms[Index][1];
    CHAR16   *Platform      = (ToText != NULL) ? ToText->ConvertDevicePathToText (Path, DisplayOnly, AllowShortcuts) : NULL;
    CHAR16   *Kit           = ConvertDevicePathToText (Path, DisplayOnly, AllowShortcuts);

    MarkedLineBegin ("DPTEXT-TO");
    MarkedLineText (AllForms ? " source=text" : " source=handle");
    LinePathHex (" path=", Path);
    MarkedLineText (DisplayOnly ? " display=1" : " display=0");
    MarkedLineText (AllowShortcuts ? " shortcuts=1" : " shortcuts=0");
    LineTextHex (" platform=", Platform);
    LineTextHex (" kit=", Kit);
    MarkedLineEnd ();
    if (Platform != NULL) {
      FreePool (Platform);
    }

    if (Kit != NULL) {
      FreePool (Kit);
    }
  }
}

VOID
ProbeDevicePathText (
  VOID
  )
{
  VOID  *ToTextInterface   = NULL;
  VOID  *FromTextInterface = NULL;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, NULL, &ToTextInterface))) {
    ToTextInterface = NULL;
  }

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathFromTextProtocolGuid, NULL, &FromTextInterface))) {
    FromTextInterface = NULL;
  }

  auto  *ToText   = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(ToTextInterface);
  auto  *FromText = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(FromTextInterface);

  MarkedLinePrint ("DPTEXT-PROTOCOLS to=%d from=%d", ToText != NULL, FromText != NULL);

  for (UINTN Index = 0; Index < ARRAY_SIZE (mProbeTexts); Index++) {
    ProbeFromText (FromText, mProbeTexts[Index]);
  }

  //
  // The binary forms of the probe texts (as the kit builds them), then the
  // device path of every handle that has one, as the firmware made them.
  //
  for (UINTN Index = 0; Index < ARRAY_SIZE (mProbeTexts); Index++) {
    EFI_DEVICE_PATH_PROTOCOL  *Path = ConvertTextToDevicePath (mProbeTexts[Index]);

    if (Path != NULL) {
      ProbeToText (ToText, Path, TRUE);
      FreePool (Path);
    }
  }

  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = NULL;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL  *Path = DevicePathFromHandle (Handles[Index]);

    if ((Path != NULL) && (GetDevicePathSize (Path) != 0)) {
      ProbeToText (ToText, Path, FALSE);
    }
  }

  gBS->FreePool (Handles);
}
