// Shared fixture of the device path tests: an emulated platform whose boot
// services back the kit's pool allocation, and byte/text helpers.
#ifndef DEVICE_PATH_TEST_SUPPORT_H_
#define DEVICE_PATH_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Emulator.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace DevicePathTest {

using Bytes = std::vector<UINT8>;

// "01 01 0600 02 1F" -> bytes; blanks are ignored.
inline Bytes
Hex (const std::string &Text)
{
  Bytes        Out;
  std::string  Digits;

  for (char C : Text) {
    if (!std::isspace ((unsigned char)C)) {
      Digits += C;
    }
  }

  for (size_t I = 0; I + 1 < Digits.size (); I += 2) {
    Out.push_back ((UINT8)std::stoul (Digits.substr (I, 2), nullptr, 16));
  }

  return Out;
}

inline std::string
ToHex (const Bytes &Data)
{
  static const char  Digits[] = "0123456789ABCDEF";
  std::string        Out;

  for (UINT8 B : Data) {
    Out += Digits[B >> 4];
    Out += Digits[B & 0xF];
  }

  return Out;
}

inline const Bytes  kEnd = { 0x7F, 0xFF, 0x04, 0x00 };

inline Bytes
WithEnd (Bytes Nodes)
{
  Nodes.insert (Nodes.end (), kEnd.begin (), kEnd.end ());
  return Nodes;
}

inline std::u16string
Wide (const std::string &Text)
{
  return std::u16string (Text.begin (), Text.end ());
}

inline std::string
Narrow (const CHAR16 *Text)
{
  std::string  Out;

  for ( ; *Text != 0; Text++) {
    Out += (*Text < 0x80) ? (char)*Text : '?';
  }

  return Out;
}

class DevicePathFixture : public ::testing::Test {
protected:
  void SetUp () override
  {
    mPlatform.MakeCurrent ();
    gST = mPlatform.SystemTable ();
    gBS = mPlatform.BootServices ();
  }

  void TearDown () override
  {
    EXPECT_TRUE (mPlatform.Memory ().Leaks ().empty ()) << mPlatform.Memory ().LeakReport ();
    gBS = nullptr;
    gST = nullptr;
  }

  // Text of a path held in Path (bounded by its size); nullopt when NULL came back.
  std::optional<std::string> ToText (const Bytes &Path, bool DisplayOnly = false, bool AllowShortcuts = true)
  {
    CHAR16  *Text = ConvertDevicePathToTextBounded (reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data ()),
                                                    Path.size (), DisplayOnly, AllowShortcuts);
    if (Text == nullptr) {
      return std::nullopt;
    }

    EXPECT_TRUE (mPlatform.Memory ().IsLive (Text)) << "text is not a pool block";
    std::string  Out = Narrow (Text);
    FreePool (Text);
    return Out;
  }

  // Bytes of the path for Text, end node included; nullopt when NULL came back.
  std::optional<Bytes> FromText (const std::u16string &Text)
  {
    EFI_DEVICE_PATH_PROTOCOL  *Path = ConvertTextToDevicePath (Text.c_str ());
    if (Path == nullptr) {
      return std::nullopt;
    }

    EXPECT_TRUE (mPlatform.Memory ().IsLive (Path)) << "path is not a pool block";
    UINTN  Size = GetDevicePathSize (Path);
    EXPECT_NE (0u, Size) << "converted path is malformed";
    Bytes  Out (reinterpret_cast<const UINT8 *>(Path), reinterpret_cast<const UINT8 *>(Path) + Size);
    FreePool (Path);
    return Out;
  }

  std::optional<Bytes> FromText (const std::string &Text) { return FromText (Wide (Text)); }

  Host::Platform  mPlatform;
};

}  // namespace DevicePathTest

#endif
