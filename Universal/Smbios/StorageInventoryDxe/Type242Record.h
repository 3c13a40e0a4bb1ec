/** @file
  Publication of a drive record as an OEM SMBIOS type 242 structure, and the
  blank trimming the drive walks apply to its string fields.
**/
#ifndef TYPE242_RECORD_H_
#define TYPE242_RECORD_H_

#include <Uefi.h>
#include <DriveInfo.h>
#include <Protocol/Smbios.h>

// Largest record buffer AddType242Record accepts.
#define TYPE242_MAX_RECORD_SIZE  255

/**
  Builds the type 242 structure of DriveInfo in a zeroed boot-services pool
  buffer and adds it with Smbios->Add under a protocol-assigned handle. The
  three strings are the serial, model and firmware revision texts, numbered
  1, 2, 3 in that order; an empty text is published as string number 0 and
  takes no place in the string set, the others keeping their order. The buffer
  is not released (on success it is in the protocol's keeping).

  Buffer size: 44 + (L + 1) for each non-empty string of length L, plus one
  when all three are empty (the set is then two NULs); that is the structure
  and one spare zero byte. Each string must end with a NUL, normally inside
  its field; a string that runs on is measured up to its NUL.

  @retval EFI_SUCCESS            The record was added.
  @retval EFI_INVALID_PARAMETER  DriveInfo is NULL.
  @retval EFI_BAD_BUFFER_SIZE    The record buffer would exceed 255 bytes.
  @retval EFI_OUT_OF_RESOURCES   The record buffer could not be allocated.
  @return                        An error status of Add, unchanged.
**/
EFI_STATUS
AddType242Record (
  IN EFI_SMBIOS_PROTOCOL  *Smbios,
  IN CONST DRIVE_INFO     *DriveInfo
  );

/**
  Walks the Size bytes of Buffer from the last one down, turning blanks into
  NULs and passing over NULs, and stops at the first other byte. Does nothing
  when Size is 0 or negative. Always returns EFI_SUCCESS.
**/
EFI_STATUS
TrimTrailingSpaces (
  IN OUT CHAR8  *Buffer,
  IN     INTN   Size
  );

#endif
