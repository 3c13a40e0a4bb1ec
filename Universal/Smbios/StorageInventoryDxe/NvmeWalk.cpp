/** @file
  NVMe inventory: placeholder until the controller walk lands. It reports that
  no NVMe pass-thru producer is there.
**/
#include "NvmeWalk.h"
#include "StorageInventoryDxe.h"

EFI_STATUS
CreateNvmeRecord (
  VOID
  )
{
  InventoryProgress (DEBUG_VERBOSE, "%a\n", "CreateNvmeRecord");
  InventoryProgress (DEBUG_INFO, "%a: Could not find any NVMe PassThru Protocol producers\n", "CreateNvmeRecord");
  return EFI_UNSUPPORTED;
}
