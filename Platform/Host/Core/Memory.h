/** @file
  Pool and page memory of one platform, tracked block by block.
**/
#ifndef HOST_CORE_MEMORY_H_
#define HOST_CORE_MEMORY_H_

#include "Core/CallLog.h"

#include <Uefi.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Host {

/** One pool or page allocation. **/
struct Block {
  UINTN              Address   = 0;
  UINTN              Size      = 0;           ///< bytes asked for (pages: Pages * 4096)
  EFI_MEMORY_TYPE    Type      = EfiBootServicesData;
  bool               IsPages   = false;
  UINTN              Pages     = 0;
  UINT64             Sequence  = 0;           ///< 1-based number of the allocation attempt
  std::string        Note;                    ///< who allocated ("StorageInventoryDxe", "LocateHandleBuffer" ...)
  std::string        Origin;                  ///< the kit routine that returned the block (NoteOrigin), if one said so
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
  explicit Memory (CallLog &Log);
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
  /**
    Records that the live block starting at Address is what Routine returned
    (the host kit reports the results of the routines whose blocks the design
    keeps); false if no live block starts there.
  **/
  bool NoteOrigin (const VOID *Address, const std::string &Routine);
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

  CallLog                  &mLog;   // API errors and the running image go here
  std::map<UINTN, Entry>   mLive;
  std::vector<Entry>       mQuarantine;
  size_t                   mQuarantined = 0;   // bytes held in mQuarantine
  std::vector<Block>       mFreed;
  UINT64                   mAttempts  = 0;
  UINT64                   mFailed    = 0;
  UINT64                   mFailAt    = 0;   // absolute attempt number that fails, 0 = none
};

}  // namespace Host

#endif
