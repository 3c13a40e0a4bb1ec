// The NVMe controller model: Identify, SMART / Health log and namespace list
// through EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL, with faults, odd data and a
// packet log.
#include "Devices/Nvme/NvmeController.h"
#include "Devices/ModelRegistry.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Host {

namespace {

// Emulates an NVMe controller behind the EFI pass-through protocol and keeps a log of the calls
// made to it. AddNvmeController parses the device path text, stores the model in a per-platform
// registry and installs its interface. Firmware-style calls then enter through static thunks,
// which recover the object from the This pointer. PassThru records the packet, validates it,
// decodes the command, looks for an injected fault, builds the answer, patches it and copies it
// out. Fault counters live in the model's data and advance as commands match, so the order of
// calls affects the results.
constexpr UINT8  kOpcodeGetLogPage = 0x02;
constexpr UINT8  kOpcodeIdentify   = 0x06;
constexpr UINT8  kLogSmartHealth   = 0x02;

// Completion queue entry DW3 status field (bits 31:17): status code type and code.
constexpr UINT32  kStatusInvalidOpcode    = 0x01;
constexpr UINT32  kStatusInvalidField     = 0x02;
constexpr UINT32  kStatusInvalidNamespace = 0x0B;
constexpr UINT32  kStatusInternalError    = 0x06;

// Fills the field with blanks first and then lays the text over it, so short text is padded and
// long text is cut at Width. No terminator is written: "1.0" in a field of 8 becomes those three
// characters and five blanks.
void
PutString (UINT8 *Data, size_t Offset, size_t Width, const std::string &Text)
{
  memset (Data + Offset, ' ', Width);
  memcpy (Data + Offset, Text.data (), std::min (Width, Text.size ()));
}

// Writes the low byte first, one byte at a time, so Offset needs no alignment: 0x1234 in two bytes
// is stored as 34 12. Bytes must not exceed 8, or the shift would reach the width of UINT64.
void
PutLe (UINT8 *Data, size_t Offset, UINT64 Value, size_t Bytes)
{
  for (size_t I = 0; I < Bytes; I++) {
    Data[Offset + I] = (UINT8)(Value >> (8 * I));
  }
}

// Finds the lowest set bit of the address, capped at 4096. For 0x1008 the loop passes 1, 2 and 4
// and stops at 8. Address 0 has no set bit and would come out as 4096, so it is reported as 0
// instead.
UINTN
Alignment (UINTN Address)
{
  if (Address == 0) {
    return 0;
  }

  UINTN  A = 1;

  while ((A < 4096) && ((Address & A) == 0)) {
    A <<= 1;
  }

  return A;
}

ModelRegistry<NvmeController> &
Registry ()
{
  // A function-local static is built on first use, so the registry is ready whenever a platform
  // first asks for it, whatever the order of static initialisation.
  static ModelRegistry<NvmeController>  R;

  return R;
}

UINT64
ParseNumber (const std::string &Text, const std::string &What)
{
  try {
    size_t  Used  = 0;
    // Base 0 lets the prefix choose the base: "0x1F" is 31, "31" is 31, and a leading zero means
    // octal, so "010" is 8.
    UINT64  Value = std::stoull (Text, &Used, 0);

    // stoull stops at the first character it cannot use, so "12z" would pass as 12 without this
    // test. The throw is caught just below and reworded together with the errors of stoull itself.
    if (Used != Text.size ()) {
      throw std::invalid_argument (What);
    }

    return Value;
  } catch (const std::exception &) {
    throw std::invalid_argument ("device path: bad number '" + Text + "' in " + What);
  }
}

void
AppendNode (std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Body)
{
  // The length in a device path node includes its own 4-byte header and is stored low byte first,
  // so an empty Body gives 4.
  size_t  Length = 4 + Body.size ();

  Path.push_back (Type);
  Path.push_back (SubType);
  Path.push_back ((UINT8)Length);
  Path.push_back ((UINT8)(Length >> 8));
  Path.insert (Path.end (), Body.begin (), Body.end ());
}

std::vector<UINT8>
LeBytes (UINT64 Value, size_t Bytes)
{
  std::vector<UINT8>  B (Bytes);

  PutLe (B.data (), 0, Value, Bytes);
  return B;
}

}  // namespace

