/** @file
  The AHCI-style SATA controller model: EFI_ATA_PASS_THRU_PROTOCOL over a list
  of ports, port multipliers and drives described by a test or a scenario.
**/
#include "Devices/Ata/AtaController.h"
#include "Devices/ModelRegistry.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace Host {

namespace {

// Calls enter through static thunks, which recover the model from the interface pointer and pass
// control to members that look up a drive by port and port multiplier port. A command packet is
// copied into a record, checked, and only then executed against the drive, whose description
// supplies identify data or a log page. The two listing walks each remember the value they last
// returned, so a caller starts at 0xFFFF and hands back what it was given. At the end, a device
// path is parsed from text and a per-platform registry takes ownership of each controller before
// it is installed.
constexpr UINT16 CursorStart = 0xFFFF;
constexpr size_t SectorSize  = 512;

void
PutAtaString (std::array<UINT8, 512> &Data, size_t FirstWord, size_t Words, const std::string &Text)
{
  for (size_t Index = 0; Index < Words * 2; Index++) {
    // ATA strings: first character in the high byte of each word.
    UINT8  Ch = Index < Text.size () ? (UINT8)Text[Index] : (UINT8)' ';
    // Text longer than the field is cut and shorter text is padded with blanks. The XOR swaps the
    // bytes of each pair: for FirstWord 10, character 0 goes to byte 21 and character 1 to byte
    // 20.
    Data[FirstWord * 2 + (Index ^ 1)] = Ch;
  }
}

void
PutWord (std::array<UINT8, 512> &Data, size_t Word, UINT16 Value)
{
  WriteLe16 (Data.data (), Word * 2, Value);
}

}  // namespace

std::array<UINT8, 512>
AtaStatistics::Page0x01 () const
{
  std::array<UINT8, 512>  Page {};
  // Keeps an oversized counter from spilling into the flag byte. A value of 5 with flags 0xC0
  // becomes 0xC000000000000005, which puts the flags in the last of the eight little-endian bytes.
  constexpr UINT64        ValueMask = 0x00FFFFFFFFFFFFFFULL;

  WriteLe16 (Page.data (), 0, Revision);
  // The local array hides the member of the same name, hence the explicit this.
  Page[2] = this->Page;
  WriteLe64 (Page.data (), 8, (PowerOnResets & ValueMask) | ((UINT64)PowerOnResetsFlags << 56));
  WriteLe64 (Page.data (), 16, (PowerOnHours & ValueMask) | ((UINT64)PowerOnHoursFlags << 56));
  return Page;
}

