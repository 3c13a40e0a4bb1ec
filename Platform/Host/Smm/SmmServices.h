/** @file
  SMM services of the host platform: an SMM system table with its own
  protocol database and an SMRAM pool, EFI_SMM_BASE2_PROTOCOL and
  EFI_SMM_ACCESS2_PROTOCOL in the boot-services database, the SMM
  status-code protocol (feeding the platform's StatusCodeListener) and the
  platform's data-extract SMM service, which records every SetRecordString
  call.

  One SmmServices belongs to one Platform: SmmServices::For (Platform) makes
  it on first use and finds it afterwards. Each piece can be left out.

  SMM pool and pages come from one SMRAM region (reported by GetCapabilities
  as one descriptor). Every block is tracked: new blocks are filled with 0xAF
  and followed by 16 guard bytes checked at free; freed blocks are filled with
  0xDF and never reused, so double or foreign frees are API errors of the
  platform.
**/
#ifndef HOST_SMM_SERVICES_H_
#define HOST_SMM_SERVICES_H_

#include "Core/Platform.h"

#include <Pi/PiSmmCis.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#include <Protocol/SmmStatusCode.h>
#include <Protocol/NorvDataExtractSmm.h>

#include <nlohmann/json.hpp>

namespace Host {

/** One SMM pool (or page) block. **/
struct SmmBlock {
  UINTN              Address  = 0;
  UINTN              Size     = 0;
  EFI_MEMORY_TYPE    Type     = EfiRuntimeServicesData;
  bool               IsPages  = false;
  UINT64             Sequence = 0;     ///< 1-based number of the SMM allocation attempt
  std::string        Note;             ///< the image that allocated it
};

/** One SetRecordString call of the data-extract service, with all seven arguments. **/
struct DataExtractCall {
  const VOID     *This          = nullptr;
  UINTN          RecordClass    = 0;
  UINTN          RecordKind     = 0;
  UINTN          FieldNumber    = 0;
  UINT16         *RecordSize    = nullptr;
  UINT16         RecordSizeValue = 0;       ///< *RecordSize when the call came in
  bool           StringIsNull   = false;
  std::string    String;                    ///< a copy of the ASCII string
  const CHAR8    *StringPointer = nullptr;  ///< the string as passed
  UINT8          *Record        = nullptr;
};

/** One report that reached the SMM status-code protocol. **/
struct SmmStatusCodeReport {
  const VOID    *Data        = nullptr;     ///< the EFI_STATUS_CODE_DATA pointer passed
  bool          DataInSmram  = false;       ///< it lay in a live SMM pool block at the call
  size_t        RecordIndex  = 0;           ///< index into Listener ().Records ()
};

class SmmServices {
public:
  /** The platform's SMM services, made (and installed) on first use. **/
  static SmmServices &For (Platform &P);
  /** The platform's SMM services, or NULL when none were made. **/
  static SmmServices *Find (Platform &P);

  explicit SmmServices (Platform &P);
  ~SmmServices ();
  SmmServices (const SmmServices &)            = delete;
  SmmServices &operator= (const SmmServices &) = delete;

  EFI_SMM_SYSTEM_TABLE2 *Smst () { return &mSmst; }
  EFI_SMM_BASE2_PROTOCOL *SmmBase2 () { return &mBase2.Interface; }
  EFI_SMM_ACCESS2_PROTOCOL *SmmAccess2 () { return &mAccess2.Interface; }
  EFI_SMM_STATUS_CODE_PROTOCOL *SmmStatusCode () { return &mStatusCode.Interface; }
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL *DataExtract () { return &mDataExtract.Interface; }

  // Pieces that can be left out (all present by default; the status-code and
  // data-extract services stay out when a scenario's "services" list names them).
  void SetSmmBase2Installed (bool Installed);
  void SetSmmAccess2Installed (bool Installed);
  void SetSmmStatusCodeInstalled (bool Installed);
  void SetDataExtractInstalled (bool Installed);
  /** GetSmstLocation reports a NULL table. **/
  void SetSmstLocationNull (bool Null) { mSmstNull = Null; }

