// The SMBIOS table of the emulated platform and its EFI_SMBIOS_PROTOCOL.
#include "Core/Platform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace Host {

namespace {

// Largest structure Add accepts (header, formatted area and string set); a
// 2.x table as a whole cannot be longer than 64 KiB.
constexpr size_t  kMaxStructureSize = 0xFFFF;

// The text needs seven bytes with its NUL ("0xFEFF" plus one), so T has room for any UINT16.
std::string
Hex4 (UINT16 V)
{
  char  T[8];

  snprintf (T, sizeof (T), "0x%04X", V);
  return T;
}

}  // namespace

// The string set starts right behind the formatted area. With Length 4 and "A", NUL, "BC", NUL,
// NUL behind it, Pos goes 4, 6, 9 and stops on the NUL at 9, giving two strings. An empty set has
// a NUL at Length and gives none.
std::vector<std::string>
SmbiosStructure::Strings () const
{
  std::vector<std::string>  Out;
  size_t                    Pos = Length;

  while ((Pos < Bytes.size ()) && (Bytes[Pos] != 0)) {
    size_t  End = Pos;
    while ((End < Bytes.size ()) && (Bytes[End] != 0)) {
      End++;
    }

    Out.emplace_back (reinterpret_cast<const char *>(Bytes.data ()) + Pos, End - Pos);
    Pos = End + 1;
  }

  return Out;
}

// SMBIOS string numbers are 1-based and 0 means no string, so both 0 and a number past the set
// give an empty result.
std::string
SmbiosStructure::String (UINT8 Number) const
{
  auto  All = Strings ();

  return ((Number == 0) || (Number > All.size ())) ? std::string () : All[Number - 1];
}

SmbiosTable::SmbiosTable (CallLog &Log, Host::Memory &Memory) : mLog (Log), mMemory (Memory)
{
  mProtocol.Interface.Add          = AddThunk;
  mProtocol.Interface.UpdateString = UpdateStringThunk;
  mProtocol.Interface.Remove       = RemoveThunk;
  mProtocol.Interface.GetNext      = GetNextThunk;
  mProtocol.Interface.MajorVersion = 3;
  mProtocol.Interface.MinorVersion = 2;
  // FromThis reads this back to get from the interface pointer to the table.
  mProtocol.Self                   = this;
}

// Returns the full size including the string set, or 0 with the reason in Problem. A valid
// structure has at least 6 bytes, so 0 cannot be mistaken for a size. No byte at or beyond
// Available is read.
size_t
SmbiosTable::Check (const UINT8 *Bytes, size_t Available, std::string *Problem)
{
  auto  Fail = [&] (const std::string &Why) {
    if (Problem != nullptr) {
      *Problem = Why;
    }

    return (size_t)0;
  };

  if (Bytes == nullptr) {
    return Fail ("no structure");
  }

  if (Available < 4) {
    return Fail ("shorter than the 4-byte header");
  }

  UINT8  Length = Bytes[1];

  if (Length < 4) {
    return Fail ("formatted length " + std::to_string (Length) + " is below 4");
  }

  size_t  Limit = std::min (Available, kMaxStructureSize);

  // The 2 is the smallest string set, a double NUL. This check also makes the reads of Bytes[Pos]
  // and Bytes[Pos + 1] below stay within Limit.
  if ((size_t)Length + 2 > Limit) {
    return Fail ("formatted area and string set run past " + std::to_string (Limit) + " bytes");
  }

  size_t  Pos = Length;

  if (Bytes[Pos] == 0) {
    if (Bytes[Pos + 1] != 0) {
      return Fail ("the string set begins with an empty string");
    }

    return Pos + 2;
  }

  while (true) {
    // One non-empty string.
    while ((Pos < Limit) && (Bytes[Pos] != 0)) {
      Pos++;
    }

    // Pos is on the string's NUL, or at Limit if none was found; either way one more byte must
    // follow. With Length 4 and "A", NUL, NUL, Pos is 5: a Limit of 7 passes and returns 7, a
    // Limit of 6 fails.
    if (Pos + 1 >= Limit) {
      return Fail ("the string set does not end in a double NUL within " + std::to_string (Limit) + " bytes");
    }

    Pos++;
    // A second NUL in a row closes the set; any other byte is the first character of the next
    // string.
    if (Bytes[Pos] == 0) {
      return Pos + 1;
    }
  }
}

