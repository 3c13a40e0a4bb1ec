/** @file
  The host platform emulator: one Host::Platform object owns everything a run
  of a host-built module touches.

  - Boot services with a handle and protocol database, the configuration
    table, pool and page memory tracked by type (with a leak report and
    "fail allocation number N"), Stall, CopyMem/SetMem and TPL tracking.
    Members that are not modelled point at a routine that fails loudly.
  - An SMBIOS table with EFI_SMBIOS_PROTOCOL (Add checks a structure the way a
    real producer does; GetNext walks in table order).
  - CMOS with the lower bank behind ports 0x70/0x71 and the upper bank behind
    0x72/0x73, with a log of every port access.
  - The status-code runtime protocol and a listener that captures every
    report and decodes debug records back into text with the kit formatter.
  - RunImage: loads a fresh copy of a host module image (a shared object) so
    that module globals start at zero, connects the kit's port I/O and dead
    loop hooks, and calls the image entry.
  - Fault injection for boot services, SMBIOS Add and status codes.

  Errors made by module code against these services (freeing an unknown
  block, an unknown handle, calling a service that is not modelled ...) are
  "API errors": they are recorded (ApiErrors ()), printed on stderr and, when
  a GoogleTest test is running, fail it with ADD_FAILURE.

  Callbacks handed to module code are EFIAPI (Microsoft x64 ABI). Services
  without an interface pointer (boot services, ReportStatusCode, port I/O
  hooks) reach their platform through the "current platform": the one that is
  running an image, otherwise the most recently created one still alive
  (Platform::MakeCurrent () chooses explicitly).
**/
#ifndef HOST_CORE_PLATFORM_H_
#define HOST_CORE_PLATFORM_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/Smbios.h>
#include <Protocol/StatusCode.h>
#include <Library/HostKitHooks.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Host {

class Platform;

/** Value in lower-case hex with the "0x" prefix ("0x1f"), as the emulator's messages print addresses. **/
std::string HexString (UINT64 Value);
/** "12345678-1234-1234-1234-123456789ABC" (upper case). **/
std::string GuidToString (const EFI_GUID &Guid);
/** Parses the registry form above (braces optional); nullopt when malformed. **/
std::optional<EFI_GUID> GuidFromString (const std::string &Text);
/** "EFI_NOT_FOUND" and the like for known values, else "0x..." in hex. **/
std::string StatusToString (EFI_STATUS Status);
/** Accepts "EFI_NOT_FOUND", "NOT_FOUND", "Not Found" or a number ("0x800000000000000E"). **/
std::optional<EFI_STATUS> StatusFromString (const std::string &Text);
/** Name of a memory type ("EfiBootServicesData"). **/
const char *MemoryTypeName (EFI_MEMORY_TYPE Type);

