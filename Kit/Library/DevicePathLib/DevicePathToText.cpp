/** @file
  Device path to text, in the text forms of the UEFI device path text
  representation. Every node is printed from its own bytes only; a node whose
  bytes do not fit its text form exactly (odd length, reserved values, strings
  that would not read back) is printed in the generic form, which holds any
  node, so text converts back to the same bytes. The walk stops at the end of
  the path or at the first node whose length is below 4 or runs past the
  buffer.
**/
#include <Library/DevicePathLib.h>

#include "DevicePathKnownIds.h"
#include "DevicePathTextBuffer.h"

namespace {

// Contract of a node converter: it may rely on Length being at least 4 and on Length bytes being
// readable at Node, because the walk checks both first. It returns FALSE when the node doesn't fit
// its text form, and NodeToText then drops what was appended and prints the generic form. The two
// flags are part of the common signature even where a converter has no use for them.
typedef BOOLEAN (*NODE_TO_TEXT)(TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

// One row of the lookup table: a node whose type and subtype both match is handed to Function.
struct NODE_TO_TEXT_ENTRY {
  UINT8         Type;
  UINT8         SubType;
  NODE_TO_TEXT  Function;
};

//
// Big-endian 64-bit fields (FibreEx, SasEx and iSCSI keep WWN, address and
// LUN as byte arrays in wire order); printed as one integer.
//
UINT64
ReadBe64 (CONST UINT8 *Bytes)
{
  UINT64  Value = 0;

  // The first byte ends up in the top eight bits. Six zero bytes followed by 01 02 give 0x0102,
  // where a little-endian read would give 0x0201000000000000.
  for (UINTN Index = 0; Index < 8; Index++) {
    Value = (Value << 8) | Bytes[Index];
  }

  return Value;
}

//
// A compressed EISA ID whose three letters are all A..Z prints as its letters
// and four hex digits ("PNP0A03"); any other value as a hex integer.
//
VOID
AppendEisaId (TEXT_BUFFER &Out, UINT32 Id)
{
  // The letters are packed five bits each into the low 16 bits, first letter highest, with 1
  // standing for A. For 0x0A0341D0 the low half 0x41D0 splits into 16, 14 and 16, which are P, N
  // and P.
  UINT32  Letters[3] = { (Id >> 10) & 0x1F, (Id >> 5) & 0x1F, Id & 0x1F };
  // Bit 15 belongs to none of the three letters, so an ID with it set would lose that bit in
  // letter form. It is printed as a number instead.
  BOOLEAN Valid      = ((Id & 0x8000) == 0);

  for (UINTN Index = 0; Index < 3; Index++) {
    if ((Letters[Index] < 1) || (Letters[Index] > 26)) {
      Valid = FALSE;
    }
  }

  if (!Valid) {
    Out.AppendHex (Id);
    return;
  }

  for (UINTN Index = 0; Index < 3; Index++) {
    // The character '@' comes just before 'A' in ASCII, so adding a letter value of 1 to 26 lands
    // on A to Z.
    Out.AppendChar ((CHAR16)(u'@' + Letters[Index]));
  }

  // The product number sits in the upper half with its first two digits in bits 16 to 23 of the
  // stored order's last bytes swapped to print high byte first: 0x0A0341D0 ends in 0A and then 03.
  Out.AppendHexByte ((UINT8)(Id >> 24));
  Out.AppendHexByte ((UINT8)(Id >> 16));
}

//
// An ASCII string inside a node reads back from text only when it holds
// printable characters and none that separate nodes or parameters.
//
BOOLEAN
IsTextSafeChar (UINT32 Char, BOOLEAN AllowComma)
{
  // Control characters, DEL and bytes above 0x7E are refused. NUL is among them, so a caller that
  // doesn't look for the terminator itself treats it as a bad character.
  if ((Char < 0x20) || (Char > 0x7E)) {
    return FALSE;
  }

  if ((Char == '(') || (Char == ')')) {
    return FALSE;
  }

  // A comma splits parameters, so it is accepted only where the string is the last or sole
  // parameter and the caller asks for it.
  return AllowComma || (Char != ',');
}

//
// Finds the NUL-terminated ASCII string at Node[Offset], which must end inside
// the node. Returns its length (NUL excluded), or -1.
//
INTN
NodeAsciiString (CONST UINT8 *Node, UINTN Length, UINTN Offset, BOOLEAN AllowComma)
{
  // An empty string gives 0, which is a valid result and differs from -1. An Offset at or past
  // Length skips the loop and gives -1, so callers can pass the position after a previous string
  // without checking it first.
  for (UINTN Index = Offset; Index < Length; Index++) {
    if (Node[Index] == 0) {
      return (INTN)(Index - Offset);
    }

    if (!IsTextSafeChar (Node[Index], AllowComma)) {
      return -1;
    }
  }

  return -1;
}

// Widens each byte to one character without checking it. Callers run the bytes through
// IsTextSafeChar or NodeAsciiString beforehand.
VOID
AppendAsciiBytes (TEXT_BUFFER &Out, CONST UINT8 *Bytes, UINTN Count)
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Out.AppendChar ((CHAR16)Bytes[Index]);
  }
}

//
// Name(a,b,...) for nodes of Count little-endian fields of Width bytes each.
//
BOOLEAN
AppendFields (TEXT_BUFFER &Out, CONST CHAR8 *Name, CONST UINT8 *Node, UINTN Length, UINTN Count, UINTN Width)
{
  // The exact length test keeps the field reads inside the node and also refuses trailing bytes
  // that the text would lose. Two fields of two bytes need a Length of 8 and are read at offsets 4
  // and 6.
  if (Length != 4 + Count * Width) {
    return FALSE;
  }

  Out.AppendAscii (Name);
  Out.AppendChar (u'(');
  for (UINTN Field = 0; Field < Count; Field++) {
    UINTN  Offset = 4 + Field * Width;
    // A Width other than 1 or 2 is read as 32 bits, so the usable widths are 1, 2 and 4.
    UINT64 Value  = (Width == 1) ? Node[Offset] : (Width == 2) ? ReadLe16 (Node, Offset) : ReadLe32 (Node, Offset);
    if (Field > 0) {
      Out.AppendChar (u',');
    }

    Out.AppendHex (Value);
  }

  Out.AppendChar (u')');
  return TRUE;
}

