// SMM services of the host platform: SMST, SMM protocol database, SMRAM pool,
// SMM Base 2 / Access 2, SMM status codes and the data-extract service.
#include "Smm/SmmServices.h"
#include "Smm/SmbiosEntryPoints.h"

#include <Guid/SmBios.h>
#include <Protocol/ProcessorInfoSmm.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define HOST_SMM_ASAN  1
#endif
#endif

#ifndef HOST_SMM_ASAN
// Without AddressSanitizer both macros still evaluate their arguments, so each call site compiles
// the same way in either build.
#define ASAN_POISON_MEMORY_REGION(Address, Size)    ((void)(Address), (void)(Size))
#define ASAN_UNPOISON_MEMORY_REGION(Address, Size)  ((void)(Address), (void)(Size))
#endif

namespace Host {

namespace {

// Marks the SmmServices of a platform in its boot-services database.
const EFI_GUID  kSmmModelGuid = { 0x5E0C4B7A, 0x1D2F, 0x4C61, { 0x9A, 0x3E, 0x77, 0x21, 0x0B, 0x8D, 0x4F, 0x16 } };

// This 1 MiB bounds the sum of all blocks with their guards and alignment gaps, not just the live
// ones, because freeing a block does not lower mSmramUsed.
constexpr size_t  kSmramSize   = 1u << 20;
// Guard bytes follow the last byte of each block. FreeBlock and OverwrittenBlocks compare them
// with kGuardFill to find writes past the end.
constexpr size_t  kGuardBytes  = 16;
constexpr UINT8   kGuardFill   = 0xA5;
// The fill is not zero, so code that relies on fresh SMRAM being cleared reads visible garbage
// instead. It differs from the freed fill, which tells the two states apart in a dump.
constexpr UINT8   kNewFill     = 0xAF;
constexpr UINT8   kFreedFill   = 0xDF;

// The list owns the instances until the program exits, so one may outlive its platform. Being a
// local static, it is built at first use and does not depend on the initialization order of other
// files.
std::vector<std::unique_ptr<SmmServices>>  &
AllSmmServices ()
{
  static std::vector<std::unique_ptr<SmmServices>>  All;
  return All;
}

}  // namespace

// Returns the platform's instance and creates it on the first call. The constructor installs the
// marker protocol in P, which is how the next call finds the same object. References stay valid
// when the list grows, since it moves only the unique_ptrs.
SmmServices &
SmmServices::For (Platform &P)
{
  if (SmmServices *Found = Find (P)) {
    return *Found;
  }

  AllSmmServices ().push_back (std::make_unique<SmmServices> (P));
  return *AllSmmServices ().back ();
}

SmmServices *
SmmServices::Find (Platform &P)
{
  // The loop returns at its first handle. For creates an instance only when none is found, so one
  // marker per platform is expected.
  for (EFI_HANDLE Handle : P.HandlesWith (kSmmModelGuid)) {
    return static_cast<SmmServices *>(P.Interface (Handle, kSmmModelGuid));
  }

  return nullptr;
}

// The SMST functions receive no context pointer, so they reach their instance through the current
// platform. Without one there is no object to report the error to, hence the message on stderr and
// the abort.
SmmServices &
SmmServices::Active ()
{
  Platform  *P = Platform::Current ();
  SmmServices  *S = (P != nullptr) ? Find (*P) : nullptr;

  if (S == nullptr) {
    fprintf (stderr, "host emulator: an SMM service was called without SMM services on the current platform\n");
    abort ();
  }

  return *S;
}

SmmServices::SmmServices (Platform &P)
  : mOwner (P)
{
  // A mapping starts on a page boundary, so AllocateBlock only has to align offsets within it to
  // return aligned addresses.
  void  *Region = mmap (nullptr, kSmramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

  if (Region == MAP_FAILED) {
    fprintf (stderr, "host emulator: cannot map SMRAM\n");
    abort ();
  }

  mSmram     = static_cast<UINT8 *>(Region);
  mSmramSize = kSmramSize;
  memset (mSmram, kNewFill, mSmramSize);

  mSmst.Hdr.Signature           = SMM_SMST_SIGNATURE;
  // The major revision is in the upper 16 bits and the minor in the lower: 1 and 70 give
  // 0x00010046.
  mSmst.Hdr.Revision            = (1u << 16) | 70;
  mSmst.Hdr.HeaderSize          = sizeof (mSmst);
  // Members set to NotModelled get an instance of that template whose parameters are deduced from
  // the member's own type. A call to one is reported as an API error and returns EFI_UNSUPPORTED.
  mSmst.SmmInstallConfigurationTable = NotModelled;
  mSmst.SmmIo.Mem.Read          = NotModelled;
  mSmst.SmmIo.Mem.Write         = NotModelled;
  mSmst.SmmIo.Io.Read           = NotModelled;
  mSmst.SmmIo.Io.Write          = NotModelled;
  mSmst.SmmAllocatePool         = SmmAllocatePool;
  mSmst.SmmFreePool             = SmmFreePool;
  mSmst.SmmAllocatePages        = SmmAllocatePages;
  mSmst.SmmFreePages            = SmmFreePages;
  mSmst.SmmStartupThisAp        = NotModelled;
  mSmst.CurrentlyExecutingCpu   = 0;
  mSmst.NumberOfCpus            = 1;
  mSmst.SmmInstallProtocolInterface   = SmmInstallProtocolInterface;
  mSmst.SmmUninstallProtocolInterface = SmmUninstallProtocolInterface;
  mSmst.SmmHandleProtocol       = SmmHandleProtocol;
  mSmst.SmmRegisterProtocolNotify = NotModelled;
  mSmst.SmmLocateHandle         = SmmLocateHandle;
  mSmst.SmmLocateProtocol       = SmmLocateProtocol;
  mSmst.SmiManage               = NotModelled;
  mSmst.SmiHandlerRegister      = NotModelled;
  mSmst.SmiHandlerUnRegister    = NotModelled;

  mBase2.Interface.InSmm            = InSmm;
  mBase2.Interface.GetSmstLocation  = GetSmstLocation;
  // Callbacks receive only the address of Interface and cast it back to the BOX to read Self. This
  // works only while Interface is the first member of BOX.
  mBase2.Self                       = this;
  mAccess2.Interface.Open           = AccessOpenCloseLock;
  mAccess2.Interface.Close          = AccessOpenCloseLock;
  mAccess2.Interface.Lock           = AccessOpenCloseLock;
  mAccess2.Interface.GetCapabilities = GetCapabilities;
  mAccess2.Interface.LockState      = FALSE;
  mAccess2.Interface.OpenState      = FALSE;
  mAccess2.Self                     = this;
  mStatusCode.Interface.ReportStatusCode = ReportStatusCode;
  mStatusCode.Self                  = this;
  // A VOID pointer has no signature to deduce parameters from, so the empty parameter list is
  // given explicitly.
  mDataExtract.Interface.Reserved0  = reinterpret_cast<VOID *>(&NotModelled<>);
  mDataExtract.Interface.Reserved1  = reinterpret_cast<VOID *>(&NotModelled<>);
  mDataExtract.Interface.SetRecordString = SetRecordString;
  mDataExtract.Self                 = this;

  // The interface pointer of the marker is this object itself; Find casts it back.
  mMarkerHandle = P.InstallProtocolOnNewHandle (kSmmModelGuid, this);
  // Everything is present by default, and scenario sections switch pieces off afterwards. The
  // scenario loader reads "services" before the SMM sections, so names left out there already
  // count for the two setters that check them.
  SetSmmBase2Installed (true);
  SetSmmAccess2Installed (true);
  SetSmmStatusCodeInstalled (true);
  SetDataExtractInstalled (true);
}

SmmServices::~SmmServices ()
{
  //
  // The platform may be gone already; only SMRAM is ours to release.
  //
  if (mSmram != nullptr) {
    // Freed blocks are still poisoned here. If the range were unmapped in that state, a later
    // mapping at the same addresses would trigger false AddressSanitizer reports.
    ASAN_UNPOISON_MEMORY_REGION (mSmram, mSmramSize);
    munmap (mSmram, mSmramSize);
  }
}

// Handle doubles as the state: non-null means installed. Asking for the state that already holds
// does nothing, so the setters can be called repeatedly. This one works on the platform's
// boot-services database, SetSmmProtocol on the SMM database of this class.
void
SmmServices::SetBootProtocol (EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface, bool Installed)
{
  if (Installed && (Handle == nullptr)) {
    Handle = mOwner.InstallProtocolOnNewHandle (Guid, Interface);
  } else if (!Installed && (Handle != nullptr)) {
    mOwner.UninstallProtocol (Handle, Guid);
    Handle = nullptr;
  }
}

void
SmmServices::SetSmmProtocol (EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface, bool Installed)
{
  if (Installed && (Handle == nullptr)) {
    // Each installation gets a new handle, so a protocol that is removed and installed again does
    // not return on its former handle.
    Handle = NewHandle ();
    InstallProtocol (Handle, Guid, Interface);
  } else if (!Installed && (Handle != nullptr)) {
    UninstallProtocol (Handle, Guid);
    Handle = nullptr;
  }
}

void
SmmServices::SetSmmBase2Installed (bool Installed)
{
  SetBootProtocol (mBase2Handle, gEfiSmmBase2ProtocolGuid, &mBase2.Interface, Installed);
}

void
SmmServices::SetSmmAccess2Installed (bool Installed)
{
  SetBootProtocol (mAccess2Handle, gEfiSmmAccess2ProtocolGuid, &mAccess2.Interface, Installed);
}

void
SmmServices::SetSmmStatusCodeInstalled (bool Installed)
{
  // A scenario's "services" list can leave out the two SMM services of the platform.
  Installed = Installed && !mOwner.IsServiceLeftOut ("smmStatusCode");
  SetSmmProtocol (mStatusCodeHandle, gEfiSmmStatusCodeProtocolGuid, &mStatusCode.Interface, Installed);
}

void
SmmServices::SetDataExtractInstalled (bool Installed)
{
  // Being left out wins over the request: "installed": true in the scenario does not bring the
  // service back.
  Installed = Installed && !mOwner.IsServiceLeftOut ("dataExtract");
  SetSmmProtocol (mDataExtractHandle, gEfiNorvDataExtractSmmProtocolGuid, &mDataExtract.Interface, Installed);
}

// ---------------------------------------------------------------------------
// SMM protocol database
// ---------------------------------------------------------------------------

EFI_HANDLE
SmmServices::NewHandle ()
{
  // A handle is the address of its record. Holding the records by unique_ptr keeps those addresses
  // fixed while the vector grows.
  mHandles.push_back (std::make_unique<HANDLE_RECORD> ());
  return mHandles.back ().get ();
}

// Compares addresses without dereferencing Handle, so a stray or null handle from a module yields
// nullptr instead of a crash.
SmmServices::HANDLE_RECORD *
SmmServices::Record (EFI_HANDLE Handle) const
{
  for (const auto &H : mHandles) {
    if (H.get () == Handle) {
      return H.get ();
    }
  }

  return nullptr;
}

// The host's own way to install a protocol: misuse goes to ApiError. The module's call,
// SmmInstallProtocolInterface, answers misuse with a status. Both keep the rule that a GUID occurs
// at most once per handle.
void
SmmServices::InstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface)
{
  HANDLE_RECORD  *R = Record (Handle);

  if (R == nullptr) {
    mOwner.ApiError ("SMM InstallProtocol: unknown SMM handle");
    return;
  }

  for (const auto &Entry : R->Protocols) {
    if (Entry.first == Guid) {
      mOwner.ApiError ("SMM InstallProtocol: " + GuidToString (Guid) + " is already on the handle");
      return;
    }
  }

  R->Protocols.emplace_back (Guid, Interface);
}

bool
SmmServices::UninstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid)
{
  HANDLE_RECORD  *R = Record (Handle);

  if (R == nullptr) {
    return false;
  }

  for (auto It = R->Protocols.begin (); It != R->Protocols.end (); ++It) {
    if (It->first == Guid) {
      // erase invalidates the iterator, so the loop must end here. One removal is enough because a
      // handle holds a GUID at most once.
      R->Protocols.erase (It);
      return true;
    }
  }

  return false;
}