std::optional<std::array<UINT8, 512>>
AtaDrive::LogPage (UINT8 Address, UINT16 Page) const
{
  constexpr UINT8  kDirectory  = 0x00;
  constexpr UINT8  kStatistics = 0x04;

  auto  Given = LogPages.find ({ Address, Page });
  if (Given != LogPages.end ()) {
    return Given->second;
  }

  if ((Address == kStatistics) && (Page == 1) && Statistics.has_value ()) {
    return Statistics->Page0x01 ();
  }

  //
  // Pages per log address as the drive has them: each given page, and the
  // statistics log's pages 0 and 1 when it has General Statistics.
  //
  std::map<UINT8, UINT16>  Pages;

  for (const auto &[Key, Bytes] : LogPages) {
    // Stores the highest page number plus one, not how many pages were given: a single given page
    // 3 yields 4. A log address seen for the first time starts from 0.
    Pages[Key.first] = std::max<UINT16> (Pages[Key.first], (UINT16)(Key.second + 1));
  }

  if (Statistics.has_value () || Pages.count (kStatistics) != 0) {
    // The floor of 2 also applies when just page 0 of this log was given. A higher given page
    // keeps its larger count, so page 5 gives 6.
    Pages[kStatistics] = std::max<UINT16> (Pages[kStatistics], 2);
  }

  std::array<UINT8, 512>  Made {};

  if ((Address == kStatistics) && (Page == 0) && (Pages.count (kStatistics) != 0)) {
    //
    // List of supported device statistics pages: revision 1, page 0, the
    // count at byte 8 and the page numbers after it.
    //
    std::vector<UINT8>  Listed = { 0 };

    if (Statistics.has_value ()) {
      Listed.push_back (1);
    }

    // Page 1 may be both given and made from Statistics, so duplicates are skipped. Page numbers
    // above 0xFF do not fit the one-byte entries and are left out.
    for (const auto &[Key, Bytes] : LogPages) {
      if ((Key.first == kStatistics) && (Key.second != 0) && (Key.second <= 0xFF) &&
          (std::find (Listed.begin (), Listed.end (), (UINT8)Key.second) == Listed.end ()))
      {
        Listed.push_back ((UINT8)Key.second);
      }
    }

    // The map is walked after 0 and 1 were pushed, so sorting restores ascending order. With
    // Statistics and a given page 3, byte 8 holds 3 and bytes 9 to 11 hold 0, 1 and 3.
    std::sort (Listed.begin (), Listed.end ());
    WriteLe16 (Made.data (), 0, 1);
    Made[8] = (UINT8)Listed.size ();
    std::copy (Listed.begin (), Listed.end (), Made.begin () + 9);
    return Made;
  }

  if ((Address == kDirectory) && (Page == 0) && !Pages.empty ()) {
    //
    // General Purpose Log Directory: version 1 in word 0, then the number of
    // pages of log address N in word N.
    //
    WriteLe16 (Made.data (), 0, 1);
    for (const auto &[Log, Count] : Pages) {
      // Word 0 already carries the version, so a given page of the directory itself must not
      // overwrite it. Two pages of log 0x04 put 2 into word 4, bytes 8 and 9.
      if (Log != kDirectory) {
        WriteLe16 (Made.data (), (size_t)Log * 2, Count);
      }
    }

    return Made;
  }

  // Execute turns this empty result into a command abort.
  return std::nullopt;
}

std::array<UINT8, 512>
AtaDrive::IdentifyData () const
{
  std::array<UINT8, 512>  Data {};

  PutWord (Data, 0, Word0);
  PutAtaString (Data, 10, 10, Serial);
  PutAtaString (Data, 23, 4, Firmware);
  PutAtaString (Data, 27, 20, Model);
  // The sector count goes low word first: 0x12345678 puts 0x5678 in word 60 and 0x1234 in word 61.
  PutWord (Data, 60, (UINT16)Sectors28);
  PutWord (Data, 61, (UINT16)(Sectors28 >> 16));
  PutWord (Data, 83, Word83);
  // Sectors48 is also split low word first, while Wwn is copied in its stored order, which SetWwn
  // makes most significant word first.
  for (size_t Index = 0; Index < 4; Index++) {
    PutWord (Data, 100 + Index, (UINT16)(Sectors48 >> (16 * Index)));
    PutWord (Data, 108 + Index, Wwn[Index]);
  }

  PutWord (Data, 168, FormFactor);
  PutWord (Data, 217, RotationRate);
  // Runs after the named fields so that a raw pair can override them; of two pairs for one word
  // the later wins. Words from 256 up would fall outside the 512-byte buffer and are ignored.
  for (const auto &[Word, Value] : Words) {
    if (Word < 256) {
      PutWord (Data, Word, Value);
    }
  }

  return Data;
}

void
AtaDrive::SetWwn (UINT64 Name)
{
  // The shift runs from 48 down to 0: 0x0011223344556677 gives Wwn[0] = 0x0011 and Wwn[3] =
  // 0x6677.
  for (size_t Index = 0; Index < 4; Index++) {
    Wwn[Index] = (UINT16)(Name >> (16 * (3 - Index)));
  }
}

AtaPort
AtaPort::Empty (UINT16 Number)
{
  AtaPort  P;

  P.Number = Number;
  return P;
}

AtaPort
AtaPort::Direct (UINT16 Number, const AtaDrive &Drive)
{
  AtaPort  P;

  P.Number = Number;
  // A direct drive's port multiplier port equals the start cursor, so GetNextDevice has to tell
  // the two apart by what it returned last. The drive is copied; later changes must be made to the
  // copy held by the port.
  P.Devices.emplace_back (CursorStart, Drive);
  return P;
}