// Matches the exact spelling, including case. NvmeCommandKind::Other has no text form, so it can
// never come from here.
std::optional<NvmeCommandKind>
NvmeCommandKindFromString (const std::string &Text)
{
  if (Text == "identifyController") {
    return NvmeCommandKind::IdentifyController;
  }

  if (Text == "identifyNamespace") {
    return NvmeCommandKind::IdentifyNamespace;
  }

  if (Text == "smartLog") {
    return NvmeCommandKind::SmartLog;
  }

  if (Text == "getNextNamespace") {
    return NvmeCommandKind::GetNextNamespace;
  }

  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------

std::array<UINT8, 4096>
NvmeNamespace::IdentifyData () const
{
  std::array<UINT8, 4096>  D {};

  PutLe (D.data (), 0, Nsze, 8);
  PutLe (D.data (), 8, Ncap, 8);
  PutLe (D.data (), 16, Ncap, 8);                         // NUSE
  // NLBAF counts from zero: three formats give 2. The empty case is split off because size () - 1
  // would wrap around, and the cap of 63 matches the 64 entries the loop below writes at most.
  D[25] = Lbads.empty () ? 0 : (UINT8)std::min<size_t> (Lbads.size () - 1, 63);  // NLBAF
  D[26] = Flbas;
  PutLe (D.data (), 120, Eui64, 8);
  // Each format takes four bytes from offset 128 and only its third byte is set here, so the LBADS
  // of format 1 lands at 134.
  for (size_t I = 0; I < Lbads.size () && I < 64; I++) {
    D[128 + 4 * I + 2] = Lbads[I];                        // LBAF i: MS = 0, LBADS, RP = 0
  }

  return D;
}

std::array<UINT8, 512>
NvmeSmartLog::Page () const
{
  std::array<UINT8, 512>  P {};

  P[0] = CriticalWarning;
  PutLe (P.data (), 1, Temperature, 2);
  P[3] = AvailableSpare;
  P[4] = SpareThreshold;
  P[5] = PercentageUsed;
  // Each counter is 16 bytes wide and is written as two halves. Element 0 is the low 64 bits and
  // goes first, which keeps the whole value little-endian.
  PutLe (P.data (), 112, PowerCycles[0], 8);
  PutLe (P.data (), 120, PowerCycles[1], 8);
  PutLe (P.data (), 128, PowerOnHours[0], 8);
  PutLe (P.data (), 136, PowerOnHours[1], 8);
  return P;
}

std::array<UINT8, 4096>
NvmeControllerData::IdentifyData () const
{
  std::array<UINT8, 4096>  D {};

  PutLe (D.data (), 0, Vid, 2);
  PutLe (D.data (), 2, Vid, 2);                           // SSVID
  PutString (D.data (), 4, 20, Sn);
  PutString (D.data (), 24, 40, Mn);
  PutString (D.data (), 64, 8, Fr);
  D[72] = 6;                                              // RAB
  PutLe (D.data (), 73, IeeeOui, 3);
  D[76] = Cmic;
  // PassThru uses the same NumberOfNamespaces to tell an inactive namespace ID from an invalid
  // one, so the reported NN and that check have to stay in step.
  PutLe (D.data (), 516, NumberOfNamespaces (), 4);
  PutLe (D.data (), 2048, Mp, 2);
  D[2051] = Mxps ? 1 : 0;
  return D;
}

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

NvmeController::NvmeController (Platform &Owner, std::vector<UINT8> DevicePath, NvmeControllerData Data,
                                const NvmeControllerOptions &Options)
  : mOwner (Owner), mDevicePath (std::move (DevicePath)), mData (std::move (Data)), mOptions (Options)
{
  mMode.Attributes  = EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL |
                      EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM;
  mMode.IoAlign     = Options.IoAlign;
  mMode.NvmeVersion = 0x00010400;
  // The interface points into this object, at mMode here and at the object itself through Self, so
  // the model must keep its address once it is installed. The registry holds it by unique_ptr for
  // that reason.
  mBox.Interface.Mode             = &mMode;
  mBox.Interface.PassThru         = PassThruThunk;
  mBox.Interface.GetNextNamespace = GetNextNamespaceThunk;
  mBox.Interface.BuildDevicePath  = BuildDevicePathThunk;
  mBox.Interface.GetNamespace     = GetNamespaceThunk;
  mBox.Self = this;
}

EFI_HANDLE
NvmeController::Install ()
{
  // mHandle doubles as the installed flag, so a second call returns the same handle and installs
  // nothing.
  if (mHandle == nullptr) {
    mHandle = mOwner.NewHandle ();
    mOwner.InstallProtocol (mHandle, gEfiNvmExpressPassThruProtocolGuid, &mBox.Interface);
    if (mOptions.InstallDevicePath && !mDevicePath.empty ()) {
      // The platform is given the vector's own storage, so mDevicePath must not be changed after
      // this.
      mOwner.InstallProtocol (mHandle, gEfiDevicePathProtocolGuid, mDevicePath.data ());
    }
  }

  return mHandle;
}

NvmeController *
NvmeController::FromThis (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This)
{
  // The cast is valid only while Interface is the first member of PROTOCOL_BOX, since This is the
  // address of Interface. It also means This must be the very pointer that was installed, not a
  // copy of the structure.
  return (This == nullptr) ? nullptr : reinterpret_cast<PROTOCOL_BOX *>(This)->Self;
}

EFI_STATUS EFIAPI
NvmeController::PassThruThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event)
{
  NvmeController  *Self = FromThis (This);

  return (Self == nullptr) ? EFI_INVALID_PARAMETER : Self->PassThru (NamespaceId, Packet, Event);
}