//
// Name(a) for nodes of one little-endian field.
//
BOOLEAN
AppendOneField (TEXT_BUFFER &Out, CONST CHAR8 *Name, CONST UINT8 *Node, UINTN Length, UINTN Width, BOOLEAN Decimal)
{
  // Same rule as in AppendFields: a longer node would lose bytes in the text and a shorter one
  // would be read past its end. Nothing has been appended when this returns FALSE.
  if (Length != 4 + Width) {
    return FALSE;
  }

  UINT64  Value = (Width == 1) ? Node[4] : (Width == 2) ? ReadLe16 (Node, 4) : ReadLe32 (Node, 4);
  Out.AppendAscii (Name);
  Out.AppendChar (u'(');
  if (Decimal) {
    Out.AppendDecimal (Value);
  } else {
    Out.AppendHex (Value);
  }

  Out.AppendChar (u')');
  return TRUE;
}

//
// ---- Hardware ----
//

BOOLEAN
PciToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 6) {
    return FALSE;
  }

  Out.AppendAscii ("Pci(");
  // The text order is the reverse of the byte order: the device number at offset 5 comes first,
  // then the function at offset 4. Bytes 00 1F at offset 4 therefore print device 0x1F, function
  // 0.
  Out.AppendHex (Node[5]);
  Out.AppendChar (u',');
  Out.AppendHex (Node[4]);
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
PcCardToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendOneField (Out, "PcCard", Node, Length, 1, FALSE);
}

BOOLEAN
MemoryMappedToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // The length is a 4-byte header, a 4-byte memory type and two 8-byte addresses, start and end.
  if (Length != 24) {
    return FALSE;
  }

  Out.AppendAscii ("MemoryMapped(");
  Out.AppendHex (ReadLe32 (Node, 4));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 8));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 16));
  Out.AppendChar (u')');
  return TRUE;
}

//
// Name(GUID[,data]) of the three vendor-defined nodes.
//
BOOLEAN
AppendVendor (TEXT_BUFFER &Out, CONST CHAR8 *Name, CONST UINT8 *Node, UINTN Length)
{
  // The header and the GUID take 20 bytes. Vendor data may have any length, so only this minimum
  // is tested and whatever follows the GUID is dumped.
  if (Length < 20) {
    return FALSE;
  }

  Out.AppendAscii (Name);
  Out.AppendChar (u'(');
  Out.AppendGuid (Node + 4);
  // With no data the comma is left out too, so a bare GUID node has exactly one parameter.
  if (Length > 20) {
    Out.AppendChar (u',');
    Out.AppendHexDump (Node + 20, Length - 20);
  }

  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
VenHwToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendVendor (Out, "VenHw", Node, Length);
}

BOOLEAN
CtrlToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendOneField (Out, "Ctrl", Node, Length, 4, FALSE);
}

BOOLEAN
BmcToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // The layout is packed: a one-byte interface type at offset 4 and then a 64-bit address at the
  // unaligned offset 5, which makes 13 bytes.
  if (Length != 13) {
    return FALSE;
  }

  Out.AppendAscii ("BMC(");
  Out.AppendHex (Node[4]);
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 5));
  Out.AppendChar (u')');
  return TRUE;
}

//
// ---- ACPI ----
//

BOOLEAN
AcpiToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 12) {
    return FALSE;
  }

  UINT32  Hid = ReadLe32 (Node, 4);
  UINT32  Uid = ReadLe32 (Node, 8);

  // The shortcut name stands for the whole HID, so only the UID is left to print. A HID that isn't
  // in the table falls through to the Acpi form, which spells the HID out.
  if (AllowShortcuts) {
    for (CONST ACPI_NAMED_HID &Named : mAcpiNamedHids) {
      if (Named.Hid == Hid) {
        Out.AppendAscii (Named.Name);
        Out.AppendChar (u'(');
        Out.AppendHex (Uid);
        Out.AppendChar (u')');
        return TRUE;
      }
    }
  }

  Out.AppendAscii ("Acpi(");
  AppendEisaId (Out, Hid);
  Out.AppendChar (u',');
  Out.AppendHex (Uid);
  Out.AppendChar (u')');
  return TRUE;
}

//
// PciRoot(UIDSTR) reads back as the same string only when the string does
// not start like a number and has no blank at either end.
//
BOOLEAN
IsPlainUidString (CONST UINT8 *String, UINTN Count)
{
  // The count is tested first because the later terms index the first and the last character. A
  // string such as "0A" is refused here, since in PciRoot(0A) it would look like a numeric UID.
  return (Count > 0) && !((String[0] >= '0') && (String[0] <= '9')) && (String[0] != ' ') && (String[Count - 1] != ' ');
}