inline bool
operator== (const EFI_GUID &A, const EFI_GUID &B)
{
  return KitGuidEqual (&A, &B) != 0;
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

/** One pool or page allocation. **/
struct Block {
  UINTN              Address   = 0;
  UINTN              Size      = 0;           ///< bytes asked for (pages: Pages * 4096)
  EFI_MEMORY_TYPE    Type      = EfiBootServicesData;
  bool               IsPages   = false;
  UINTN              Pages     = 0;
  UINT64             Sequence  = 0;           ///< 1-based number of the allocation attempt
  std::string        Note;                    ///< who allocated ("StorageInventoryDxe", "LocateHandleBuffer" ...)
  bool               Kept      = false;       ///< the design keeps this block (not a leak)
  std::string        KeepReason;
};

/**
  Pool and page memory of one platform. Every allocation made through the boot
  services (or by the platform for module code, such as a LocateHandleBuffer
  buffer) is tracked until it is freed. Freed blocks stay quarantined (filled
  with 0xDF, and poisoned under AddressSanitizer) until the platform is
  destroyed, so a double free is always recognised. New pool and pages are
  filled with 0xAF (module code must not rely on AllocatePool zeroing); 16
  guard bytes behind each pool block are checked when it is freed.
**/
class Memory {
public:
  explicit Memory (Platform &Owner);
  ~Memory ();
  Memory (const Memory &)            = delete;
  Memory &operator= (const Memory &) = delete;

  /** The Nth allocation attempt counted from this call fails (1-based); 0 cancels. **/
  void FailAllocationNumber (UINT64 N);
  /** Allocation attempts (pool and pages, failed ones included) since the platform was made. **/
  UINT64 AllocationCount () const { return mAttempts; }
  /** Attempts refused because of FailAllocationNumber. **/
  UINT64 FailedAllocations () const { return mFailed; }

  /** Outstanding blocks in allocation order. **/
  std::vector<Block> Live () const;
  /** Outstanding blocks the design does not keep. **/
  std::vector<Block> Leaks () const;
  /** Blocks freed so far, in the order they were freed. **/
  const std::vector<Block> &Freed () const { return mFreed; }
  /** Marks the live block that starts at Address as kept by design; false if there is none. **/
  bool Keep (const VOID *Address, const std::string &Reason);
  /** Marks every live block for which Pred holds; returns how many. **/
  size_t KeepWhere (const std::function<bool (const Block &)> &Pred, const std::string &Reason);
  /** A text report: one line per leaked block (address, size, type, note, first bytes), or "No leaks ...". **/
  std::string LeakReport () const;

  /** The live block that contains [Address, Address + Length), or NULL. **/
  const Block *FindContaining (const VOID *Address, UINTN Length = 1) const;
  /** True when Address starts a live block. **/
  bool IsLive (const VOID *Address) const;

  // Allocation paths used by the boot services and by device models.
  EFI_STATUS AllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, const std::string &Note = "");
  EFI_STATUS FreePool (VOID *Buffer);
  EFI_STATUS AllocatePages (EFI_ALLOCATE_TYPE AllocType, EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory,
                            const std::string &Note = "");
  EFI_STATUS FreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

private:
  struct Entry {
    Block    Info;
    UINT8    *Raw     = nullptr;   // start of the host allocation
    size_t   RawSize  = 0;
    bool     Mapped   = false;     // came from mmap (pages below 4 GiB)
  };

  bool   CountAttempt ();          // true when this attempt must fail
  void   Release (Entry &E);
  void   Quarantine (const Entry &Gone);

  Platform                 &mOwner;
  std::map<UINTN, Entry>   mLive;
  std::vector<Entry>       mQuarantine;
  size_t                   mQuarantined = 0;   // bytes held in mQuarantine
  std::vector<Block>       mFreed;
  UINT64                   mAttempts  = 0;
  UINT64                   mFailed    = 0;
  UINT64                   mFailAt    = 0;   // absolute attempt number that fails, 0 = none
};

// ---------------------------------------------------------------------------
// SMBIOS
// ---------------------------------------------------------------------------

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
  explicit SmbiosTable (Platform &Owner);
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

  Platform                                        &mOwner;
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

// ---------------------------------------------------------------------------
// CMOS
// ---------------------------------------------------------------------------

/** One byte-wide port access. **/
struct PortAccess {
  UINT16    Port  = 0;
  bool      Write = false;
  UINT8     Value = 0;
};

/**
  CMOS: 256 bytes. Offsets 0x00-0x7F are the lower bank behind 0x70 (index,
  bit 7 is the NMI mask and not part of the offset) and 0x71 (data); offsets
  0x80-0xFF are the upper bank behind 0x72 (index; the upper bank decodes the
  low 7 bits, so writing 0xC0 or 0x40 selects offset 0xC0) and 0x73 (data).
  Index ports read back the last value written; they start at 0x0D (lower)
  and 0xAA (upper) so that a forgotten restore shows. Every access to these
  four ports is logged; other ports go to handlers set with
  Platform::SetIoHandler, or read 0xFF.
**/
class Cmos {
public:
  /** Sets the byte at Offset (0x00-0x7F lower bank, 0x80-0xFF upper bank). **/
  void Set (UINT8 Offset, UINT8 Value) { mBytes[Offset] = Value; }
  /** Sets four bytes little-endian from Offset on. **/
  void Set32 (UINT8 Offset, UINT32 Value);
  UINT8 Get (UINT8 Offset) const { return mBytes[Offset]; }
  /** Sets the value an index port (0x70 or 0x72) holds. **/
  void SetIndex (UINT16 Port, UINT8 Value);
  UINT8 Index (UINT16 Port) const { return Port == 0x70 ? mLowerIndex : mUpperIndex; }

