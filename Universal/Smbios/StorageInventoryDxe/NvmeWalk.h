/** @file
  The NVMe half of the drive inventory.
**/
#ifndef NVME_WALK_H_
#define NVME_WALK_H_

#include <Uefi.h>
#include <Protocol/Smbios.h>

/**
  Inventories every controller that carries EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL:
  correlates it with its type 203 and type 9 records, reads its facts, reports
  it to PLATFORM_STORAGE_PROTOCOL and publishes one type 242 record for it.
  Smbios is the protocol whose table the type 203 and type 9 records are read
  from and the type 242 records added to.
  EFI_SUCCESS when the walk ended (whatever happened to single controllers);
  EFI_UNSUPPORTED when there is no controller, the handle search fails or the
  platform storage service is absent; EFI_OUT_OF_RESOURCES when a buffer of
  a controller's steps cannot be allocated (the walk ends there).
**/
EFI_STATUS
CreateNvmeRecord (
  IN EFI_SMBIOS_PROTOCOL  *Smbios
  );

#endif