BOOLEAN
AcpiExToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // The smallest node has 16 fixed bytes and three empty strings of one NUL each, 19 bytes in all.
  if (Length < 19) {
    return FALSE;
  }

  INTN  HidLength = NodeAsciiString (Node, Length, 16, FALSE);
  if (HidLength < 0) {
    return FALSE;
  }

  // The strings are stored in the order HID, UID, CID, and each offset depends on the length of
  // the string before it, so they have to be parsed in this order. With an empty HID string and
  // the UID string "AB", the UID starts at 17 and the CID at 20.
  UINTN  UidOffset = 16 + (UINTN)HidLength + 1;
  INTN   UidLength = NodeAsciiString (Node, Length, UidOffset, FALSE);
  if (UidLength < 0) {
    return FALSE;
  }

  UINTN  CidOffset = UidOffset + (UINTN)UidLength + 1;
  INTN   CidLength = NodeAsciiString (Node, Length, CidOffset, FALSE);
  // The last NUL has to be the last byte of the node. In the "AB" example an empty CID at 20 needs
  // a Length of 21; a longer node has bytes that no parameter would show.
  if ((CidLength < 0) || (CidOffset + (UINTN)CidLength + 1 != Length)) {
    return FALSE;
  }

  UINT32       Hid    = ReadLe32 (Node, 4);
  UINT32       Uid    = ReadLe32 (Node, 8);
  UINT32       Cid    = ReadLe32 (Node, 12);
  CONST UINT8  *HidStr = Node + 16;
  CONST UINT8  *UidStr = Node + UidOffset;
  CONST UINT8  *CidStr = Node + CidOffset;

  // The shorter forms have no place for a HID string, a CID string or a numeric UID, so they are
  // used only when those three are empty or zero and a UID string exists.
  BOOLEAN  OnlyUidString = (HidLength == 0) && (CidLength == 0) && (Uid == 0) && (UidLength > 0);

  // PciRoot and PcieRoot have no CID parameter either, so a nonzero CID rules them out. AcpiExp
  // prints the CID, which is why that form below doesn't need this test.
  if (AllowShortcuts && OnlyUidString && (Cid == 0) && IsPlainUidString (UidStr, (UINTN)UidLength)) {
    CONST CHAR8  *Name = (Hid == ACPI_PCI_ROOT_HID) ? "PciRoot(" : (Hid == ACPI_PCIE_ROOT_HID) ? "PcieRoot(" : NULL;
    if (Name != NULL) {
      Out.AppendAscii (Name);
      AppendAsciiBytes (Out, UidStr, (UINTN)UidLength);
      Out.AppendChar (u')');
      return TRUE;
    }
  }

  if (OnlyUidString) {
    Out.AppendAscii ("AcpiExp(");
    AppendEisaId (Out, Hid);
    Out.AppendChar (u',');
    AppendEisaId (Out, Cid);
    Out.AppendChar (u',');
    AppendAsciiBytes (Out, UidStr, (UINTN)UidLength);
    Out.AppendChar (u')');
    return TRUE;
  }

  // This form takes every node that has passed the string checks and fits neither shorter form.
  // Its parameters go HID, CID, UID, unlike the HID, UID, CID order of the strings in the node.
  Out.AppendAscii ("AcpiEx(");
  // The display form drops a number when its string is present, so the bytes can't be rebuilt from
  // it. The full form below writes all three numbers and then all three strings, leaving an empty
  // string as nothing between the commas.
  if (DisplayOnly) {
    //
    // Each identifier once: its string where there is one, else its number.
    //
    if (HidLength > 0) {
      AppendAsciiBytes (Out, HidStr, (UINTN)HidLength);
    } else {
      AppendEisaId (Out, Hid);
    }

    Out.AppendChar (u',');
    if (CidLength > 0) {
      AppendAsciiBytes (Out, CidStr, (UINTN)CidLength);
    } else {
      AppendEisaId (Out, Cid);
    }

    Out.AppendChar (u',');
    if (UidLength > 0) {
      AppendAsciiBytes (Out, UidStr, (UINTN)UidLength);
    } else {
      Out.AppendHex (Uid);
    }

    Out.AppendChar (u')');
    return TRUE;
  }

  AppendEisaId (Out, Hid);
  Out.AppendChar (u',');
  AppendEisaId (Out, Cid);
  Out.AppendChar (u',');
  Out.AppendHex (Uid);
  Out.AppendChar (u',');
  AppendAsciiBytes (Out, HidStr, (UINTN)HidLength);
  Out.AppendChar (u',');
  AppendAsciiBytes (Out, CidStr, (UINTN)CidLength);
  Out.AppendChar (u',');
  AppendAsciiBytes (Out, UidStr, (UINTN)UidLength);
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
AcpiAdrToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // At least one 32-bit _ADR value is needed, and the rest has to divide into whole values. A
  // Length of 12 holds two of them, at offsets 4 and 8.
  if ((Length < 8) || ((Length - 4) % 4 != 0)) {
    return FALSE;
  }

  Out.AppendAscii ("AcpiAdr(");
  for (UINTN Offset = 4; Offset < Length; Offset += 4) {
    if (Offset > 4) {
      Out.AppendChar (u',');
    }

    Out.AppendHex (ReadLe32 (Node, Offset));
  }

  Out.AppendChar (u')');
  return TRUE;
}

//
// ---- Messaging ----
//

BOOLEAN
AtaToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 8) {
    return FALSE;
  }

  Out.AppendAscii ("Ata(");
  // Only 0 and 1 have words. Other values are printed as numbers, so an odd controller or drive
  // byte still shows up in the text.
  if (Node[4] <= 1) {
    Out.AppendAscii ((Node[4] == 0) ? "Primary" : "Secondary");
  } else {
    Out.AppendHex (Node[4]);
  }

  Out.AppendChar (u',');
  if (Node[5] <= 1) {
    Out.AppendAscii ((Node[5] == 0) ? "Master" : "Slave");
  } else {
    Out.AppendHex (Node[5]);
  }

  Out.AppendChar (u',');
  Out.AppendHex (ReadLe16 (Node, 6));
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
ScsiToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendFields (Out, "Scsi", Node, Length, 2, 2);
}

BOOLEAN
FibreToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // The 32-bit word at offset 4 is reserved and has no parameter. A nonzero value there would
  // vanish from the text, so such a node goes to the generic form.
  if ((Length != 24) || (ReadLe32 (Node, 4) != 0)) {
    return FALSE;
  }

  Out.AppendAscii ("Fibre(");
  Out.AppendHex (ReadLe64 (Node, 8));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 16));
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
FibreExToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if ((Length != 24) || (ReadLe32 (Node, 4) != 0)) {
    return FALSE;
  }

  Out.AppendAscii ("FibreEx(");
  // FibreEx has the same layout as Fibre, but its two 8-byte fields are byte arrays, so they are
  // read high byte first.
  Out.AppendHex (ReadBe64 (Node + 8));
  Out.AppendChar (u',');
  Out.AppendHex (ReadBe64 (Node + 16));
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
I1394ToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if ((Length != 16) || (ReadLe32 (Node, 4) != 0)) {
    return FALSE;
  }

  Out.AppendAscii ("I1394(");
  Out.AppendHex (ReadLe64 (Node, 8));
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
UsbToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendFields (Out, "USB", Node, Length, 2, 1);
}

BOOLEAN
I2oToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendOneField (Out, "I2O", Node, Length, 4, FALSE);
}

BOOLEAN
InfinibandToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 48) {
    return FALSE;
  }

  Out.AppendAscii ("Infiniband(");
  Out.AppendHex (ReadLe32 (Node, 4));
  Out.AppendChar (u',');
  Out.AppendGuid (Node + 8);
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 24));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 32));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 40));
  Out.AppendChar (u')');
  return TRUE;
}