// The oldest handle with the GUID wins. An interface installed as NULL gives the same result as a
// missing protocol.
VOID *
SmmServices::Locate (const EFI_GUID &Guid) const
{
  for (const auto &H : mHandles) {
    for (const auto &Entry : H->Protocols) {
      if (Entry.first == Guid) {
        return Entry.second;
      }
    }
  }

  return nullptr;
}

std::vector<EFI_HANDLE>
SmmServices::HandlesWith (const EFI_GUID &Guid) const
{
  std::vector<EFI_HANDLE>  Out;

  for (const auto &H : mHandles) {
    for (const auto &Entry : H->Protocols) {
      if (Entry.first == Guid) {
        Out.push_back (H.get ());
        break;
      }
    }
  }

  return Out;
}

// ---------------------------------------------------------------------------
// SMRAM pool
// ---------------------------------------------------------------------------

bool
SmmServices::InSmram (const VOID *Address) const
{
  // Covers the whole region, including guards, freed blocks and space not yet handed out; it does
  // not tell whether a block is live.
  return ((UINTN)Address >= (UINTN)mSmram) && ((UINTN)Address < (UINTN)mSmram + mSmramSize);
}

void
SmmServices::FailAllocationNumber (UINT64 N)
{
  // N counts from now on. After 5 attempts, N = 2 sets mFailAt to 7, so the next attempt succeeds
  // and the one after it fails. Zero cancels a pending failure.
  mFailAt = (N == 0) ? 0 : mAttempts + N;
}

