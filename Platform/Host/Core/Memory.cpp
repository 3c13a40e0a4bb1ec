// Pool and page memory of the emulated platform, tracked block by block.
#include "Core/Platform.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define HOST_ASAN  1
#endif
#endif

#ifndef HOST_ASAN
#define ASAN_POISON_MEMORY_REGION(Address, Size)    ((void)(Address), (void)(Size))
#define ASAN_UNPOISON_MEMORY_REGION(Address, Size)  ((void)(Address), (void)(Size))
#endif

namespace Host {

namespace {

constexpr size_t  kGuardBytes  = 16;
constexpr UINT8   kGuardFill   = 0xA5;
constexpr UINT8   kNewFill     = 0xAF;
constexpr UINT8   kFreedFill   = 0xDF;
// 64u << 20 is 67,108,864 bytes, counted in RawSize and so including the guard bytes.
constexpr size_t  kQuarantineLimit = 64u << 20;   // bytes kept before the oldest freed blocks go back

}  // namespace

const char *
MemoryTypeName (EFI_MEMORY_TYPE Type)
{
  static const char *const  Names[] = {
    "EfiReservedMemoryType",  "EfiLoaderCode",         "EfiLoaderData",      "EfiBootServicesCode",
    "EfiBootServicesData",    "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
    "EfiUnusableMemory",      "EfiACPIReclaimMemory",  "EfiACPIMemoryNVS",   "EfiMemoryMappedIO",
    "EfiMemoryMappedIOPortSpace", "EfiPalCode",         "EfiPersistentMemory",
  };

  // The unsigned cast sends negative values past the table too, so they get the fallback name like
  // the OEM and OS types.
  if ((unsigned)Type < sizeof (Names) / sizeof (Names[0])) {
    return Names[Type];
  }

  return "EfiInvalidMemoryType";
}

Memory::Memory (CallLog &Log) : mLog (Log)
{
}

Memory::~Memory ()
{
  // Kept blocks are released here too; being kept only affects the leak lists.
  for (auto &Pair : mLive) {
    Release (Pair.second);
  }

  for (auto &E : mQuarantine) {
    Release (E);
  }
}

void
Memory::Release (Entry &E)
{
  if (E.Raw == nullptr) {
    return;
  }

  // The poison has to come off before the memory goes back, or a later user of the same addresses
  // would trip over it.
  ASAN_UNPOISON_MEMORY_REGION (E.Raw, E.RawSize);
  if (E.Mapped) {
    munmap (E.Raw, E.RawSize);
  } else {
    free (E.Raw);
  }

  // A null Raw turns a second Release of the same entry into a no-op.
  E.Raw = nullptr;
}

// Keeps a freed block unusable for a while so that a second free of the same
// address is recognised and not mistaken for a free of a newer block.
void
Memory::Quarantine (const Entry &Gone)
{
  mQuarantine.push_back (Gone);
  mQuarantined += Gone.RawSize;
  // The newest block stays even when it alone exceeds the limit: a 100 MiB block is held until the
  // next free pushes it out.
  while ((mQuarantined > kQuarantineLimit) && (mQuarantine.size () > 1)) {
    mQuarantined -= mQuarantine.front ().RawSize;
    Release (mQuarantine.front ());
    mQuarantine.erase (mQuarantine.begin ());
  }
}

void
Memory::FailAllocationNumber (UINT64 N)
{
  // N counts from the next attempt: after 10 attempts, N = 3 makes the 13th fail. Zero cancels a
  // pending failure.
  mFailAt = (N == 0) ? 0 : mAttempts + N;
}

// Tells the caller to fail this allocation, once for each FailAllocationNumber. Both allocators
// call it after their parameter checks, so rejected arguments use up no number. The count also
// becomes the block's Sequence, which therefore has gaps where attempts failed.
bool
Memory::CountAttempt ()
{
  mAttempts++;
  if ((mFailAt != 0) && (mAttempts == mFailAt)) {
    mFailAt = 0;
    mFailed++;
    return true;
  }

  return false;
}

static bool
ValidPoolType (EFI_MEMORY_TYPE Type)
{
  // Types a caller may allocate; OEM and OS ranges (0x70000000 and up) are also valid in UEFI.
  return ((Type >= EfiLoaderCode) && (Type < EfiConventionalMemory)) ||
         ((Type >= EfiUnusableMemory) && (Type < EfiMaxMemoryType) && (Type != EfiConventionalMemory) &&
          (Type != EfiPersistentMemory) && (Type != EfiUnacceptedMemoryType)) ||
         ((UINT32)Type >= 0x70000000U);
}

EFI_STATUS
Memory::AllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, const std::string &Note)
{
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  if (!ValidPoolType (Type)) {
    return EFI_INVALID_PARAMETER;
  }

  if (CountAttempt ()) {
    return EFI_OUT_OF_RESOURCES;
  }

  // The cap of 4 GiB, itself still allowed, also keeps Size + kGuardBytes from overflowing.
  if (Size > (UINTN)1 << 32) {
    return EFI_OUT_OF_RESOURCES;
  }

  Entry  E;

  // The guard follows the caller's bytes directly: a 100-byte request takes 116 bytes, with the
  // guard at offsets 100 to 115. A request of zero bytes still gets a unique address, because the
  // guard alone is allocated.
  E.RawSize = Size + kGuardBytes;
  E.Raw     = static_cast<UINT8 *>(malloc (E.RawSize));
  if (E.Raw == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }

  memset (E.Raw, kNewFill, Size);
  memset (E.Raw + Size, kGuardFill, kGuardBytes);
  // With AddressSanitizer an overrun is reported at the access itself; otherwise the guard
  // comparison in FreePool finds it later, if the written bytes differ from the fill.
  ASAN_POISON_MEMORY_REGION (E.Raw + Size, kGuardBytes);
  E.Info.Address  = (UINTN)E.Raw;
  E.Info.Size     = Size;
  E.Info.Type     = Type;
  E.Info.Sequence = mAttempts;
  E.Info.Note     = Note.empty () ? mLog.RunningImage () : Note;
  mLive.emplace (E.Info.Address, E);
  *Buffer = E.Raw;
  return EFI_SUCCESS;
}