//
// ",SASSATA,Location,Connect[,DriveBay]" of a SAS or SAS Ex node's device
// and topology word; ",NoTopology" when it holds none, and the raw word as an
// integer when its reserved bits are used.
//
VOID
AppendSasTopology (TEXT_BUFFER &Out, UINT16 Topology)
{
  // The low four bits tell how much of the word is in use: 1 for the device bits alone, 2 when the
  // high byte also holds a drive bay.
  UINT16  Info = Topology & 0x0F;

  Out.AppendChar (u',');
  if (Topology == 0) {
    Out.AppendAscii ("NoTopology");
    return;
  }

  // The named form is used only if it can show every set bit. With 1 in the low bits, bits 7 to 15
  // have to be clear; with 2, only bit 7 has to be, because the high byte is printed as the bay.
  // Other low values go out as a raw number.
  BOOLEAN  Plain = ((Info == 1) && ((Topology & 0xFF80) == 0)) || ((Info == 2) && ((Topology & 0x0080) == 0));
  if (!Plain) {
    Out.AppendHex (Topology);
    return;
  }

  Out.AppendAscii (((Topology & BIT4) != 0) ? "SATA," : "SAS,");
  Out.AppendAscii (((Topology & BIT5) != 0) ? "External," : "Internal,");
  Out.AppendAscii (((Topology & BIT6) != 0) ? "Expanded" : "Direct");
  if (Info == 2) {
    Out.AppendChar (u',');
    // The stored bay counts from zero and the text counts from one. Topology 0x0252 has 2 in its
    // low bits, bits 4 and 6 set and a high byte of 2, so it prints SATA, Internal, Expanded and
    // bay 3. The cast makes the sum 64-bit, so a high byte of 0xFF gives 0x100.
    Out.AppendHex ((UINT64)(Topology >> 8) + 1);
  }
}

BOOLEAN
SasToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length)
{
  // VenMsgToText relies on this test coming before any output: after FALSE it goes on to print the
  // VenMsg form into the same buffer, and a partial SAS text would stay in front of it.
  if (Length != SAS_NODE_SIZE) {
    return FALSE;
  }

  Out.AppendAscii ("SAS(");
  Out.AppendHex (ReadLe64 (Node, 0x18));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 0x20));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe16 (Node, 0x2A));
  AppendSasTopology (Out, ReadLe16 (Node, 0x28));
  Out.AppendChar (u',');
  // The reserved word at offset 0x14 comes before the address in the node but is printed last.
  // Since it has a parameter of its own, a nonzero value doesn't force another form.
  Out.AppendHex (ReadLe32 (Node, 0x14));
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
VenMsgToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length < 20) {
    return FALSE;
  }

  if (AllowShortcuts) {
    // The named forms print empty parentheses, so they are used only when nothing follows the
    // GUID. A node with the same GUID and extra data goes on to VenMsg, which dumps it.
    if (Length == 20) {
      for (CONST VENDOR_NAMED_GUID &Named : mVendorNamedGuids) {
        if (DevicePathGuidEquals (Node + 4, *Named.Guid)) {
          Out.AppendAscii (Named.Name);
          Out.AppendAscii ("()");
          return TRUE;
        }
      }
    }

    // The length is tested before the word at offset 20 is read, and the limit of 2 keeps that
    // word inside the three-entry table. Larger values are left to the VenMsg form, which shows
    // them as data.
    if ((Length == 24) && DevicePathGuidEquals (Node + 4, mUartFlowCtrlGuid) && (ReadLe32 (Node, 20) <= 2)) {
      static CONST CHAR8 *CONST  FlowControl[] = { "UartFlowCtrl(None)", "UartFlowCtrl(Hardware)", "UartFlowCtrl(XonXoff)" };
      Out.AppendAscii (FlowControl[ReadLe32 (Node, 20)]);
      return TRUE;
    }

    if (DevicePathGuidEquals (Node + 4, mSasGuid) && SasToText (Out, Node, Length)) {
      return TRUE;
    }
  }

  return AppendVendor (Out, "VenMsg", Node, Length);
}

BOOLEAN
MacToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 37) {
    return FALSE;
  }

  UINT8  IfType  = Node[36];
  // Interface types 0 and 1 use 6-byte addresses; other types print the whole 32-byte field.
  UINTN  Printed = (IfType <= 1) ? 6 : 32;
  // The part of the field that isn't printed has to be zero, or the text would hide it. A type 1
  // node with a nonzero seventh address byte is therefore printed in the generic form.
  for (UINTN Index = Printed; Index < 32; Index++) {
    if (Node[4 + Index] != 0) {
      return FALSE;
    }
  }

  Out.AppendAscii ("MAC(");
  Out.AppendHexDump (Node + 4, Printed);
  Out.AppendChar (u',');
  Out.AppendHex (IfType);
  Out.AppendChar (u')');
  return TRUE;
}

VOID
AppendIpv4 (TEXT_BUFFER &Out, CONST UINT8 *Address, UINT16 Port)
{
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Index > 0) {
      Out.AppendChar (u'.');
    }

    Out.AppendDecimal (Address[Index]);
  }

  if (Port != 0) {
    Out.AppendChar (u':');
    Out.AppendDecimal (Port);
  }
}

VOID
AppendIpProtocol (TEXT_BUFFER &Out, UINT16 Protocol)
{
  if (Protocol == 6) {
    Out.AppendAscii ("TCP");
  } else if (Protocol == 17) {
    Out.AppendAscii ("UDP");
  } else {
    Out.AppendHex (Protocol);
  }
}

BOOLEAN
Ipv4ToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // Byte 18 tells static from DHCP, and a value above 1 would be flattened to Static. The exact
  // length of 27 includes the gateway and the mask, so a node without them takes the generic form.
  if ((Length != 27) || (Node[18] > 1)) {
    return FALSE;
  }

  Out.AppendAscii ("IPv4(");
  // The remote address comes first in the text, although the local one comes first in the node.
  // Offsets 8 and 14 are the remote address and port, 4 and 12 the local pair. Display text stops
  // after the remote end.
  AppendIpv4 (Out, Node + 8, ReadLe16 (Node, 14));
  if (!DisplayOnly) {
    Out.AppendChar (u',');
    AppendIpProtocol (Out, ReadLe16 (Node, 16));
    Out.AppendAscii ((Node[18] != 0) ? ",Static," : ",DHCP,");
    AppendIpv4 (Out, Node + 4, ReadLe16 (Node, 12));
    Out.AppendChar (u',');
    AppendIpv4 (Out, Node + 19, 0);
    Out.AppendChar (u',');
    AppendIpv4 (Out, Node + 23, 0);
  }

  Out.AppendChar (u')');
  return TRUE;
}

