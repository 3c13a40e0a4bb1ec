/** @file
  QEMU's firmware configuration device through its I/O port interface:
  a 16-bit selector written to port 0x510, the selected item read byte by
  byte from port 0x511 (each read advances the item's offset; a new
  selection starts it at 0). Item 0x0000 holds the signature "QEMU"; item
  0x0019 is the file directory: a big-endian UINT32 count, then one 64-byte
  entry per file (big-endian UINT32 size, big-endian UINT16 selector,
  UINT16 reserved, a NUL-padded name of 56 bytes). Files given on QEMU's
  command line with -fw_cfg name=opt/...,string=... appear there.

  Port I/O only: no boot service, so DXE and SMM code read it alike.
**/
#ifndef QEMU_FW_CFG_H_
#define QEMU_FW_CFG_H_

#include <Uefi.h>

#define QEMU_FW_CFG_NAME_SIZE  56

typedef struct {
  CHAR8     Name[QEMU_FW_CFG_NAME_SIZE + 1];   ///< always NUL-terminated
  UINT16    Select;
  UINT32    Size;
} QEMU_FW_CFG_FILE;

/** TRUE when the device answers with its signature. **/
BOOLEAN QemuFwCfgPresent (VOID);

/**
  Fills File with entry Index of the file directory. Returns EFI_NOT_FOUND
  past the last entry or without the device.
**/
EFI_STATUS QemuFwCfgFileAt (UINT32 Index, QEMU_FW_CFG_FILE *File);

/** Finds the file called Name. EFI_NOT_FOUND when there is none. **/
EFI_STATUS QemuFwCfgFindFile (CONST CHAR8 *Name, QEMU_FW_CFG_FILE *File);

/**
  Reads the first BufferSize - 1 bytes at most of File into Buffer and ends
  them with a NUL (a text setting). Returns the bytes read.
**/
UINTN QemuFwCfgReadText (CONST QEMU_FW_CFG_FILE *File, CHAR8 *Buffer, UINTN BufferSize);

#endif