std::vector<SmmBlock>
SmmServices::Live () const
{
  std::vector<SmmBlock>  Out;

  for (const auto &Entry : mLive) {
    Out.push_back (Entry.second);
  }

  // mLive is keyed by address; callers get the blocks in the order they were allocated.
  std::sort (Out.begin (), Out.end (), [] (const SmmBlock &A, const SmmBlock &B) { return A.Sequence < B.Sequence; });
  return Out;
}

// Matches only the start address of a freed block. The match stays meaningful because addresses
// are not handed out again: even a zero-byte block uses up its guard bytes, so the next one starts
// higher.
bool
SmmServices::WasFreed (const VOID *Address) const
{
  for (const auto &F : mFreed) {
    if (F.Address == (UINTN)Address) {
      return true;
    }
  }

  return false;
}

// Checks live blocks only, since FreeBlock checks a block's guard as it is freed. A damaged block
// gives one message however many guard bytes changed.
std::vector<std::string>
SmmServices::OverwrittenBlocks () const
{
  std::vector<std::string>  Out;

  for (const auto &Entry : mLive) {
    const UINT8  *P = reinterpret_cast<const UINT8 *>(Entry.second.Address);

    for (size_t Index = 0; Index < kGuardBytes; Index++) {
      if (P[Entry.second.Size + Index] != kGuardFill) {
        Out.push_back ("SMM block " + HexString (Entry.second.Address) + " of " + std::to_string (Entry.second.Size) +
                       " bytes was written past its end");
        break;
      }
    }
  }

  return Out;
}

