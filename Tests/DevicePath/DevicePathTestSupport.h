// Shared fixture of the device path tests: an emulated platform whose boot
// services back the kit's pool allocation, and byte/text helpers.
#ifndef DEVICE_PATH_TEST_SUPPORT_H_
#define DEVICE_PATH_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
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
  void SetUp () override { Renew (); }

  void TearDown () override
  {
    EXPECT_TRUE (mPlatform->Memory ().Leaks ().empty ()) << mPlatform->Memory ().LeakReport ();
    mPlatform.reset ();
    gBS = nullptr;
    gST = nullptr;
  }

  // A fresh platform (after checking that the old one holds no leak): long
  // loops renew it now and then, as its memory keeps every freed block.
  void Renew ()
  {
    if (mPlatform != nullptr) {
      EXPECT_TRUE (mPlatform->Memory ().Leaks ().empty ()) << mPlatform->Memory ().LeakReport ();
      mPlatform.reset ();
    }

    mPlatform = std::make_unique<Host::Platform> ();
    mPlatform->MakeCurrent ();
    gST = mPlatform->SystemTable ();
    gBS = mPlatform->BootServices ();
  }

  // Text of a path held in Path (bounded by its size); nullopt when NULL came back.
  std::optional<std::u16string> ToWideText (const Bytes &Path, bool DisplayOnly = false, bool AllowShortcuts = true)
  {
    CHAR16  *Text = ConvertDevicePathToTextBounded (reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data ()),
                                                    Path.size (), DisplayOnly, AllowShortcuts);
    if (Text == nullptr) {
      return std::nullopt;
    }

    EXPECT_TRUE (mPlatform->Memory ().IsLive (Text)) << "text is not a pool block";
    std::u16string  Out (Text);
    FreePool (Text);
    return Out;
  }

  // The same as ASCII (other characters show as '?').
  std::optional<std::string> ToText (const Bytes &Path, bool DisplayOnly = false, bool AllowShortcuts = true)
  {
    auto  Text = ToWideText (Path, DisplayOnly, AllowShortcuts);
    if (!Text.has_value ()) {
      return std::nullopt;
    }

    return Narrow (Text->c_str ());
  }

  // Bytes of the path for Text, end node included; nullopt when NULL came back.
  std::optional<Bytes> FromText (const std::u16string &Text)
  {
    EFI_DEVICE_PATH_PROTOCOL  *Path = ConvertTextToDevicePath (Text.c_str ());
    if (Path == nullptr) {
      return std::nullopt;
    }

    EXPECT_TRUE (mPlatform->Memory ().IsLive (Path)) << "path is not a pool block";
    UINTN  Size = GetDevicePathSize (Path);
    EXPECT_NE (0u, Size) << "converted path is malformed";
    const Host::Block  *Block = mPlatform->Memory ().FindContaining (Path);
    EXPECT_TRUE ((Block != nullptr) && (Block->Size == Size)) << "the pool block is not of the path's size";
    Bytes  Out (reinterpret_cast<const UINT8 *>(Path), reinterpret_cast<const UINT8 *>(Path) + Size);
    FreePool (Path);
    return Out;
  }

  std::optional<Bytes> FromText (const std::string &Text) { return FromText (Wide (Text)); }

  std::unique_ptr<Host::Platform>  mPlatform;
};

}  // namespace DevicePathTest

#endif