EFI_STATUS EFIAPI
NvmeController::GetNextNamespaceThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId)
{
  NvmeController  *Self = FromThis (This);

  return (Self == nullptr) ? EFI_INVALID_PARAMETER : Self->GetNextNamespace (NamespaceId);
}

EFI_STATUS EFIAPI
NvmeController::BuildDevicePathThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                      EFI_DEVICE_PATH_PROTOCOL **DevicePath)
{
  NvmeController  *Self = FromThis (This);

  if (Self != nullptr) {
    // The call is reported to the platform as well as refused, so a test that reaches it shows up
    // even if the caller ignores the status.
    Self->mOwner.ApiError ("NVMe BuildDevicePath is not modelled");
  }

  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI
NvmeController::GetNamespaceThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   UINT32 *NamespaceId)
{
  NvmeController  *Self = FromThis (This);

  if (Self != nullptr) {
    Self->mOwner.ApiError ("NVMe GetNamespace is not modelled");
  }

  return EFI_UNSUPPORTED;
}

const NvmeNamespace *
NvmeController::FindNamespace (UINT32 Nsid) const
{
  for (const auto &N : mData.Namespaces) {
    if (N.Nsid == Nsid) {
      return &N;
    }
  }

  return nullptr;
}

// Returns the first fault in the list that fires for this command, or null. A missing Nsid on
// either side matches any namespace. The pointer refers into mData.Faults and is borrowed.
const NvmeCommandFault *
NvmeController::TakeFault (NvmeCommandKind Kind, std::optional<UINT32> Nsid)
{
  for (auto &F : mData.Faults) {
    if ((F.Kind != Kind) || (F.Nsid.has_value () && Nsid.has_value () && (*F.Nsid != *Nsid))) {
      continue;
    }

    // Counts matching commands per fault. With Call = 2 the first match sets Seen to 1 and the
    // search moves on, the second fires, and the third does not; Call = 0 fires each time. Faults
    // after the one that fires are not reached, so their counters stand still for that command.
    F.Seen++;
    if ((F.Call == 0) || (F.Call == F.Seen)) {
      return &F;
    }
  }

  return nullptr;
}

