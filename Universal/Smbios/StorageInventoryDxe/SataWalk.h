/** @file
  The SATA inventory: one type 242 record per drive behind every controller
  that carries EFI_ATA_PASS_THRU_PROTOCOL.
**/
#ifndef SATA_WALK_H_
#define SATA_WALK_H_

#include <Uefi.h>
#include <Protocol/Smbios.h>

/**
  Walks every ATA pass-thru controller, each of its ports and each device on a
  port (directly attached or behind a port multiplier), correlates the
  controller with the platform's type 203 records and publishes one type 242
  record per device, both through Smbios. Failures of one controller or
  device are reported and passed over.

  @retval EFI_UNSUPPORTED  No controller carries the protocol, or the handle
                           lookup failed.
  @retval EFI_SUCCESS      The walk ran to its end.
**/
EFI_STATUS
CreateSataRecord (
  IN EFI_SMBIOS_PROTOCOL  *Smbios
  );

#endif