  const std::vector<PortAccess> &Accesses () const { return mLog; }
  void ClearAccesses () { mLog.clear (); }
  /** How many data-port reads returned the byte at Offset. **/
  size_t DataReads (UINT8 Offset) const;

  /** Port I/O as seen by module code (0x70-0x73; returns false for other ports). **/
  bool Read (UINT16 Port, UINT8 *Value);
  bool Write (UINT16 Port, UINT8 Value);

private:
  std::array<UINT8, 256>    mBytes {};
  UINT8                     mLowerIndex = 0x0D;
  UINT8                     mUpperIndex = 0xAA;
  std::vector<PortAccess>   mLog;
  std::vector<UINT8>        mDataReadOffsets;
};

// ---------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------

/** One ReportStatusCode call, decoded. **/
struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE     Type     = 0;
  EFI_STATUS_CODE_VALUE    Value    = 0;
  UINT32                   Instance = 0;
  EFI_GUID                 CallerId {};
  bool                     HasCallerId = false;
  bool                     HasData     = false;
  UINT16                   HeaderSize  = 0;     ///< of the EFI_STATUS_CODE_DATA header
  UINT16                   DataSize    = 0;     ///< its Size field
  EFI_GUID                 DataType {};
  std::vector<UINT8>       Data;                ///< the bytes after the header (what could be read of Size)
  bool                     IsDebug     = false; ///< EFI_DEBUG_CODE with the debug data GUID
  // Debug records only:
  UINT32                   ErrorLevel = 0;
  std::array<UINT64, 12>   Slots {};
  std::string              Format;
  std::string              Text;                ///< formatted with the kit's AsciiBSPrintBounded
  bool                     Valid = false;       ///< the record passed every check and was formatted
  std::string              Problem;             ///< why not
  std::string              Image;               ///< the image RunImage was running, if any
};

/**
  Captures every ReportStatusCode call of the installed status-code runtime
  protocol. A debug record is checked: the data header's HeaderSize is 20,
  Size is at least 101 and equals 100 + the format length + 1, the format is
  NUL-terminated inside Size, and the data lies inside its pool block when it
  is in one. A record that fails a check is kept with Valid = false and a
  Problem. A valid record is formatted into Text at the time of the call (its
  %a/%s arguments point at module memory).
**/
class StatusCodeListener {
public:
  explicit StatusCodeListener (Platform &Owner);
  StatusCodeListener (const StatusCodeListener &)            = delete;
  StatusCodeListener &operator= (const StatusCodeListener &) = delete;

  const std::vector<StatusCodeRecord> &Records () const { return mRecords; }
  /** Texts of the valid debug records, in order, exactly as formatted (with their "\n"). **/
  std::vector<std::string> Texts () const;
  /** Debug records only (valid or not). **/
  std::vector<const StatusCodeRecord *> DebugRecords () const;
  void Clear () { mRecords.clear (); }
  /** Also print each formatted message on stderr as it arrives. **/
  void SetEcho (bool Echo) { mEcho = Echo; }

  /** Decodes one report; used by the installed protocol (and by SMM models for theirs). **/
  StatusCodeRecord &Capture (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                             const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);

  /**
    The protocol interface. It is one process-wide instance whose member
    reports to the current platform, so a pointer that in-process kit code
    keeps across tests stays valid after its platform is gone.
  **/
  EFI_STATUS_CODE_PROTOCOL *Protocol ();
  EFI_HANDLE ProtocolHandle () const { return mProtocolHandle; }

private:
  friend class Platform;
  static EFI_STATUS EFIAPI ReportThunk (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                        EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);
  void Decode (StatusCodeRecord &R, const EFI_STATUS_CODE_DATA *Data);