// Shared by the pool and page services. Space is taken from the front of SMRAM upwards, and each
// block is followed by its guard. Buffer is written only on success.
EFI_STATUS
SmmServices::AllocateBlock (EFI_MEMORY_TYPE Type, UINTN Size, bool Pages, VOID **Buffer)
{
  if (Buffer == nullptr) {
    mOwner.ApiError ("SmmAllocatePool/Pages with a NULL buffer pointer");
    return EFI_INVALID_PARAMETER;
  }

  // SMRAM is handed out only as runtime services data or code. A call refused here is not counted
  // as an attempt, so it does not use up a failure set with FailAllocationNumber.
  if ((Type != EfiRuntimeServicesData) && (Type != EfiRuntimeServicesCode)) {
    return EFI_INVALID_PARAMETER;
  }

  // Counts failing attempts as well, so the Sequence numbers of the blocks rise but can have gaps.
  mAttempts++;
  if ((mFailAt != 0) && (mAttempts == mFailAt)) {
    // The failure happens once; later attempts go through until another number is set.
    mFailAt = 0;
    return EFI_OUT_OF_RESOURCES;
  }

  if (auto Fault = mOwner.CheckFault (Pages ? "SmmAllocatePages" : "SmmAllocatePool")) {
    return *Fault;
  }

  size_t  Align = Pages ? EFI_PAGE_SIZE : 16;
  // Rounds up to the alignment. A first 10-byte pool block ends with its guard at 26, so the next
  // pool block starts at (26 + 15) & ~15 = 32, and a page block would start at 4096.
  size_t  Start = (mSmramUsed + Align - 1) & ~(Align - 1);

  // Size is checked alone first so that the sum cannot wrap for a huge request. The guard must fit
  // too: in an empty pool 255 pages succeed, while 256 pages fill all 1048576 bytes and fail.
  if ((Size > mSmramSize) || (Start + Size + kGuardBytes > mSmramSize)) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT8  *P = mSmram + Start;

  memset (P, kNewFill, Size);
  // For page blocks the guard falls into the following page. Two single-page allocations from an
  // empty pool therefore lie at offsets 0 and 8192, not side by side.
  memset (P + Size, kGuardFill, kGuardBytes);
  mSmramUsed = Start + Size + kGuardBytes;

  SmmBlock  B;

  B.Address  = (UINTN)P;
  B.Size     = Size;
  B.Type     = Type;
  B.IsPages  = Pages;
  B.Sequence = mAttempts;
  // Records which image was running, so that a block still live at the end can be traced to its
  // owner.
  B.Note     = mOwner.RunningImage ();
  mLive.emplace (B.Address, B);
  *Buffer = P;
  return EFI_SUCCESS;
}

