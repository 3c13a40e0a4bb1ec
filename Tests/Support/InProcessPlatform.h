// The one emulated platform of a test program that links firmware code in
// directly (not as a module image the platform loads).
#ifndef TEST_SUPPORT_IN_PROCESS_PLATFORM_H_
#define TEST_SUPPORT_IN_PROCESS_PLATFORM_H_

#include <Emulator.h>

/**
  Returns the program's platform, made on first use: the kit's port I/O and
  time-stamp hooks go to it, a dead loop fails the test and aborts, and the
  boot-services table library points at its system table. It is never
  destroyed, because the DXE status-code library keeps the protocol it found
  on its first report.
**/
Host::Platform &TestPlatform ();

#endif
