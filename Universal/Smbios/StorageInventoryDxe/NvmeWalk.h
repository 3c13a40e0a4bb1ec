/** @file
  The NVMe half of the drive inventory.
**/
#ifndef NVME_WALK_H_
#define NVME_WALK_H_

#include <Uefi.h>

/**
  Inventories every NVMe controller and publishes one type 242 record per
  controller. EFI_UNSUPPORTED when no NVMe pass-thru producer is found.
**/
EFI_STATUS
CreateNvmeRecord (
  VOID
  );

#endif