// Invalid frees are reported through ApiError and leave the pool unchanged. PageCount matters only
// when Pages is true.
EFI_STATUS
SmmServices::FreeBlock (VOID *Buffer, bool Pages, UINTN PageCount)
{
  auto  It = mLive.find ((UINTN)Buffer);

  if (It == mLive.end ()) {
    // The freed list is asked first, because a block freed earlier also lies in SMRAM and would
    // otherwise be reported as a wrong address.
    mOwner.ApiError (std::string (Pages ? "SmmFreePages (" : "SmmFreePool (") + HexString ((UINTN)Buffer) + "): " +
                     (WasFreed (Buffer) ? "double free" : (InSmram (Buffer) ? "not the start of an SMM block"
                                                                              : "not SMRAM")));
    return EFI_INVALID_PARAMETER;
  }

  // A copy, because the entry is erased below while the block's data is still needed for mFreed.
  SmmBlock  B = It->second;

  if (B.IsPages != Pages) {
    mOwner.ApiError ("SMM free of " + HexString (B.Address) + " with the wrong service (pool vs pages)");
    return EFI_INVALID_PARAMETER;
  }

  // The whole allocation must be freed at once: a block of 2 pages has Size 8192, and freeing it
  // with a count of 1 is refused.
  if (Pages && (PageCount * EFI_PAGE_SIZE != B.Size)) {
    mOwner.ApiError ("SmmFreePages (" + HexString (B.Address) + "): page count does not match the allocation");
    return EFI_INVALID_PARAMETER;
  }

  UINT8  *P = reinterpret_cast<UINT8 *>(B.Address);

  // An overrun is reported, but the free still goes ahead and succeeds, so the module carries on
  // and the block does not show up as a leak as well.
  for (size_t Index = 0; Index < kGuardBytes; Index++) {
    if (P[B.Size + Index] != kGuardFill) {
      mOwner.ApiError ("SMM free of " + HexString (B.Address) + ": bytes after the end of the " + std::to_string (B.Size) +
                       "-byte block were overwritten");
      break;
    }
  }

  // The fill must come before the poisoning, or the memset itself would touch poisoned memory.
  // Without AddressSanitizer the fill is what exposes a use after free.
  memset (P, kFreedFill, B.Size);
  ASAN_POISON_MEMORY_REGION (P, B.Size);
  mLive.erase (It);
  mFreed.push_back (B);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// SMST members
// ---------------------------------------------------------------------------

EFI_STATUS EFIAPI
SmmServices::SmmAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer)
{
  SmmServices  &S = Active ();
  EFI_STATUS   Status = S.AllocateBlock (Type, Size, false, Buffer);

  S.mOwner.LogCall ("SmmAllocatePool", nullptr, Status);
  return Status;
}

EFI_STATUS EFIAPI
SmmServices::SmmFreePool (VOID *Buffer)
{
  SmmServices  &S = Active ();
  EFI_STATUS   Status = S.FreeBlock (Buffer, false, 0);

  S.mOwner.LogCall ("SmmFreePool", nullptr, Status);
  return Status;
}

