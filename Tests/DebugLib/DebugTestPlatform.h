// One emulated platform for the whole test program: the diagnostic library is
// linked in directly, and the DXE status-code library keeps the status-code
// protocol it found on its first report, so the platform must outlive every
// test. Each test starts from unloaded library state, cleared CMOS bytes and
// an empty listener.
#ifndef DEBUG_TEST_PLATFORM_H_
#define DEBUG_TEST_PLATFORM_H_

#include <InProcessPlatform.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <NorvDebugLibInternal.h>

/** GUID the test program reports as its caller. **/
extern EFI_GUID  gEfiCallerIdGuid;

/** The CMOS configuration a test runs with. **/
struct DebugCmos {
  UINT8                     Selector     = 0;
  UINT32                    CustomLevel  = 0;
  std::array<UINT32, 4>     ModuleMasks  {};
};

class DebugLibTest : public ::testing::Test {
protected:
  void SetUp () override;

  /** Writes Cmos to the CMOS bytes and forgets the loaded configuration. **/
  void Configure (const DebugCmos &Cmos);

  Host::Platform &P () { return TestPlatform (); }
  const std::vector<Host::StatusCodeRecord> &Records () { return P ().Listener ().Records (); }
  std::vector<std::string> Texts () { return P ().Listener ().Texts (); }

  /**
    Checks what every report of the library carries: a debug code of value
    0x03050000, instance 0, this program's caller GUID, the debug data GUID,
    a 20-byte header and a record of format length + 101 bytes.
  **/
  void ExpectDebugRecord (const Host::StatusCodeRecord &R);
};

#endif
