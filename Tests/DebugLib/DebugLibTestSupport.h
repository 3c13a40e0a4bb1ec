// The diagnostic library is linked in directly and runs on the program's
// platform (Tests/Support), reset between tests. Each test starts from
// unloaded library state, cleared CMOS bytes and an empty listener.
#ifndef DEBUG_LIB_TEST_SUPPORT_H_
#define DEBUG_LIB_TEST_SUPPORT_H_

#include <InProcessPlatform.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <Library/ReportStatusCodeLib.h>
#include <NorvDebugLibInternal.h>

//
// gEfiCallerIdGuid, which the status-code library's header declares, is this
// program's own caller GUID (DebugLibTestSupport.cpp defines it).
//

/** The CMOS configuration a test runs with. **/
struct DebugCmos {
  UINT8                     Selector     = 0;
  UINT32                    CustomLevel  = 0;
  std::array<UINT32, 4>     ModuleMasks  {};
};

class DebugLibTest : public TestSupport::InProcessTest {
protected:
  void SetUp () override;

  /** Writes Cmos to the CMOS bytes and forgets the loaded configuration. **/
  void Configure (const DebugCmos &Cmos);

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
