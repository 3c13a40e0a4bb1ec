/** @file
  Node-for-node prefix matching of device paths, as the type 203 search
  compares a record's path with a controller's: ACPI, SAS, SATA, iSCSI and
  hard-drive nodes by the fields that name the device, any other node byte
  for byte.

  Every read stays inside the nodes, whose lengths are checked against their
  path before use.
**/
#include "DevicePathPrefix.h"
#include "BoundedString.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>

namespace {

constexpr UINTN  kNodeHeaderSize   = 4;
constexpr UINTN  kEndNodeSize      = 4;
constexpr UINTN  kAcpiHidSize      = 12;    // header, HID, UID
constexpr UINTN  kAcpiExStrings    = 16;    // HID, UID and CID strings start here
constexpr UINTN  kVendorNodeSize   = 20;    // header and vendor GUID
constexpr UINTN  kSasNodeSize      = 0x2C;
constexpr UINTN  kSataNodeSize     = 10;
constexpr UINTN  kIscsiTargetName  = 0x12;
constexpr UINTN  kHardDriveSigEnd  = 0x28;  // partition signature at 0x18, 16 bytes

/**
  TRUE when the string at Offset of node B (NUL-terminated inside B) equals the
  Length characters of String.
**/
BOOLEAN
NodeStringEquals (CONST UINT8 *B, UINTN LengthB, UINTN Offset, CONST UINT8 *String, UINTN Length)
{
  if (Offset >= LengthB) {
    return FALSE;
  }

  UINTN  LengthInB = BoundedStrLen (B + Offset, LengthB - Offset);

  if ((LengthInB == LengthB - Offset) || (LengthInB != Length)) {
    return FALSE;
  }

  return CompareMem (B + Offset, String, Length) == 0;
}

/** TRUE when the Length bytes at A and B are equal: eight, then four at a time, then one. **/
BOOLEAN
BytesEqual (CONST UINT8 *A, CONST UINT8 *B, UINTN Length)
{
  UINTN  Offset = 0;

  for ( ; Length - Offset >= sizeof (UINT64); Offset += sizeof (UINT64)) {
    UINT64  WordA, WordB;

    __builtin_memcpy (&WordA, A + Offset, sizeof (WordA));
    __builtin_memcpy (&WordB, B + Offset, sizeof (WordB));
    if (WordA != WordB) {
      return FALSE;
    }
  }

  if (Length - Offset >= sizeof (UINT32)) {
    if (ReadLe32 (A, Offset) != ReadLe32 (B, Offset)) {
      return FALSE;
    }

    Offset += sizeof (UINT32);
  }

  for ( ; Offset < Length; Offset++) {
    if (A[Offset] != B[Offset]) {
      return FALSE;
    }
  }

  return TRUE;
}

/** Byte-for-byte node comparison over A's length (header included). **/
BOOLEAN
NodesEqual (CONST UINT8 *A, CONST UINT8 *B)
{
  UINTN  LengthA = DevicePathNodeLength (A);

  if (LengthA != DevicePathNodeLength (B)) {
    return FALSE;
  }

  return BytesEqual (A, B, LengthA);
}

/** TRUE when a node header and the node itself lie in the Size bytes of its path from Offset on. **/
BOOLEAN
NodeFits (CONST UINT8 *Path, UINTN Offset, UINTN Size)
{
  if ((Offset > Size) || (Size - Offset < kNodeHeaderSize)) {
    return FALSE;
  }

  UINTN  Length = DevicePathNodeLength (Path + Offset);

  return (Length >= kNodeHeaderSize) && (Length <= Size - Offset);
}

BOOLEAN
CompareHardDriveNode (CONST UINT8 *A, CONST UINT8 *B)
{
  if (DevicePathSubType (B) != MEDIA_HARDDRIVE_DP) {
    return FALSE;
  }

  if ((DevicePathNodeLength (A) < kHardDriveSigEnd) || (DevicePathNodeLength (B) < kHardDriveSigEnd)) {
    return FALSE;
  }

  return CompareMem (A + 0x18, B + 0x18, 16) == 0;
}

} // namespace

