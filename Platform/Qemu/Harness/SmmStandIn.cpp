/** @file
  SMM services stand-in of the QEMU harness.
**/
#include "SmmStandIn.h"

#include "StatusCodeCapture.h"

#include "Shared/DataExtractReport.h"
#include "Shared/MarkedLines.h"

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiSmmCis.h>
#include <Protocol/NorvDataExtractSmm.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#include <Protocol/SmmStatusCode.h>

// Limits both the installed interfaces and the handles made for them.
#define SMM_DATABASE_ENTRIES  16

// One interface on one handle. A handle that carries several protocols takes several entries.
typedef struct {
  EFI_HANDLE    Handle;
  EFI_GUID      Protocol;
  VOID          *Interface;
} SMM_DATABASE_ENTRY;

// The first mDatabaseCount entries are valid and stay in installation order, since nothing removes
// an entry. Lookups by protocol alone therefore find the one installed first.
STATIC SMM_DATABASE_ENTRY                  mDatabase[SMM_DATABASE_ENTRIES];
STATIC UINTN                               mDatabaseCount;
// Only the addresses of these bytes matter: each is a unique, non-null value to hand out as a
// handle. The contents are not used.
STATIC UINT8                               mHandleTokens[SMM_DATABASE_ENTRIES];
STATIC UINTN                               mHandleCount;
STATIC EFI_SMM_SYSTEM_TABLE2               mSmst;
STATIC EFI_SMM_BASE2_PROTOCOL              mSmmBase2;
STATIC EFI_SMM_ACCESS2_PROTOCOL            mSmmAccess2;
STATIC EFI_SMM_STATUS_CODE_PROTOCOL        mSmmStatusCode;
STATIC EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  mDataExtract;
STATIC UINTN                               mCpuSaveStateSize;
// Borrowed pointer, set only around a call to the processor service and NULL otherwise.
STATIC CONST UINT8                         *mCurrentRecord;

//
// One SMRAM range at 4 GiB, above the guest's memory: no pool ever lies in
// it, so the SMM allocation library returns every buffer through gBS, which
// is also where this stand-in's SmmAllocatePool takes them from.
//
STATIC CONST EFI_SMRAM_DESCRIPTOR  mSmramRange = {
  0x100000000ULL, 0x100000000ULL, 0x100000ULL, EFI_SMRAM_CLOSED | EFI_CACHEABLE
};

//
// A service of the table that no module of the harness's test calls: one
// function of each service's own type (its parameters deduced from the member
// it is stored in), so that a call goes through a pointer of its real type.
//
template <typename... PARAMETERS>
STATIC
EFI_STATUS
EFIAPI
UnexpectedService (
  PARAMETERS...
  )
{
  MarkedLinePrint ("SMM-UNEXPECTED");
  return EFI_UNSUPPORTED;
}

