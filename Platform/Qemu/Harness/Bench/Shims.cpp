/** @file
  The replaced calls of the benchmark: during the inventory image's
  StartImage the storage producers' calls (NVMe PassThru and
  GetNextNamespace, ATA PassThru, GetNextPort and GetNextDevice) and the
  boot-service memory calls (AllocatePool, FreePool, AllocatePages,
  FreePages) go through these shims, which time them with the clock and
  hand the commands to the command log. The StartImage shim frames the
  measurement: the clock counts only inside it.
**/
#include "Shims.h"

#include "Clock.h"
#include "CommandLog.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AtaPassThru.h>

namespace Bench {

// Filled by ReplaceProducers (TRUE); entries below mNvmeCount are valid. A restore clears neither
// the slots nor the count, so Listed can still be read after the members are back in place.
NVME_SLOT  mNvme[kMaxNvme];
UINTN      mNvmeCount;

namespace {

// What a shim needs to reach the real driver: the instance, compared with This to find the slot,
// and the three members it held before the replacement.
struct ATA_SLOT {
  EFI_ATA_PASS_THRU_PROTOCOL         *Interface;
  EFI_ATA_PASS_THRU_PASSTHRU         PassThru;
  EFI_ATA_PASS_THRU_GET_NEXT_PORT    GetNextPort;
  EFI_ATA_PASS_THRU_GET_NEXT_DEVICE  GetNextDevice;
};

ATA_SLOT            mAta[kMaxAta];
UINTN               mAtaCount;
EFI_ALLOCATE_POOL   mAllocatePool;
EFI_FREE_POOL       mFreePool;
EFI_ALLOCATE_PAGES  mAllocatePages;
EFI_FREE_PAGES      mFreePages;
EFI_IMAGE_START     mStartImage;

// The signature to which UpdateBootServicesCrc casts the table's CalculateCrc32 member before the
// call.
typedef EFI_STATUS (EFIAPI *CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

// Maps This back to its slot by a linear search over at most kMaxNvme entries. The index selects
// the saved members and also serves as the controller's number in the command log.
UINTN
NvmeSlot (
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *This
  )
{
  for (UINTN Index = 0; Index < mNvmeCount; Index++) {
    if (mNvme[Index].Interface == This) {
      return Index;
    }
  }

  //
  // Only interfaces the shim replaced lead here.
  //
  return 0;
}

UINTN
AtaSlot (
  EFI_ATA_PASS_THRU_PROTOCOL  *This
  )
{
  for (UINTN Index = 0; Index < mAtaCount; Index++) {
    if (mAta[Index].Interface == This) {
      return Index;
    }
  }

  // As in NvmeSlot, 0 is a fallback and not a sign of a miss: the caller must pass an instance
  // that ReplaceProducers has replaced.
  return 0;
}

// The command goes to the log before the driver runs, so commands that then fail are handed over
// too. The slot search and the logging lie between Enter and Leave.
EFI_STATUS
EFIAPI
ShimNvmePassThru (
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL        *This,
  UINT32                                    NamespaceId,
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET  *Packet,
  EFI_EVENT                                 Event
  )
{
  UINT64  Start = Enter (__func__);
  UINTN   Slot  = NvmeSlot (This);

  // A packet without a command is not logged but still goes to the driver, whose status the caller
  // gets.
  if ((Packet != NULL) && (Packet->NvmeCmd != NULL)) {
    CONST EFI_NVM_EXPRESS_COMMAND  *Command = Packet->NvmeCmd;

    // A dword whose valid flag is clear is logged as 0. With CDW10_VALID alone set, the log gets
    // Cdw10 as it stands and 0 for Cdw11.
    RecordCommand (FALSE, Slot, (UINT8)Command->Cdw0.Opcode, NamespaceId,
                   (Command->Flags & CDW10_VALID) ? Command->Cdw10 : 0,
                   (Command->Flags & CDW11_VALID) ? Command->Cdw11 : 0, Start);
  }

  EFI_STATUS  Status = mNvme[Slot].PassThru (This, NamespaceId, Packet, Event);

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimNvmeGetNextNamespace (
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *This,
  UINT32                              *NamespaceId
  )
{
  // Asked before Enter opens this call, so the answer describes the caller's situation and not the
  // shim's own.
  BOOLEAN  Outer = OuterCall ();
  UINT64   Start = Enter (__func__);
  UINTN    Slot  = NvmeSlot (This);

  EFI_STATUS  Status = mNvme[Slot].GetNextNamespace (This, NamespaceId);

  // The call that ends an enumeration returns an error and is not counted: a walk over two
  // namespaces makes three calls and raises Listed by 2. A second full walk adds 2 more.
  if (Outer && !EFI_ERROR (Status)) {
    mNvme[Slot].Listed++;
  }

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAtaPassThru (
  EFI_ATA_PASS_THRU_PROTOCOL        *This,
  UINT16                            Port,
  UINT16                            PortMultiplierPort,
  EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet,
  EFI_EVENT                         Event
  )
{
  UINT64  Start = Enter (__func__);
  UINTN   Slot  = AtaSlot (This);

  // Outside the counted span neither the device lookup nor the log is touched, and the command
  // simply passes through.
  if (Counting () && (Packet != NULL) && (Packet->Acb != NULL)) {
    CONST EFI_ATA_COMMAND_BLOCK  *Acb = Packet->Acb;

    FindDevice (Slot, Port, PortMultiplierPort, TRUE);
    // Port and multiplier port share one value: port 1 with 0xFFFF gives 0x0001FFFF. The registers
    // are packed likewise: features 0xD0, sector number 0, cylinder low 0x4F and count 1 give
    // 0xD0004F01. The casts to UINT32 keep the shift by 24 out of a signed int's sign bit.
    RecordCommand (TRUE, Slot, Acb->AtaCommand, ((UINT32)Port << 16) | PortMultiplierPort,
                   ((UINT32)Acb->AtaFeatures << 24) | ((UINT32)Acb->AtaSectorNumber << 16) |
                   ((UINT32)Acb->AtaCylinderLow << 8) | Acb->AtaSectorCount,
                   0, Start);
  }

  EFI_STATUS  Status = mAta[Slot].PassThru (This, Port, PortMultiplierPort, Packet, Event);

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAtaGetNextPort (
  EFI_ATA_PASS_THRU_PROTOCOL  *This,
  UINT16                      *Port
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mAta[AtaSlot (This)].GetNextPort (This, Port);

  Leave (CostProducer, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAtaGetNextDevice (
  EFI_ATA_PASS_THRU_PROTOCOL  *This,
  UINT16                      Port,
  UINT16                      *PortMultiplierPort
  )
{
  BOOLEAN     Outer  = OuterCall ();
  UINT64      Start  = Enter (__func__);
  UINTN       Slot   = AtaSlot (This);
  EFI_STATUS  Status = mAta[Slot].GetNextDevice (This, Port, PortMultiplierPort);

  // PortMultiplierPort is in and out, so it is read after the call, when it names the device just
  // found. The failing call at the end of the list marks nothing.
  if (Outer && !EFI_ERROR (Status) && (PortMultiplierPort != NULL)) {
    ATA_DEVICE  *Device = FindDevice (Slot, Port, *PortMultiplierPort, TRUE);

    if (Device != NULL) {
      Device->Listed = TRUE;
    }
  }

  Leave (CostProducer, Start);
  return Status;
}

// The four memory shims charge CostMemory where the storage shims charge CostProducer. A driver
// that allocates through the table during a pass-thru call comes through here nested inside that
// call.
EFI_STATUS
EFIAPI
ShimAllocatePool (
  EFI_MEMORY_TYPE  PoolType,
  UINTN            Size,
  VOID             **Buffer
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mAllocatePool (PoolType, Size, Buffer);

  Leave (CostMemory, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimFreePool (
  VOID  *Buffer
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mFreePool (Buffer);

  Leave (CostMemory, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimAllocatePages (
  EFI_ALLOCATE_TYPE     Type,
  EFI_MEMORY_TYPE       MemoryType,
  UINTN                 Pages,
  EFI_PHYSICAL_ADDRESS  *Memory
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mAllocatePages (Type, MemoryType, Pages, Memory);

  Leave (CostMemory, Start);
  return Status;
}

EFI_STATUS
EFIAPI
ShimFreePages (
  EFI_PHYSICAL_ADDRESS  Memory,
  UINTN                 Pages
  )
{
  UINT64      Start  = Enter (__func__);
  EFI_STATUS  Status = mFreePages (Memory, Pages);

  Leave (CostMemory, Start);
  return Status;
}

/** The inventory image's StartImage: the shim counts only inside it. **/
EFI_STATUS
EFIAPI
ShimStartImage (
  EFI_HANDLE  ImageHandle,
  UINTN       *ExitDataSize,
  CHAR16      **ExitData
  )
{
  // ImageHandle is not compared with anything, so the shim frames whichever image is started while
  // it is in place.
  UINT64      Start  = ClockStart ();
  EFI_STATUS  Status = mStartImage (ImageHandle, ExitDataSize, ExitData);
  // Read straight after the return, so the bookkeeping below stays out of the measurement. Both
  // calls get the same End, which lets the last phase and the total finish on the same tick.
  UINT64      End    = AsmReadTsc ();

  CloseLastPhase (End);
  ClockStop (Start, End);
  return Status;
}

/** The interfaces of every handle that carries Protocol, at most Max of them. **/
UINTN
Interfaces (
  EFI_GUID  *Protocol,
  VOID      **Out,
  UINTN     Max
  )
{
  UINTN       Count   = 0;
  UINTN       Found   = 0;
  EFI_HANDLE  *Handles = NULL;

  // Finding no handle is an error status as well, so the result is 0 and there is no buffer to
  // free.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Protocol, NULL, &Count, &Handles))) {
    return 0;
  }

  // Found advances apart from Index, so a handle that fails leaves no gap: with three handles and
  // the second failing, Out[0] and Out[1] are filled and 2 is returned. Instances beyond Max are
  // left out and keep their own members.
  for (UINTN Index = 0; (Index < Count) && (Found < Max); Index++) {
    VOID  *Interface = NULL;

    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], Protocol, &Interface)) && (Interface != NULL)) {
      Out[Found++] = Interface;
    }
  }

  // LocateHandleBuffer allocates the array and leaves it to the caller to free; the interfaces
  // themselves belong to their drivers.
  gBS->FreePool (Handles);
  return Found;
}

} // namespace

// A restore walks the slots of the last install and does no new search, so the instances must
// still exist then. With no install before it both counts are 0 and it does nothing.
VOID
ReplaceProducers (
  BOOLEAN  Install
  )
{
  if (!Install) {
    for (UINTN Index = 0; Index < mNvmeCount; Index++) {
      mNvme[Index].Interface->PassThru         = mNvme[Index].PassThru;
      mNvme[Index].Interface->GetNextNamespace = mNvme[Index].GetNextNamespace;
    }

    for (UINTN Index = 0; Index < mAtaCount; Index++) {
      mAta[Index].Interface->PassThru      = mAta[Index].PassThru;
      mAta[Index].Interface->GetNextPort   = mAta[Index].GetNextPort;
      mAta[Index].Interface->GetNextDevice = mAta[Index].GetNextDevice;
    }

    return;
  }

  // One buffer serves both searches, which works because kMaxAta (8) does not exceed kMaxNvme
  // (16).
  VOID  *Found[kMaxNvme];

  mNvmeCount = Interfaces (&gEfiNvmExpressPassThruProtocolGuid, Found, kMaxNvme);
  for (UINTN Index = 0; Index < mNvmeCount; Index++) {
    auto  *Interface = static_cast<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *>(Found[Index]);

    // The slot takes the original members before the next two lines overwrite them, and Listed
    // starts again from 0 with each install.
    mNvme[Index] = NVME_SLOT { Interface, Interface->PassThru, Interface->GetNextNamespace, 0 };
    Interface->PassThru         = ShimNvmePassThru;
    Interface->GetNextNamespace = ShimNvmeGetNextNamespace;
  }

  mAtaCount = Interfaces (&gEfiAtaPassThruProtocolGuid, Found, kMaxAta);
  for (UINTN Index = 0; Index < mAtaCount; Index++) {
    auto  *Interface = static_cast<EFI_ATA_PASS_THRU_PROTOCOL *>(Found[Index]);

    mAta[Index] = ATA_SLOT { Interface, Interface->PassThru, Interface->GetNextPort, Interface->GetNextDevice };
    Interface->PassThru      = ShimAtaPassThru;
    Interface->GetNextPort   = ShimAtaGetNextPort;
    Interface->GetNextDevice = ShimAtaGetNextDevice;
  }
}

// Install must come before restore, since the saved pointers are NULL until then. Both directions
// change the table without touching its CRC, so UpdateBootServicesCrc has to follow.
VOID
ReplaceBootServiceCalls (
  BOOLEAN  Install
  )
{
  if (Install) {
    mAllocatePool  = gBS->AllocatePool;
    mFreePool      = gBS->FreePool;
    mAllocatePages = gBS->AllocatePages;
    mFreePages     = gBS->FreePages;
    mStartImage    = gBS->StartImage;
    gBS->AllocatePool  = ShimAllocatePool;
    gBS->FreePool      = ShimFreePool;
    gBS->AllocatePages = ShimAllocatePages;
    gBS->FreePages     = ShimFreePages;
    gBS->StartImage    = ShimStartImage;
  } else {
    gBS->AllocatePool  = mAllocatePool;
    gBS->FreePool      = mFreePool;
    gBS->AllocatePages = mAllocatePages;
    gBS->FreePages     = mFreePages;
    gBS->StartImage    = mStartImage;
  }
}

/** The boot services table's CRC after a change of its members. **/
VOID
UpdateBootServicesCrc (
  VOID
  )
{
  UINT32  Crc = 0;

  // The CRC field lies within the bytes being summed and has to count as 0, as the UEFI table
  // header rules require. If the calculation fails, the field stays 0.
  gBS->Hdr.CRC32 = 0;
  if (!EFI_ERROR (reinterpret_cast<CALCULATE_CRC32>(gBS->CalculateCrc32)(gBS, gBS->Hdr.HeaderSize, &Crc))) {
    gBS->Hdr.CRC32 = Crc;
  }
}

} // namespace Bench