  Platform                         &mOwner;
  std::vector<StatusCodeRecord>    mRecords;
  EFI_HANDLE                       mProtocolHandle = nullptr;
  bool                             mEcho = false;
};

// ---------------------------------------------------------------------------
// Faults and call log
// ---------------------------------------------------------------------------

/**
  A fault: the named service returns Status instead of doing its work.
  Service names: the boot-services member names ("LocateHandleBuffer",
  "LocateProtocol", "HandleProtocol", "OpenProtocol", "LocateHandle",
  "InstallProtocolInterface", "InstallConfigurationTable", "AllocatePool",
  "AllocatePages", "FreePool", "FreePages"), "SmbiosAdd", "SmbiosGetNext",
  "ReportStatusCode", and any name a device model checks with CheckFault.
  With a Guid the fault hits only calls for that protocol/table GUID.
  The first Skip matching calls pass, then Count calls fail (-1: all).
**/
struct Fault {
  std::string                Service;
  std::optional<EFI_GUID>    Guid;
  EFI_STATUS                 Status = EFI_DEVICE_ERROR;
  int                        Skip   = 0;
  int                        Count  = -1;
  int                        Seen   = 0;   ///< matching calls so far
  int                        Hits   = 0;   ///< calls made to fail so far
};

/** One call of a boot service (or of SMBIOS/status-code services) by module code. **/
struct ServiceCall {
  std::string                Service;
  std::optional<EFI_GUID>    Guid;
  EFI_STATUS                 Status = EFI_SUCCESS;
  bool                       Faulted = false;
};

/** One image loaded by RunImage. **/
struct Image {
  std::string          Name;
  std::string          Path;         ///< the original .so
  EFI_HANDLE           Handle  = nullptr;
  void                 *Dl     = nullptr;
  EFI_STATUS           Status  = EFI_SUCCESS;
  bool                 DeadLooped = false;
};

struct PlatformOptions {
  bool    InstallSmbiosProtocol     = true;
  bool    InstallStatusCodeProtocol = true;
  /** EFI_DEVICE_PATH_TO_TEXT_PROTOCOL / EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, served by the kit's built-in conversions. **/
  bool    InstallDevicePathToTextProtocol   = true;
  bool    InstallDevicePathFromTextProtocol = true;
  bool    ApiErrorsFailTests        = true;   ///< ADD_FAILURE on API errors while a gtest test runs
  UINT8   SmbiosMajorVersion        = 3;
  UINT8   SmbiosMinorVersion        = 2;
};

// ---------------------------------------------------------------------------
// Platform
// ---------------------------------------------------------------------------

class Platform {
public:
  explicit Platform (const PlatformOptions &Options = PlatformOptions ());
  ~Platform ();
  Platform (const Platform &)            = delete;
  Platform &operator= (const Platform &) = delete;

  /** The platform that services without an interface pointer act on (may be NULL). **/
  static Platform *Current ();
  void MakeCurrent ();

  EFI_SYSTEM_TABLE *SystemTable () { return &mSystemTable; }
  EFI_BOOT_SERVICES *BootServices () { return &mBootServices; }
  EFI_RUNTIME_SERVICES *RuntimeServices () { return &mRuntimeServices; }

