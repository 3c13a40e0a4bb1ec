/** @file
  The platform's SMBIOS table and the EFI_SMBIOS_PROTOCOL it serves.
**/
#ifndef HOST_CORE_SMBIOS_TABLE_H_
#define HOST_CORE_SMBIOS_TABLE_H_

#include "Core/CallLog.h"
#include "Core/Memory.h"

#include <Uefi.h>
#include <Protocol/Smbios.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host {

class Platform;

/** One SMBIOS structure as kept in the table. **/
struct SmbiosStructure {
  UINT8                 Type   = 0;
  UINT8                 Length = 0;
  UINT16                Handle = 0;
  std::vector<UINT8>    Bytes;              ///< header, formatted area and string set (ends in two NULs)
  EFI_HANDLE            Producer = nullptr;

  /** The strings of the set, in order (string number N is Strings ()[N - 1]). **/
  std::vector<std::string> Strings () const;
  /** String number N (1-based) or "" when absent / N == 0. **/
  std::string String (UINT8 Number) const;
};

/** One call of EFI_SMBIOS_PROTOCOL.Add as the table saw it. **/
struct SmbiosAddCall {
  EFI_STATUS           Status = EFI_SUCCESS;
  UINT16               RequestedHandle = 0;
  UINT16               AssignedHandle  = 0;     ///< valid when Status is EFI_SUCCESS
  const VOID           *Record = nullptr;       ///< the caller's buffer
  std::string          Problem;                 ///< why a structure was refused
};

/**
  The platform's SMBIOS table and its EFI_SMBIOS_PROTOCOL.

  Add (module side) refuses with EFI_INVALID_PARAMETER: a NULL record or
  handle pointer, a formatted length below 4, a string set that does not end in
  a double NUL within 64 KiB (or within the caller's pool block when the record
  lies in one), an empty string inside the set. An explicit handle that is in
  use gives EFI_ALREADY_STARTED; 0xFFFF gives EFI_INVALID_PARAMETER; 0xFFFE
  picks the lowest free handle. The record is copied; its handle field in the
  copy is the assigned handle.
  GetNext starts at 0xFFFE, filters by type, returns EFI_NOT_FOUND (and sets
  the handle to 0xFFFE) at the end, and hands out pointers into the table's own
  copy, valid while the structure is in the table.
**/
class SmbiosTable {
public:
  SmbiosTable (CallLog &Log, Host::Memory &Memory);
  SmbiosTable (const SmbiosTable &)            = delete;
  SmbiosTable &operator= (const SmbiosTable &) = delete;

  /**
    Adds a whole structure (header, formatted area, string set) keeping its own
    handle (0xFFFE: the lowest free one). Checked as Add checks it; throws
    std::invalid_argument with the reason when refused. Returns the handle.
  **/
  UINT16 AddStructure (const std::vector<UINT8> &Bytes);
  /** Builds a structure from its parts (Formatted = bytes after the 4-byte header) and adds it. **/
  UINT16 AddStructure (UINT8 Type, UINT16 Handle, const std::vector<UINT8> &Formatted,
                       const std::vector<std::string> &Strings);
  /** Builds the bytes of a structure from its parts (no checks). **/
  static std::vector<UINT8> Build (UINT8 Type, UINT16 Handle, const std::vector<UINT8> &Formatted,
                                   const std::vector<std::string> &Strings);
  /** Checks a structure as Add does; on success returns its total size, else 0 and the reason. **/
  static size_t Check (const UINT8 *Bytes, size_t Available, std::string *Problem);

  /** Structures in table order. **/
  const std::vector<std::unique_ptr<SmbiosStructure>> &Structures () const { return mStructures; }
  /** Structures of one type, in table order. **/
  std::vector<const SmbiosStructure *> OfType (UINT8 Type) const;
  const SmbiosStructure *Find (UINT16 Handle) const;
  bool Remove (UINT16 Handle);
  /** The packed table: every structure in order, then an end-of-table structure (type 127, handle 0xFEFF) unless one is present. **/
  std::vector<UINT8> TableBytes () const;
  /** Size of the largest structure (header, formatted area and strings). **/
  size_t MaxStructureSize () const;

  /** The Nth Add call counted from now (1-based) fails with Status; N == 0 makes every Add fail. **/
  void FailAdd (UINT64 N, EFI_STATUS Status);
  void ClearAddFailure () { mFailAddAt = 0; mFailAddAlways = false; }
  const std::vector<SmbiosAddCall> &AddCalls () const { return mAddCalls; }
  UINT64 GetNextCalls () const { return mGetNextCalls; }

  /** The protocol interface (installed on its own handle unless left out). **/
  EFI_SMBIOS_PROTOCOL *Protocol () { return &mProtocol.Interface; }
  EFI_HANDLE ProtocolHandle () const { return mProtocolHandle; }

private:
  friend class Platform;
  struct PROTOCOL_BOX {
    EFI_SMBIOS_PROTOCOL    Interface;
    SmbiosTable            *Self;
  };

  static EFI_STATUS EFIAPI AddThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                     EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
  static EFI_STATUS EFIAPI UpdateStringThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                              UINTN *StringNumber, CHAR8 *String);
  static EFI_STATUS EFIAPI RemoveThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
  static EFI_STATUS EFIAPI GetNextThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                         EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                         EFI_HANDLE *ProducerHandle);
  static SmbiosTable *FromThis (CONST EFI_SMBIOS_PROTOCOL *This);

  EFI_STATUS Add (EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
  EFI_STATUS GetNext (EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                      EFI_HANDLE *ProducerHandle);
  std::optional<UINT16> FreeHandle () const;
  UINT16 Insert (const UINT8 *Bytes, size_t Size, UINT16 Handle, EFI_HANDLE Producer);

  CallLog                                         &mLog;
  Host::Memory                                    &mMemory;
  std::vector<std::unique_ptr<SmbiosStructure>>   mStructures;
  PROTOCOL_BOX                                    mProtocol;
  EFI_HANDLE                                      mProtocolHandle = nullptr;
  std::vector<SmbiosAddCall>                      mAddCalls;
  UINT64                                          mAddCount      = 0;
  UINT64                                          mFailAddAt     = 0;
  bool                                            mFailAddAlways = false;
  EFI_STATUS                                      mFailAddStatus = EFI_SUCCESS;
  UINT64                                          mGetNextCalls  = 0;
};

}  // namespace Host

#endif