  // SMM protocol database.
  EFI_HANDLE NewHandle ();
  void InstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  bool UninstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid);
  /** The first interface of Guid, or NULL. **/
  VOID *Locate (const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> HandlesWith (const EFI_GUID &Guid) const;

  // SMRAM and SMM pool.
  UINTN SmramBase () const { return (UINTN)mSmram; }
  UINTN SmramSize () const { return mSmramSize; }
  /**
    GetCapabilities reports the range's PhysicalStart (the address I/O agents
    see) Offset bytes above its CpuStart (the address the processor sees, where
    the pool lies); 0, the default, makes them equal.
  **/
  void SetSmramPhysicalOffset (UINT64 Offset) { mSmramPhysicalOffset = Offset; }
  bool InSmram (const VOID *Address) const;
  /** The Nth SMM allocation attempt counted from this call fails (1-based); 0 cancels. **/
  void FailAllocationNumber (UINT64 N);
  UINT64 AllocationCount () const { return mAttempts; }
  std::vector<SmmBlock> Live () const;
  const std::vector<SmmBlock> &Freed () const { return mFreed; }
  bool IsLive (const VOID *Address) const { return mLive.count ((UINTN)Address) != 0; }
  bool WasFreed (const VOID *Address) const;
  size_t GetCapabilitiesCalls () const { return mGetCapabilitiesCalls; }
  /** Live blocks whose guard bytes were overwritten (written past their end), as text; empty when none. **/
  std::vector<std::string> OverwrittenBlocks () const;

  // Data-extract service.
  const std::vector<DataExtractCall> &DataExtractCalls () const { return mDataExtractCalls; }
  void ClearDataExtractCalls () { mDataExtractCalls.clear (); }
  /** What SetRecordString returns (EFI_SUCCESS by default). **/
  void SetDataExtractStatus (EFI_STATUS Status) { mDataExtractStatus = Status; }

  // SMM status codes.
  const std::vector<SmmStatusCodeReport> &StatusCodeReports () const { return mReports; }

  /**
    Calls FillProcessorSnmpRecord of the PROCESSOR_INFO_SMM_PROTOCOL in the
    SMM database. EFI_NOT_FOUND when none is installed; EFI_ABORTED when the
    call ended in CpuDeadLoop.
  **/
  EFI_STATUS CallProcessorInfo (UINT8 *Record, UINT16 *RecordSize);

private:
  struct HANDLE_RECORD {
    std::vector<std::pair<EFI_GUID, VOID *>>   Protocols;
  };
  template <typename T>
  struct BOX {
    T              Interface;
    SmmServices    *Self;
  };

  static SmmServices &Active ();
  HANDLE_RECORD *Record (EFI_HANDLE Handle) const;
  EFI_STATUS AllocateBlock (EFI_MEMORY_TYPE Type, UINTN Size, bool Pages, VOID **Buffer);
  EFI_STATUS FreeBlock (VOID *Buffer, bool Pages, UINTN PageCount);
  void SetBootProtocol (EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface, bool Installed);
  void SetSmmProtocol (EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface, bool Installed);

  // SMST members.
  static EFI_STATUS EFIAPI SmmAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI SmmFreePool (VOID *Buffer);
  static EFI_STATUS EFIAPI SmmAllocatePages (EFI_ALLOCATE_TYPE AllocType, EFI_MEMORY_TYPE Type, UINTN Pages,
                                             EFI_PHYSICAL_ADDRESS *Memory);
  static EFI_STATUS EFIAPI SmmFreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  static EFI_STATUS EFIAPI SmmInstallProtocolInterface (EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type,
                                                        VOID *Interface);
  static EFI_STATUS EFIAPI SmmUninstallProtocolInterface (EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface);
  static EFI_STATUS EFIAPI SmmHandleProtocol (EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface);
  static EFI_STATUS EFIAPI SmmLocateHandle (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Guid, VOID *SearchKey,
                                            UINTN *BufferSize, EFI_HANDLE *Buffer);
  static EFI_STATUS EFIAPI SmmLocateProtocol (EFI_GUID *Guid, VOID *Registration, VOID **Interface);
  // A table member the host platform does not model, of that member's own type (its parameters deduced
  // from the member it is stored in): a call goes through a pointer of its real type.
  template <typename... PARAMETERS>
  static EFI_STATUS EFIAPI NotModelled (PARAMETERS...);

  // Protocol members.
  static EFI_STATUS EFIAPI InSmm (CONST EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram);
  static EFI_STATUS EFIAPI GetSmstLocation (CONST EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst);
  static EFI_STATUS EFIAPI AccessOpenCloseLock (EFI_SMM_ACCESS2_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetCapabilities (CONST EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *SmramMapSize,
                                            EFI_SMRAM_DESCRIPTOR *SmramMap);
  static EFI_STATUS EFIAPI ReportStatusCode (CONST EFI_SMM_STATUS_CODE_PROTOCOL *This, EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                             EFI_STATUS_CODE_DATA *Data);
  static EFI_STATUS EFIAPI SetRecordString (EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL *This, UINTN RecordClass,
                                            UINTN RecordKind, UINTN FieldNumber, UINT16 *RecordSize,
                                            CONST CHAR8 *String, UINT8 *Record);

  Platform                                          &mOwner;
  EFI_SMM_SYSTEM_TABLE2                             mSmst {};
  BOX<EFI_SMM_BASE2_PROTOCOL>                       mBase2 {};
  BOX<EFI_SMM_ACCESS2_PROTOCOL>                     mAccess2 {};
  BOX<EFI_SMM_STATUS_CODE_PROTOCOL>                 mStatusCode {};
  BOX<EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL>           mDataExtract {};
  EFI_HANDLE                                        mMarkerHandle      = nullptr;
  EFI_HANDLE                                        mBase2Handle       = nullptr;
  EFI_HANDLE                                        mAccess2Handle     = nullptr;
  EFI_HANDLE                                        mStatusCodeHandle  = nullptr;
  EFI_HANDLE                                        mDataExtractHandle = nullptr;
  bool                                              mSmstNull          = false;

  std::vector<std::unique_ptr<HANDLE_RECORD>>       mHandles;

  UINT8                                             *mSmram     = nullptr;
  size_t                                            mSmramSize  = 0;
  size_t                                            mSmramUsed  = 0;
  UINT64                                            mSmramPhysicalOffset = 0;
  std::map<UINTN, SmmBlock>                         mLive;
  std::vector<SmmBlock>                             mFreed;
  UINT64                                            mAttempts   = 0;
  UINT64                                            mFailAt     = 0;
  size_t                                            mGetCapabilitiesCalls = 0;

  std::vector<DataExtractCall>                      mDataExtractCalls;
  EFI_STATUS                                        mDataExtractStatus = EFI_SUCCESS;
  std::vector<SmmStatusCodeReport>                  mReports;
};

}  // namespace Host

#endif
