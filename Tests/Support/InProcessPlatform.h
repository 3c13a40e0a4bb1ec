// The set-up of every test program that links firmware code in directly (not
// as a module image the platform loads): the emulated platform that code runs
// on, and the fixture that resets it and the diagnostic library between tests.
#ifndef TEST_SUPPORT_IN_PROCESS_PLATFORM_H_
#define TEST_SUPPORT_IN_PROCESS_PLATFORM_H_

#include <Emulator.h>

#include <gtest/gtest.h>

#include <memory>

/**
  Returns the program's platform, made on first use: the kit's port I/O and
  time-stamp hooks go to it, a dead loop fails the test and aborts, and the
  boot-services table library points at its system table. It is never
  destroyed, because the DXE status-code library keeps the protocol it found
  on its first report.
**/
Host::Platform &TestPlatform ();

namespace TestSupport {

/** Which platform a test runs on. **/
enum class PlatformLife {
  Program,    // TestPlatform (), reset between tests
  Test        // a new platform for each test, kept alive until the program ends
};

/**
  Fixture of the tests that run firmware code in this process. SetUp makes the
  test's platform the current one, points the kit's hooks and the
  boot-services table library at it, clears its listener, faults, API errors
  and injected allocation and SMBIOS Add failures, and puts the diagnostic
  library back to the state of a freshly loaded image (the next level test
  reads CMOS again). A program platform also gets an empty SMBIOS table.

  A fresh platform is made when the fixture is constructed, so that members of
  a derived fixture can refer to it; it outlives the test because the DXE
  status-code library of this process keeps the protocol it found first (the
  listener of the current platform receives every record).
**/
class InProcessTest : public ::testing::Test {
protected:
  explicit InProcessTest (PlatformLife Life = PlatformLife::Program);
  ~InProcessTest () override;

  void SetUp () override;
  void TearDown () override;

  Host::Platform &P () { return *mPlatform; }

private:
  PlatformLife                     mLife;
  Host::Platform                   *mPlatform;
  std::unique_ptr<Host::Platform>  mOwned;
};

/** CMOS debug bytes: the custom level selector (9) with Level, and ModuleMask0 as module mask 0. **/
void SetDebugCmos (Host::Platform &P, UINT32 Level, UINT32 ModuleMask0);

}  // namespace TestSupport

#endif