AtaPort
AtaPort::Multiplier (UINT16 Number, const std::vector<AtaDrive> &Drives)
{
  AtaPort  P;

  P.Number = Number;
  for (size_t Index = 0; Index < Drives.size (); Index++) {
    P.Devices.emplace_back ((UINT16)Index, Drives[Index]);
  }

  return P;
}

AtaController::AtaController (Platform &Owner, std::vector<UINT8> DevicePath, std::vector<AtaPort> Ports,
                              const AtaControllerOptions &Options)
  : mOwner (Owner), mDevicePath (std::move (DevicePath)), mPorts (std::move (Ports)), mOptions (Options)
{
  mMode.Attributes = EFI_ATA_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_ATA_PASS_THRU_ATTRIBUTES_LOGICAL;
  mMode.IoAlign    = Options.IoAlign;

  // The interface holds pointers into this object, and Self leads the thunks back to it. A copied
  // or moved model would leave both aimed at the old object.
  mBox.Interface.Mode            = &mMode;
  mBox.Interface.PassThru        = PassThruThunk;
  mBox.Interface.GetNextPort     = GetNextPortThunk;
  mBox.Interface.GetNextDevice   = GetNextDeviceThunk;
  mBox.Interface.BuildDevicePath = BuildDevicePathThunk;
  mBox.Interface.GetDevice       = GetDeviceThunk;
  mBox.Interface.ResetPort       = ResetPortThunk;
  mBox.Interface.ResetDevice     = ResetDeviceThunk;
  mBox.Self                      = this;
}

EFI_HANDLE
AtaController::Install ()
{
  mHandle = mOwner.NewHandle ();
  mOwner.InstallProtocol (mHandle, gEfiAtaPassThruProtocolGuid, mOptions.NullInterface ? nullptr : &mBox.Interface);
  // The address passed is that of the vector's own bytes, and AddAtaController may later name the
  // same address as the witness, so mDevicePath must keep its storage once installed.
  if (mOptions.InstallDevicePath && !mDevicePath.empty ()) {
    mOwner.InstallProtocol (mHandle, gEfiDevicePathProtocolGuid, mDevicePath.data ());
  }

  return mHandle;
}

// The pointer refers to an element inside mPorts, so adding or removing ports or devices can
// invalidate it. If two ports share a number, the search goes on to the second, whereas FindPort
// stops at the first.
AtaDrive *
AtaController::Drive (UINT16 Port, UINT16 PortMultiplierPort)
{
  for (auto &P : mPorts) {
    if (P.Number != Port) {
      continue;
    }

    for (auto &[Pmp, D] : P.Devices) {
      if (Pmp == PortMultiplierPort) {
        return &D;
      }
    }
  }

  return nullptr;
}

const AtaPort *
AtaController::FindPort (UINT16 Number) const
{
  for (const auto &P : mPorts) {
    if (P.Number == Number) {
      return &P;
    }
  }

  return nullptr;
}

AtaController *
AtaController::FromThis (EFI_ATA_PASS_THRU_PROTOCOL *This)
{
  if (This == nullptr) {
    return nullptr;
  }

  // The cast relies on Interface being the first member of PROTOCOL_BOX, so both share one
  // address. This must therefore be the interface inside the box; a copy of the structure
  // elsewhere has no Self behind it.
  return reinterpret_cast<PROTOCOL_BOX *>(This)->Self;
}

// A null This is refused here, before any model is known, so such a call leaves no entry in a
// packet log. The cursor thunks behave alike.
EFI_STATUS EFIAPI
AtaController::PassThruThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort,
                              EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event)
{
  AtaController  *Self = FromThis (This);

  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->PassThru (Port, PortMultiplierPort, Packet, Event);
}

EFI_STATUS EFIAPI
AtaController::GetNextPortThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 *Port)
{
  AtaController  *Self = FromThis (This);

  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->GetNextPort (Port);
}

