// Text forms of numbers, GUIDs and statuses for messages, reports and scenario files.
#include "Core/Text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Host {

std::string
HexString (UINT64 Value)
{
  char  Text[32];

  snprintf (Text, sizeof (Text), "0x%llx", (unsigned long long)Value);
  return Text;
}

// Prints the first three fields as numbers and Data4 byte by byte, which gives 32 digits and 4
// hyphens. With the NUL that is 37 characters, within the 40 of the buffer.
std::string
GuidToString (const EFI_GUID &G)
{
  char  Text[40];

  snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
            G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// Strips one matching pair of braces (38 characters become 36), checks the hyphen positions, then
// gathers the 32 hex digits into one string from which the fields are cut. Either case of digit is
// accepted.
std::optional<EFI_GUID>
GuidFromString (const std::string &In)
{
  std::string  T = In;

  if ((T.size () == 38) && (T.front () == '{') && (T.back () == '}')) {
    T = T.substr (1, 36);
  }

  if ((T.size () != 36) || (T[8] != '-') || (T[13] != '-') || (T[18] != '-') || (T[23] != '-')) {
    return std::nullopt;
  }

  std::string  Digits;

  for (size_t Index = 0; Index < T.size (); Index++) {
    if ((Index == 8) || (Index == 13) || (Index == 18) || (Index == 23)) {
      continue;
    }

    if (!isxdigit ((unsigned char)T[Index])) {
      return std::nullopt;
    }

    Digits += T[Index];
  }

  // Each digit has passed isxdigit and a field has at most 8 of them, so stoull cannot throw here.
  auto  Field = [&] (size_t Start, size_t Len) {
    return (UINT64)std::stoull (Digits.substr (Start, Len), nullptr, 16);
  };

  EFI_GUID  G;

  G.Data1 = (UINT32)Field (0, 8);
  G.Data2 = (UINT16)Field (8, 4);
  G.Data3 = (UINT16)Field (12, 4);
  for (size_t Index = 0; Index < 8; Index++) {
    // Data4 starts after the 8 + 4 + 4 digits of the first three fields, two digits per byte:
    // Index 0 reads digits 16 and 17, Index 7 reads 30 and 31.
    G.Data4[Index] = (UINT8)Field (16 + 2 * Index, 2);
  }

  return G;
}

namespace {

// Name is what StatusToString prints; Words is a second spelling that only StatusFromString uses.
struct STATUS_NAME {
  EFI_STATUS    Status;
  const char    *Name;
  const char    *Words;
};

// A status without a row here is printed in hex and can be read back only as a number.
const STATUS_NAME  kStatusNames[] = {
  { EFI_SUCCESS,              "EFI_SUCCESS",              "Success"                  },
  { EFI_LOAD_ERROR,           "EFI_LOAD_ERROR",           "Load Error"               },
  { EFI_INVALID_PARAMETER,    "EFI_INVALID_PARAMETER",    "Invalid Parameter"        },
  { EFI_UNSUPPORTED,          "EFI_UNSUPPORTED",          "Unsupported"              },
  { EFI_BAD_BUFFER_SIZE,      "EFI_BAD_BUFFER_SIZE",      "Bad Buffer Size"          },
  { EFI_BUFFER_TOO_SMALL,     "EFI_BUFFER_TOO_SMALL",     "Buffer Too Small"         },
  { EFI_NOT_READY,            "EFI_NOT_READY",            "Not Ready"                },
  { EFI_DEVICE_ERROR,         "EFI_DEVICE_ERROR",         "Device Error"             },
  { EFI_WRITE_PROTECTED,      "EFI_WRITE_PROTECTED",      "Write Protected"          },
  { EFI_OUT_OF_RESOURCES,     "EFI_OUT_OF_RESOURCES",     "Out of Resources"         },
  { EFI_VOLUME_CORRUPTED,     "EFI_VOLUME_CORRUPTED",     "Volume Corrupt"           },
  { EFI_VOLUME_FULL,          "EFI_VOLUME_FULL",          "Volume Full"              },
  { EFI_NO_MEDIA,             "EFI_NO_MEDIA",             "No Media"                 },
  { EFI_MEDIA_CHANGED,        "EFI_MEDIA_CHANGED",        "Media changed"            },
  { EFI_NOT_FOUND,            "EFI_NOT_FOUND",            "Not Found"                },
  { EFI_ACCESS_DENIED,        "EFI_ACCESS_DENIED",        "Access Denied"            },
  { EFI_NO_RESPONSE,          "EFI_NO_RESPONSE",          "No Response"              },
  { EFI_NO_MAPPING,           "EFI_NO_MAPPING",           "No mapping"               },
  { EFI_TIMEOUT,              "EFI_TIMEOUT",              "Time out"                 },
  { EFI_NOT_STARTED,          "EFI_NOT_STARTED",          "Not started"              },
  { EFI_ALREADY_STARTED,      "EFI_ALREADY_STARTED",      "Already started"          },
  { EFI_ABORTED,              "EFI_ABORTED",              "Aborted"                  },
  { EFI_ICMP_ERROR,           "EFI_ICMP_ERROR",           "ICMP Error"               },
  { EFI_TFTP_ERROR,           "EFI_TFTP_ERROR",           "TFTP Error"               },
  { EFI_PROTOCOL_ERROR,       "EFI_PROTOCOL_ERROR",       "Protocol Error"           },
  { EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION", "Incompatible Version"     },
  { EFI_SECURITY_VIOLATION,   "EFI_SECURITY_VIOLATION",   "Security Violation"       },
  { EFI_CRC_ERROR,            "EFI_CRC_ERROR",            "CRC Error"                },
  { EFI_END_OF_MEDIA,         "EFI_END_OF_MEDIA",         "End of Media"             },
  { EFI_END_OF_FILE,          "EFI_END_OF_FILE",          "End of File"              },
  { EFI_INVALID_LANGUAGE,     "EFI_INVALID_LANGUAGE",     "Invalid Language"         },
  { EFI_COMPROMISED_DATA,     "EFI_COMPROMISED_DATA",     "Compromised Data"         },
};

// Reduces a spelling to upper-case letters and digits, so "Not Found", "not_found" and "NOT-FOUND"
// all become "NOTFOUND". The casts to unsigned char are needed because the ctype functions are
// undefined for negative char values.
std::string
Fold (const std::string &Text)
{
  std::string  Out;

  for (char C : Text) {
    if (isalnum ((unsigned char)C)) {
      Out += (char)toupper ((unsigned char)C);
    }
  }

  return Out;
}

}  // namespace

// The hex fallback starts with "0x", so StatusFromString can parse it back to the same value.
std::string
StatusToString (EFI_STATUS Status)
{
  for (const auto &N : kStatusNames) {
    if (N.Status == Status) {
      return N.Name;
    }
  }

  return HexString (Status);
}

// Tries the table first and a number second; empty text matches neither and gives nullopt.
std::optional<EFI_STATUS>
StatusFromString (const std::string &Text)
{
  std::string  Key = Fold (Text);

  for (const auto &N : kStatusNames) {
    std::string  Name = Fold (N.Name);
    // "Not Found" folds to NOTFOUND and matches once EFI is put in front. Words needs its own
    // comparison because it can differ from the name: "Volume Corrupt" folds to VOLUMECORRUPT,
    // while the name ends in CORRUPTED.
    if ((Key == Name) || ("EFI" + Key == Name) || (Key == Fold (N.Words))) {
      return N.Status;
    }
  }

  // Requiring a leading digit keeps out the signs and blanks strtoull would accept. Base 0 reads
  // "0x10" as 16 and "010" as 8, and the check on End refuses trailing text such as "12abc".
  if (!Text.empty () && isdigit ((unsigned char)Text[0])) {
    char                *End = nullptr;
    unsigned long long  V    = strtoull (Text.c_str (), &End, 0);
    if ((End != nullptr) && (*End == '\0')) {
      return (EFI_STATUS)V;
    }
  }

  return std::nullopt;
}

}  // namespace Host