VOID
AppendIpv6 (TEXT_BUFFER &Out, CONST UINT8 *Address)
{
  // All eight groups are written with four digits each and runs of zeros aren't shortened, so
  // equal addresses give equal text.
  for (UINTN Group = 0; Group < 8; Group++) {
    if (Group > 0) {
      Out.AppendChar (u':');
    }

    Out.AppendHexByte (Address[2 * Group]);
    Out.AppendHexByte (Address[2 * Group + 1]);
  }
}

BOOLEAN
Ipv6ToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  //
  // The text form has no room for the ports.
  //
  if ((Length != 60) || (Node[42] > 2) || (ReadLe16 (Node, 36) != 0) || (ReadLe16 (Node, 38) != 0)) {
    return FALSE;
  }

  static CONST CHAR8 *CONST  Origins[] = { ",Static,", ",StatelessAutoConfigure,", ",StatefulAutoConfigure," };

  Out.AppendAscii ("IPv6(");
  AppendIpv6 (Out, Node + 20);
  if (!DisplayOnly) {
    Out.AppendChar (u',');
    AppendIpProtocol (Out, ReadLe16 (Node, 40));
    Out.AppendAscii (Origins[Node[42]]);
    AppendIpv6 (Out, Node + 4);
    Out.AppendChar (u',');
    Out.AppendHex (Node[43]);
    Out.AppendChar (u',');
    AppendIpv6 (Out, Node + 44);
  }

  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
UartToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  static CONST CHAR8 *CONST  Parity[]   = { "D", "N", "E", "O", "M", "S" };
  static CONST CHAR8 *CONST  StopBits[] = { "D", "1", "1.5", "2" };

  // The limits on the parity and stop bit bytes keep both table lookups in range, and the reserved
  // word at offset 4 has to be zero because it isn't printed. Parity 1 and stop bits 2, for
  // instance, print as N and 1.5.
  if ((Length != 19) || (ReadLe32 (Node, 4) != 0) || (Node[17] > 5) || (Node[18] > 3)) {
    return FALSE;
  }

  Out.AppendAscii ("Uart(");
  Out.AppendDecimal (ReadLe64 (Node, 8));
  Out.AppendChar (u',');
  Out.AppendDecimal (Node[16]);
  Out.AppendChar (u',');
  Out.AppendAscii (Parity[Node[17]]);
  Out.AppendChar (u',');
  Out.AppendAscii (StopBits[Node[18]]);
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
UsbClassToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 11) {
    return FALSE;
  }

  if (AllowShortcuts) {
    for (CONST USB_NAMED_CLASS &Named : mUsbNamedClasses) {
      // A negative SubClass in the table matches any subclass. The first matching row wins, so the
      // order of the rows matters if a class has both kinds.
      if ((Named.Class != Node[8]) || ((Named.SubClass >= 0) && (Named.SubClass != Node[9]))) {
        continue;
      }

      Out.AppendAscii (Named.Name);
      Out.AppendChar (u'(');
      Out.AppendHex (ReadLe16 (Node, 4));
      Out.AppendChar (u',');
      Out.AppendHex (ReadLe16 (Node, 6));
      Out.AppendChar (u',');
      // When the row accepted any subclass, the name doesn't tell which one it was, so it is
      // printed as an extra parameter. Otherwise the name already implies it.
      if (Named.SubClass < 0) {
        Out.AppendHex (Node[9]);
        Out.AppendChar (u',');
      }

      Out.AppendHex (Node[10]);
      Out.AppendChar (u')');
      return TRUE;
    }
  }

  Out.AppendAscii ("UsbClass(");
  Out.AppendHex (ReadLe16 (Node, 4));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe16 (Node, 6));
  Out.AppendChar (u',');
  Out.AppendHex (Node[8]);
  Out.AppendChar (u',');
  Out.AppendHex (Node[9]);
  Out.AppendChar (u',');
  Out.AppendHex (Node[10]);
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
UnitToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendOneField (Out, "Unit", Node, Length, 1, FALSE);
}

BOOLEAN
SataToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendFields (Out, "Sata", Node, Length, 3, 2);
}

//
// iSCSI login options: header digest CRC32C (bit 1), data digest CRC32C
// (bit 3), no authentication (bit 11), CHAP one-way instead of mutual (bit 12).
//
#define ISCSI_LOGIN_HEADER_DIGEST_CRC32C  0x0002
#define ISCSI_LOGIN_DATA_DIGEST_CRC32C    0x0008
#define ISCSI_LOGIN_AUTH_NONE             0x0800
#define ISCSI_LOGIN_AUTH_CHAP_UNI         0x1000

BOOLEAN
IscsiToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // The target name follows the fixed part and needs at least its NUL. The check after the search
  // then requires that NUL to be the last byte of the node.
  if (Length < sizeof (ISCSI_DEVICE_PATH) + 1) {
    return FALSE;
  }

  INTN  NameLength = NodeAsciiString (Node, Length, sizeof (ISCSI_DEVICE_PATH), FALSE);
  if ((NameLength < 0) || (sizeof (ISCSI_DEVICE_PATH) + (UINTN)NameLength + 1 != Length)) {
    return FALSE;
  }

  UINT16  Login     = ReadLe16 (Node, 6);
  UINT16  KnownBits = ISCSI_LOGIN_HEADER_DIGEST_CRC32C | ISCSI_LOGIN_DATA_DIGEST_CRC32C | ISCSI_LOGIN_AUTH_NONE | ISCSI_LOGIN_AUTH_CHAP_UNI;
  // Unknown bits have no word in the text. Both authentication bits together are refused because
  // the text picks None first and would drop the one-way CHAP bit.
  if (((Login & ~KnownBits) != 0) || ((Login & ISCSI_LOGIN_AUTH_NONE) && (Login & ISCSI_LOGIN_AUTH_CHAP_UNI))) {
    return FALSE;
  }

  Out.AppendAscii ("iSCSI(");
  AppendAsciiBytes (Out, Node + sizeof (ISCSI_DEVICE_PATH), (UINTN)NameLength);
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe16 (Node, 0x10));
  Out.AppendChar (u',');
  Out.AppendHex (ReadBe64 (Node + 8));
  Out.AppendAscii ((Login & ISCSI_LOGIN_HEADER_DIGEST_CRC32C) ? ",CRC32C" : ",None");
  Out.AppendAscii ((Login & ISCSI_LOGIN_DATA_DIGEST_CRC32C) ? ",CRC32C" : ",None");
  // With neither authentication bit set the result is mutual CHAP. Login 0x080A prints CRC32C,
  // CRC32C, None, while Login 0 prints None, None, CHAP_BI.
  Out.AppendAscii ((Login & ISCSI_LOGIN_AUTH_NONE) ? ",None" : (Login & ISCSI_LOGIN_AUTH_CHAP_UNI) ? ",CHAP_UNI" : ",CHAP_BI");
  Out.AppendChar (u',');
  if (ReadLe16 (Node, 4) == 0) {
    Out.AppendAscii ("TCP");
  } else {
    Out.AppendHex (ReadLe16 (Node, 4));
  }

  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
VlanToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // VLAN IDs are printed in decimal, unlike the other one-field nodes here.
  return AppendOneField (Out, "Vlan", Node, Length, 2, TRUE);
}

BOOLEAN
SasExToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != SASEX_NODE_SIZE) {
    return FALSE;
  }

  Out.AppendAscii ("SasEx(");
  // The address and the LUN are byte arrays and read high byte first, while the two 16-bit words
  // behind them are little-endian. The relative target port at 22 is printed before the topology
  // word at 20.
  Out.AppendHex (ReadBe64 (Node + 4));
  Out.AppendChar (u',');
  Out.AppendHex (ReadBe64 (Node + 12));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe16 (Node, 22));
  AppendSasTopology (Out, ReadLe16 (Node, 20));
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
NvmeToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != sizeof (NVME_NAMESPACE_DEVICE_PATH)) {
    return FALSE;
  }

  Out.AppendAscii ("NVMe(");
  Out.AppendHex (ReadLe32 (Node, 4));
  Out.AppendChar (u',');
  // The eight identifier bytes are written in stored order with a dash between them, not as one
  // integer.
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index > 0) {
      Out.AppendChar (u'-');
    }

    Out.AppendHexByte (Node[8 + Index]);
  }

  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
UriToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // A URI needs no terminator: it fills the node, and a NUL inside it fails the check. Commas are
  // allowed because the URI is the sole parameter. A node of length 4 has an empty URI and prints
  // Uri().
  for (UINTN Index = 4; Index < Length; Index++) {
    if (!IsTextSafeChar (Node[Index], TRUE)) {
      return FALSE;
    }
  }

  Out.AppendAscii ("Uri(");
  AppendAsciiBytes (Out, Node + 4, Length - 4);
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
UfsToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendFields (Out, "UFS", Node, Length, 2, 1);
}

BOOLEAN
SdToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendOneField (Out, "SD", Node, Length, 1, FALSE);
}

BOOLEAN
EmmcToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendOneField (Out, "eMMC", Node, Length, 1, FALSE);
}

BOOLEAN
BluetoothToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 10) {
    return FALSE;
  }

  Out.AppendAscii ("Bluetooth(");
  // The six address bytes are dumped in stored order.
  Out.AppendHexDump (Node + 4, 6);
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
BluetoothLeToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 11) {
    return FALSE;
  }

  Out.AppendAscii ("BluetoothLE(");
  Out.AppendHexDump (Node + 4, 6);
  Out.AppendChar (u',');
  Out.AppendHex (Node[10]);
  Out.AppendChar (u')');
  return TRUE;
}

//
// ---- Media ----
//

#define SIGNATURE_TYPE_MBR  0x01
#define SIGNATURE_TYPE_GUID 0x02

BOOLEAN
HardDriveToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != sizeof (HARDDRIVE_DEVICE_PATH)) {
    return FALSE;
  }

  //
  // Only the two partition formats with a signature have a text form: the
  // partition format byte must agree with the signature type, and an MBR
  // signature uses the first four signature bytes only.
  //
  UINT8  MbrType       = Node[40];
  UINT8  SignatureType = Node[41];
  // Type 1 pairs with an MBR table and type 2 with a GPT, so one word in the text stands for both
  // bytes. A node with format 2 and signature type 1 couldn't be written that way.
  if (((SignatureType != SIGNATURE_TYPE_MBR) && (SignatureType != SIGNATURE_TYPE_GUID)) || (MbrType != SignatureType)) {
    return FALSE;
  }

  // An MBR signature prints as one 32-bit number from offset 24, so the other twelve bytes of the
  // 16-byte signature field have to be zero to lose nothing.
  if (SignatureType == SIGNATURE_TYPE_MBR) {
    for (UINTN Index = 4; Index < 16; Index++) {
      if (Node[24 + Index] != 0) {
        return FALSE;
      }
    }
  }

  Out.AppendAscii ("HD(");
  Out.AppendDecimal (ReadLe32 (Node, 4));
  if (SignatureType == SIGNATURE_TYPE_MBR) {
    Out.AppendAscii (",MBR,");
    Out.AppendHex (ReadLe32 (Node, 24));
  } else {
    Out.AppendAscii (",GPT,");
    Out.AppendGuid (Node + 24);
  }

  // The start and the size of the partition are left out of display text, so that text names the
  // partition but doesn't hold the whole node.
  if (!DisplayOnly) {
    Out.AppendChar (u',');
    Out.AppendHex (ReadLe64 (Node, 8));
    Out.AppendChar (u',');
    Out.AppendHex (ReadLe64 (Node, 16));
  }

  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
CdromToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 24) {
    return FALSE;
  }

  Out.AppendAscii ("CDROM(");
  Out.AppendHex (ReadLe32 (Node, 4));
  if (!DisplayOnly) {
    Out.AppendChar (u',');
    Out.AppendHex (ReadLe64 (Node, 8));
    Out.AppendChar (u',');
    Out.AppendHex (ReadLe64 (Node, 16));
  }

  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
VenMediaToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendVendor (Out, "VenMedia", Node, Length);
}

