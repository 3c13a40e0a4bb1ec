/** @file
  The SATA half of the drive inventory.
**/
#ifndef SATA_WALK_H_
#define SATA_WALK_H_

#include <Uefi.h>

/**
  Inventories every SATA drive behind the ATA pass-thru controllers and
  publishes one type 242 record per drive. EFI_UNSUPPORTED when no ATA
  pass-thru producer is found.
**/
EFI_STATUS
CreateSataRecord (
  VOID
  );

#endif