std::vector<UINT8>
SmbiosTable::Build (UINT8 Type, UINT16 Handle, const std::vector<UINT8> &Formatted, const std::vector<std::string> &Strings)
{
  std::vector<UINT8>  B;

  B.push_back (Type);
  // The length field is one byte, so Formatted may hold at most 251 bytes (4 + 251 = 255).
  // AddStructure checks this before calling.
  B.push_back ((UINT8)(4 + Formatted.size ()));
  B.push_back ((UINT8)Handle);
  B.push_back ((UINT8)(Handle >> 8));
  B.insert (B.end (), Formatted.begin (), Formatted.end ());
  for (const auto &S : Strings) {
    B.insert (B.end (), S.begin (), S.end ());
    B.push_back (0);
  }

  // A set without strings still needs two NULs. With strings, the last one's own NUL is the first
  // of the pair.
  if (Strings.empty ()) {
    B.push_back (0);
  }

  B.push_back (0);
  return B;
}

// Gives the lowest unused handle, or nullopt when the range is full. The search ends at 0xFEFE,
// which keeps 0xFEFF, the handle TableBytes gives its end structure, out of automatic assignment.
std::optional<UINT16>
SmbiosTable::FreeHandle () const
{
  std::vector<bool>  Used (0x10000, false);

  for (const auto &S : mStructures) {
    Used[S->Handle] = true;
  }

  for (UINT32 H = 0; H < 0xFEFF; H++) {
    if (!Used[H]) {
      return (UINT16)H;
    }
  }

  return std::nullopt;
}

// Does no checking: callers must have passed the bytes through Check and made sure that Handle is
// unused. The table keeps its own copy, so the caller's buffer may be freed afterwards.
UINT16
SmbiosTable::Insert (const UINT8 *Bytes, size_t Size, UINT16 Handle, EFI_HANDLE Producer)
{
  auto  S = std::make_unique<SmbiosStructure> ();

  S->Bytes.assign (Bytes, Bytes + Size);
  S->Type     = Bytes[0];
  S->Length   = Bytes[1];
  S->Handle   = Handle;
  S->Producer = Producer;
  // The copied header may still hold the "assign one" value or a handle other than the one chosen,
  // so the final handle is written into the copy. The caller's record is left unchanged.
  WriteLe16 (S->Bytes.data (), 2, Handle);
  mStructures.push_back (std::move (S));
  return Handle;
}

// The path for platform setup: problems are thrown as std::invalid_argument, and the handle comes
// from bytes 2 and 3 of the structure itself.
UINT16
SmbiosTable::AddStructure (const std::vector<UINT8> &Bytes)
{
  std::string  Problem;
  size_t       Size = Check (Bytes.data (), Bytes.size (), &Problem);

  if (Size == 0) {
    throw std::invalid_argument ("SMBIOS structure refused: " + Problem);
  }

  // The vector must hold exactly one structure. Add cannot ask this of a module's record, whose
  // buffer may be larger than the structure.
  if (Size != Bytes.size ()) {
    throw std::invalid_argument ("SMBIOS structure refused: " + std::to_string (Bytes.size () - Size) +
                                 " byte(s) after the end of its string set");
  }

  UINT16  Handle = ReadLe16 (Bytes.data (), 2);

  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    auto  Free = FreeHandle ();
    if (!Free) {
      throw std::invalid_argument ("SMBIOS table has no free handle");
    }

    Handle = *Free;
  } else if (Handle == 0xFFFF) {
    throw std::invalid_argument ("SMBIOS handle 0xFFFF is reserved");
  } else if (Find (Handle) != nullptr) {
    throw std::invalid_argument ("SMBIOS handle " + Hex4 (Handle) + " is already in the table");
  }

  // No producer handle, since this structure does not come through the protocol.
  return Insert (Bytes.data (), Size, Handle, nullptr);
}