BOOLEAN
CompareAcpiNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *NodeA,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *NodeB
  )
{
  CONST UINT8  *A      = (CONST UINT8 *)NodeA;
  CONST UINT8  *B      = (CONST UINT8 *)NodeB;
  UINTN        LengthA = DevicePathNodeLength (A);
  UINTN        LengthB = DevicePathNodeLength (B);
  UINT8        SubA    = DevicePathSubType (A);
  UINT8        SubB    = DevicePathSubType (B);

  if ((LengthA < kAcpiHidSize) || (LengthB < kAcpiHidSize)) {
    return FALSE;
  }

  BOOLEAN  HidEqual = ReadLe32 (A, 4) == ReadLe32 (B, 4);
  BOOLEAN  UidEqual = ReadLe32 (A, 8) == ReadLe32 (B, 8);

  if (SubA == ACPI_DP) {
    return ((SubB == ACPI_DP) || (SubB == ACPI_EXTENDED_DP)) && HidEqual && UidEqual;
  }

  if (SubA != ACPI_EXTENDED_DP) {
    return FALSE;
  }

  if (SubB == ACPI_DP) {
    return HidEqual && UidEqual;
  }

  if ((SubB != ACPI_EXTENDED_DP) || (LengthA <= kAcpiExStrings) || (LengthB < kAcpiExStrings)) {
    return FALSE;
  }

  //
  // HID string: where A has none the numeric HID decides. Both positions
  // then move past one byte, the empty string of A.
  //
  UINTN  PositionA = kAcpiExStrings;
  UINTN  PositionB = kAcpiExStrings;
  UINTN  HidLength = BoundedStrLen (A + PositionA, LengthA - PositionA);

  if (HidLength == LengthA - PositionA) {
    return FALSE;
  }

  if (HidLength == 0) {
    if (!HidEqual) {
      return FALSE;
    }
  } else if (!NodeStringEquals (B, LengthB, PositionB, A + PositionA, HidLength)) {
    return FALSE;
  }

  PositionA += HidLength + 1;
  PositionB += HidLength + 1;

  //
  // UID string: where A has none the numeric UID decides.
  //
  if (PositionA >= LengthA) {
    return FALSE;
  }

  UINTN  UidLength = BoundedStrLen (A + PositionA, LengthA - PositionA);

  if (UidLength == LengthA - PositionA) {
    return FALSE;
  }

  if (UidLength == 0) {
    return UidEqual;
  }

  return NodeStringEquals (B, LengthB, PositionB, A + PositionA, UidLength);
}

BOOLEAN
CompareMessagingNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *NodeA,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *NodeB
  )
{
  CONST UINT8  *A      = (CONST UINT8 *)NodeA;
  CONST UINT8  *B      = (CONST UINT8 *)NodeB;
  UINTN        LengthA = DevicePathNodeLength (A);
  UINTN        LengthB = DevicePathNodeLength (B);
  UINT8        SubA    = DevicePathSubType (A);
  UINT8        SubB    = DevicePathSubType (B);

  if ((SubA == MSG_VENDOR_DP) && (SubB == MSG_VENDOR_DP) &&
      (LengthA >= kVendorNodeSize) && (LengthB >= kVendorNodeSize) &&
      (CompareMem (A + 4, &gEfiSasDevicePathGuid, sizeof (EFI_GUID)) == 0) &&
      (CompareMem (B + 4, &gEfiSasDevicePathGuid, sizeof (EFI_GUID)) == 0))
  {
    if ((LengthA < kSasNodeSize) || (LengthB < kSasNodeSize)) {
      return FALSE;
    }

    return (ReadLe64 (A, 0x18) == ReadLe64 (B, 0x18)) &&
           (ReadLe64 (A, 0x20) == ReadLe64 (B, 0x20)) &&
           (ReadLe16 (A, 0x2A) == ReadLe16 (B, 0x2A));
  }

  if ((SubA == MSG_SATA_DP) && (SubB == MSG_SATA_DP)) {
    if ((LengthA < kSataNodeSize) || (LengthB < kSataNodeSize)) {
      return FALSE;
    }

    return (ReadLe16 (A, 4) == ReadLe16 (B, 4)) &&
           ((ReadLe16 (A, 6) & 0x7FFF) == (ReadLe16 (B, 6) & 0x7FFF)) &&
           (ReadLe16 (A, 8) == ReadLe16 (B, 8));
  }

  if ((SubA == MSG_ISCSI_DP) && (SubB == MSG_ISCSI_DP)) {
    if ((LengthA < kIscsiTargetName) || (LengthB < kIscsiTargetName)) {
      return FALSE;
    }

    //
    // The target name runs to its NUL or to the end of its node.
    //
    UINTN  NameA = BoundedStrLen (A + kIscsiTargetName, LengthA - kIscsiTargetName);
    UINTN  NameB = BoundedStrLen (B + kIscsiTargetName, LengthB - kIscsiTargetName);

    return (NameA == NameB) &&
           (ReadLe16 (A, 4) == ReadLe16 (B, 4)) &&
           (ReadLe16 (A, 6) == ReadLe16 (B, 6)) &&
           (ReadLe64 (A, 8) == ReadLe64 (B, 8)) &&
           (ReadLe16 (A, 0x10) == ReadLe16 (B, 0x10)) &&
           (CompareMem (A + kIscsiTargetName, B + kIscsiTargetName, NameA) == 0);
  }

  return NodesEqual (A, B);
}

