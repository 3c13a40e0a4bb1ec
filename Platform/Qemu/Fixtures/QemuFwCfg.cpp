/** @file
  QEMU's firmware configuration device, read through its I/O ports.
**/
#include "QemuFwCfg.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>

// Reads the device as a byte stream: selecting an item rewinds it, and each data read moves on by
// one byte. That position is state held in the device, so a selection and its reads must run
// without another selection in between. Directory lookups check the signature first, then select
// the directory and read forward to the wanted entry.
#define FW_CFG_SELECTOR_PORT   0x510
#define FW_CFG_DATA_PORT       0x511
#define FW_CFG_SIGNATURE       0x0000
#define FW_CFG_FILE_DIR        0x0019
#define FW_CFG_FILE_ENTRY      64

STATIC
VOID
Select (
  UINT16  Item
  )
{
  IoWrite16 (FW_CFG_SELECTOR_PORT, Item);
}

STATIC
VOID
ReadBytes (
  UINT8  *Buffer,
  UINTN  Count
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    Buffer[Index] = IoRead8 (FW_CFG_DATA_PORT);
  }
}

STATIC
VOID
Skip (
  UINTN  Count
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    IoRead8 (FW_CFG_DATA_PORT);
  }
}

STATIC
UINT32
ReadBe32 (
  CONST UINT8  *Bytes
  )
{
  // The casts keep a first byte of 0x80 or more from being shifted into the sign bit of an int.
  return ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
}

BOOLEAN
QemuFwCfgPresent (
  VOID
  )
{
  UINT8  Signature[4];

  Select (FW_CFG_SIGNATURE);
  ReadBytes (Signature, sizeof (Signature));
  return (Signature[0] == 'Q') && (Signature[1] == 'E') && (Signature[2] == 'M') && (Signature[3] == 'U');
}

EFI_STATUS
QemuFwCfgFileAt (
  UINT32            Index,
  QEMU_FW_CFG_FILE  *File
  )
{
  UINT8  Count[4];
  UINT8  Entry[FW_CFG_FILE_ENTRY];

  if (!QemuFwCfgPresent ()) {
    return EFI_NOT_FOUND;
  }

  Select (FW_CFG_FILE_DIR);
  ReadBytes (Count, sizeof (Count));
  if (Index >= ReadBe32 (Count)) {
    return EFI_NOT_FOUND;
  }

  // The count has already been consumed, so index 2 skips 128 bytes and its entry starts at offset
  // 132.
  Skip ((UINTN)Index * FW_CFG_FILE_ENTRY);
  ReadBytes (Entry, sizeof (Entry));
  File->Size   = ReadBe32 (Entry);
  File->Select = (UINT16)((Entry[4] << 8) | Entry[5]);
  CopyMem (File->Name, Entry + 8, QEMU_FW_CFG_NAME_SIZE);
  File->Name[QEMU_FW_CFG_NAME_SIZE] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS
QemuFwCfgFindFile (
  CONST CHAR8       *Name,
  QEMU_FW_CFG_FILE  *File
  )
{
  // File doubles as the scan buffer: after a failed search it may hold the last entry examined.
  for (UINT32 Index = 0; !EFI_ERROR (QemuFwCfgFileAt (Index, File)); Index++) {
    if (AsciiStrCmp (File->Name, Name) == 0) {
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

UINTN
QemuFwCfgReadText (
  CONST QEMU_FW_CFG_FILE  *File,
  CHAR8                   *Buffer,
  UINTN                   BufferSize
  )
{
  if (BufferSize == 0) {
    return 0;
  }

  // One byte is kept for the terminator: a 40-byte file read into 32 bytes gives 31.
  UINTN  Count = (File->Size < BufferSize - 1) ? File->Size : BufferSize - 1;

  Select (File->Select);
  ReadBytes (reinterpret_cast<UINT8 *>(Buffer), Count);
  Buffer[Count] = 0;
  return Count;
}
