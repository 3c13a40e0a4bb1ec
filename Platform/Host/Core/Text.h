/** @file
  Text forms the emulator's messages, reports and scenario files use: hex
  numbers, GUIDs in registry form, status names, memory type names.
**/
#ifndef HOST_CORE_TEXT_H_
#define HOST_CORE_TEXT_H_

#include <Uefi.h>
#include <Library/HostKitHooks.h>

#include <optional>
#include <string>

namespace Host {

/** Value in lower-case hex with the "0x" prefix ("0x1f"), as the emulator's messages print addresses. **/
std::string HexString (UINT64 Value);
/** "12345678-1234-1234-1234-123456789ABC" (upper case). **/
std::string GuidToString (const EFI_GUID &Guid);
/** Parses the registry form above (braces optional); nullopt when malformed. **/
std::optional<EFI_GUID> GuidFromString (const std::string &Text);
/** "EFI_NOT_FOUND" and the like for known values, else "0x..." in hex. **/
std::string StatusToString (EFI_STATUS Status);
/** Accepts "EFI_NOT_FOUND", "NOT_FOUND", "Not Found" or a number ("0x800000000000000E"). **/
std::optional<EFI_STATUS> StatusFromString (const std::string &Text);
/** Name of a memory type ("EfiBootServicesData"). **/
const char *MemoryTypeName (EFI_MEMORY_TYPE Type);

inline bool
operator== (const EFI_GUID &A, const EFI_GUID &B)
{
  return KitGuidEqual (&A, &B) != 0;
}

}  // namespace Host

#endif
