// Debug messages: the packing of arbitrary format strings and argument
// lists into debug records (DebugPrint / NorvDebugPrint, through
// DebugPrintWorker and the DXE status-code library), and the listener's
// decoding and formatting of arbitrary records.
//
// Input: mode (1 byte; bit 0 clear: packing, set: listener), then
//   packing:  level (4), CMOS level (4), form (1), mask index (1), module
//             bit (4), thirteen argument texts, the format (rest);
//   listener: type (1), value (4), header size (2), size adjustment (2),
//             data GUID choice (1), level (4), twelve slots (8 each), the
//             format, trailing bytes, the string arena.
// Every argument the formatter reads as a pointer to text, a GUID or a time
// points at a NUL-padded buffer: the packing target passes only such
// pointers; the listener target puts them into exactly the slots the kit's
// formatter reads as pointers (other slots keep arbitrary values).
#include "FuzzSupport.h"

#include <Library/NorvDebugLib.h>
#include <NorvDebugLibHost.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiStatusCode.h>

#include <cstring>
#include <memory>

namespace {

constexpr size_t  kArgumentSize  = 96;    // text of at most 64 bytes, then zeros
constexpr size_t  kFormatOffset  = 100;   // the format within a debug record
constexpr size_t  kSlotCount     = 12;

void
PackMessage (Fuzz::Reader &In, Host::Platform &P)
{
  UINT32  Level     = In.U32 ();
  UINT32  CmosLevel = In.U32 ();
  UINT8   Form      = In.U8 ();
  UINT8   MaskIndex = In.U8 ();
  UINT32  ModuleBit = In.U32 ();

  Fuzz::SetDebugCmos (P, 9, CmosLevel, ModuleBit ^ In.U32 ());
  NorvDebugLibResetForTest ();

  static UINT8  Arguments[13][kArgumentSize];

  for (auto &A : Arguments) {
    std::string  Text = In.Text8 ();

    memset (A, 0, kArgumentSize);
    if (!Text.empty ()) {
      memcpy (A, Text.data (), std::min<size_t> (Text.size (), 64));
    }
  }

  std::vector<uint8_t>       Rest = In.Rest ();
  std::unique_ptr<char[]>    Format (new char[Rest.size () + 1]);

  if (!Rest.empty ()) {
    memcpy (Format.get (), Rest.data (), Rest.size ());
  }

  Format[Rest.size ()] = 0;
  size_t  Length = strlen (Format.get ());

#define FUZZ_ARGUMENTS  Arguments[0], Arguments[1], Arguments[2], Arguments[3], Arguments[4], Arguments[5], \
                        Arguments[6], Arguments[7], Arguments[8], Arguments[9], Arguments[10], Arguments[11], \
                        Arguments[12]
  if (Form & 1) {
    NorvDebugPrint (MaskIndex, ModuleBit, Level, Format.get (), FUZZ_ARGUMENTS);
  } else {
    DebugPrint (Level, Format.get (), FUZZ_ARGUMENTS);
  }
#undef FUZZ_ARGUMENTS

  auto  Records = P.Listener ().DebugRecords ();

  FUZZ_CHECK (Records.size () <= 1, "one message gave " + std::to_string (Records.size ()) + " records");
  if (Length > 103) {
    FUZZ_CHECK (Records.empty (), "a format of " + std::to_string (Length) + " characters was sent");
  }

  if (!Records.empty ()) {
    const Host::StatusCodeRecord  &R = *Records[0];

    FUZZ_CHECK (R.Valid, "record refused by the listener: " + R.Problem);
    FUZZ_CHECK (R.Format == std::string (Format.get (), Length), "format changed on the way");
    FUZZ_CHECK ((R.ErrorLevel & ~(UINT32)DEBUG_MODULE_FILTER) == (Level & ~(UINT32)DEBUG_MODULE_FILTER),
                "error level changed");
  }
}

/**
  The slots the kit's formatter reads as pointers to text, GUIDs or times
  when it formats Format (its directive grammar: flags "-+ ,lL.", digits,
  "*" taking a slot, then the conversion).
**/
std::vector<size_t>
PointerSlots (const std::string &Format)
{
  std::vector<size_t>  Pointers;
  size_t               Slot = 0;

  for (size_t I = 0; I < Format.size (); I++) {
    if (Format[I] != '%') {
      continue;
    }

    for (I++; I < Format.size (); I++) {
      char  C = Format[I];

      if ((C == '-') || (C == '+') || (C == ' ') || (C == ',') || (C == 'l') || (C == 'L') || (C == '.') ||
          ((C >= '0') && (C <= '9')))
      {
        continue;
      }

      if (C == '*') {
        Slot++;
        continue;
      }

      if ((C == 'a') || (C == 's') || (C == 'S') || (C == 'g') || (C == 't')) {
        Pointers.push_back (Slot++);
      } else if ((C == 'c') || (C == 'd') || (C == 'u') || (C == 'x') || (C == 'X') || (C == 'p') || (C == 'r')) {
        Slot++;
      }

      break;
    }
  }

  return Pointers;
}

void
FormatRecord (Fuzz::Reader &In, Host::Platform &P)
{
  static const EFI_STATUS_CODE_TYPE  Types[] = { EFI_DEBUG_CODE, EFI_PROGRESS_CODE, EFI_ERROR_CODE, EFI_DEBUG_CODE | 0x40000000 };
  EFI_STATUS_CODE_TYPE   Type       = Types[In.U8 () % 4];
  EFI_STATUS_CODE_VALUE  Value      = In.U32 ();
  UINT16                 HeaderSel  = In.U16 ();
  UINT16                 SizeAdjust = In.U16 ();
  UINT8                  GuidSel    = In.U8 ();
  UINT32                 Level      = In.U32 ();
  UINT64                 Slots[kSlotCount];

  for (auto &S : Slots) {
    S = In.U64 ();
  }

  std::vector<uint8_t>  FormatBytes = In.Blob8 ();
  std::vector<uint8_t>  Trailing    = In.Blob8 ();
  std::vector<uint8_t>  ArenaBytes  = In.Rest ();

  //
  // Texts the pointer slots point into: the arena, then zeros.
  //
  static UINT8  Arena[512 + 64];

  memset (Arena, 0, sizeof (Arena));
  if (!ArenaBytes.empty ()) {
    memcpy (Arena, ArenaBytes.data (), std::min<size_t> (ArenaBytes.size (), 512));
  }

  //
  // The format the listener reads: from its offset up to the first NUL,
  // which may lie in the trailing bytes.
  //
  std::string  Format (FormatBytes.begin (), FormatBytes.end ());

  Format.append (Trailing.begin (), Trailing.end ());
  Format = Format.substr (0, Format.find ('\0'));
  for (size_t S : PointerSlots (Format)) {
    if (S < kSlotCount) {
      Slots[S] = (UINT64)(UINTN)(Arena + (Slots[S] % 512));
    }
  }

  std::vector<uint8_t>  Record (kFormatOffset, 0);

  WriteLe32 (Record.data (), 0, Level);
  for (size_t S = 0; S < kSlotCount; S++) {
    WriteLe64 (Record.data (), 4 + 8 * S, Slots[S]);
  }

  Record.insert (Record.end (), FormatBytes.begin (), FormatBytes.end ());
  Record.insert (Record.end (), Trailing.begin (), Trailing.end ());

  //
  // Size is the record's length, changed by a small amount (or any value).
  //
  UINT16  DataSize = (UINT16)Record.size ();

  if (SizeAdjust & 0x8000) {
    DataSize = (UINT16)(SizeAdjust & 0x7FFF);
  } else {
    DataSize = (UINT16)(DataSize + (INT8)(SizeAdjust & 0xFF));
  }

  EFI_GUID  DataType = gEfiStatusCodeDataTypeDebugGuid;

  if (GuidSel & 1) {
    DataType.Data1 ^= GuidSel;
  }

  //
  // The data lies in a pool block of exactly its bytes, so that the listener
  // can tell how far it may read.
  //
  size_t  Total = sizeof (EFI_STATUS_CODE_DATA) + Record.size ();
  VOID    *Block = nullptr;

  FUZZ_CHECK (P.Memory ().AllocatePool (EfiBootServicesData, Total, &Block, "record") == EFI_SUCCESS, "pool");
  UINT8  *Raw = static_cast<UINT8 *>(Block);

  WriteLe16 (Raw, 0, (HeaderSel & 0x8000) ? HeaderSel : (UINT16)sizeof (EFI_STATUS_CODE_DATA));
  WriteLe16 (Raw, 2, DataSize);
  memcpy (Raw + 4, &DataType, sizeof (DataType));
  memcpy (Raw + sizeof (EFI_STATUS_CODE_DATA), Record.data (), Record.size ());

  EFI_GUID  Caller = gEfiStatusCodeDataTypeDebugGuid;
  auto      &R     = P.Listener ().Capture (Type, Value, 0, &Caller,
                                            reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Raw));

  if (R.Valid) {
    FUZZ_CHECK (R.Format == Format, "decoded format differs");
    FUZZ_CHECK (R.Text.size () < 4096, "text longer than the listener's buffer");
  }

  P.Memory ().FreePool (Block);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  Fuzz::Reader          In (Data, Size);
  Fuzz::ScopedPlatform  P;
  UINT8                 Mode = In.U8 ();

  UefiBootServicesTableLibConstructor (P->NewHandle (), P->SystemTable ());
  if (Mode & 1) {
    FormatRecord (In, *P);
  } else {
    PackMessage (In, *P);
  }

  Fuzz::CheckNoApiErrors (*P);
  FUZZ_CHECK (P->Memory ().Leaks ().empty (), P->Memory ().LeakReport ());
  return 0;
}
