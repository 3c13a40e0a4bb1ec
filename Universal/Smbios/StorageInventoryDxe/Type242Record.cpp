/** @file
  Publication of a drive record as an OEM SMBIOS type 242 structure.

  The structure is the 42-byte formatted area followed by the string set
  (serial, model, firmware revision). An SMBIOS string set holds no empty
  string, so an empty text is published as string number 0 and left out of
  the set; the remaining strings keep their order and are numbered from 1.
  With no string at all the set is the two NULs of an empty set. The record
  buffer keeps one spare zero byte behind the set.
**/
#include "Type242Record.h"
#include "InventoryMessages.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

CONST CHAR8  *const  kAddRecordName = "AddType242Record";

constexpr UINTN  kStringCount = 3;

}  // namespace

EFI_STATUS
AddType242Record (
  IN EFI_SMBIOS_PROTOCOL  *Smbios,
  IN CONST DRIVE_INFO     *DriveInfo
  )
{
  if (DriveInfo == NULL) {
    InventoryError ("%a: SATA Drive Info parameter is NULL!\n", kAddRecordName);
    return EFI_INVALID_PARAMETER;
  }

  //
  // The strings in set order; each is expected to end inside its field.
  //
  CONST CHAR8  *Strings[kStringCount] = {
    DriveInfo->SerialNumberStr,
    DriveInfo->ModelNumberStr,
    DriveInfo->FwVersionStr,
  };
  UINTN  Lengths[kStringCount];
  UINTN  RecordSize = sizeof (SMBIOS_TABLE_TYPE242) + 2;     // set terminator and the spare byte
  UINTN  Present    = 0;

  for (UINTN Index = 0; Index < kStringCount; Index++) {
    Lengths[Index] = AsciiStrLen (Strings[Index]);
    if (Lengths[Index] != 0) {
      RecordSize += Lengths[Index] + 1;
      Present++;
    }
  }

  if (Present == 0) {
    //
    // An empty string set is two NULs.
    //
    RecordSize++;
  }

  if (RecordSize > TYPE242_MAX_RECORD_SIZE) {
    InventoryError ("%a: Record size is %d which is greater than 256 bytes.\n", kAddRecordName, (UINT32)RecordSize);
    return EFI_BAD_BUFFER_SIZE;
  }

  UINT8  *Buffer = static_cast<UINT8 *>(AllocateZeroPool (RecordSize));

  if (Buffer == NULL) {
    InventoryError ("%a: Memory Allocation Failed. \n", kAddRecordName);
    return EFI_OUT_OF_RESOURCES;
  }

  SMBIOS_TABLE_TYPE242  *Record = reinterpret_cast<SMBIOS_TABLE_TYPE242 *>(Buffer);

  Record->Hdr.Type       = SMBIOS_TYPE_DRIVE_INFO;
  Record->Hdr.Length     = sizeof (SMBIOS_TABLE_TYPE242);
  Record->Hdr.Handle     = 0;
  Record->Type203Handle  = DriveInfo->Type203Handle;
  Record->DriveType      = DriveInfo->DriveType;
  Record->WorldWideName  = DriveInfo->WorldWideName;
  Record->CapacityMb     = DriveInfo->CapacityMb;
  CopyMem (Record->PowerOnHours, DriveInfo->PowerOnHours, sizeof (Record->PowerOnHours));
  Record->PercentageUsed = DriveInfo->PercentageUsed;
  Record->PowerWattage   = DriveInfo->PowerWattage;
  Record->FormFactor     = DriveInfo->FormFactor;
  Record->HealthStatus   = DriveInfo->HealthStatus;

  //
  // The string set: each present string with its NUL, one after the other;
  // the zeroed buffer supplies the NUL that ends the set and the spare byte.
  //
  UINT8  *StringNumbers[kStringCount] = { &Record->SerialNumber, &Record->ModelNumber, &Record->FirmwareVersion };
  UINTN  Offset = sizeof (SMBIOS_TABLE_TYPE242);
  UINT8  Number = 0;

  for (UINTN Index = 0; Index < kStringCount; Index++) {
    if (Lengths[Index] == 0) {
      *StringNumbers[Index] = 0;
      continue;
    }

    *StringNumbers[Index] = ++Number;
    AsciiStrCpyS (reinterpret_cast<CHAR8 *>(Buffer + Offset), Lengths[Index] + 1, Strings[Index]);
    Offset += Lengths[Index] + 1;
  }

  EFI_SMBIOS_HANDLE  SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_STATUS         Status       = Smbios->Add (Smbios, NULL, &SmbiosHandle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Buffer));

  if (EFI_ERROR (Status)) {
    InventoryError ("%a: Smbios->Add failed! Status = %r\n", kAddRecordName, Status);
  }

  return Status;
}

EFI_STATUS
TrimTrailingSpaces (
  IN OUT CHAR8  *Buffer,
  IN     INTN   Size
  )
{
  if ((Buffer == NULL) || (Size <= 0)) {
    return EFI_SUCCESS;
  }

  for (INTN Index = Size - 1; Index >= 0; Index--) {
    if (Buffer[Index] == ' ') {
      Buffer[Index] = '\0';
    } else if (Buffer[Index] != '\0') {
      break;
    }
  }

  return EFI_SUCCESS;
}
