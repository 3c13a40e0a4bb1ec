/** @file
  SATA inventory: placeholder until the port walk lands. It reports that no
  ATA pass-thru producer is there.
**/
#include "SataWalk.h"
#include "StorageInventoryDxe.h"

EFI_STATUS
CreateSataRecord (
  VOID
  )
{
  InventoryProgress (DEBUG_VERBOSE, "%a\n", "CreateSataRecord");
  InventoryProgress (DEBUG_INFO, "%a: Could not find any ATA PassThru Protocol producers\n", "CreateSataRecord");
  return EFI_UNSUPPORTED;
}