// Overlays the patches in list order, so where two overlap the later one wins. Bytes that would
// fall beyond Size are dropped.
void
NvmeController::ApplyPatches (NvmeCommandKind Kind, std::optional<UINT32> Nsid, UINT8 *Data, size_t Size) const
{
  for (const auto &P : mData.Patches) {
    if ((P.Kind != Kind) || (P.Nsid.has_value () && Nsid.has_value () && (*P.Nsid != *Nsid))) {
      continue;
    }

    for (size_t I = 0; I < P.Bytes.size () && P.Offset + I < Size; I++) {
      Data[P.Offset + I] = P.Bytes[I];
    }
  }
}

EFI_STATUS
NvmeController::PassThru (UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event)
{
  // The record is made before any check, so refused calls appear in the log too, with the status
  // that Done stores.
  mPackets.emplace_back ();

  NvmePacket  &Rec = mPackets.back ();
  auto        Done = [&Rec](EFI_STATUS S) { Rec.Status = S; return S; };

  Rec.NamespaceId = NamespaceId;
  Rec.EventGiven  = Event != nullptr;
  if (Packet == nullptr) {
    return Done (EFI_INVALID_PARAMETER);
  }

  Rec.HasPacket         = true;
  Rec.Packet            = *Packet;
  Rec.Timeout           = Packet->CommandTimeout;
  Rec.TransferLength    = Packet->TransferLength;
  Rec.QueueType         = Packet->QueueType;
  Rec.TransferBuffer    = (UINTN)Packet->TransferBuffer;
  Rec.BufferAlignment   = Alignment (Rec.TransferBuffer);
  const Block  *B       = mOwner.Memory ().FindContaining (Packet->TransferBuffer, 1);
  // True only if the buffer starts exactly at a page allocation; a pointer further inside such a
  // block does not count.
  Rec.BufferIsPageBlock = (B != nullptr) && B->IsPages && (B->Address == Rec.TransferBuffer);
  Rec.HasCommand        = Packet->NvmeCmd != nullptr;
  Rec.HasCompletion     = Packet->NvmeCompletion != nullptr;
  if (Rec.HasCommand) {
    Rec.Command        = *Packet->NvmeCmd;
    Rec.Opcode         = (UINT8)Packet->NvmeCmd->Cdw0.Opcode;
    Rec.FusedOperation = (UINT8)Packet->NvmeCmd->Cdw0.FusedOperation;
    Rec.Cdw0Reserved   = Packet->NvmeCmd->Cdw0.Reserved;
  }

  if (Rec.HasCompletion) {
    Rec.CompletionIn = *Packet->NvmeCompletion;
  }

  // These checks must precede the code below, which dereferences both the command and the
  // completion. Returns through Done leave the caller's completion entry untouched, unlike those
  // through Complete.
  if (!Rec.HasCommand || !Rec.HasCompletion || (Packet->QueueType > NVME_IO_QUEUE)) {
    return Done (EFI_INVALID_PARAMETER);
  }

  if ((Packet->TransferLength != 0) && (Packet->TransferBuffer == nullptr)) {
    return Done (EFI_INVALID_PARAMETER);
  }

  // An IoAlign of 0 or 1 means no requirement, and the first test also avoids a division by zero.
  // With IoAlign 4, an address ending in 2 is refused.
  if ((mMode.IoAlign > 1) && ((Rec.TransferBuffer % mMode.IoAlign) != 0)) {
    return Done (EFI_INVALID_PARAMETER);
  }

  // The memcpy at the end relies on this: the whole length must lie within one allocated block,
  // not just the first byte.
  if ((Packet->TransferLength != 0) &&
      (mOwner.Memory ().FindContaining (Packet->TransferBuffer, Packet->TransferLength) == nullptr))
  {
    mOwner.ApiError ("NVMe PassThru: the transfer buffer does not hold " + std::to_string (Packet->TransferLength) +
                     " bytes of allocated memory");
    return Done (EFI_INVALID_PARAMETER);
  }

  EFI_NVM_EXPRESS_COMPLETION  &Cqe = *Packet->NvmeCompletion;
  // Ends a command that reached the controller: the old completion is wiped, then DW3 is built.
  // Status code 0x02 gives 0x00040000, plus the phase tag 0x00050000; success gives 0x00010000.
  auto  Complete = [&](EFI_STATUS S, UINT32 StatusCode) {
    memset (&Cqe, 0, sizeof (Cqe));
    Cqe.DW3 = (StatusCode << 17) | (1U << 16);             // status field, phase tag
    return Done (S);
  };

  // A valid I/O queue type gets this far and is answered as a device error, while an unknown queue
  // type was already refused as a bad parameter.
  if (Packet->QueueType != NVME_ADMIN_QUEUE) {
    return Complete (EFI_DEVICE_ERROR, kStatusInvalidOpcode);
  }

  const EFI_NVM_EXPRESS_COMMAND  &Cmd = *Packet->NvmeCmd;
  NvmeCommandKind                Kind = NvmeCommandKind::Other;
  std::optional<UINT32>          Nsid;
  std::vector<UINT8>             Answer;
  size_t                         Limit = Packet->TransferLength;
  //
  // A producer copies a command dword into the submission queue entry only
  // when Flags marks it valid; the controller sees 0 for the others.
  //
  UINT32                         Cdw10 = ((Cmd.Flags & CDW10_VALID) != 0) ? Cmd.Cdw10 : 0;

  if (Cmd.Cdw0.Opcode == kOpcodeIdentify) {
    UINT8  Cns = (UINT8)(Cdw10 & 0xFF);

    if (Cns == 1) {
      Kind = NvmeCommandKind::IdentifyController;
    } else if (Cns == 0) {
      Kind = NvmeCommandKind::IdentifyNamespace;
      // Nsid is filled in only for this kind, so faults and patches for the other commands match
      // whatever namespace they name.
      Nsid = Cmd.Nsid;
    } else {
      return Complete (EFI_DEVICE_ERROR, kStatusInvalidField);
    }
  } else if (Cmd.Cdw0.Opcode == kOpcodeGetLogPage) {
    if ((Cdw10 & 0xFF) != kLogSmartHealth) {
      return Complete (EFI_DEVICE_ERROR, kStatusInvalidField);
    }

    Kind  = NvmeCommandKind::SmartLog;
    // The request can ask for less than the buffer holds. For Cdw10 = 0x007F0002 the field is
    // 0x7F, so the limit is (127 + 1) * 4 = 512 bytes.
    Limit = std::min<size_t> (Limit, (((Cdw10 >> 16) & 0xFFF) + 1) * 4);   // NUMDL, in dwords minus one
  } else {
    return Complete (EFI_DEVICE_ERROR, kStatusInvalidOpcode);
  }

  // Called only once the packet is valid and the command is recognised, so refused packets do not
  // advance the fault counters.
  const NvmeCommandFault  *Fault = TakeFault (Kind, Nsid);

  // An error fault ends the command before any data is copied. A short transfer has to go on,
  // because it still needs the normal answer.
  if ((Fault != nullptr) && !Fault->ShortTransfer.has_value ()) {
    return Complete (Fault->Status, kStatusInternalError);
  }

  switch (Kind) {
    case NvmeCommandKind::IdentifyController: {
      auto  D = mData.IdentifyData ();
      Answer.assign (D.begin (), D.end ());
      break;
    }
    case NvmeCommandKind::IdentifyNamespace: {
      const NvmeNamespace  *N = FindNamespace (*Nsid);
      if (N != nullptr) {
        auto  D = N->IdentifyData ();
        Answer.assign (D.begin (), D.end ());
      } else if ((*Nsid >= 1) && (*Nsid <= mData.NumberOfNamespaces ())) {
        //
        // An inactive namespace ID (valid, up to NN, but not attached): a
        // controller answers CNS 00h with a zeroed structure, and a pass-thru
        // producer that lists every ID up to NN asks for each.
        //
        Answer.assign (4096, 0);
      } else {
        // Reached for ID 0 and for IDs above NN. With NN = 3 and only 1 and 3 present, ID 2 gets
        // the zeroed structure and ID 4 ends here.
        return Complete (EFI_DEVICE_ERROR, kStatusInvalidNamespace);
      }

      break;
    }
    // Only SmartLog can arrive here, as the decoding above returns for commands it does not
    // recognise.
    default: {
      auto  P = mData.Smart.Page ();
      Answer.assign (P.begin (), P.end ());
      break;
    }
  }

  // Patches work on the full answer, before it is cut to the transfer size, so their offsets mean
  // the same whatever length was asked for. They also apply to the zeroed answer of an inactive
  // namespace.
  ApplyPatches (Kind, Nsid, Answer.data (), Answer.size ());

  size_t  Bytes = std::min (Limit, Answer.size ());

  // Only a short-transfer fault writes the byte count back to the packet. An ordinary success
  // leaves TransferLength as the caller set it, even if fewer bytes were copied, and the true
  // count is kept in the record.
  if (Fault != nullptr) {
    Bytes                  = std::min<size_t> (Bytes, *Fault->ShortTransfer);
    Packet->TransferLength = (UINT32)Bytes;
  }

  memcpy (Packet->TransferBuffer, Answer.data (), Bytes);
  Rec.BytesTransferred = (UINT32)Bytes;
  return Complete (EFI_SUCCESS, 0);
}