UINT16
SmbiosTable::AddStructure (UINT8 Type, UINT16 Handle, const std::vector<UINT8> &Formatted,
                           const std::vector<std::string> &Strings)
{
  if (Formatted.size () > 251) {
    throw std::invalid_argument ("SMBIOS formatted area longer than 251 bytes");
  }

  // An empty string would end the set early: "A", "", "B" would be stored as A, NUL, NUL, B and
  // read back as "A" alone.
  for (const auto &S : Strings) {
    if (S.empty () || (S.find ('\0') != std::string::npos)) {
      throw std::invalid_argument ("an SMBIOS string set holds no empty string and no NUL inside a string");
    }
  }

  return AddStructure (Build (Type, Handle, Formatted, Strings));
}

// The pointers refer to structures the table owns and are valid until that structure is removed.
// Later additions do not move them.
std::vector<const SmbiosStructure *>
SmbiosTable::OfType (UINT8 Type) const
{
  std::vector<const SmbiosStructure *>  Out;

  for (const auto &S : mStructures) {
    if (S->Type == Type) {
      Out.push_back (S.get ());
    }
  }

  return Out;
}

const SmbiosStructure *
SmbiosTable::Find (UINT16 Handle) const
{
  for (const auto &S : mStructures) {
    if (S->Handle == Handle) {
      return S.get ();
    }
  }

  return nullptr;
}

bool
SmbiosTable::Remove (UINT16 Handle)
{
  auto  It = std::find_if (mStructures.begin (), mStructures.end (), [&] (const auto &S) { return S->Handle == Handle; });

  if (It == mStructures.end ()) {
    return false;
  }

  // Destroys the structure's bytes too, so record pointers obtained from GetNext or Find for this
  // handle must no longer be used.
  mStructures.erase (It);
  return true;
}

// Joins the structures in the order they were added. The end structure is appended to the output
// only, so GetNext does not return it.
std::vector<UINT8>
SmbiosTable::TableBytes () const
{
  std::vector<UINT8>  Out;
  bool                HasEnd = false;

  for (const auto &S : mStructures) {
    Out.insert (Out.end (), S->Bytes.begin (), S->Bytes.end ());
    HasEnd = HasEnd || (S->Type == SMBIOS_TYPE_END_OF_TABLE);
  }

  if (!HasEnd) {
    auto  End = Build (SMBIOS_TYPE_END_OF_TABLE, 0xFEFF, {}, {});
    Out.insert (Out.end (), End.begin (), End.end ());
  }

  return Out;
}

// Starts at 6 (4-byte header plus double NUL) so that the end structure added by TableBytes is
// covered even when the table is empty.
size_t
SmbiosTable::MaxStructureSize () const
{
  size_t  Max = 6;   // the end-of-table structure

  for (const auto &S : mStructures) {
    Max = std::max (Max, S->Bytes.size ());
  }

  return Max;
}

// N counts from now and is stored as an absolute call number. After 3 calls, N = 2 stores 5, so
// the second Add from here fails and later ones work again. N = 0 makes every Add fail until the
// next FailAdd call.
void
SmbiosTable::FailAdd (UINT64 N, EFI_STATUS Status)
{
  mFailAddStatus = Status;
  mFailAddAlways = (N == 0);
  mFailAddAt     = (N == 0) ? 0 : mAddCount + N;
}

// Steps back from the interface to the box around it. This must therefore point at the interface
// inside the table's own box; a copy of the protocol structure elsewhere has no Self next to it.
SmbiosTable *
SmbiosTable::FromThis (CONST EFI_SMBIOS_PROTOCOL *This)
{
  if (This == nullptr) {
    return nullptr;
  }

  // The interface is the first member of its box, which carries the table.
  auto  *Box = reinterpret_cast<const PROTOCOL_BOX *>(reinterpret_cast<const UINT8 *>(This) -
                                                       offsetof (PROTOCOL_BOX, Interface));

  return Box->Self;
}