EFI_STATUS
Memory::FreePool (VOID *Buffer)
{
  if (Buffer == nullptr) {
    mLog.ApiError ("FreePool (NULL)");
    return EFI_INVALID_PARAMETER;
  }

  auto  It = mLive.find ((UINTN)Buffer);

  if (It == mLive.end ()) {
    // mFreed holds only the block records and outlasts the quarantine, so a double free is named
    // even after the memory went back. Live blocks are looked up first, so a reused address counts
    // as the new block.
    for (const auto &F : mFreed) {
      if ((F.Address == (UINTN)Buffer) && !F.IsPages) {
        mLog.ApiError ("FreePool (" + HexString ((UINTN)Buffer) + "): double free of a pool block of " +
                         std::to_string (F.Size) + " bytes");
        return EFI_INVALID_PARAMETER;
      }
    }

    const Block  *Inside = FindContaining (Buffer);
    mLog.ApiError ("FreePool (" + HexString ((UINTN)Buffer) + "): not the start of a pool block" +
                     (Inside != nullptr ? " (inside block at " + HexString (Inside->Address) + ")" : std::string ()));
    return EFI_INVALID_PARAMETER;
  }

  Entry  &E = It->second;

  if (E.Info.IsPages) {
    mLog.ApiError ("FreePool (" + HexString ((UINTN)Buffer) + "): the block came from AllocatePages");
    return EFI_INVALID_PARAMETER;
  }

  // The guard was poisoned at allocation and must be readable for the comparison.
  ASAN_UNPOISON_MEMORY_REGION (E.Raw + E.Info.Size, kGuardBytes);
  for (size_t Index = 0; Index < kGuardBytes; Index++) {
    if (E.Raw[E.Info.Size + Index] != kGuardFill) {
      mLog.ApiError ("FreePool (" + HexString ((UINTN)Buffer) + "): bytes after the end of the " +
                       std::to_string (E.Info.Size) + "-byte block were overwritten");
      // One report per block is enough, and the block is still freed.
      break;
    }
  }

  // E refers into the map entry that the erase below destroys, so the record is copied first.
  Entry  Gone = E;

  mLive.erase (It);
  mFreed.push_back (Gone.Info);
  // Filling comes before poisoning, since the fill itself writes to the block. Without
  // AddressSanitizer, a stale pointer then reads 0xDF bytes while the block is in quarantine.
  memset (Gone.Raw, kFreedFill, Gone.RawSize);
  ASAN_POISON_MEMORY_REGION (Gone.Raw, Gone.RawSize);
  Quarantine (Gone);
  return EFI_SUCCESS;
}