EFI_STATUS
NvmeController::GetNextNamespace (UINT32 *NamespaceId)
{
  if (NamespaceId == nullptr) {
    mNamespaceCalls.emplace_back (0, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }

  UINT32  In = *NamespaceId;
  auto    Result = [&](EFI_STATUS S) { mNamespaceCalls.emplace_back (In, S); return S; };

  // The fault is taken before the ID is checked, so a call with an unknown ID also counts towards
  // a fault's Call number.
  if (const NvmeCommandFault *Fault = TakeFault (NvmeCommandKind::GetNextNamespace, std::nullopt)) {
    return Result (Fault->Status);
  }

  // 0xFFFFFFFF asks for the first namespace; any other value has to be the ID of an existing one.
  if ((In != 0xFFFFFFFF) && (FindNamespace (In) == nullptr)) {
    return Result (EFI_INVALID_PARAMETER);
  }

  std::optional<UINT32>  Next;

  // Picks the smallest ID above In, so the list need not be sorted. With IDs 3 and 1 listed,
  // 0xFFFFFFFF gives 1, then 1 gives 3, and 3 gives EFI_NOT_FOUND with the caller's variable
  // unchanged.
  for (const auto &N : mData.Namespaces) {
    if (((In == 0xFFFFFFFF) || (N.Nsid > In)) && (!Next.has_value () || (N.Nsid < *Next))) {
      Next = N.Nsid;
    }
  }

  if (!Next.has_value ()) {
    return Result (EFI_NOT_FOUND);
  }

  *NamespaceId = *Next;
  return Result (EFI_SUCCESS);
}

// ---------------------------------------------------------------------------
// Device paths and the platform's controllers
// ---------------------------------------------------------------------------

std::vector<UINT8>
NvmeDevicePathFromText (const std::string &Text)
{
  std::vector<UINT8>  Path;

  // The "hex:" form is taken byte for byte and returns without adding an end node, so the digits
  // have to include one.
  if (Text.rfind ("hex:", 0) == 0) {
    std::string  Hex = Text.substr (4);

    if (Hex.size () % 2 != 0) {
      throw std::invalid_argument ("device path: odd number of hex digits");
    }

    for (size_t I = 0; I < Hex.size (); I += 2) {
      Path.push_back ((UINT8)ParseNumber ("0x" + Hex.substr (I, 2), "hex device path"));
    }

    return Path;
  }

  size_t  Start = 0;

  while (Start < Text.size ()) {
    size_t       End  = Text.find ('/', Start);
    std::string  Node = Text.substr (Start, End == std::string::npos ? std::string::npos : End - Start);
    size_t       Open = Node.find ('(');

    // An empty node, as between two slashes, has no parenthesis and is refused by the first test,
    // which also keeps back () from being called on an empty string.
    if ((Open == std::string::npos) || (Node.back () != ')')) {
      throw std::invalid_argument ("device path: cannot read node '" + Node + "'");
    }

    std::string               Name = Node.substr (0, Open);
    std::vector<std::string>  Args;
    std::string               Inner = Node.substr (Open + 1, Node.size () - Open - 2);
    size_t                    A     = 0;

    // The comparison includes equality so that empty text still yields an argument: "PciRoot()"
    // gives one empty argument, which ParseNumber then refuses, and "1," gives two.
    while (A <= Inner.size ()) {
      size_t  Comma = Inner.find (',', A);
      Args.push_back (Inner.substr (A, Comma == std::string::npos ? std::string::npos : Comma - A));
      if (Comma == std::string::npos) {
        break;
      }

      A = Comma + 1;
    }

    if (((Name == "PciRoot") || (Name == "PcieRoot")) && (Args.size () == 1)) {
      UINT32               Hid = (Name == "PciRoot") ? 0x0A0341D0 : 0x0A0841D0;   // PNP0A03 / PNP0A08
      std::vector<UINT8>   Body = LeBytes (Hid, 4);
      std::vector<UINT8>   Uid  = LeBytes (ParseNumber (Args[0], Node), 4);

      Body.insert (Body.end (), Uid.begin (), Uid.end ());
      AppendNode (Path, ACPI_DEVICE_PATH, ACPI_DP, Body);
    } else if ((Name == "Pci") && (Args.size () == 2)) {
      // The text names the device first, but the node stores the function first, hence the swapped
      // arguments: Pci(0x1F,0x2) has the body 02 1F.
      AppendNode (Path, HARDWARE_DEVICE_PATH, HW_PCI_DP,
                  { (UINT8)ParseNumber (Args[1], Node), (UINT8)ParseNumber (Args[0], Node) });
    } else if ((Name == "NVMe") && (Args.size () == 2)) {
      std::vector<UINT8>  Body = LeBytes (ParseNumber (Args[0], Node), 4);
      std::vector<UINT8>  Eui (8, 0);
      std::string         Digits;

      for (char C : Args[1]) {
        if (C != '-') {
          Digits += C;
        }
      }

      // The EUI-64 text lists its bytes in order, first byte first.
      for (size_t I = 0; (I + 2 <= Digits.size ()) && (I / 2 < 8); I += 2) {
        Eui[I / 2] = (UINT8)ParseNumber ("0x" + Digits.substr (I, 2), Node);
      }

      Body.insert (Body.end (), Eui.begin (), Eui.end ());
      AppendNode (Path, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, Body);
    } else {
      throw std::invalid_argument ("device path: unsupported node '" + Node + "'");
    }

    if (End == std::string::npos) {
      break;
    }

    Start = End + 1;
  }

  AppendNode (Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
  return Path;
}

NvmeController &
AddNvmeController (Platform &Owner, const std::string &DevicePathText, NvmeControllerData Data,
                   const NvmeControllerOptions &Options)
{
  std::vector<UINT8>  Path;

  // Parsed before the registry is touched, so bad text throws without leaving a half-added
  // controller. Without text Path stays empty, lacking even an end node, and Install then skips
  // the device path.
  if (!DevicePathText.empty ()) {
    Path = NvmeDevicePathFromText (DevicePathText);
  }

  auto  &E = Registry ().Of (Owner);

  E.Models.push_back (std::make_unique<NvmeController> (Owner, std::move (Path), std::move (Data), Options));

  NvmeController  &C = *E.Models.back ();

  // Witness keeps only the first interface of an entry, so later controllers on the same platform
  // do not replace it. The registry uses it to tell this platform from a later one at the same
  // address.
  ModelRegistry<NvmeController>::Witness (E, C.Install (), gEfiNvmExpressPassThruProtocolGuid, C.Protocol ());
  return C;
}

std::vector<NvmeController *>
NvmeControllers (Platform &Owner)
{
  std::vector<NvmeController *>  List;

  // The pointers are borrowed from the registry. Of creates an empty entry for a platform it does
  // not know, so such a platform gives an empty list.
  for (auto &C : Registry ().Of (Owner).Models) {
    List.push_back (C.get ());
  }

  return List;
}

size_t
KeepConvertedDevicePaths (Platform &Owner)
{
  // Blocks are chosen by their Origin text alone, which must match exactly, and the result of
  // KeepWhere is passed on.
  return Owner.Memory ().KeepWhere (
           [](const Block &B) { return B.Origin == "ConvertTextToDevicePath"; },
           "converted type 203 device path (kept by design)");
}

}  // namespace Host