// Checks run in a fixed order: pointers, injected failures, structure, handle. Nothing is inserted
// and *SmbiosHandle is not written unless all of them pass.
EFI_STATUS
SmbiosTable::Add (EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record)
{
  SmbiosAddCall  Call;

  // Counted before any check, so refused calls also move towards the number set by FailAdd.
  mAddCount++;
  Call.Record = Record;
  // Every return goes through Finish, so each call is recorded with its result. Call is captured
  // by reference, so fields filled in later are part of the record.
  auto  Finish = [&] (EFI_STATUS S, const std::string &Problem = "") {
    Call.Status  = S;
    Call.Problem = Problem;
    mAddCalls.push_back (Call);
    mLog.LogCall ("SmbiosAdd", nullptr, S);
    return S;
  };

  if ((SmbiosHandle == nullptr) || (Record == nullptr)) {
    return Finish (EFI_INVALID_PARAMETER, "NULL handle or record");
  }

  Call.RequestedHandle = *SmbiosHandle;
  if (mFailAddAlways || ((mFailAddAt != 0) && (mAddCount == mFailAddAt))) {
    return Finish (mFailAddStatus, "failure injected");
  }

  // Reached only if FailAdd did not already fail this call, so a call it refuses does not consult
  // the general fault list.
  if (auto F = mLog.CheckFault ("SmbiosAdd")) {
    return Finish (*F, "failure injected");
  }

  const UINT8  *Bytes     = reinterpret_cast<const UINT8 *>(Record);
  size_t       Available  = kMaxStructureSize;
  // A record in tracked memory is checked only up to the end of its block. For a 64-byte block at
  // 0x1000 and a record at 0x1010, Available is 48. For other memory the extent is unknown and the
  // general size limit applies.
  const Block  *Container = mMemory.FindContaining (Bytes);

  if (Container != nullptr) {
    Available = Container->Address + Container->Size - (UINTN)Bytes;
  }

  std::string  Problem;
  size_t       Size = Check (Bytes, Available, &Problem);

  if (Size == 0) {
    if (Container != nullptr) {
      Problem += " (record lies in a " + std::to_string (Container->Size) + "-byte pool block)";
    }

    return Finish (EFI_INVALID_PARAMETER, Problem);
  }

  // The requested handle is taken from the parameter; the one in the record's header is ignored
  // and overwritten in the copy by Insert.
  UINT16  Handle = *SmbiosHandle;

  if (Handle == SMBIOS_HANDLE_PI_RESERVED) {
    auto  Free = FreeHandle ();
    if (!Free) {
      return Finish (EFI_OUT_OF_RESOURCES, "no free handle");
    }

    Handle = *Free;
  } else if (Handle == 0xFFFF) {
    return Finish (EFI_INVALID_PARAMETER, "handle 0xFFFF is reserved");
  } else if (Find (Handle) != nullptr) {
    return Finish (EFI_ALREADY_STARTED, "handle " + Hex4 (Handle) + " is in use");
  }

  Insert (Bytes, Size, Handle, ProducerHandle);
  *SmbiosHandle       = Handle;
  Call.AssignedHandle = Handle;
  return Finish (EFI_SUCCESS);
}

