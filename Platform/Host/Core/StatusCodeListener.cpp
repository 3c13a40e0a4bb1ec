// The status-code runtime protocol of the emulated platform and the listener
// that turns debug records back into text.
#include "Core/Platform.h"

#include <Library/PrintLib.h>

#include <cstdio>
#include <cstring>

namespace Host {

namespace {

constexpr size_t  kHeaderSize    = sizeof (EFI_STATUS_CODE_DATA);   // 20
// The debug record starts with a 4-byte error level and twelve 8-byte argument slots, so the
// format string begins at 4 + 96 = 100.
constexpr size_t  kFormatOffset  = 4 + 8 * 12;                      // 100
constexpr size_t  kTextSize      = 4096;

}  // namespace

StatusCodeListener::StatusCodeListener (CallLog &Log, Host::Memory &Memory) : mLog (Log), mMemory (Memory)
{
}

// A status-code report carries no This pointer, so the shared instance cannot name a listener.
// ReportThunk therefore looks up the current platform on each call.
EFI_STATUS_CODE_PROTOCOL *
StatusCodeListener::Protocol ()
{
  static EFI_STATUS_CODE_PROTOCOL  Shared = { ReportThunk };

  return &Shared;
}

std::vector<std::string>
StatusCodeListener::Texts () const
{
  std::vector<std::string>  Out;

  for (const auto &R : mRecords) {
    if (R.IsDebug && R.Valid) {
      Out.push_back (R.Text);
    }
  }

  return Out;
}

// The pointers refer to elements of mRecords, so a later Capture (which may reallocate the vector)
// or Clear leaves them dangling.
std::vector<const StatusCodeRecord *>
StatusCodeListener::DebugRecords () const
{
  std::vector<const StatusCodeRecord *>  Out;

  for (const auto &R : mRecords) {
    if (R.IsDebug) {
      Out.push_back (&R);
    }
  }

  return Out;
}

EFI_STATUS EFIAPI
StatusCodeListener::ReportThunk (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                 EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data)
{
  Platform  *P = Platform::Current ();

  if (P == nullptr) {
    fprintf (stderr, "host emulator: ReportStatusCode with no platform alive\n");
    return EFI_UNSUPPORTED;
  }

  // An injected fault is answered before Capture runs, so a failed report shows up in the call log
  // but leaves no record in the listener.
  if (auto F = P->CheckFault ("ReportStatusCode")) {
    P->LogCall ("ReportStatusCode", nullptr, *F, true);
    return *F;
  }

  P->Listener ().Capture (Type, Value, Instance, CallerId, Data);
  P->LogCall ("ReportStatusCode", nullptr, EFI_SUCCESS);
  return EFI_SUCCESS;
}

// Stores the report whether or not it decodes cleanly. The returned reference points into mRecords
// and holds only until the next Capture or Clear.
StatusCodeRecord &
StatusCodeListener::Capture (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                             const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data)
{
  StatusCodeRecord  R;

  R.Type     = Type;
  R.Value    = Value;
  R.Instance = Instance;
  R.Image    = mLog.RunningImage ();
  if (CallerId != nullptr) {
    R.CallerId    = *CallerId;
    R.HasCallerId = true;
  }

  if (Data != nullptr) {
    Decode (R, Data);
  } else if ((Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE) {
    R.Problem = "debug code without data";
  }

  mRecords.push_back (std::move (R));
  if (mEcho && mRecords.back ().Valid) {
    fputs (mRecords.back ().Text.c_str (), stderr);
  }

  return mRecords.back ();
}

// Fills R step by step and returns at the first failed check, with its reason in Problem. Valid is
// set on the last line only, so an early return leaves it false while the fields read so far stay
// available.
void
StatusCodeListener::Decode (StatusCodeRecord &R, const EFI_STATUS_CODE_DATA *Data)
{
  const UINT8  *Raw = reinterpret_cast<const UINT8 *>(Data);

  // The header itself may be unaligned in a caller's buffer: read it by offset.
  R.HasData    = true;
  R.HeaderSize = ReadLe16 (Raw, 0);
  R.DataSize   = ReadLe16 (Raw, 2);
  memcpy (&R.DataType, Raw + 4, sizeof (EFI_GUID));

  bool  DebugType = (R.Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE;
  bool  DebugGuid = R.DataType == gEfiStatusCodeDataTypeDebugGuid;

  // How much may be read: the rest of the pool block the data lies in, when it lies in one.
  size_t       Available = kHeaderSize + R.DataSize;
  const Block  *Container = mMemory.FindContaining (Raw);
  bool         Overrun    = false;

  if (Container != nullptr) {
    // Counts the bytes from Raw to the end of the block. With 64 bytes left and a Size of 100,
    // Available drops from 120 to 64, and Data later receives 44 bytes.
    size_t  InBlock = Container->Address + Container->Size - (UINTN)Raw;
    if (Available > InBlock) {
      Overrun   = true;
      Available = InBlock;
    }
  }

  if (R.HeaderSize == kHeaderSize) {
    // The block may end inside the header, so the subtraction is guarded against wrapping to a
    // huge size_t.
    size_t  Take = (Available > kHeaderSize) ? Available - kHeaderSize : 0;
    R.Data.assign (Raw + kHeaderSize, Raw + kHeaderSize + Take);
  }

  R.IsDebug = DebugType && DebugGuid;
  if (!DebugGuid) {
    if (DebugType) {
      R.Problem = "debug code whose data is not debug data (" + GuidToString (R.DataType) + ")";
    }

    return;
  }

  // Debug data sent under another status code type still counts as a debug record, so DebugRecords
  // lists it together with its Problem.
  if (!DebugType) {
    R.IsDebug = true;
    R.Problem = "debug data with status code type " + std::to_string (R.Type);
    return;
  }

  if (R.HeaderSize != kHeaderSize) {
    R.Problem = "HeaderSize is " + std::to_string (R.HeaderSize) + ", not 20";
    return;
  }

  if (Overrun) {
    R.Problem = "Size " + std::to_string (R.DataSize) + " runs past the end of the data's pool block";
    return;
  }

  // 101 is the smallest record: the fixed part plus the NUL of an empty format. This check also
  // keeps the memchr length below from wrapping.
  if (R.DataSize < kFormatOffset + 1) {
    R.Problem = "Size " + std::to_string (R.DataSize) + " leaves no room for a format string";
    return;
  }

  const UINT8  *Record = R.Data.data ();
  const void   *Nul    = memchr (Record + kFormatOffset, 0, R.DataSize - kFormatOffset);

  if (Nul == nullptr) {
    R.Problem = "format string not NUL-terminated within Size";
    return;
  }

  size_t  FormatLength = static_cast<const UINT8 *>(Nul) - (Record + kFormatOffset);

  R.ErrorLevel = ReadLe32 (Record, 0);
  for (size_t Index = 0; Index < R.Slots.size (); Index++) {
    R.Slots[Index] = ReadLe64 (Record, 4 + 8 * Index);
  }

  R.Format.assign (reinterpret_cast<const char *>(Record + kFormatOffset), FormatLength);
  // Size must end exactly at the terminator. The format "Hi\n" has length 3 and needs 100 + 3 + 1
  // = 104; a Size of 108 is refused, though ErrorLevel, Slots and Format are already filled in.
  if (R.DataSize != kFormatOffset + FormatLength + 1) {
    R.Problem = "Size " + std::to_string (R.DataSize) + " is not the record length " +
                std::to_string (kFormatOffset + FormatLength + 1);
    return;
  }

  std::vector<CHAR8>  Text (kTextSize, 0);

  AsciiBSPrintBounded (Text.data (), Text.size (), R.Format.c_str (), R.Slots.data (), R.Slots.size ());
  R.Text  = Text.data ();
  R.Valid = true;
}

}  // namespace Host
