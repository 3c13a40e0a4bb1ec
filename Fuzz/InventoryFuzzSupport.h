// Set-up shared by the inventory targets (NVMe and SATA walks): the debug
// configuration chosen by the input and the module globals a run starts from.
#ifndef FUZZ_INVENTORY_FUZZ_SUPPORT_H_
#define FUZZ_INVENTORY_FUZZ_SUPPORT_H_

#include "FuzzSupport.h"
#include "StorageInventoryDxe.h"

#include <Library/NorvDebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

extern BOOLEAN  mDebugConfigLoaded;

namespace Fuzz {

//
// Messages off, every level, or only the module-filtered progress form
// (low two bits of MessageFlags); then a fresh start of the inventory's
// globals on platform P.
//
inline void
StartInventoryRun (Host::Platform &P, UINT8 MessageFlags)
{
  switch (MessageFlags & 3) {
    case 0:  SetDebugCmos (P, 0, 0, 0); break;
    case 1:  SetDebugCmos (P, 9, DEBUG_ERROR | DEBUG_INFO | DEBUG_VERBOSE, 0); break;
    default: SetDebugCmos (P, 9, DEBUG_ERROR | DEBUG_MODULE_FILTER, 0x800); break;
  }

  mDebugConfigLoaded = FALSE;
  mSmbios            = P.Smbios ().Protocol ();
  UefiBootServicesTableLibConstructor (P.NewHandle (), P.SystemTable ());
}

}  // namespace Fuzz

#endif