// Adds one entry to the database. A null *Handle asks for a new handle, which is returned through
// it; a non-null one is taken as given, without checking that it came from this database.
STATIC
EFI_STATUS
EFIAPI
SmmInstallProtocolInterface (
  EFI_HANDLE          *Handle,
  EFI_GUID            *Protocol,
  EFI_INTERFACE_TYPE  InterfaceType,
  VOID                *Interface
  )
{
  if ((Handle == NULL) || (Protocol == NULL) || (InterfaceType != EFI_NATIVE_INTERFACE)) {
    return EFI_INVALID_PARAMETER;
  }

  for (UINTN Index = 0; Index < mDatabaseCount; Index++) {
    // The same protocol may not be on one handle twice. Stored handles are never null, so a
    // request for a new handle matches nothing here.
    if ((mDatabase[Index].Handle == *Handle) && CompareGuid (&mDatabase[Index].Protocol, Protocol)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  // Both limits are tested before anything changes, so a failed call leaves the caller's handle
  // and the counts as they were. The handle limit matters only when a new handle is needed.
  if ((mDatabaseCount >= SMM_DATABASE_ENTRIES) || ((*Handle == NULL) && (mHandleCount >= SMM_DATABASE_ENTRIES))) {
    return EFI_OUT_OF_RESOURCES;
  }

  if (*Handle == NULL) {
    *Handle = &mHandleTokens[mHandleCount++];
  }

  // The interface is kept as a pointer, so the installer's structure has to stay in place as long
  // as it can be looked up.
  mDatabase[mDatabaseCount].Handle    = *Handle;
  mDatabase[mDatabaseCount].Interface = Interface;
  CopyGuid (&mDatabase[mDatabaseCount].Protocol, Protocol);
  mDatabaseCount++;
  MarkedLinePrint ("SMM-INSTALL protocol=%g", Protocol);
  return EFI_SUCCESS;
}

// Removal is refused, which keeps the entries contiguous and the handle tokens unique.
STATIC
EFI_STATUS
EFIAPI
SmmUninstallProtocolInterface (
  EFI_HANDLE  Handle,
  EFI_GUID    *Protocol,
  VOID        *Interface
  )
{
  MarkedLinePrint ("SMM-UNEXPECTED SmmUninstallProtocolInterface");
  return EFI_UNSUPPORTED;
}

STATIC
EFI_STATUS
EFIAPI
SmmHandleProtocol (
  EFI_HANDLE  Handle,
  EFI_GUID    *Protocol,
  VOID        **Interface
  )
{
  if ((Protocol == NULL) || (Interface == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  for (UINTN Index = 0; Index < mDatabaseCount; Index++) {
    if ((mDatabase[Index].Handle == Handle) && CompareGuid (&mDatabase[Index].Protocol, Protocol)) {
      *Interface = mDatabase[Index].Interface;
      return EFI_SUCCESS;
    }
  }

  // Reached when the handle is unknown or lacks the protocol; *Interface is not written then.
  return EFI_UNSUPPORTED;
}

// Gives the handles that carry Protocol, following the usual two calls: one with a null Buffer to
// learn the size, one to fetch. Only searches by protocol are supported.
STATIC
EFI_STATUS
EFIAPI
SmmLocateHandle (
  EFI_LOCATE_SEARCH_TYPE  SearchType,
  EFI_GUID                *Protocol,
  VOID                    *SearchKey,
  UINTN                   *BufferSize,
  EFI_HANDLE              *Buffer
  )
{
  if ((SearchType != ByProtocol) || (Protocol == NULL) || (BufferSize == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  UINTN  Count = 0;

  for (UINTN Index = 0; Index < mDatabaseCount; Index++) {
    if (CompareGuid (&mDatabase[Index].Protocol, Protocol)) {
      // Handles are stored while they fit, but counting goes on so that the full size can be
      // reported. With two matches and an 8-byte buffer, the first handle is written, Needed
      // becomes 16 and the call returns EFI_BUFFER_TOO_SMALL.
      if ((Buffer != NULL) && ((Count + 1) * sizeof (EFI_HANDLE) <= *BufferSize)) {
        Buffer[Count] = mDatabase[Index].Handle;
      }

      Count++;
    }
  }

  // Without a match, *BufferSize keeps the caller's value.
  if (Count == 0) {
    return EFI_NOT_FOUND;
  }

  UINTN  Needed = Count * sizeof (EFI_HANDLE);

  if ((Buffer == NULL) || (*BufferSize < Needed)) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }

  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS
SmmStandInLocateProtocol (
  CONST EFI_GUID  *Protocol,
  VOID            **Interface
  )
{
  if ((Protocol == NULL) || (Interface == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  for (UINTN Index = 0; Index < mDatabaseCount; Index++) {
    if (CompareGuid (&mDatabase[Index].Protocol, Protocol)) {
      *Interface = mDatabase[Index].Interface;
      return EFI_SUCCESS;
    }
  }

  *Interface = NULL;
  // Unlike SmmHandleProtocol, a failed search clears the caller's pointer.
  return EFI_NOT_FOUND;
}

// The system table's entry to the same search, with a console line for each lookup. The harness
// calls SmmStandInLocateProtocol directly, so its own lookups do not appear among the module's.
STATIC
EFI_STATUS
EFIAPI
SmmLocateProtocol (
  EFI_GUID  *Protocol,
  VOID      *Registration,
  VOID      **Interface
  )
{
  EFI_STATUS  Status = SmmStandInLocateProtocol (Protocol, Interface);

  MarkedLinePrint ("SMM-LOCATE protocol=%g status=0x%lx", Protocol, Status);
  return Status;
}

STATIC
EFI_STATUS
EFIAPI
SmmAllocatePool (
  EFI_MEMORY_TYPE  PoolType,
  UINTN            Size,
  VOID             **Buffer
  )
{
  // The caller's pool type is passed on unchanged. Since the buffer belongs to the boot-services
  // pool, SmmFreePool has to release it through gBS as well.
  return gBS->AllocatePool (PoolType, Size, Buffer);
}

STATIC
EFI_STATUS
EFIAPI
SmmFreePool (
  VOID  *Buffer
  )
{
  return gBS->FreePool (Buffer);
}

STATIC
EFI_STATUS
EFIAPI
SmmAllocatePages (
  EFI_ALLOCATE_TYPE     Type,
  EFI_MEMORY_TYPE       MemoryType,
  UINTN                 Pages,
  EFI_PHYSICAL_ADDRESS  *Memory
  )
{
  // Pages come from the boot-services allocator too, and SmmFreePages returns them there with the
  // same page count.
  return gBS->AllocatePages (Type, MemoryType, Pages, Memory);
}

STATIC
EFI_STATUS
EFIAPI
SmmFreePages (
  EFI_PHYSICAL_ADDRESS  Memory,
  UINTN                 Pages
  )
{
  return gBS->FreePages (Memory, Pages);
}

// The answer is FALSE for every caller, because images started here run from ordinary memory under
// boot services.
STATIC
EFI_STATUS
EFIAPI
InSmm (
  CONST EFI_SMM_BASE2_PROTOCOL  *This,
  BOOLEAN                       *InSmram
  )
{
  if (InSmram == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  *InSmram = FALSE;
  return EFI_SUCCESS;
}

// Hands out the address of the one shared table, not a copy. SmmStandInInstall fills that table
// before this protocol can be located.
STATIC
EFI_STATUS
EFIAPI
GetSmstLocation (
  CONST EFI_SMM_BASE2_PROTOCOL  *This,
  EFI_SMM_SYSTEM_TABLE2         **Smst
  )
{
  if ((This == NULL) || (Smst == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Smst = &mSmst;
  MarkedLinePrint ("SMM-SMST");
  return EFI_SUCCESS;
}

// Serves Open, Close and Lock alike. There is no real window to switch, so it succeeds and leaves
// OpenState and LockState FALSE.
STATIC
EFI_STATUS
EFIAPI
SmramWindow (
  EFI_SMM_ACCESS2_PROTOCOL  *This
  )
{
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
GetCapabilities (
  CONST EFI_SMM_ACCESS2_PROTOCOL  *This,
  UINTN                           *SmramMapSize,
  EFI_SMRAM_DESCRIPTOR            *SmramMap
  )
{
  if (SmramMapSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // The caller's size is saved first, because the required size overwrites it on success and
  // failure alike. A first call with 0 gets 32, the size of one descriptor, and
  // EFI_BUFFER_TOO_SMALL; a second call with 32 gets the range.
  UINTN  Given = *SmramMapSize;

  *SmramMapSize = sizeof (mSmramRange);
  MarkedLinePrint ("SMM-CAPABILITIES given=%lu", (UINT64)Given);
  if ((SmramMap == NULL) || (Given < sizeof (mSmramRange))) {
    return EFI_BUFFER_TOO_SMALL;
  }

  CopyMem (SmramMap, &mSmramRange, sizeof (mSmramRange));
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
SmmReportStatusCode (
  CONST EFI_SMM_STATUS_CODE_PROTOCOL  *This,
  EFI_STATUS_CODE_TYPE                CodeType,
  EFI_STATUS_CODE_VALUE               Value,
  UINT32                              Instance,
  CONST EFI_GUID                      *CallerId,
  EFI_STATUS_CODE_DATA                *Data
  )
{
  // Codes reported through the SMM protocol go to the harness's shared capture, which the entry
  // point flushes after the module has run.
  StatusCodeCaptureRecord (CodeType, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
SetRecordString (
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  *This,
  UINTN                               RecordClass,
  UINTN                               RecordKind,
  UINTN                               FieldNumber,
  UINT16                              *RecordSize,
  CONST CHAR8                         *String,
  UINT8                               *Record
  )
{
  // The first argument tells whether the caller passed the installed interface as This. Record and
  // mCurrentRecord go along together so that the report can compare them.
  DataExtractReportCall (This == &mDataExtract, RecordClass, RecordKind, FieldNumber, RecordSize, String, Record, mCurrentRecord, NULL);
  return EFI_SUCCESS;
}

VOID
SmmStandInSetCurrentRecord (
  CONST UINT8  *Record
  )
{
  // Only the address is kept. QueryProcessorService passes a buffer on its stack and sets NULL
  // again after the service call, before that buffer goes out of scope.
  mCurrentRecord = Record;
}

EFI_STATUS
SmmStandInInstall (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle = NULL;

  //
  // Every member is filled here: the image runs no dynamic initializers.
  //
  mSmst.Hdr.Signature                 = SMM_SMST_SIGNATURE;
  mSmst.Hdr.HeaderSize                = sizeof (mSmst);
  mSmst.SmmInstallConfigurationTable  = UnexpectedService;
  mSmst.SmmIo.Mem.Read                = UnexpectedService;
  mSmst.SmmIo.Mem.Write               = UnexpectedService;
  mSmst.SmmIo.Io.Read                 = UnexpectedService;
  mSmst.SmmIo.Io.Write                = UnexpectedService;
  mSmst.SmmAllocatePool               = SmmAllocatePool;
  mSmst.SmmFreePool                   = SmmFreePool;
  mSmst.SmmAllocatePages              = SmmAllocatePages;
  mSmst.SmmFreePages                  = SmmFreePages;
  mSmst.SmmStartupThisAp              = UnexpectedService;
  mSmst.CurrentlyExecutingCpu         = 0;
  mSmst.NumberOfCpus                  = 1;
  mSmst.CpuSaveStateSize              = &mCpuSaveStateSize;
  mSmst.CpuSaveState                  = NULL;
  mSmst.NumberOfTableEntries          = 0;
  mSmst.SmmConfigurationTable         = NULL;
  mSmst.SmmInstallProtocolInterface   = SmmInstallProtocolInterface;
  mSmst.SmmUninstallProtocolInterface = SmmUninstallProtocolInterface;
  mSmst.SmmHandleProtocol             = SmmHandleProtocol;
  mSmst.SmmRegisterProtocolNotify     = UnexpectedService;
  mSmst.SmmLocateHandle               = SmmLocateHandle;
  mSmst.SmmLocateProtocol             = SmmLocateProtocol;
  mSmst.SmiManage                     = UnexpectedService;
  mSmst.SmiHandlerRegister            = UnexpectedService;
  mSmst.SmiHandlerUnRegister          = UnexpectedService;

  mSmmBase2.InSmm           = InSmm;
  mSmmBase2.GetSmstLocation = GetSmstLocation;

  mSmmAccess2.Open            = SmramWindow;
  mSmmAccess2.Close           = SmramWindow;
  mSmmAccess2.Lock            = SmramWindow;
  mSmmAccess2.GetCapabilities = GetCapabilities;
  mSmmAccess2.LockState       = FALSE;
  mSmmAccess2.OpenState       = FALSE;

  mSmmStatusCode.ReportStatusCode = SmmReportStatusCode;
  mDataExtract.Reserved0          = reinterpret_cast<VOID *>(&UnexpectedService<>);
  mDataExtract.Reserved1          = reinterpret_cast<VOID *>(&UnexpectedService<>);
  mDataExtract.SetRecordString    = SetRecordString;

  Status = gBS->InstallProtocolInterface (&Handle, &gEfiSmmBase2ProtocolGuid, EFI_NATIVE_INTERFACE, &mSmmBase2);
  if (!EFI_ERROR (Status)) {
    Status = gBS->InstallProtocolInterface (&Handle, &gEfiSmmAccess2ProtocolGuid, EFI_NATIVE_INTERFACE, &mSmmAccess2);
  }

  EFI_HANDLE  SmmHandle = NULL;

  if (!EFI_ERROR (Status)) {
    Status = SmmInstallProtocolInterface (&SmmHandle, &gEfiSmmStatusCodeProtocolGuid, EFI_NATIVE_INTERFACE, &mSmmStatusCode);
  }

  if (!EFI_ERROR (Status)) {
    Status = SmmInstallProtocolInterface (&SmmHandle, &gEfiNorvDataExtractSmmProtocolGuid, EFI_NATIVE_INTERFACE, &mDataExtract);
  }

  MarkedLinePrint ("SMM-STANDIN status=0x%lx", Status);
  return Status;
}
