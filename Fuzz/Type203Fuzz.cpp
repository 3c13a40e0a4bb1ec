// Type 203 correlation over arbitrary type 203 structures and an arbitrary
// controller device path: the SMBIOS walk, the string lookup, the text to
// path conversion and the node comparison of GetSmbiosHandlesFromType203,
// plus GetSmbiosStringByIndex and DevicePathStartsWith called on their own.
//
// Input: flags (1 byte: bit 0 messages on, bit 1 controller path from text),
// the controller path (a length-prefixed text, or nodes), the number of
// structures (1 byte, up to 8), each structure (type selector, formatted
// area, strings), then a string lookup (index, area) and a prefix path for
// the direct node comparison.
#include "FuzzSupport.h"
#include "StorageInventoryDxe.h"
#include "Type203Correlation.h"
#include "NorvDebugLibHost.h"

#include <OemSmbiosType203.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <stdexcept>

namespace {

std::vector<CHAR16>
Wide (const std::string &Text)
{
  std::vector<CHAR16>  W;

  for (unsigned char C : Text) {
    if (C == 0) {
      break;
    }

    W.push_back (C);
  }

  W.push_back (0);
  return W;
}

/**
  The strings of a set as the lookup steps over them: each up to its NUL,
  the set ending at the NUL after a string's NUL or at the area's end (a
  string without its NUL inside the area is not there). An empty string
  followed by another byte counts as a string; a selected empty string is
  refused.
**/
std::vector<std::string>
SetStrings (const std::vector<uint8_t> &Area)
{
  std::vector<std::string>  Out;
  size_t                    Offset = 0;

  while (Offset < Area.size ()) {
    const void  *Nul = memchr (Area.data () + Offset, 0, Area.size () - Offset);

    if (Nul == nullptr) {
      break;
    }

    size_t  Length = static_cast<const uint8_t *>(Nul) - (Area.data () + Offset);

    Out.emplace_back (reinterpret_cast<const char *>(Area.data () + Offset), Length);
    Offset += Length + 1;
    if ((Offset >= Area.size ()) || (Area[Offset] == 0)) {
      break;
    }
  }

  return Out;
}

void
CheckStringLookup (Fuzz::Reader &In)
{
  UINT8                 Index = In.U8 ();
  std::vector<uint8_t>  Area  = In.Blob16 ();
  //
  // The area in a block of its own size: a read past it is caught.
  //
  std::unique_ptr<uint8_t[]>  Copy (new uint8_t[Area.size () + 1]);
  CHAR16                      *String = reinterpret_cast<CHAR16 *>(1);

  if (!Area.empty ()) {
    memcpy (Copy.get (), Area.data (), Area.size ());
  }

  EFI_STATUS  Status = GetSmbiosStringByIndex (reinterpret_cast<CHAR8 *>(Copy.get ()), Area.size (), Index, &String);

  std::vector<std::string>  Strings = SetStrings (Area);

  if (Index == 0) {
    //
    // String number 0 names no string; callers never ask for it (the
    // 8-bit counter would wrap and step over 256 strings).
    //
    if (Status == EFI_SUCCESS) {
      FreePool (String);
    }
  } else if ((Index <= Strings.size ()) && !Strings[Index - 1].empty ()) {
    FUZZ_CHECK (Status == EFI_SUCCESS, "string " + std::to_string (Index) + " of " + std::to_string (Strings.size ()) +
                                       " gave " + Host::StatusToString (Status));
    const std::string  &Expect = Strings[Index - 1];
    for (size_t I = 0; I <= Expect.size (); I++) {
      CHAR16  Want = (I < Expect.size ()) ? (CHAR16)(UINT8)Expect[I] : 0;
      FUZZ_CHECK (String[I] == Want, "string " + std::to_string (Index) + " differs at " + std::to_string (I));
    }

    FreePool (String);
  } else {
    FUZZ_CHECK (Status == EFI_INVALID_PARAMETER, "string " + std::to_string (Index) + " of " +
                                                 std::to_string (Strings.size ()) + " gave " +
                                                 Host::StatusToString (Status));
    FUZZ_CHECK (String == nullptr, "no string, yet the output is not NULL");
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  Fuzz::Reader          In (Data, Size);
  Fuzz::ScopedPlatform  P;
  UINT8                 Flags = In.U8 ();

  Fuzz::SetDebugCmos (*P, (Flags & 1) ? 9 : 0, DEBUG_ERROR | DEBUG_VERBOSE | DEBUG_INFO, 0);
  NorvDebugLibResetForTest ();
  UefiBootServicesTableLibConstructor (P->NewHandle (), P->SystemTable ());

  //
  // The controller's path: converted from text, else (or when the text does
  // not convert) built from nodes; always well formed, as a producer's is.
  //
  std::vector<uint8_t>  Controller;

  if (Flags & 2) {
    std::vector<CHAR16>       Text = Wide (In.Text8 ());
    EFI_DEVICE_PATH_PROTOCOL  *Converted = ConvertTextToDevicePath (Text.data ());

    if (Converted != nullptr) {
      const UINT8  *B = reinterpret_cast<const UINT8 *>(Converted);
      Controller.assign (B, B + GetDevicePathSize (Converted));
      FreePool (Converted);
    }
  }

  if (Controller.empty ()) {
    Controller = Fuzz::NodesFromInput (In, 8);
  }

  UINT8  Count = In.U8 () % 9;

  for (UINT8 Index = 0; Index < Count && !In.Empty (); Index++) {
    UINT8                     Selector  = In.U8 ();
    UINT8                     Type      = (Selector & 0x80) ? (UINT8)(Selector & 0x7F) : SMBIOS_TYPE_OEM_DEVICE;
    std::vector<uint8_t>      Formatted = In.Blob8 ();
    UINT8                     Strings   = In.U8 () % 8;
    std::vector<std::string>  Set;

    for (UINT8 S = 0; S < Strings; S++) {
      Set.push_back (In.Text8 ());
    }

    if (Type == SMBIOS_TYPE_END_OF_TABLE) {
      Type = 126;
    }

    try {
      P->Smbios ().AddStructure (Type, 0xFFFE, Formatted, Set);
    } catch (const std::exception &) {
      // A structure a producer would refuse is not in any table.
    }
  }

  CheckStringLookup (In);

  //
  // A direct node comparison of the controller's path with another path.
  //
  std::vector<uint8_t>  Prefix = Fuzz::NodesFromInput (In, 6);
  {
    std::unique_ptr<uint8_t[]>  A (new uint8_t[Controller.size ()]);
    std::unique_ptr<uint8_t[]>  B (new uint8_t[Prefix.size ()]);

    memcpy (A.get (), Controller.data (), Controller.size ());
    memcpy (B.get (), Prefix.data (), Prefix.size ());
    DevicePathStartsWith (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(A.get ()),
                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(B.get ()), Prefix.size () - 4);
  }

  //
  // The search: outputs keep their presets unless a type 203 record matched.
  //
  std::unique_ptr<uint8_t[]>  Path (new uint8_t[Controller.size ()]);
  UINT16                      Type203Handle  = 0xA5A5;
  UINT16                      SlotHandle     = 0x5A5A;
  BOOLEAN                     CreateRecord   = 7;
  BOOLEAN                     SkipController = 9;

  memcpy (Path.get (), Controller.data (), Controller.size ());
  GetSmbiosHandlesFromType203 (P->Smbios ().Protocol (), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.get ()),
                               &Type203Handle, &CreateRecord, &SkipController, &SlotHandle);

  if (Type203Handle != 0xA5A5) {
    const Host::SmbiosStructure  *S = P->Smbios ().Find (Type203Handle);

    FUZZ_CHECK (S != nullptr && S->Type == SMBIOS_TYPE_OEM_DEVICE, "matched handle is no type 203 structure");
    FUZZ_CHECK (S->Bytes.size () > TYPE203_OFFSET_STRING_AREA, "matched a structure without a string area");
    FUZZ_CHECK (SlotHandle == ReadLe16 (S->Bytes.data (), TYPE203_OFFSET_ASSOCIATED_HANDLE), "slot handle");
    bool  Storage = S->Bytes[TYPE203_OFFSET_DEVICE_KIND] == TYPE203_DEVICE_KIND_STORAGE;
    FUZZ_CHECK (CreateRecord == (Storage ? TRUE : FALSE), "create-record flag");
  } else {
    FUZZ_CHECK (SlotHandle == 0x5A5A && CreateRecord == 7 && SkipController == 9, "presets changed without a match");
  }

  Fuzz::Report (*P, "type 203 handle " + std::to_string (Type203Handle));
  Fuzz::CheckNoApiErrors (*P);
  Fuzz::CheckSmbiosWalkable (*P);
  Fuzz::CheckNoLeaksBeyondDesign (*P);
  return 0;
}
