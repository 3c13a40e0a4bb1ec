/** @file
  The replaced calls of the benchmark (see Shims.cpp): the storage producers'
  members, the boot-service memory calls and StartImage.
**/
#ifndef BENCH_SHIMS_H_
#define BENCH_SHIMS_H_

#include <Uefi.h>
#include <Protocol/NvmExpressPassthru.h>

namespace Bench {

constexpr UINTN  kMaxNvme = 16;
constexpr UINTN  kMaxAta  = 8;

struct NVME_SLOT {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL            *Interface;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU            PassThru;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE  GetNextNamespace;
  UINT32                                        Listed;   // identifiers GetNextNamespace handed to the inventory
};

extern NVME_SLOT  mNvme[kMaxNvme];
extern UINTN      mNvmeCount;

/**
  Replaces (Install) or restores the PassThru and enumeration members of
  every NVMe and ATA pass-thru instance in the handle database.
**/
VOID ReplaceProducers (BOOLEAN Install);

/** Replaces (Install) or restores the boot services' memory calls and StartImage. **/
VOID ReplaceBootServiceCalls (BOOLEAN Install);

/** The boot services table's CRC after a change of its members. **/
VOID UpdateBootServicesCrc (VOID);

} // namespace Bench

#endif
