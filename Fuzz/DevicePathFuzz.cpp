// Device-path text conversion both ways: text to path and path to text on
// arbitrary input, and the round trip of every path that converts: the
// path P1 of a text, its text T2 and the path P2 of T2 must be the same
// bytes (and T2 converts back to itself).
//
// Input: mode (1 byte: bit 0 path input, bit 1 display-only, bit 2
// shortcuts), then the text (one byte per character, NUL ends it; bit 3 of
// the mode takes two bytes per character) or the path nodes.
#include "FuzzSupport.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <memory>

namespace {

std::vector<uint8_t>
PathBytes (const EFI_DEVICE_PATH_PROTOCOL *Path, Host::Platform &P)
{
  const UINT8  *B    = reinterpret_cast<const UINT8 *>(Path);
  UINTN        Size  = GetDevicePathSize (Path);
  const Host::Block  *Block = P.Memory ().FindContaining (Path);

  FUZZ_CHECK (Size >= 4, "converted path without an end node");
  FUZZ_CHECK (Block != nullptr && Block->Address == (UINTN)Path && Block->Size == Size,
              "converted path is not a pool block of its own size");
  return std::vector<uint8_t> (B, B + Size);
}

std::string
Narrow (const CHAR16 *Text)
{
  std::string  S;

  for (; *Text != 0; Text++) {
    S += (*Text < 0x80) ? (char)*Text : '?';
  }

  return S;
}

std::string
Hex (const std::vector<uint8_t> &B)
{
  static const char  *Digits = "0123456789ABCDEF";
  std::string        S;

  for (uint8_t V : B) {
    S += Digits[V >> 4];
    S += Digits[V & 15];
  }

  return S;
}

/** The round trip from a path that a text converted to. **/
void
RoundTrip (Host::Platform &P, EFI_DEVICE_PATH_PROTOCOL *P1, BOOLEAN DisplayOnly, BOOLEAN Shortcuts)
{
  std::vector<uint8_t>  Bytes1 = PathBytes (P1, P);
  //
  // The canonical text form (not display-only: that may drop fields).
  //
  CHAR16  *T2 = ConvertDevicePathToText (P1, FALSE, Shortcuts);

  FUZZ_CHECK (T2 != nullptr, "a converted path has no text");
  EFI_DEVICE_PATH_PROTOCOL  *P2 = ConvertTextToDevicePath (T2);

  FUZZ_CHECK (P2 != nullptr, "text of a converted path does not convert: " + Narrow (T2));
  std::vector<uint8_t>  Bytes2 = PathBytes (P2, P);

  FUZZ_CHECK (Bytes1 == Bytes2, "round trip through \"" + Narrow (T2) + "\" changed " + Hex (Bytes1) + " to " +
                                Hex (Bytes2));

  CHAR16  *T3 = ConvertDevicePathToText (P2, FALSE, Shortcuts);

  FUZZ_CHECK (T3 != nullptr, "no text");
  FUZZ_CHECK (Narrow (T2) == Narrow (T3), "text changed: " + Narrow (T2) + " / " + Narrow (T3));

  CHAR16  *Display = ConvertDevicePathToText (P1, DisplayOnly, Shortcuts);

  FreePool (Display);
  FreePool (T3);
  FreePool (P2);
  FreePool (T2);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  Fuzz::Reader          In (Data, Size);
  Fuzz::ScopedPlatform  P;
  UINT8                 Mode        = In.U8 ();
  BOOLEAN               DisplayOnly = (Mode & 2) ? TRUE : FALSE;
  BOOLEAN               Shortcuts   = (Mode & 4) ? TRUE : FALSE;

  UefiBootServicesTableLibConstructor (P->NewHandle (), P->SystemTable ());

  if (Mode & 1) {
    //
    // A path from nodes (each within its length, ending in an end node),
    // in a block of its own size.
    //
    std::vector<uint8_t>  Nodes = Fuzz::NodesFromInput (In, 12);
    std::unique_ptr<uint8_t[]>  Path (new uint8_t[Nodes.size ()]);

    memcpy (Path.get (), Nodes.data (), Nodes.size ());
    CHAR16  *Text = ConvertDevicePathToText (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.get ()), DisplayOnly,
                                             Shortcuts);

    FUZZ_CHECK (Text != nullptr, "a well-formed path has no text");
    //
    // The bounded form reads nothing past a cut buffer.
    //
    UINTN  Cut = In.U16 () % (Nodes.size () + 1);
    std::unique_ptr<uint8_t[]>  Short (new uint8_t[Cut == 0 ? 1 : Cut]);

    memcpy (Short.get (), Nodes.data (), Cut);
    CHAR16  *Bounded = ConvertDevicePathToTextBounded (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short.get ()), Cut,
                                                       DisplayOnly, Shortcuts);
    UINTN   BoundedSize = GetDevicePathSizeBounded (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short.get ()), Cut);

    FUZZ_CHECK (BoundedSize <= Cut, "bounded size beyond the buffer");
    if (Bounded != nullptr) {
      FreePool (Bounded);
    }

    EFI_DEVICE_PATH_PROTOCOL  *P1 = ConvertTextToDevicePath (Text);

    if (P1 != nullptr) {
      RoundTrip (*P, P1, DisplayOnly, Shortcuts);
      FreePool (P1);
    }

    FreePool (Text);
  } else {
    std::vector<CHAR16>  Text;

    while (!In.Empty ()) {
      CHAR16  C = (Mode & 8) ? In.U16 () : In.U8 ();

      if (C == 0) {
        break;
      }

      Text.push_back (C);
    }

    Text.push_back (0);
    //
    // The text in a block of its own size.
    //
    std::unique_ptr<CHAR16[]>  Copy (new CHAR16[Text.size ()]);

    memcpy (Copy.get (), Text.data (), Text.size () * sizeof (CHAR16));
    EFI_DEVICE_PATH_PROTOCOL  *P1 = ConvertTextToDevicePath (Copy.get ());

    if (P1 != nullptr) {
      RoundTrip (*P, P1, DisplayOnly, Shortcuts);
      FreePool (P1);
    }
  }

  Fuzz::CheckNoApiErrors (*P);
  FUZZ_CHECK (P->Memory ().Leaks ().empty (), P->Memory ().LeakReport ());
  return 0;
}
