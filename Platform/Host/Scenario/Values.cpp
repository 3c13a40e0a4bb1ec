// Value readers of scenario files: numbers, bytes, statuses, GUIDs, and the
// one way a malformed entry is reported.
#include "Scenario/Values.h"
#include "Core/Text.h"

#include <Guid/SmBios.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/Smbios.h>
#include <Protocol/StatusCode.h>

#include <cctype>
#include <map>
#include <stdexcept>

namespace Host {

namespace {

// Converts JSON values to the numbers, byte lists, statuses and GUIDs that section readers need,
// and throws one form of error when a value does not fit. Byte lists and numeric statuses go
// through ScenarioNumber, so they share its rules. GUID names live in one map that
// RegisterScenarioGuid extends; being a function-local static, it is built on first use, even by a
// registration that runs during static initialization.
std::map<std::string, EFI_GUID> &
GuidNames ()
{
  static std::map<std::string, EFI_GUID>  Names = {
    { "smbios",     gEfiSmbiosProtocolGuid },
    { "statusCode", gEfiStatusCodeRuntimeProtocolGuid },
    { "devicePath", gEfiDevicePathProtocolGuid },
    { "devicePathToText", gEfiDevicePathToTextProtocolGuid },
    { "devicePathFromText", gEfiDevicePathFromTextProtocolGuid },
  };

  return Names;
}

}  // namespace

void
ScenarioBad (const std::string &What, const std::string &Why)
{
  throw std::runtime_error ("scenario: " + What + ": " + Why);
}

UINT64
ScenarioNumber (const nlohmann::json &Value, const std::string &What)
{
  if (Value.is_number_unsigned ()) {
    return Value.get<UINT64> ();
  }

  // A document built in code can hold a non-negative number in signed form, so only values below
  // zero are refused.
  if (Value.is_number_integer ()) {
    if (Value.get<INT64> () < 0) {
      ScenarioBad (What, "must not be negative");
    }

    return (UINT64)Value.get<INT64> ();
  }

  if (Value.is_string ()) {
    const std::string  Text = Value.get<std::string> ();
    size_t             Used = 0;
    try {
      // Base 0 lets the prefix decide: "0x1F" and "31" both give 31, while "010" is octal and
      // gives 8.
      UINT64  V = std::stoull (Text, &Used, 0);
      // stoull stops at the first character it cannot use and wraps a negative number, so "12x"
      // (Used 2, size 3) and "-1" are refused only by this test.
      if ((Used == Text.size ()) && !Text.empty () && (Text[0] != '-')) {
        return V;
      }
    } catch (const std::exception &) {
    }
  }

  // Fractions, booleans and null end here, as does text that stoull threw on, since the handler
  // above drops the exception.
  ScenarioBad (What, "must be a number (or a string such as \"0x1F\"), not " + Value.dump ());
}

std::vector<UINT8>
ScenarioBytes (const nlohmann::json &Value, const std::string &What)
{
  std::vector<UINT8>  Out;

  if (Value.is_array ()) {
    for (const auto &B : Value) {
      UINT64  V = ScenarioNumber (B, What);
      if (V > 0xFF) {
        ScenarioBad (What, "byte value above 0xFF");
      }

      Out.push_back ((UINT8)V);
    }

    return Out;
  }

  if (!Value.is_string ()) {
    ScenarioBad (What, "must be a hex string or a list of bytes");
  }

  std::string  Digits;

  for (char C : Value.get<std::string> ()) {
    if ((C == ' ') || (C == ':') || (C == '-') || (C == '\n') || (C == '\t')) {
      continue;
    }

    if (!isxdigit ((unsigned char)C)) {
      ScenarioBad (What, std::string ("not a hex digit: '") + C + "'");
    }

    Digits += C;
  }

  // Separators are gone by now, so pairs are formed from the digits alone: "1 23 4" gives 0x12
  // 0x34.
  if (Digits.size () % 2 != 0) {
    ScenarioBad (What, "odd number of hex digits");
  }

  for (size_t Index = 0; Index < Digits.size (); Index += 2) {
    Out.push_back ((UINT8)std::stoul (Digits.substr (Index, 2), nullptr, 16));
  }

  return Out;
}

EFI_STATUS
ScenarioStatus (const nlohmann::json &Value, const std::string &What)
{
  if (Value.is_number ()) {
    return ScenarioNumber (Value, What);
  }

  if (Value.is_string ()) {
    if (auto S = StatusFromString (Value.get<std::string> ())) {
      return *S;
    }
  }

  ScenarioBad (What, "not a status: " + Value.dump ());
}

EFI_GUID
ScenarioGuid (const nlohmann::json &Value, const std::string &What)
{
  if (Value.is_string ()) {
    // Registered names are tried before the registry form.
    auto  &Names = GuidNames ();
    auto  It     = Names.find (Value.get<std::string> ());
    if (It != Names.end ()) {
      return It->second;
    }

    if (auto G = GuidFromString (Value.get<std::string> ())) {
      return *G;
    }
  }

  ScenarioBad (What, "not a GUID or GUID name: " + Value.dump ());
}

// Registering a name again replaces its GUID.
void
RegisterScenarioGuid (const std::string &Name, const EFI_GUID &Guid)
{
  GuidNames ()[Name] = Guid;
}

}  // namespace Host