//
// A file path node prints as its path name. It must hold exactly one
// NUL-terminated, non-empty name, and no character that would end the node
// or open a parameter list when read back.
//
BOOLEAN
FilePathToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // The shortest node has the header, one character and the NUL, 8 bytes. Characters are two bytes
  // wide, so an odd Length can't be a name, and the last pair has to be the terminator.
  if ((Length < 8) || ((Length % 2) != 0) || (ReadLe16 (Node, Length - 2) != 0)) {
    return FALSE;
  }

  // Six bytes are header and terminator. The name \EFI makes a node of 14 bytes, and (14 - 6) / 2
  // gives its 4 characters.
  UINTN  Count = (Length - 6) / 2;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16  Char = ReadLe16 (Node, 4 + 2 * Index);
    // The lower limit also refuses a NUL before the end, which is how the single-name rule is
    // kept. A slash would split the node in two when read back; a backslash is fine.
    if ((Char < 0x20) || (Char == u'/') || (Char == u',') || (Char == u'(') || (Char == u')')) {
      return FALSE;
    }
  }

  // Printing waits until the whole name has been checked.
  for (UINTN Index = 0; Index < Count; Index++) {
    Out.AppendChar (ReadLe16 (Node, 4 + 2 * Index));
  }

  return TRUE;
}

BOOLEAN
AppendGuidNode (TEXT_BUFFER &Out, CONST CHAR8 *Name, CONST UINT8 *Node, UINTN Length)
{
  // Covers the nodes that are just a GUID. Unlike AppendVendor it has no data parameter, so extra
  // bytes are refused.
  if (Length != 20) {
    return FALSE;
  }

  Out.AppendAscii (Name);
  Out.AppendChar (u'(');
  Out.AppendGuid (Node + 4);
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
MediaProtocolToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendGuidNode (Out, "Media", Node, Length);
}

BOOLEAN
FvFileToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendGuidNode (Out, "FvFile", Node, Length);
}

BOOLEAN
FvToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  return AppendGuidNode (Out, "Fv", Node, Length);
}

BOOLEAN
OffsetToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if ((Length != 24) || (ReadLe32 (Node, 4) != 0)) {
    return FALSE;
  }

  Out.AppendAscii ("Offset(");
  Out.AppendHex (ReadLe64 (Node, 8));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 16));
  Out.AppendChar (u')');
  return TRUE;
}

BOOLEAN
RamDiskToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (Length != 38) {
    return FALSE;
  }

  Out.AppendAscii ("RamDisk(");
  Out.AppendHex (ReadLe64 (Node, 4));
  Out.AppendChar (u',');
  Out.AppendHex (ReadLe64 (Node, 12));
  Out.AppendChar (u',');
  // The instance number is stored after the GUID at offset 36 but printed before it.
  Out.AppendHex (ReadLe16 (Node, 36));
  Out.AppendChar (u',');
  Out.AppendGuid (Node + 20);
  Out.AppendChar (u')');
  return TRUE;
}

//
// ---- BBS (legacy boot device) ----
//

BOOLEAN
BbsToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  static CONST CHAR8 *CONST  Types[] = { NULL, "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network" };

  if (Length < 9) {
    return FALSE;
  }

  INTN  IdLength = NodeAsciiString (Node, Length, 8, FALSE);
  // The description has to end exactly at the end of the node. Offset 8 is the first byte after
  // the type and status words, so an empty description makes a node of 9 bytes.
  if ((IdLength < 0) || (8 + (UINTN)IdLength + 1 != Length)) {
    return FALSE;
  }

  UINT16  Type = ReadLe16 (Node, 4);
  Out.AppendAscii ("BBS(");
  // Entry 0 of the table is NULL and has to be skipped. Types 1 to 6 have names, and others, 0
  // included, are printed as numbers.
  if ((Type >= 1) && (Type < ARRAY_SIZE (Types))) {
    Out.AppendAscii (Types[Type]);
  } else {
    Out.AppendHex (Type);
  }

  Out.AppendChar (u',');
  AppendAsciiBytes (Out, Node + 8, (UINTN)IdLength);
  if (!DisplayOnly) {
    Out.AppendChar (u',');
    Out.AppendHex (ReadLe16 (Node, 6));
  }

  Out.AppendChar (u')');
  return TRUE;
}

// Searched from the top by NodeToText. A node type without a row still prints, in the generic
// form, so a new converter takes effect only once its row is added here.
constexpr NODE_TO_TEXT_ENTRY  mNodeToText[] = {
  { HARDWARE_DEVICE_PATH,  HW_PCI_DP,                      PciToText           },
  { HARDWARE_DEVICE_PATH,  HW_PCCARD_DP,                   PcCardToText        },
  { HARDWARE_DEVICE_PATH,  HW_MEMMAP_DP,                   MemoryMappedToText  },
  { HARDWARE_DEVICE_PATH,  HW_VENDOR_DP,                   VenHwToText         },
  { HARDWARE_DEVICE_PATH,  HW_CONTROLLER_DP,               CtrlToText          },
  { HARDWARE_DEVICE_PATH,  HW_BMC_DP,                      BmcToText           },
  { ACPI_DEVICE_PATH,      ACPI_DP,                        AcpiToText          },
  { ACPI_DEVICE_PATH,      ACPI_EXTENDED_DP,               AcpiExToText        },
  { ACPI_DEVICE_PATH,      ACPI_ADR_DP,                    AcpiAdrToText       },
  { MESSAGING_DEVICE_PATH, MSG_ATAPI_DP,                   AtaToText           },
  { MESSAGING_DEVICE_PATH, MSG_SCSI_DP,                    ScsiToText          },
  { MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP,            FibreToText         },
  { MESSAGING_DEVICE_PATH, MSG_1394_DP,                    I1394ToText         },
  { MESSAGING_DEVICE_PATH, MSG_USB_DP,                     UsbToText           },
  { MESSAGING_DEVICE_PATH, MSG_I2O_DP,                     I2oToText           },
  { MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP,              InfinibandToText    },
  { MESSAGING_DEVICE_PATH, MSG_VENDOR_DP,                  VenMsgToText        },
  { MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP,                MacToText           },
  { MESSAGING_DEVICE_PATH, MSG_IPv4_DP,                    Ipv4ToText          },
  { MESSAGING_DEVICE_PATH, MSG_IPv6_DP,                    Ipv6ToText          },
  { MESSAGING_DEVICE_PATH, MSG_UART_DP,                    UartToText          },
  { MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP,               UsbClassToText      },
  { MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP,     UnitToText          },
  { MESSAGING_DEVICE_PATH, MSG_SATA_DP,                    SataToText          },
  { MESSAGING_DEVICE_PATH, MSG_ISCSI_DP,                   IscsiToText         },
  { MESSAGING_DEVICE_PATH, MSG_VLAN_DP,                    VlanToText          },
  { MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP,          FibreExToText       },
  { MESSAGING_DEVICE_PATH, MSG_SASEX_DP,                   SasExToText         },
  { MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP,          NvmeToText          },
  { MESSAGING_DEVICE_PATH, MSG_URI_DP,                     UriToText           },
  { MESSAGING_DEVICE_PATH, MSG_UFS_DP,                     UfsToText           },
  { MESSAGING_DEVICE_PATH, MSG_SD_DP,                      SdToText            },
  { MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP,               BluetoothToText     },
  { MESSAGING_DEVICE_PATH, MSG_EMMC_DP,                    EmmcToText          },
  { MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP,            BluetoothLeToText   },
  { MEDIA_DEVICE_PATH,     MEDIA_HARDDRIVE_DP,             HardDriveToText     },
  { MEDIA_DEVICE_PATH,     MEDIA_CDROM_DP,                 CdromToText         },
  { MEDIA_DEVICE_PATH,     MEDIA_VENDOR_DP,                VenMediaToText      },
  { MEDIA_DEVICE_PATH,     MEDIA_FILEPATH_DP,              FilePathToText      },
  { MEDIA_DEVICE_PATH,     MEDIA_PROTOCOL_DP,              MediaProtocolToText },
  { MEDIA_DEVICE_PATH,     MEDIA_PIWG_FW_FILE_DP,          FvFileToText        },
  { MEDIA_DEVICE_PATH,     MEDIA_PIWG_FW_VOL_DP,           FvToText            },
  { MEDIA_DEVICE_PATH,     MEDIA_RELATIVE_OFFSET_RANGE_DP, OffsetToText        },
  { MEDIA_DEVICE_PATH,     MEDIA_RAM_DISK_DP,              RamDiskToText       },
  { BBS_DEVICE_PATH,       BBS_BBS_DP,                     BbsToText           },
};

