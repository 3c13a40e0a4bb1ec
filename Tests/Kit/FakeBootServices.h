// A small stand-in for the boot services and system table, enough for the
// kit libraries that talk to firmware (allocation, TPL, protocol lookup,
// configuration table, stall). Each test installs one through Install().
#ifndef TESTS_KIT_FAKE_BOOT_SERVICES_H_
#define TESTS_KIT_FAKE_BOOT_SERVICES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Uefi.h>

struct FAKE_POOL_CALL {
  EFI_MEMORY_TYPE    Type;
  UINTN              Size;
  void               *Buffer;
};

class FakeFirmware {
public:
  FakeFirmware ();
  ~FakeFirmware ();

  // Sets gBS, gST and gImageHandle to this fake.
  void Install ();

  EFI_BOOT_SERVICES                       BootServices {};
  EFI_SYSTEM_TABLE                        SystemTable {};
  EFI_RUNTIME_SERVICES                    RuntimeServices {};
  std::vector<EFI_CONFIGURATION_TABLE>    ConfigurationTable;

  // Protocols LocateProtocol finds, by GUID text.
  std::map<std::string, void *>    Protocols;
  unsigned                         LocateProtocolCalls = 0;

  EFI_TPL                          Tpl = TPL_APPLICATION;
  unsigned                         RaiseTplCalls = 0;

  bool                             FailAllocatePool = false;
  std::vector<FAKE_POOL_CALL>      PoolAllocations;
  std::vector<void *>              PoolFrees;
  std::vector<void *>              Live;          // pool blocks not yet freed

  std::vector<UINTN>               Stalls;
  UINT64                           TscTicksPerMicrosecond = 0;
  UINT64                           Tsc = 0;

  std::vector<std::pair<EFI_GUID, void *>>    InstalledTables;

  bool IsLive (const void *Buffer) const;

  static FakeFirmware *Current;
};

std::string GuidKey (const EFI_GUID &Guid);

#endif
