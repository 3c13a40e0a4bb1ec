// Set-up shared by the inventory targets (NVMe and SATA walks): the debug
// configuration chosen by the input and the fresh library state a run starts from.
#ifndef FUZZ_INVENTORY_FUZZ_SUPPORT_H_
#define FUZZ_INVENTORY_FUZZ_SUPPORT_H_

#include "FuzzSupport.h"
#include "StorageInventoryDxe.h"

#include <OemSmbiosType203.h>
#include <Library/NorvDebugLib.h>
#include <NorvDebugLibHost.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

namespace Fuzz {

//
// Messages off, every level, or only the module-filtered progress form
// (low two bits of MessageFlags); then a fresh start of the debug library's
// configuration and the boot-services table on platform P.
//
inline void
StartInventoryRun (Host::Platform &P, UINT8 MessageFlags)
{
  switch (MessageFlags & 3) {
    case 0:  SetDebugCmos (P, 0, 0, 0); break;
    case 1:  SetDebugCmos (P, 9, DEBUG_ERROR | DEBUG_INFO | DEBUG_VERBOSE, 0); break;
    default: SetDebugCmos (P, 9, DEBUG_ERROR | DEBUG_MODULE_FILTER, 0x800); break;
  }

  NorvDebugLibResetForTest ();
  UefiBootServicesTableLibConstructor (P.NewHandle (), P.SystemTable ());
}

//
// A text of the input cut to Max characters (an identify or ATA string field).
//
inline std::string
Field (Reader &In, size_t Max)
{
  std::string  S = In.Text8 ();

  return S.size () > Max ? S.substr (0, Max) : S;
}

//
// The formatted area (after the 4-byte header) of a type 203 record whose
// device path text is string number PathString.
//
inline std::vector<UINT8>
Type203Area (UINT16 Associated, UINT16 VendorId, UINT16 DeviceId, UINT8 Kind, UINT8 PathString)
{
  std::vector<UINT8>  F (TYPE203_OFFSET_STRING_AREA - 4, 0);

  WriteLe16 (F.data (), TYPE203_OFFSET_ASSOCIATED_HANDLE - 4, Associated);
  WriteLe16 (F.data (), TYPE203_OFFSET_VENDOR_ID - 4, VendorId);
  WriteLe16 (F.data (), TYPE203_OFFSET_DEVICE_ID - 4, DeviceId);
  F[TYPE203_OFFSET_DEVICE_KIND - 4]        = Kind;
  F[TYPE203_OFFSET_DEVICE_PATH_STRING - 4] = PathString;
  return F;
}

}  // namespace Fuzz

#endif
