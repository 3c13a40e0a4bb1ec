/** @file
  The FIXTURE and DISPATCH lines of a fixture.
**/
#include "FixtureDispatchFacts.h"

#include "Shared/MarkedLines.h"

#include <Guid/SmBios.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AtaPassThru.h>
#include <Protocol/NvmExpressPassthru.h>

//
// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL, installed by the boot manager once the
// platform's own drivers have been dispatched, before third-party code runs.
//
STATIC EFI_GUID  mDxeSmmReadyToLockProtocolGuid = {
  0x60FF8964, 0xE906, 0x41D0, { 0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E }
};

// Any failed lookup counts as 0, including the one that finds no handle with the protocol. On
// success the boot service has allocated the handle array, so it is freed here once its count is
// known.
STATIC
UINTN
CountHandles (
  EFI_GUID  *Protocol
  )
{
  UINTN       Count    = 0;
  EFI_HANDLE  *Handles = NULL;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Protocol, NULL, &Count, &Handles))) {
    return 0;
  }

  gBS->FreePool (Handles);
  return Count;
}

// Copies byte by byte in effect, since a field of the entry point need not lie on a 4-byte
// boundary.
STATIC
UINT32
ReadUnaligned32 (
  CONST UINT8  *Bytes
  )
{
  UINT32  Value;

  CopyMem (&Value, Bytes, sizeof (Value));
  return Value;
}

VOID
FixturePrintStart (
  CONST CHAR8  *Name,
  EFI_STATUS   Status
  )
{
  FixturePrintServiceStart (Name, Status, NULL);
}

VOID
FixturePrintServiceStart (
  CONST CHAR8  *Name,
  EFI_STATUS   Status,
  CONST CHAR8  *Service
  )
{
  // NULL, as FixturePrintStart passes it, drops the service word from the line altogether.
  if (Service == NULL) {
    MarkedLinePrint ("FIXTURE name=%a status=0x%lx", Name, Status);
  } else {
    MarkedLinePrint ("FIXTURE name=%a status=0x%lx service=%a", Name, Status, Service);
  }
}

VOID
FixturePrintDispatchFacts (
  CONST CHAR8  *Name
  )
{
  VOID         *Entry     = NULL;
  CONST CHAR8  *Kind      = "none";
  CONST UINT8  *Table     = NULL;
  UINTN        Length     = 0;
  UINTN        Type4      = 0;
  UINTN        Type197    = 0;
  UINTN        Structures = 0;
  VOID         *Lock      = NULL;
  BOOLEAN      Locked;

  // The SMBIOS 3 entry point wins when both are published; the older one is consulted only if the
  // first is missing or NULL. The two differ in layout: a 64-bit table address with a 32-bit
  // length here, a 32-bit address with a 16-bit length below. With neither, Table stays NULL, the
  // walk is skipped and the line reports "none" with zero counts.
  if (!EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiSmbios3TableGuid, &Entry)) && (Entry != NULL)) {
    CONST UINT8  *Ep = static_cast<CONST UINT8 *>(Entry);
    UINT64       Address;

    CopyMem (&Address, Ep + 0x10, sizeof (Address));
    Kind   = "3";
    Table  = reinterpret_cast<CONST UINT8 *>((UINTN)Address);
    Length = ReadUnaligned32 (Ep + 0x0C);
  } else if (!EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiSmbiosTableGuid, &Entry)) && (Entry != NULL)) {
    CONST UINT8  *Ep = static_cast<CONST UINT8 *>(Entry);
    UINT16       TableLength;

    CopyMem (&TableLength, Ep + 0x16, sizeof (TableLength));
    Kind   = "2";
    Table  = reinterpret_cast<CONST UINT8 *>((UINTN)ReadUnaligned32 (Ep + 0x18));
    Length = TableLength;
  }

  //
  // Walks the structures up to the end-of-table structure or the length the
  // entry point gives.
  //
  UINTN  Offset = 0;

  while ((Table != NULL) && (Offset + 4 <= Length)) {
    UINT8  Type = Table[Offset];
    UINTN  Next = Offset + Table[Offset + 1];

    // A structure's length byte covers its own 4-byte header, so a smaller value ends the walk
    // before the structure is counted.
    if (Table[Offset + 1] < 4) {
      break;
    }

    // Strings follow the formatted part and end with two zero bytes. With length 4 at offset 0 and
    // the string "AB", Next moves from 4 to 6, where both zeros stand, and the next structure
    // starts at 8. Without strings the two zeros come at once, so it starts at 6.
    while ((Next + 1 < Length) && ((Table[Next] != 0) || (Table[Next + 1] != 0))) {
      Next++;
    }

    // Counted before the type 127 test, so the total includes the end-of-table structure.
    Structures++;
    Type4   += (Type == 4) ? 1 : 0;
    Type197 += (Type == 197) ? 1 : 0;
    if (Type == 127) {
      break;
    }

    Offset = Next + 2;
  }

  //
  // The protocol is installed without an interface: its presence is the fact.
  //
  Locked = !EFI_ERROR (gBS->LocateProtocol (&mDxeSmmReadyToLockProtocolGuid, NULL, &Lock));
  MarkedLinePrint (
    "DISPATCH name=%a nvmePassThru=%lu ataPassThru=%lu smbios=%a type4=%lu type197=%lu structures=%lu readyToLock=%u",
    Name,
    (UINT64)CountHandles (&gEfiNvmExpressPassThruProtocolGuid),
    (UINT64)CountHandles (&gEfiAtaPassThruProtocolGuid),
    Kind,
    (UINT64)Type4,
    (UINT64)Type197,
    (UINT64)Structures,
    (UINT32)Locked
    );
}