// The only cursor is the caller's *SmbiosHandle. The record handed out points into the table's own
// bytes, not at a copy, and lasts until that structure is removed.
EFI_STATUS
SmbiosTable::GetNext (EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                      EFI_HANDLE *ProducerHandle)
{
  mGetNextCalls++;
  // Faults are looked up before the parameters are checked, so an injected status wins even over
  // NULL pointers.
  if (auto F = mLog.CheckFault ("SmbiosGetNext")) {
    mLog.LogCall ("SmbiosGetNext", nullptr, *F, true);
    return *F;
  }

  if ((SmbiosHandle == nullptr) || (Record == nullptr)) {
    mLog.LogCall ("SmbiosGetNext", nullptr, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }

  size_t  Start = 0;

  // The reserved value starts from the front. Any other handle must still be in the table,
  // whatever its type, and the walk resumes just behind it; a removed one ends the walk with
  // EFI_NOT_FOUND.
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
    auto  It = std::find_if (mStructures.begin (), mStructures.end (),
                             [&] (const auto &S) { return S->Handle == *SmbiosHandle; });
    if (It == mStructures.end ()) {
      mLog.LogCall ("SmbiosGetNext", nullptr, EFI_NOT_FOUND);
      return EFI_NOT_FOUND;
    }

    Start = (size_t)(It - mStructures.begin ()) + 1;
  }

  for (size_t Index = Start; Index < mStructures.size (); Index++) {
    auto  &S = mStructures[Index];
    // A NULL Type matches everything. With types 1, 4, 17, 4 and a filter of 4, successive calls
    // return the second and the fourth structure.
    if ((Type != nullptr) && (S->Type != *Type)) {
      continue;
    }

    *SmbiosHandle = S->Handle;
    *Record       = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(S->Bytes.data ());
    if (ProducerHandle != nullptr) {
      *ProducerHandle = S->Producer;
    }

    mLog.LogCall ("SmbiosGetNext", nullptr, EFI_SUCCESS);
    return EFI_SUCCESS;
  }

  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  // The handle has been set back to the reserved value, so calling again with the same variable
  // restarts the walk.
  mLog.LogCall ("SmbiosGetNext", nullptr, EFI_NOT_FOUND);
  return EFI_NOT_FOUND;
}

// Without This there is no table and no log to reach, so the API error goes to the current
// platform if there is one.
EFI_STATUS EFIAPI
SmbiosTable::AddThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle,
                       EFI_SMBIOS_TABLE_HEADER *Record)
{
  SmbiosTable  *T = FromThis (This);

  if (T == nullptr) {
    Platform  *P = Platform::Current ();
    if (P != nullptr) {
      P->ApiError ("EFI_SMBIOS_PROTOCOL.Add with a NULL This");
    }

    return EFI_INVALID_PARAMETER;
  }

  return T->Add (ProducerHandle, SmbiosHandle, Record);
}

// Changes nothing and returns EFI_UNSUPPORTED whatever the arguments; the API error makes the
// attempt visible in the log.
EFI_STATUS EFIAPI
SmbiosTable::UpdateStringThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                CHAR8 *String)
{
  SmbiosTable  *T = FromThis (This);

  if (T != nullptr) {
    T->mLog.ApiError ("EFI_SMBIOS_PROTOCOL.UpdateString is not modelled by the host platform");
  }

  return EFI_UNSUPPORTED;
}

// A handle that is not in the table is reported as EFI_INVALID_PARAMETER, the false result of
// Remove.
EFI_STATUS EFIAPI
SmbiosTable::RemoveThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle)
{
  SmbiosTable  *T = FromThis (This);

  if (T == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  S = T->Remove (SmbiosHandle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;

  T->mLog.LogCall ("SmbiosRemove", nullptr, S);
  return S;
}

// Handles a NULL This as AddThunk does; otherwise the arguments pass unchanged to GetNext, which
// does the checking and logging.
EFI_STATUS EFIAPI
SmbiosTable::GetNextThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type,
                           EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle)
{
  SmbiosTable  *T = FromThis (This);

  if (T == nullptr) {
    Platform  *P = Platform::Current ();
    if (P != nullptr) {
      P->ApiError ("EFI_SMBIOS_PROTOCOL.GetNext with a NULL This");
    }

    return EFI_INVALID_PARAMETER;
  }

  return T->GetNext (SmbiosHandle, Type, Record, ProducerHandle);
}

}  // namespace Host
