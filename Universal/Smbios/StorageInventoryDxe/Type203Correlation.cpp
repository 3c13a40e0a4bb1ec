/** @file
  Correlation of a controller's device path with the platform's OEM type 203
  records: the walk of the SMBIOS table, the record's device path string and
  its cut at the parent of an NVMe namespace node, and the decisions a
  matching record gives. The path comparison itself is in DevicePathPrefix.cpp.

  Every read of outside data stays inside the SMBIOS structure GetNext
  returned (its formatted area and string set) and, for a converted path,
  inside the nodes whose lengths were checked.
**/
#include "Type203Correlation.h"
#include "BoundedString.h"
#include "DevicePathPrefix.h"
#include "InventoryMessages.h"

#include <OemSmbiosType203.h>
#include <Protocol/Smbios.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NorvDebugLib.h>

namespace {

constexpr UINTN  kNodeHeaderSize = 4;
constexpr UINTN  kEndNodeSize    = 4;

CONST CHAR8  *const  kSearchName = "GetSmbiosHandlesFromType203";
CONST CHAR8  *const  kStringName = "GetSmbiosStringByIndex";

/**
  Writes an end node over the node that precedes the first NVMe namespace node
  of Path (over the namespace node itself when it is the first node), so that
  the path names the namespace's parent device. Only nodes before the path's
  first end node count, and a path that GetDevicePathSize finds malformed is
  left as it is. Returns the size of the path as it is afterwards (what
  GetDevicePathSize gives for it: 0 for a malformed path).
**/
UINTN
CutBeforeNamespaceParent (EFI_DEVICE_PATH_PROTOCOL *Path)
{
  constexpr UINTN  kNoCut = ~(UINTN)0;

  UINT8    *Bytes    = (UINT8 *)Path;
  UINTN    Offset    = 0;
  UINTN    Previous  = 0;
  UINTN    CutOffset = kNoCut;
  BOOLEAN  Searching = TRUE;

  //
  // One walk measures the path by GetDevicePathSize's rules (every node at
  // least a header long and inside DEVICE_PATH_SIZE_LIMIT, end nodes 4 bytes,
  // the end-entire node closing it) and finds the node to cut at.
  //
  for ( ; ; ) {
    if ((Offset > DEVICE_PATH_SIZE_LIMIT) || (DEVICE_PATH_SIZE_LIMIT - Offset < kNodeHeaderSize)) {
      return 0;
    }

    CONST UINT8  *Node   = Bytes + Offset;
    UINTN        Length  = DevicePathNodeLength (Node);

    if ((Length < kNodeHeaderSize) || (Length > DEVICE_PATH_SIZE_LIMIT - Offset)) {
      return 0;
    }

    if (IsDevicePathEndType (Node)) {
      Searching = FALSE;
      UINT8  SubType = DevicePathSubType (Node);

      if ((SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) || (SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE)) {
        if (Length != kEndNodeSize) {
          return 0;
        }

        if (SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
          break;
        }
      }
    } else if (Searching && (DevicePathType (Node) == MESSAGING_DEVICE_PATH) &&
               (DevicePathSubType (Node) == MSG_NVME_NAMESPACE_DP))
    {
      CutOffset = (Offset == 0) ? 0 : Previous;
      Searching = FALSE;
    }

    Previous = Offset;
    Offset  += Length;
  }

  if (CutOffset == kNoCut) {
    return Offset + kEndNodeSize;
  }

  UINT8  *Cut = Bytes + CutOffset;

  Cut[0] = END_DEVICE_PATH_TYPE;
  Cut[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  WriteLe16 (Cut, 2, (UINT16)kEndNodeSize);
  return CutOffset + kEndNodeSize;
}

} // namespace

UINTN
SmbiosStructureSize (
  IN CONST SMBIOS_STRUCTURE  *Record
  )
{
  CONST UINT8  *Bytes  = (CONST UINT8 *)Record;
  UINTN        Offset  = ReadLe8 (Record, 1);

  if (Offset < sizeof (SMBIOS_STRUCTURE)) {
    Offset = sizeof (SMBIOS_STRUCTURE);
  }

  //
  // The string set ends at the first two zero bytes in a row. Where the byte
  // after Offset is not zero, neither Offset nor Offset + 1 starts them, so
  // the search moves on by two; no byte past the pair is read.
  //
  for ( ; ; ) {
    if (Bytes[Offset + 1] != 0) {
      Offset += 2;
    } else if (Bytes[Offset] != 0) {
      Offset++;
    } else {
      return Offset + 2;
    }
  }
}

EFI_STATUS
GetSmbiosStringByIndex (
  IN  CONST CHAR8  *StringArea,
  IN  UINTN        StringAreaSize,
  IN  UINT8        Index,
  OUT CHAR16       **SmbiosString
  )
{
  if (SmbiosString == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  *SmbiosString = NULL;

  CONST UINT8  *Area    = (CONST UINT8 *)StringArea;
  UINTN        Offset   = 0;
  UINTN        StrSize  = 0;
  UINT8        Counter  = Index;
  BOOLEAN      Unterminated = FALSE;

  if (StringArea == NULL) {
    StringAreaSize = 0;
  }

  for ( ; ; ) {
    Counter--;
    UINTN  Remaining = StringAreaSize - Offset;
    UINTN  Length    = BoundedStrLen (Area + Offset, Remaining);

    StrSize = Length + 1;
    if (Length == Remaining) {
      //
      // No NUL before the structure ends: there is no string here.
      //
      Unterminated = TRUE;
      break;
    }

    //
    // The byte after this string's NUL is 0 at the end of the set; a set cut
    // short by the structure's end ends there too.
    //
    if ((Offset + StrSize >= StringAreaSize) || (Area[Offset + StrSize] == 0) || (Counter == 0)) {
      break;
    }

    Offset += StrSize;
  }

  if (Unterminated || (Counter != 0) || (StrSize == 1)) {
    InventoryError (
      "%a: Error getting Associated second debug statement- index = %d strsize =%d\n",
      kStringName,
      (UINT32)Counter,
      (UINT32)StrSize
      );
    return EFI_INVALID_PARAMETER;
  }

  //
  // Every character of the copy, its NUL included, is written below.
  //
  CHAR16  *String = (CHAR16 *)AllocatePool (StrSize * sizeof (CHAR16));

  if (String == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  //
  // The string's StrSize - 1 characters lie in the area and its NUL follows
  // them: each byte widens to one UCS-2 character.
  //
  for (UINTN Index = 0; Index < StrSize; Index++) {
    String[Index] = Area[Offset + Index];
  }

  *SmbiosString = String;
  InventoryPlain (DEBUG_VERBOSE, "%a: SmbiosString = %s\n", kStringName, String);
  return EFI_SUCCESS;
}

VOID
GetSmbiosHandlesFromType203 (
  IN  EFI_SMBIOS_PROTOCOL             *Smbios,
  IN  CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  OUT UINT16                          *Type203Handle,
  OUT BOOLEAN                         *CreateRecord,
  OUT BOOLEAN                         *SkipController,
  OUT UINT16                          *SlotHandle
  )
{
  if ((Smbios == NULL) || (DevicePath == NULL) || (Type203Handle == NULL) || (CreateRecord == NULL) ||
      (SkipController == NULL) || (SlotHandle == NULL))
  {
    return;
  }

  EFI_SMBIOS_HANDLE        SmbiosHandle   = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER  *Record        = NULL;
  UINTN                    ControllerSize = GetDevicePathSize (DevicePath);

  for ( ; ; ) {
    EFI_STATUS  Status = Smbios->GetNext (Smbios, &SmbiosHandle, NULL, &Record, NULL);

    if (EFI_ERROR (Status)) {
      InventoryProgress (DEBUG_VERBOSE, "%a: No matching SMBIOS type 203 record found\n", kSearchName);
      return;
    }

    if (ReadLe8 (Record, 0) != SMBIOS_TYPE_OEM_DEVICE) {
      continue;
    }

    //
    // The fixed fields and the string set at 0x28 must lie in the structure;
    // a record too short to hold them has no device path string.
    //
    UINTN    StructureSize = SmbiosStructureSize (Record);
    UINT8    StringNumber  = 0;
    CHAR16   *String       = NULL;

    if (StructureSize > TYPE203_OFFSET_STRING_AREA) {
      StringNumber = ReadLe8 (Record, TYPE203_OFFSET_DEVICE_PATH_STRING);
    }

    if (StringNumber == 0) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      Status = GetSmbiosStringByIndex (
                 (CONST CHAR8 *)Record + TYPE203_OFFSET_STRING_AREA,
                 StructureSize - TYPE203_OFFSET_STRING_AREA,
                 StringNumber,
                 &String
                 );
    }

    if (EFI_ERROR (Status)) {
      InventoryError ("%a: Failed to get Type 203 Device Path String.  Status = %r\n", kSearchName, Status);
      return;
    }

    InventoryProgress (DEBUG_VERBOSE, "%a: Device Path string  = %s\n", kSearchName, String);

    //
    // The converted path stays allocated (it is not released by design).
    //
    EFI_DEVICE_PATH_PROTOCOL  *Path203 = ConvertTextToDevicePath (String);

    FreePool (String);
    if (Path203 == NULL) {
      continue;
    }

    UINTN  Path203Size = CutBeforeNamespaceParent (Path203);

    if (Path203Size < kEndNodeSize) {
      continue;
    }

    if (!DevicePathStartsWithSized (DevicePath, ControllerSize, Path203, Path203Size - kEndNodeSize)) {
      continue;
    }

    UINT16  Handle = ReadLe16 (Record, 2);

    *Type203Handle = Handle;
    *SlotHandle    = ReadLe16 (Record, TYPE203_OFFSET_ASSOCIATED_HANDLE);
    if (ReadLe8 (Record, TYPE203_OFFSET_DEVICE_KIND) == TYPE203_DEVICE_KIND_STORAGE) {
      *CreateRecord = TRUE;
    } else {
      *CreateRecord = FALSE;
      if ((ReadLe16 (Record, TYPE203_OFFSET_VENDOR_ID) == TYPE203_SKIP_VENDOR_ID) &&
          (ReadLe16 (Record, TYPE203_OFFSET_DEVICE_ID) == TYPE203_SKIP_DEVICE_ID))
      {
        *SkipController = TRUE;
      }
    }

    InventoryProgress (
      DEBUG_VERBOSE,
      "%a: Found matching SMBIOS type 203 record, SMBIOS handle = 0x%x\n",
      kSearchName,
      (UINT32)Handle
      );
    return;
  }
}