BOOLEAN
DevicePathStartsWith (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Prefix,
  IN UINTN                           PrefixSize
  )
{
  if ((DevicePath == NULL) || (Prefix == NULL) || (PrefixSize > (UINTN)-1 - kEndNodeSize)) {
    return FALSE;
  }

  return DevicePathStartsWithSized (DevicePath, GetDevicePathSize (DevicePath), Prefix, PrefixSize);
}

BOOLEAN
DevicePathStartsWithSized (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN UINTN                           SizeA,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Prefix,
  IN UINTN                           PrefixSize
  )
{
  CONST UINT8  *PathA   = (CONST UINT8 *)DevicePath;
  CONST UINT8  *PathB   = (CONST UINT8 *)Prefix;
  UINTN        SizeB    = PrefixSize + kEndNodeSize;
  UINTN        OffsetA  = 0;
  UINTN        OffsetB  = 0;
  BOOLEAN      Match    = TRUE;
  UINTN        Consumed = 0;

  while (Consumed < PrefixSize) {
    if (!NodeFits (PathA, OffsetA, SizeA) || !NodeFits (PathB, OffsetB, SizeB)) {
      return FALSE;
    }

    CONST UINT8  *A    = PathA + OffsetA;
    CONST UINT8  *B    = PathB + OffsetB;
    UINT8        TypeA = DevicePathType (A);
    UINT8        SubA  = DevicePathSubType (A);
    UINT8        TypeB = DevicePathType (B);

    if ((TypeA == ACPI_DEVICE_PATH) && ((SubA == ACPI_DP) || (SubA == ACPI_EXTENDED_DP)) &&
        (TypeB == ACPI_DEVICE_PATH))
    {
      Match = CompareAcpiNode ((CONST EFI_DEVICE_PATH_PROTOCOL *)A, (CONST EFI_DEVICE_PATH_PROTOCOL *)B);
    } else if ((TypeA == MESSAGING_DEVICE_PATH) &&
               ((SubA == MSG_VENDOR_DP) || (SubA == MSG_SATA_DP) || (SubA == MSG_ISCSI_DP)) &&
               (TypeB == MESSAGING_DEVICE_PATH))
    {
      Match = CompareMessagingNode ((CONST EFI_DEVICE_PATH_PROTOCOL *)A, (CONST EFI_DEVICE_PATH_PROTOCOL *)B);
    } else if ((TypeA == MEDIA_DEVICE_PATH) && (SubA == MEDIA_HARDDRIVE_DP) && (TypeB == MEDIA_DEVICE_PATH)) {
      Match = CompareHardDriveNode (A, B);
    } else {
      Match = NodesEqual (A, B);
    }

    Consumed += DevicePathNodeLength (B);
    if (IsDevicePathEndType (A) || IsDevicePathEndType (B)) {
      break;
    }

    OffsetA += DevicePathNodeLength (A);
    OffsetB += DevicePathNodeLength (B);
    if (!Match) {
      break;
    }
  }

  return Match && (Consumed >= PrefixSize);
}