EFI_STATUS EFIAPI
SmmServices::SmmAllocatePages (EFI_ALLOCATE_TYPE AllocType, EFI_MEMORY_TYPE Type, UINTN Pages,
                               EFI_PHYSICAL_ADDRESS *Memory)
{
  SmmServices  &S = Active ();
  VOID         *Buffer = nullptr;

  // Only AllocateAnyPages is modelled. These calls return before AllocateBlock and so do not count
  // as allocation attempts.
  if ((Memory == nullptr) || (AllocType != AllocateAnyPages) || (Pages == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS  Status = S.AllocateBlock (Type, Pages * EFI_PAGE_SIZE, true, &Buffer);

  // On failure the caller's address keeps its old value.
  if (!EFI_ERROR (Status)) {
    *Memory = (EFI_PHYSICAL_ADDRESS)(UINTN)Buffer;
  }

  S.mOwner.LogCall ("SmmAllocatePages", nullptr, Status);
  return Status;
}

EFI_STATUS EFIAPI
SmmServices::SmmFreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages)
{
  SmmServices  &S = Active ();
  EFI_STATUS   Status = S.FreeBlock (reinterpret_cast<VOID *>((UINTN)Memory), true, Pages);

  S.mOwner.LogCall ("SmmFreePages", nullptr, Status);
  return Status;
}

EFI_STATUS EFIAPI
SmmServices::SmmInstallProtocolInterface (EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type, VOID *Interface)
{
  SmmServices  &S = Active ();

  if ((Handle == nullptr) || (Guid == nullptr) || (Type != EFI_NATIVE_INTERFACE)) {
    S.mOwner.LogCall ("SmmInstallProtocolInterface", Guid, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }

  // The fault check comes before any handle is created, so an injected failure leaves the database
  // unchanged.
  if (auto Fault = S.mOwner.CheckFault ("SmmInstallProtocolInterface", Guid)) {
    S.mOwner.LogCall ("SmmInstallProtocolInterface", Guid, *Fault, true);
    return *Fault;
  }

  // A null handle asks for a new one, which is passed back through the same pointer. Any other
  // value must be a handle of this database.
  if (*Handle == nullptr) {
    *Handle = S.NewHandle ();
  } else if (S.Record (*Handle) == nullptr) {
    S.mOwner.LogCall ("SmmInstallProtocolInterface", Guid, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }

  for (const auto &Entry : S.Record (*Handle)->Protocols) {
    if (Entry.first == *Guid) {
      S.mOwner.LogCall ("SmmInstallProtocolInterface", Guid, EFI_INVALID_PARAMETER);
      return EFI_INVALID_PARAMETER;
    }
  }

  S.Record (*Handle)->Protocols.emplace_back (*Guid, Interface);
  S.mOwner.LogCall ("SmmInstallProtocolInterface", Guid, EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SmmServices::SmmUninstallProtocolInterface (EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface)
{
  SmmServices  &S = Active ();

  if ((Guid == nullptr) || (S.Record (Handle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // An unknown handle was answered with EFI_INVALID_PARAMETER above, so EFI_NOT_FOUND means a
  // known handle without this GUID.
  return S.UninstallProtocol (Handle, *Guid) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
SmmServices::SmmHandleProtocol (EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface)
{
  SmmServices    &S = Active ();
  HANDLE_RECORD  *R = S.Record (Handle);

  if ((R == nullptr) || (Guid == nullptr) || (Interface == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  for (const auto &Entry : R->Protocols) {
    if (Entry.first == *Guid) {
      *Interface = Entry.second;
      return EFI_SUCCESS;
    }
  }

  *Interface = nullptr;
  return EFI_UNSUPPORTED;
}

// Supports the usual two calls: one to learn the size, one to fetch the handles. With three
// matches on a 64-bit host, a first call with size 0 returns EFI_BUFFER_TOO_SMALL and 24; the
// second copies the handles.
EFI_STATUS EFIAPI
SmmServices::SmmLocateHandle (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Guid, VOID *SearchKey, UINTN *BufferSize,
                              EFI_HANDLE *Buffer)
{
  SmmServices              &S = Active ();
  std::vector<EFI_HANDLE>  Found;

  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (SearchType == AllHandles) {
    for (const auto &H : S.mHandles) {
      Found.push_back (H.get ());
    }
  } else if ((SearchType == ByProtocol) && (Guid != nullptr)) {
    Found = S.HandlesWith (*Guid);
  } else {
    return EFI_INVALID_PARAMETER;
  }

  // With no match the caller's size is left as it was, and EFI_NOT_FOUND is returned even if the
  // buffer is too small.
  if (Found.empty ()) {
    return EFI_NOT_FOUND;
  }

  UINTN  Needed = Found.size () * sizeof (EFI_HANDLE);

  if ((*BufferSize < Needed) || (Buffer == nullptr)) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }

  memcpy (Buffer, Found.data (), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SmmServices::SmmLocateProtocol (EFI_GUID *Guid, VOID *Registration, VOID **Interface)
{
  SmmServices  &S = Active ();

  if ((Guid == nullptr) || (Interface == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // The interface is cleared whatever status the fault carries, so a fault that answers
  // EFI_SUCCESS makes the module face a successful lookup with a NULL interface.
  if (auto Fault = S.mOwner.CheckFault ("SmmLocateProtocol", Guid)) {
    S.mOwner.LogCall ("SmmLocateProtocol", Guid, *Fault, true);
    *Interface = nullptr;
    return *Fault;
  }

  *Interface = S.Locate (*Guid);
  EFI_STATUS  Status = (*Interface != nullptr) ? EFI_SUCCESS : EFI_NOT_FOUND;

  S.mOwner.LogCall ("SmmLocateProtocol", Guid, Status);
  return Status;
}

// One body serves every signature. It has no instance to work with, so it reports to the current
// platform, if there is one.
template <typename... PARAMETERS>
EFI_STATUS EFIAPI
SmmServices::NotModelled (PARAMETERS...)
{
  if (Platform *P = Platform::Current ()) {
    P->ApiError ("an SMM service that the host platform does not model was called");
  }

  return EFI_UNSUPPORTED;
}

// ---------------------------------------------------------------------------
// Protocols
// ---------------------------------------------------------------------------

EFI_STATUS EFIAPI
SmmServices::InSmm (CONST EFI_SMM_BASE2_PROTOCOL *This, BOOLEAN *InSmram)
{
  // The answer is TRUE on each valid call: the model has no phase outside SMM.
  if (InSmram == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  *InSmram = TRUE;
  return EFI_SUCCESS;
}

// With mSmstNull set, the call succeeds but hands out a NULL table, which tests how a module copes
// with that.
EFI_STATUS EFIAPI
SmmServices::GetSmstLocation (CONST EFI_SMM_BASE2_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE2 **Smst)
{
  auto  *Box = reinterpret_cast<const BOX<EFI_SMM_BASE2_PROTOCOL> *>(This);

  if ((This == nullptr) || (Smst == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  *Smst = Box->Self->mSmstNull ? nullptr : &Box->Self->mSmst;
  return EFI_SUCCESS;
}

// Stands in for Open, Close and Lock. It changes nothing, so OpenState and LockState remain FALSE
// and GetCapabilities reports the same region state.
EFI_STATUS EFIAPI
SmmServices::AccessOpenCloseLock (EFI_SMM_ACCESS2_PROTOCOL *This)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SmmServices::GetCapabilities (CONST EFI_SMM_ACCESS2_PROTOCOL *This, UINTN *SmramMapSize, EFI_SMRAM_DESCRIPTOR *SmramMap)
{
  auto         *Box = reinterpret_cast<const BOX<EFI_SMM_ACCESS2_PROTOCOL> *>(This);
  SmmServices  *S   = Box->Self;

  // Counts each call, including size queries and those that fail below.
  S->mGetCapabilitiesCalls++;
  if (SmramMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // The size is tested before the map pointer, so the customary query with size 0 and a NULL map
  // gets EFI_BUFFER_TOO_SMALL and the needed size.
  if (*SmramMapSize < sizeof (EFI_SMRAM_DESCRIPTOR)) {
    *SmramMapSize = sizeof (EFI_SMRAM_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }

  if (SmramMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  // Only CpuStart is an address the process can use. With an offset of 0x1000, PhysicalStart lies
  // 0x1000 above it, which exposes code that mixes up the two.
  SmramMap[0].PhysicalStart = (EFI_PHYSICAL_ADDRESS)(UINTN)S->mSmram + S->mSmramPhysicalOffset;
  SmramMap[0].CpuStart      = (EFI_PHYSICAL_ADDRESS)(UINTN)S->mSmram;
  SmramMap[0].PhysicalSize  = S->mSmramSize;
  SmramMap[0].RegionState   = EFI_SMRAM_CLOSED | EFI_CACHEABLE | EFI_ALLOCATED;
  *SmramMapSize = sizeof (EFI_SMRAM_DESCRIPTOR);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SmmServices::ReportStatusCode (CONST EFI_SMM_STATUS_CODE_PROTOCOL *This, EFI_STATUS_CODE_TYPE Type,
                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                               EFI_STATUS_CODE_DATA *Data)
{
  auto         *Box = reinterpret_cast<const BOX<EFI_SMM_STATUS_CODE_PROTOCOL> *>(This);
  SmmServices  *S   = Box->Self;

  SmmStatusCodeReport  Report;

  Report.Data        = Data;
  // Determined during the call, because the caller may free the data as soon as it returns.
  Report.DataInSmram = (Data != nullptr) && S->IsLive (Data);
  S->mOwner.Listener ().Capture (Type, Value, Instance, CallerId, Data);
  // Must follow Capture: the index refers to the record that was just added, the last one in the
  // list.
  Report.RecordIndex = S->mOwner.Listener ().Records ().size () - 1;
  S->mReports.push_back (Report);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SmmServices::SetRecordString (EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL *This, UINTN RecordClass, UINTN RecordKind,
                              UINTN FieldNumber, UINT16 *RecordSize, CONST CHAR8 *String, UINT8 *Record)
{
  auto         *Box = reinterpret_cast<const BOX<EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL> *>(This);
  SmmServices  *S   = Box->Self;

  // The size and the string are copied because the caller may change or release them after the
  // call. The raw pointers are kept as well, for comparing identity. StringIsNull is needed since
  // a NULL and an empty string both end up as an empty String.
  DataExtractCall  Call;

  Call.This            = This;
  Call.RecordClass     = RecordClass;
  Call.RecordKind      = RecordKind;
  Call.FieldNumber     = FieldNumber;
  Call.RecordSize      = RecordSize;
  Call.RecordSizeValue = (RecordSize != nullptr) ? *RecordSize : 0;
  Call.StringIsNull    = (String == nullptr);
  Call.String          = (String != nullptr) ? std::string (String) : std::string ();
  Call.StringPointer   = String;
  Call.Record          = Record;
  S->mDataExtractCalls.push_back (Call);
  return S->mDataExtractStatus;
}

// ---------------------------------------------------------------------------
// Calling the processor information service from a test
// ---------------------------------------------------------------------------

namespace {

// Packs arguments and result together, because CatchDeadLoop passes its callback just one context
// pointer.
struct PROCESSOR_CALL {
  PROCESSOR_INFO_SMM_PROTOCOL    *Protocol;
  UINT8                          *Record;
  UINT16                         *RecordSize;
  EFI_STATUS                     Status;
};

void
CallFill (void *Context)
{
  auto  *Call = static_cast<PROCESSOR_CALL *>(Context);

  Call->Status = Call->Protocol->FillProcessorSnmpRecord (Call->Protocol, Call->Record, Call->RecordSize);
}

}  // namespace

// Looks the protocol up in the SMM database, so the module that installs it must have run first.
// EFI_NOT_FOUND means it is not there, and EFI_ABORTED that the call ended in a dead loop.
EFI_STATUS
SmmServices::CallProcessorInfo (UINT8 *Record, UINT16 *RecordSize)
{
  PROCESSOR_CALL  Call { static_cast<PROCESSOR_INFO_SMM_PROTOCOL *>(Locate (gProcessorInfoSmmProtocolGuid)), Record,
                         RecordSize, EFI_SUCCESS };

  if (Call.Protocol == nullptr) {
    return EFI_NOT_FOUND;
  }

  // When the loop is caught, CallFill has not stored a status, and Call.Status would still hold
  // its initial EFI_SUCCESS; hence the separate return value.
  if (mOwner.CatchDeadLoop (CallFill, &Call)) {
    return EFI_ABORTED;
  }

  return Call.Status;
}

}  // namespace Host