  // Handle and protocol database.
  EFI_HANDLE NewHandle ();
  /** Installs Interface for Guid on Handle (a known handle); an API error if already there. **/
  void InstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  /** Convenience: a new handle carrying one protocol. **/
  EFI_HANDLE InstallProtocolOnNewHandle (const EFI_GUID &Guid, VOID *Interface);
  bool UninstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid);
  /** Removes Guid from every handle; returns how many interfaces went. **/
  size_t RemoveProtocolEverywhere (const EFI_GUID &Guid);
  bool IsHandle (EFI_HANDLE Handle) const;
  /** The interface of Guid on Handle, or NULL. **/
  VOID *Interface (EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  /** Handles carrying Guid, in creation order. **/
  std::vector<EFI_HANDLE> HandlesWith (const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> AllHandles () const;

  // Configuration table.
  void InstallConfigurationTable (const EFI_GUID &Guid, VOID *Table);
  /** The table for Guid, or NULL. **/
  VOID *ConfigurationTable (const EFI_GUID &Guid) const;
  /** Marks the live blocks that are installed as configuration tables as kept by design; returns how many. **/
  size_t KeepConfigurationTableBlocks (const std::string &Reason = "installed as a configuration table");

  // Parts.
  Host::Memory &Memory () { return mMemory; }
  SmbiosTable &Smbios () { return mSmbios; }
  Host::Cmos &Cmos () { return mCmos; }
  StatusCodeListener &Listener () { return mListener; }

  /** Installs or removes the SMBIOS / status-code protocols (scenario "services"). **/
  void SetSmbiosProtocolInstalled (bool Installed);
  void SetStatusCodeProtocolInstalled (bool Installed);
  /**
    Installs or removes the device-path text protocols (scenario "services"
    names "devicePathToText", "devicePathFromText"). They convert with the
    kit's built-in DevicePathLib and return pool of this platform that the
    caller frees, as the firmware's own converters do.
  **/
  void SetDevicePathToTextProtocolInstalled (bool Installed);
  void SetDevicePathFromTextProtocolInstalled (bool Installed);
  /** Names of services a scenario left out, for device models that own them ("platformStorage" ...). **/
  std::set<std::string> &LeftOutServices () { return mLeftOut; }
  bool IsServiceLeftOut (const std::string &Name) const { return mLeftOut.count (Name) != 0; }

  // Port I/O beyond CMOS, for device models.
  using IoReadHandler  = std::function<UINT8 (UINT16 Port)>;
  using IoWriteHandler = std::function<void (UINT16 Port, UINT8 Value)>;
  void SetIoHandler (UINT16 Port, IoReadHandler Read, IoWriteHandler Write);
  UINT8 IoRead8 (UINT16 Port);
  void IoWrite8 (UINT16 Port, UINT8 Value);

  // Virtual time: Stall advances it; the kit's TSC reads it at TscFrequency.
  UINT64 StalledMicroseconds () const { return mStalledUs; }
  static constexpr UINT64 TscFrequency = 2000000000ULL;
  UINT64 ReadTsc () const { return mStalledUs * (TscFrequency / 1000000ULL); }
  EFI_TPL CurrentTpl () const { return mTpl; }

  // Faults and call log.
  Fault &InjectFault (const std::string &Service, EFI_STATUS Status, const EFI_GUID *Guid = nullptr,
                      int Count = -1, int Skip = 0);
  void ClearFaults () { mFaults.clear (); }
  const std::vector<Fault> &Faults () const { return mFaults; }
  /** For services and device models: the status a fault imposes on this call, if any. **/
  std::optional<EFI_STATUS> CheckFault (const std::string &Service, const EFI_GUID *Guid = nullptr);
  const std::vector<ServiceCall> &ServiceCalls () const { return mCalls; }
  /** How many calls of Service (optionally for Guid) were made. **/
  size_t CallCount (const std::string &Service, const EFI_GUID *Guid = nullptr) const;
  void LogCall (const std::string &Service, const EFI_GUID *Guid, EFI_STATUS Status, bool Faulted = false);

  // API errors (module code misusing a service).
  void ApiError (const std::string &Message);
  const std::vector<std::string> &ApiErrors () const { return mApiErrors; }
  void ClearApiErrors () { mApiErrors.clear (); }
  /** While false, API errors are only recorded and printed (for tests that provoke them). **/
  void SetApiErrorsFailTests (bool Fail) { mOptions.ApiErrorsFailTests = Fail; }

  // Images.
  /** Directory of module images: env FW_MODULE_DIR, else the build's modules directory. **/
  std::string ModuleDirectory () const;
  void SetModuleDirectory (const std::string &Dir) { mModuleDir = Dir; }
  /**
    Loads a fresh copy of <ModuleDirectory>/<ModuleName>.so (or ModuleName
    itself when it contains a '/'), gives it the port I/O, dead-loop and TSC
    hooks and calls _ModuleEntryPoint (new image handle, SystemTable ()).
    Returns the entry's status; EFI_LOAD_ERROR (and an API error) when the
    image cannot be loaded; EFI_ABORTED with DeadLooped () true when the image
    called CpuDeadLoop. Images stay loaded until the platform is destroyed.
  **/
  EFI_STATUS RunImage (const std::string &ModuleName);
  /** True when the last RunImage ended in CpuDeadLoop. **/
  bool DeadLooped () const { return mLastDeadLooped; }
  const std::vector<std::unique_ptr<Image>> &Images () const { return mImages; }
  /** The name of the image being run, or "". **/
  const std::string &RunningImage () const { return mRunning; }
  /**
    Calls Fn (Context) so that a CpuDeadLoop inside it (for instance in a module
    protocol called by a test after RunImage) ends the call: returns true when
    it dead-looped. Fn must not keep objects with destructors on its stack
    across module calls.
  **/
  bool CatchDeadLoop (void (*Fn)(void *Context), void *Context);

  /**
    Points this process's own kit hooks (port I/O, dead loop, TSC) at the
    current platform, for unit tests that link module and kit code directly
    instead of loading an image. A dead loop then ends the innermost
    CatchDeadLoop (and aborts outside one).
  **/
  static void ConnectKitHooks ();

  /** Everything the console output protocol received, as ASCII. **/
  const std::string &ConsoleOutput () const { return mConsole; }

private:
  friend struct BootServiceThunks;
  struct HANDLE_RECORD {
    UINT64                                     Serial;
    std::vector<std::pair<EFI_GUID, VOID *>>   Protocols;
  };
  struct JUMP_FRAME {
    std::jmp_buf    Jump;
    JUMP_FRAME      *Outer;
  };

  HANDLE_RECORD *Record (EFI_HANDLE Handle) const;
  void RebuildConfigurationArray ();
  static void HookDeadLoop ();
  static const HOST_KIT_HOOKS  kHooks;
  static bool GuardedCall (JUMP_FRAME *Frame, void (*Fn)(void *), void *Context);

  PlatformOptions                                 mOptions;
  EFI_SYSTEM_TABLE                                mSystemTable {};
  EFI_BOOT_SERVICES                               mBootServices {};
  EFI_RUNTIME_SERVICES                            mRuntimeServices {};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL                 mConOut {};
  std::vector<std::unique_ptr<HANDLE_RECORD>>     mHandles;
  UINT64                                          mNextSerial = 1;
  std::vector<EFI_CONFIGURATION_TABLE>            mConfig;
  std::vector<EFI_CONFIGURATION_TABLE>            mConfigArray;    // what SystemTable points at
  Host::Memory                                    mMemory;
  SmbiosTable                                     mSmbios;
  Host::Cmos                                      mCmos;
  StatusCodeListener                              mListener;
  std::set<std::string>                           mLeftOut;
  EFI_HANDLE                                      mDevicePathToTextHandle   = nullptr;
  EFI_HANDLE                                      mDevicePathFromTextHandle = nullptr;
  std::map<UINT16, std::pair<IoReadHandler, IoWriteHandler>>  mIoHandlers;
  UINT64                                          mStalledUs = 0;
  EFI_TPL                                         mTpl = TPL_APPLICATION;
  std::vector<Fault>                              mFaults;
  std::vector<ServiceCall>                        mCalls;
  std::vector<std::string>                        mApiErrors;
  std::string                                     mModuleDir;
  std::vector<std::unique_ptr<Image>>             mImages;
  JUMP_FRAME                                      *mJump = nullptr;
  bool                                            mLastDeadLooped = false;
  std::string                                     mRunning;
  std::string                                     mConsole;
};

}  // namespace Host

#endif