//
// The generic forms hold any node: HardwarePath, AcpiPath, Msg, MediaPath and
// BbsPath (subtype,data) for the five node types, Path(type,subtype,data) for
// the rest.
//
VOID
GenericNodeToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length)
{
  static CONST CHAR8 *CONST  TypeNames[] = { NULL, "HardwarePath(", "AcpiPath(", "Msg(", "MediaPath(", "BbsPath(" };

  UINT8  Type = DevicePathType (Node);
  // The table index is the node type, and entry 0 is NULL, so types 1 to 5 get a name. In the
  // named forms the type isn't printed, because the name stands for it; type 7 starts with Path(7,
  // instead.
  if ((Type >= 1) && (Type < ARRAY_SIZE (TypeNames))) {
    Out.AppendAscii (TypeNames[Type]);
  } else {
    Out.AppendAscii ("Path(");
    Out.AppendDecimal (Type);
    Out.AppendChar (u',');
  }

  Out.AppendDecimal (DevicePathSubType (Node));
  // A node with a header alone prints only its subtype, with no trailing comma.
  if (Length > 4) {
    Out.AppendChar (u',');
    Out.AppendHexDump (Node + 4, Length - 4);
  }

  Out.AppendChar (u')');
}

VOID
NodeToText (TEXT_BUFFER &Out, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // Remembers where this node's text starts, so that a converter that gives up can be undone
  // without touching the nodes already printed.
  UINTN  Mark = Out.Length;

  for (CONST NODE_TO_TEXT_ENTRY &Entry : mNodeToText) {
    if ((Entry.Type == DevicePathType (Node)) && (Entry.SubType == DevicePathSubType (Node))) {
      if (Entry.Function (Out, Node, Length, DisplayOnly, AllowShortcuts)) {
        return;
      }

      // The matching converter refused the node, so the search ends and the generic form takes
      // over.
      break;
    }
  }

  Out.Truncate (Mark);
  GenericNodeToText (Out, Node, Length);
}

CHAR16 *
DevicePathToTextWorker (CONST UINT8 *Bytes, UINTN MaxSize, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  TEXT_BUFFER  Out           = {};
  UINTN        Offset        = 0;
  BOOLEAN      NeedSeparator = FALSE;

  // Offset can't pass MaxSize, because each step adds a Length already checked against the
  // remaining bytes. The subtraction therefore doesn't wrap, and at least 4 bytes are left for the
  // header read below. The loop also stops once the buffer has failed, since more text would be
  // wasted.
  while (!Out.Failed && (MaxSize - Offset >= 4)) {
    CONST UINT8  *Node  = Bytes + Offset;
    UINTN        Length = DevicePathNodeLength (Node);

    // This has to come before anything else looks at the node. A Length of 0 would keep the walk
    // on the same node forever, and one past the limit would let a converter read outside the
    // buffer.
    if ((Length < 4) || (Length > MaxSize - Offset)) {
      break;
    }

    if (IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
      break;
    }

    if (IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE)) {
      // The comma that stands for an instance end has no room for data, so a longer node of this
      // kind ends the walk.
      if (Length != 4) {
        break;
      }

      Out.AppendChar (u',');
      // The comma already separates the instances. Two nodes, an instance end and a third node
      // print as A/B,C, with no slash before C.
      NeedSeparator = FALSE;
    } else {
      if (NeedSeparator) {
        Out.AppendChar (u'/');
      }

      NodeToText (Out, Node, Length, DisplayOnly, AllowShortcuts);
      // The slash is written before the next node and not after this one, so the text doesn't end
      // in a slash when the path does.
      NeedSeparator = TRUE;
    }

    Offset += Length;
  }

  return Out.Detach ();
}

} // namespace

/**
  A pool copy of the path's text form, reading no byte at or past MaxSize, or
  NULL for a NULL path or when memory runs out. The caller frees it.
**/
CHAR16 *
ConvertDevicePathToTextBounded (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  if (DevicePath == NULL) {
    return NULL;
  }

  return DevicePathToTextWorker (reinterpret_cast<CONST UINT8 *>(DevicePath), MaxSize, DisplayOnly, AllowShortcuts);
}

/** A pool copy of the path's text form, or NULL. The caller frees it. **/
CHAR16 *
ConvertDevicePathToText (CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  // The caller gives no size here, so the path has to be properly terminated. The limit only caps
  // how far the walk can go if no end node turns up.
  return ConvertDevicePathToTextBounded (DevicePath, DEVICE_PATH_SIZE_LIMIT, DisplayOnly, AllowShortcuts);
}
