/** @file
  The lines every fixture prints about itself and the boot (their fields are
  listed in Shared/MarkedLines.h): FIXTURE, its first line; DISPATCH, what it
  sees of the boot at the moment its dispatcher starts it (the storage
  pass-thru instances present, the SMBIOS table published through the system
  configuration table and how many processor records it holds, whether the
  DXE SMM Ready To Lock protocol has been installed yet); SMM-FACT, what an
  SMM fixture sees of the SMM environment.
**/
#ifndef FIXTURE_DISPATCH_FACTS_H_
#define FIXTURE_DISPATCH_FACTS_H_

#include <Uefi.h>

/** The kind of the SMM-FACT lines, followed by the fixture's own key=value words. **/
#define FIXTURE_SMM_FACT  "SMM-FACT "

/** The FIXTURE line: the fixture Name started, and the status its entry returns. **/
VOID FixturePrintStart (CONST CHAR8 *Name, EFI_STATUS Status);

/**
  The FIXTURE line of a fixture that provides a service, with whether this
  boot's settings left it "installed" or "absent".
**/
VOID FixturePrintServiceStart (CONST CHAR8 *Name, EFI_STATUS Status, CONST CHAR8 *Service);

/** The DISPATCH line of the fixture Name. **/
VOID FixturePrintDispatchFacts (CONST CHAR8 *Name);

#endif