EFI_STATUS
Memory::AllocatePages (EFI_ALLOCATE_TYPE AllocType, EFI_MEMORY_TYPE Type, UINTN Pages, EFI_PHYSICAL_ADDRESS *Address,
                       const std::string &Note)
{
  if ((Address == nullptr) || ((UINT32)AllocType >= (UINT32)MaxAllocateType) || !ValidPoolType (Type)) {
    return EFI_INVALID_PARAMETER;
  }

  // Refused before CountAttempt, so such a call does not use up an allocation number.
  if (AllocType == AllocateAddress) {
    mLog.ApiError ("AllocatePages (AllocateAddress) is not modelled by the host platform");
    return EFI_NOT_FOUND;
  }

  if (CountAttempt ()) {
    return EFI_OUT_OF_RESOURCES;
  }

  // 1u << 20 pages of 4 KiB are 4 GiB. The bound also keeps the byte size below from overflowing.
  if ((Pages == 0) || (Pages > (1u << 20))) {
    return EFI_OUT_OF_RESOURCES;
  }

  Entry  E;

  E.RawSize = Pages * EFI_PAGE_SIZE;
  // A ceiling below 0xFFFFFFFFFFFF takes a mapping from the low 2 GiB, as heap addresses usually
  // lie far higher. The last byte is then checked: two pages at 0x40000000 end at 0x40001FFF,
  // which fits a ceiling of 0xFFFFFFFF. The kernel picks the address, so a very low ceiling can
  // end in EFI_NOT_FOUND.
  if ((AllocType == AllocateMaxAddress) && (*Address < 0xFFFFFFFFFFFFULL)) {
    void  *P = mmap (nullptr, E.RawSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if ((P == MAP_FAILED) || ((UINTN)P + E.RawSize - 1 > *Address)) {
      if (P != MAP_FAILED) {
        munmap (P, E.RawSize);
      }

      return EFI_NOT_FOUND;
    }

    E.Raw    = static_cast<UINT8 *>(P);
    // Release uses this to choose munmap over free; mixing them up would corrupt the heap or leak
    // the mapping.
    E.Mapped = true;
  } else {
    E.Raw = static_cast<UINT8 *>(aligned_alloc (EFI_PAGE_SIZE, E.RawSize));
    if (E.Raw == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  memset (E.Raw, kNewFill, E.RawSize);
  E.Info.Address  = (UINTN)E.Raw;
  E.Info.Size     = E.RawSize;
  E.Info.Type     = Type;
  E.Info.IsPages  = true;
  E.Info.Pages    = Pages;
  E.Info.Sequence = mAttempts;
  E.Info.Note     = Note.empty () ? mLog.RunningImage () : Note;
  mLive.emplace (E.Info.Address, E);
  *Address = (EFI_PHYSICAL_ADDRESS)(UINTN)E.Raw;
  return EFI_SUCCESS;
}

EFI_STATUS
Memory::FreePages (EFI_PHYSICAL_ADDRESS Address, UINTN Pages)
{
  auto  It = mLive.find ((UINTN)Address);

  // An address that is live but came from AllocatePool is refused as well, and the message tells
  // the cases apart.
  if ((It == mLive.end ()) || !It->second.Info.IsPages) {
    bool  Double = false;

    for (const auto &F : mFreed) {
      Double = Double || ((F.Address == (UINTN)Address) && F.IsPages);
    }

    mLog.ApiError ("FreePages (" + HexString ((UINTN)Address) + ", " + std::to_string (Pages) + "): " +
                     (Double ? "double free of pages"
                             : (It != mLive.end () ? "the block came from AllocatePool" : "no pages allocated there")));
    return EFI_NOT_FOUND;
  }

  Entry  &E = It->second;

  // Only the whole block can be freed. A differing page count leaves it live, and so still in the
  // leak list.
  if (E.Info.Pages != Pages) {
    mLog.ApiError ("FreePages (" + HexString ((UINTN)Address) + ", " + std::to_string (Pages) + "): the block has " +
                     std::to_string (E.Info.Pages) + " pages");
    return EFI_INVALID_PARAMETER;
  }

  Entry  Gone = E;

  mLive.erase (It);
  mFreed.push_back (Gone.Info);
  memset (Gone.Raw, kFreedFill, Gone.RawSize);
  ASAN_POISON_MEMORY_REGION (Gone.Raw, Gone.RawSize);
  Quarantine (Gone);
  return EFI_SUCCESS;
}

std::vector<Block>
Memory::Live () const
{
  std::vector<Block>  Out;

  for (const auto &Pair : mLive) {
    Out.push_back (Pair.second.Info);
  }

  // mLive is ordered by address; sorting by Sequence gives the order of allocation.
  std::sort (Out.begin (), Out.end (), [] (const Block &A, const Block &B) { return A.Sequence < B.Sequence; });
  return Out;
}

std::vector<Block>
Memory::Leaks () const
{
  std::vector<Block>  Out;

  for (const auto &B : Live ()) {
    if (!B.Kept) {
      Out.push_back (B);
    }
  }

  return Out;
}

bool
Memory::Keep (const VOID *Address, const std::string &Reason)
{
  // Address must be the start of the block, as a pointer into its middle is not found.
  auto  It = mLive.find ((UINTN)Address);

  if (It == mLive.end ()) {
    return false;
  }

  It->second.Info.Kept       = true;
  It->second.Info.KeepReason = Reason;
  return true;
}

bool
Memory::NoteOrigin (const VOID *Address, const std::string &Routine)
{
  auto  It = mLive.find ((UINTN)Address);

  if (It == mLive.end ()) {
    return false;
  }

  It->second.Info.Origin = Routine;
  return true;
}

size_t
Memory::KeepWhere (const std::function<bool (const Block &)> &Pred, const std::string &Reason)
{
  size_t  Count = 0;

  for (auto &Pair : mLive) {
    // Blocks already kept retain their first reason and are not counted.
    if (!Pair.second.Info.Kept && Pred (Pair.second.Info)) {
      Pair.second.Info.Kept       = true;
      Pair.second.Info.KeepReason = Reason;
      Count++;
    }
  }

  return Count;
}

const Block *
Memory::FindContaining (const VOID *Address, UINTN Length) const
{
  UINTN  A = (UINTN)Address;
  // upper_bound gives the first block starting after A, so the one before it is the only
  // candidate. With blocks at 0x1000 and 0x2000, address 0x1800 finds 0x2000 and steps back to
  // 0x1000.
  auto   It = mLive.upper_bound (A);

  if (It == mLive.begin ()) {
    return nullptr;
  }

  --It;
  const Block  &B = It->second.Info;

  // Comparing offsets avoids overflow in A + Length. In a block of 0x100 bytes, offset 0xF0 with
  // Length 0x10 fits exactly, while Length 0x11 does not.
  if ((A >= B.Address) && (Length <= B.Size) && (A - B.Address <= B.Size - Length)) {
    return &B;
  }

  return nullptr;
}

bool
Memory::IsLive (const VOID *Address) const
{
  return mLive.count ((UINTN)Address) != 0;
}

std::string
Memory::LeakReport () const
{
  std::ostringstream  Out;
  auto                All   = Live ();
  auto                Leaked = Leaks ();

  if (Leaked.empty ()) {
    Out << "No leaks: " << All.size () << " block(s) outstanding, all kept by design\n";
  } else {
    Out << Leaked.size () << " leaked block(s):\n";
  }

  for (const auto &B : All) {
    Out << (B.Kept ? "  kept " : "  LEAK ") << "#" << B.Sequence << " " << (B.IsPages ? "pages " : "pool  ")
        << MemoryTypeName (B.Type) << " " << B.Size << " bytes at " << HexString (B.Address);
    if (!B.Note.empty ()) {
      Out << " (" << B.Note << ")";
    }

    if (!B.Origin.empty ()) {
      Out << " from " << B.Origin;
    }

    if (B.Kept) {
      Out << " kept: " << B.KeepReason;
    } else {
      Out << " data:";
      const UINT8  *P = reinterpret_cast<const UINT8 *>(B.Address);
      for (UINTN Index = 0; Index < B.Size && Index < 16; Index++) {
        char  Byte[4];
        snprintf (Byte, sizeof (Byte), " %02X", P[Index]);
        Out << Byte;
      }
    }

    Out << "\n";
  }

  return Out.str ();
}

}  // namespace Host