EFI_STATUS EFIAPI
AtaController::GetNextDeviceThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 *PortMultiplierPort)
{
  AtaController  *Self = FromThis (This);

  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->GetNextDevice (Port, PortMultiplierPort);
}

EFI_STATUS EFIAPI
AtaController::BuildDevicePathThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort,
                                     EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  AtaController  *Self = FromThis (This);
  VOID           *Buffer;

  if ((Self == nullptr) || (DevicePath == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // Looking the drive up before allocating means that an unknown address costs no pool memory. A
  // direct drive is found under 0xFFFF.
  if (Self->Drive (Port, PortMultiplierPort) == nullptr) {
    return EFI_NOT_FOUND;
  }

  // One SATA node; the caller frees it with FreePool.
  if (EFI_ERROR (Self->mOwner.Memory ().AllocatePool (EfiBootServicesData, sizeof (SATA_DEVICE_PATH), &Buffer,
                                                      "AtaBuildDevicePath")))
  {
    return EFI_OUT_OF_RESOURCES;
  }

  // The ten bytes are type, subtype, length, port, port multiplier port and a LUN of 0. The
  // caller's pointer is set only once the node is complete, so it stays unchanged on failure.
  UINT8  *Node = static_cast<UINT8 *>(Buffer);
  Node[0] = MESSAGING_DEVICE_PATH;
  Node[1] = MSG_SATA_DP;
  WriteLe16 (Node, 2, sizeof (SATA_DEVICE_PATH));
  WriteLe16 (Node, 4, Port);
  WriteLe16 (Node, 6, PortMultiplierPort);
  WriteLe16 (Node, 8, 0);
  *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
AtaController::GetDeviceThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 *Port,
                               UINT16 *PortMultiplierPort)
{
  AtaController  *Self = FromThis (This);

  if ((Self == nullptr) || (DevicePath == nullptr) || (Port == nullptr) || (PortMultiplierPort == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // A node of another kind or length is unsupported, while a proper SATA node for an absent drive
  // is not found. Just this first node is read; its LUN and anything after it play no part.
  if ((ReadLe8 (DevicePath, 0) != MESSAGING_DEVICE_PATH) || (ReadLe8 (DevicePath, 1) != MSG_SATA_DP) ||
      (ReadLe16 (DevicePath, 2) != sizeof (SATA_DEVICE_PATH)))
  {
    return EFI_UNSUPPORTED;
  }

  UINT16  P   = ReadLe16 (DevicePath, 4);
  UINT16  Pmp = ReadLe16 (DevicePath, 6);
  if (Self->Drive (P, Pmp) == nullptr) {
    return EFI_NOT_FOUND;
  }

  *Port               = P;
  *PortMultiplierPort = Pmp;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
AtaController::ResetPortThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port)
{
  AtaController  *Self = FromThis (This);

  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // A reset only confirms that the port exists: drives, cursors and logs keep their state.
  return Self->FindPort (Port) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI
AtaController::ResetDeviceThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort)
{
  AtaController  *Self = FromThis (This);

  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  return Self->Drive (Port, PortMultiplierPort) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS
AtaController::GetNextPort (UINT16 *Port)
{
  AtaCursorCall  Call;
  EFI_STATUS     Status = EFI_NOT_FOUND;

  Call.Device = false;
  if (Port == nullptr) {
    Call.Status = EFI_INVALID_PARAMETER;
    mCursorCalls.push_back (Call);
    return EFI_INVALID_PARAMETER;
  }

  Call.In   = *Port;
  Call.Port = *Port;

  // The default index is one past the last port, which ends up as EFI_NOT_FOUND.
  size_t  Next = mPorts.size ();
  if (*Port == CursorStart) {
    Next = 0;
  } else if (mPreviousPort.has_value () && (*mPreviousPort == *Port)) {
    // Only the port returned last may be continued from; another existing port number is refused.
    // With ports 0 and 2, the cursor goes 0xFFFF to 0, 0 to 2, and then 2 gives EFI_NOT_FOUND.
    for (size_t Index = 0; Index < mPorts.size (); Index++) {
      if (mPorts[Index].Number == *Port) {
        Next = Index + 1;
        break;
      }
    }
  } else {
    Status = EFI_INVALID_PARAMETER;
    Next   = SIZE_MAX;
  }

  if (Next < mPorts.size ()) {
    *Port         = mPorts[Next].Number;
    mPreviousPort = *Port;
    Call.Out      = *Port;
    Status        = EFI_SUCCESS;
  }

  Call.Status = Status;
  mCursorCalls.push_back (Call);
  return Status;
}

EFI_STATUS
AtaController::GetNextDevice (UINT16 Port, UINT16 *PortMultiplierPort)
{
  AtaCursorCall  Call;
  EFI_STATUS     Status = EFI_NOT_FOUND;

  Call.Device = true;
  Call.Port   = Port;
  if (PortMultiplierPort == nullptr) {
    Call.Status = EFI_INVALID_PARAMETER;
    mCursorCalls.push_back (Call);
    return EFI_INVALID_PARAMETER;
  }

  Call.In = *PortMultiplierPort;

  const AtaPort  *P = FindPort (Port);
  // An unknown port is an invalid parameter, whereas a known port without devices passes on and
  // ends with EFI_NOT_FOUND.
  if (P == nullptr) {
    Call.Status = EFI_INVALID_PARAMETER;
    mCursorCalls.push_back (Call);
    return EFI_INVALID_PARAMETER;
  }

  // SIZE_MAX stands for no candidate. For a direct drive, the first 0xFFFF returns entry 0 and is
  // remembered; the second 0xFFFF matches that memory, makes Next 1 in a list of one, and ends the
  // walk.
  size_t  Next = SIZE_MAX;
  if (mPreviousDevice.has_value () && (mPreviousDevice->first == Port) &&
      (mPreviousDevice->second == *PortMultiplierPort))
  {
    for (size_t Index = 0; Index < P->Devices.size (); Index++) {
      if (P->Devices[Index].first == *PortMultiplierPort) {
        Next = Index + 1;
        break;
      }
    }

    // Overrides the index just found, so the same drive comes back on each further call and the
    // walk never ends by itself. Callers need a stop condition of their own.
    if (mOptions.RepeatsDirectDrive && (*PortMultiplierPort == CursorStart)) {
      Next = 0;
    }
  } else if (*PortMultiplierPort == CursorStart) {
    Next = 0;
  } else {
    Status = EFI_INVALID_PARAMETER;
  }

  if (Next < P->Devices.size ()) {
    *PortMultiplierPort = P->Devices[Next].first;
    mPreviousDevice     = std::make_pair (Port, *PortMultiplierPort);
    Call.Out            = *PortMultiplierPort;
    Status              = EFI_SUCCESS;
  }

  Call.Status = Status;
  mCursorCalls.push_back (Call);
  return Status;
}

EFI_STATUS
AtaController::PassThru (UINT16 Port, UINT16 PortMultiplierPort, EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet,
                         EFI_EVENT Event)
{
  AtaPacket  Rec;

  Rec.Port               = Port;
  Rec.PortMultiplierPort = PortMultiplierPort;
  Rec.EventGiven         = Event != nullptr;
  Rec.HasPacket          = Packet != nullptr;

  // Each return path of PassThru goes through here, so rejected packets are logged too. It reads
  // the status block and transfer length after execution, and therefore records them as returned.
  auto  Finish = [&](EFI_STATUS Status) {
    Rec.Status = Status;
    if ((Packet != nullptr) && (Packet->Asb != nullptr)) {
      std::memcpy (&Rec.Asb, Packet->Asb, sizeof (Rec.Asb));
    }

    if (Packet != nullptr) {
      Rec.InTransferLengthReturned = Packet->InTransferLength;
    }

    mPackets.push_back (Rec);
    return Status;
  };

  if (Packet == nullptr) {
    return Finish (EFI_INVALID_PARAMETER);
  }

  // The received values are saved before Execute runs, because it writes the status block and
  // InTransferLength in the caller's own packet. Saving them ahead of the checks also shows what a
  // refused packet contained.
  Rec.HasAcb            = Packet->Acb != nullptr;
  Rec.HasAsb            = Packet->Asb != nullptr;
  Rec.AsbAddress        = (UINTN)Packet->Asb;
  Rec.Timeout           = Packet->Timeout;
  Rec.InDataBuffer      = (UINTN)Packet->InDataBuffer;
  Rec.OutDataBuffer     = (UINTN)Packet->OutDataBuffer;
  Rec.InTransferLength  = Packet->InTransferLength;
  Rec.OutTransferLength = Packet->OutTransferLength;
  Rec.Protocol          = Packet->Protocol;
  Rec.Length            = Packet->Length;
  if (Rec.HasAcb) {
    std::memcpy (&Rec.Acb, Packet->Acb, sizeof (Rec.Acb));
  }

  if (Rec.HasAsb) {
    std::memcpy (&Rec.AsbReceived, Packet->Asb, sizeof (Rec.AsbReceived));
  }

  if (!Rec.HasAcb || !Rec.HasAsb) {
    return Finish (EFI_INVALID_PARAMETER);
  }

  // Data buffers and the status block must lie on the IoAlign boundary.
  if ((mMode.IoAlign > 1) &&
      ((Rec.InDataBuffer % mMode.IoAlign) != 0 || (Rec.OutDataBuffer % mMode.IoAlign) != 0 ||
       ((UINTN)Packet->Asb % mMode.IoAlign) != 0))
  {
    // A null data buffer passes because its address is 0, and IoAlign values 0 and 1 demand
    // nothing. With IoAlign 16, address 0x1008 leaves a remainder of 8 and is refused. The command
    // block's address is not tested.
    return Finish (EFI_INVALID_PARAMETER);
  }

  AtaDrive  *Drive = this->Drive (Port, PortMultiplierPort);
  if (Drive == nullptr) {
    return Finish (EFI_INVALID_PARAMETER);
  }

  return Finish (Execute (*Drive, *Packet, Rec));
}

// The order of the checks decides which result wins: transfer direction, then buffer size, then a
// configured fault, then the abort, and last the data itself.
EFI_STATUS
AtaController::Execute (AtaDrive &Drive, EFI_ATA_PASS_THRU_COMMAND_PACKET &Packet, AtaPacket &Rec)
{
  EFI_ATA_STATUS_BLOCK   &Asb = *Packet.Asb;
  const AtaCommandFault  *Fault = nullptr;
  std::array<UINT8, 512> Answer {};
  size_t                 Bytes  = 0;
  bool                   Abort  = false;

  auto  DataIn = [&]() {
    return Packet.Protocol == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN ||
           Packet.Protocol == EFI_ATA_PASS_THRU_PROTOCOL_DMA ||
           Packet.Protocol == EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN;
  };

  switch (Packet.Acb->AtaCommand) {
    case 0xEC:  // IDENTIFY DEVICE
      Fault  = &Drive.IdentifyFault;
      Answer = Drive.IdentifyData ();
      Bytes  = SectorSize;
      break;

    case 0x2F: {  // READ LOG EXT
      UINT8   LogAddress = Packet.Acb->AtaSectorNumber;
      // The Exp register holds the high byte: 0x34 in AtaCylinderLow and 0x12 in AtaCylinderLowExp
      // select page 0x1234. The sector count is joined the same way.
      UINT16  Page       = (UINT16)(Packet.Acb->AtaCylinderLow | (Packet.Acb->AtaCylinderLowExp << 8));
      UINT16  Count      = (UINT16)(Packet.Acb->AtaSectorCount | (Packet.Acb->AtaSectorCountExp << 8));

      Fault = &Drive.LogFault;
      // One page per command is answered; any other count, including 0, is aborted.
      std::optional<std::array<UINT8, 512>>  Log = (Count == 1) ? Drive.LogPage (LogAddress, Page) : std::nullopt;

      if (Log.has_value ()) {
        Answer = *Log;
        Bytes  = SectorSize;
      } else {
        Abort = true;
      }

      break;
    }

    default:
      Abort = true;
      break;
  }

  // Bytes is 0 for an aborted command, so this check and the size check apply only where there is
  // an answer to deliver.
  if ((Bytes != 0) && !DataIn ()) {
    return EFI_UNSUPPORTED;
  }

  // The full 512 bytes are demanded even if a short transfer is configured. A 256-byte buffer gets
  // EFI_BAD_BUFFER_SIZE, with InTransferLength set to the 512 needed.
  if ((Bytes != 0) && ((Packet.InDataBuffer == nullptr) || (Packet.InTransferLength < Bytes))) {
    Packet.InTransferLength = (UINT32)Bytes;
    return EFI_BAD_BUFFER_SIZE;
  }

  // A short transfer takes precedence over Status and SetErr. A setting of 100 moves 100 bytes,
  // one above 512 is capped at 512, and 0 succeeds with nothing moved.
  if ((Fault != nullptr) && Fault->ShortTransfer.has_value () && (Bytes != 0)) {
    Bytes = std::min<size_t> (Bytes, *Fault->ShortTransfer);
  } else if ((Fault != nullptr) && Fault->Active ()) {
    // Without SetErr the status block stays as the caller passed it. With SetErr and a successful
    // Status, the call returns success and only the status block shows the error.
    if (Fault->SetErr) {
      Asb.AtaStatus = Fault->AtaStatus;
      Asb.AtaError  = Fault->Error;
    }

    Packet.InTransferLength = 0;
    return Fault->Status;
  }

  if (Abort) {
    // The drive rejects what it does not know, as a real one does.
    Asb.AtaStatus           = AtaStatusError;
    Asb.AtaError            = AtaErrorAbort;
    Packet.InTransferLength = 0;
    return EFI_DEVICE_ERROR;
  }

  std::memcpy (Packet.InDataBuffer, Answer.data (), Bytes);
  Packet.InTransferLength = (UINT32)Bytes;
  Asb.AtaStatus           = AtaStatusReady;
  Asb.AtaError            = 0;
  Rec.DataWritten         = Bytes != 0;
  return EFI_SUCCESS;
}

std::vector<UINT8>
AtaDevicePathFromText (const std::string &Text)
{
  std::vector<UINT8>  Path;
  size_t              Pos = 0;

  // Throws in all cases, so the parsing below can rely on whatever was checked before.
  auto  Fail = [&](const std::string &Why) {
    throw std::invalid_argument ("device path \"" + Text + "\": " + Why);
  };

  auto  Number = [&](const std::string &Arg) -> UINT64 {
    try {
      size_t  Used  = 0;
      // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. Used
      // exposes trailing characters, as in "12z".
      UINT64  Value = std::stoull (Arg, &Used, 0);
      if (Used != Arg.size ()) {
        Fail ("bad number " + Arg);
      }

      return Value;
    } catch (const std::logic_error &) {
      // Catches both a non-number and an out-of-range value from stoull. The exception Fail throws
      // inside the try block is caught here as well and raised again with the same text.
      Fail ("bad number " + Arg);
    }

    return 0;
  };

  while (Pos < Text.size ()) {
    size_t  Open  = Text.find ('(', Pos);
    size_t  Close = Text.find (')', Pos);
    if ((Open == std::string::npos) || (Close == std::string::npos) || (Close < Open)) {
      Fail ("expected Name(args)");
    }

    std::string               Name = Text.substr (Pos, Open - Pos);
    std::vector<std::string>  Args;
    std::string               Inner = Text.substr (Open + 1, Close - Open - 1);
    size_t                    Start = 0;
    // Empty parentheses give no arguments. "31,2" is cut at index 2 into "31" and "2"; a trailing
    // comma adds an empty argument, which Number rejects.
    while (!Inner.empty ()) {
      size_t  Comma = Inner.find (',', Start);
      Args.push_back (Inner.substr (Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
      if (Comma == std::string::npos) {
        break;
      }

      Start = Comma + 1;
    }

    if ((Name == "PciRoot") || (Name == "PcieRoot")) {
      if (Args.size () != 1) {
        Fail (Name + " takes one argument");
      }

      UINT8  Node[12] = { ACPI_DEVICE_PATH, ACPI_DP, 12, 0 };
      // EISA ID PNP0A03 (PCI) or PNP0A08 (PCI Express).
      WriteLe32 (Node, 4, Name == "PciRoot" ? 0x0A0341D0U : 0x0A0841D0U);
      WriteLe32 (Node, 8, (UINT32)Number (Args[0]));
      Path.insert (Path.end (), Node, Node + sizeof (Node));
    } else if (Name == "Pci") {
      if (Args.size () != 2) {
        Fail ("Pci takes two arguments");
      }

      UINT8  Node[6] = { HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0 };
      // The text names the device first, but the node stores the function first: Pci(31,2) gives
      // bytes 2 and 31.
      Node[4] = (UINT8)Number (Args[1]);   // function
      Node[5] = (UINT8)Number (Args[0]);   // device
      Path.insert (Path.end (), Node, Node + sizeof (Node));
    } else if (Name == "Sata") {
      if (Args.size () != 3) {
        Fail ("Sata takes three arguments");
      }

      UINT8  Node[10] = { MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, 0 };
      WriteLe16 (Node, 4, (UINT16)Number (Args[0]));
      WriteLe16 (Node, 6, (UINT16)Number (Args[1]));
      WriteLe16 (Node, 8, (UINT16)Number (Args[2]));
      Path.insert (Path.end (), Node, Node + sizeof (Node));
    } else {
      Fail ("unsupported node " + Name);
    }

    // A slash is required between nodes, and one after the last node is accepted because the loop
    // then simply ends.
    Pos = Close + 1;
    if (Pos < Text.size ()) {
      if (Text[Pos] != '/') {
        Fail ("expected '/'");
      }

      Pos++;
    }
  }

  const UINT8  End[4] = { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0 };
  // Closes the path even for empty text. PciRoot(0)/Pci(31,2)/Sata(0,0xFFFF,0) comes to 12 + 6 +
  // 10 + 4 = 32 bytes.
  Path.insert (Path.end (), End, End + sizeof (End));
  return Path;
}

}  // namespace Host

namespace Host {

namespace {

ModelRegistry<AtaController> &
Registry ()
{
  // Built on first use and then shared by all platforms in the process, whose entries are told
  // apart by Of.
  static ModelRegistry<AtaController>  R;

  return R;
}

}  // namespace

AtaController &
AddAtaController (Platform &Owner, const std::string &DevicePathText, std::vector<AtaPort> Ports,
                  const AtaControllerOptions &Options)
{
  std::vector<UINT8>  Path;

  // Empty text leaves Path empty instead of holding a lone end node, and Install then adds no
  // device path.
  if (!DevicePathText.empty ()) {
    Path = AtaDevicePathFromText (DevicePathText);
  }

  auto  &E = Registry ().Of (Owner);

  // The controller is allocated on its own, so the returned reference and the installed interface
  // address remain good when more controllers are added.
  E.Models.push_back (std::make_unique<AtaController> (Owner, std::move (Path), std::move (Ports), Options));

  AtaController  &C      = *E.Models.back ();
  EFI_HANDLE     Handle  = C.Install ();

  // The witness must be an interface of this controller that is really installed.
  if (!Options.NullInterface) {
    // Install has to come first, as it supplies the handle. With a null interface the device path
    // serves instead, and if that is absent too, no witness is named.
    ModelRegistry<AtaController>::Witness (E, Handle, gEfiAtaPassThruProtocolGuid, C.Protocol ());
  } else if (Options.InstallDevicePath && !C.DevicePath ().empty ()) {
    ModelRegistry<AtaController>::Witness (E, Handle, gEfiDevicePathProtocolGuid,
                                           const_cast<UINT8 *>(C.DevicePath ().data ()));
  }

  return C;
}

std::vector<AtaController *>
AtaControllers (Platform &Owner)
{
  std::vector<AtaController *>  List;

  for (auto &C : Registry ().Of (Owner).Models) {
    // These are borrowed pointers; the registry keeps ownership.
    List.push_back (C.get ());
  }

  return List;
}

}  // namespace Host
