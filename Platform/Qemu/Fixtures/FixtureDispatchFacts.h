/** @file
  What a fixture sees of the boot at the moment its dispatcher starts it: the
  storage pass-thru instances present, the SMBIOS table published through the
  system configuration table (and how many processor records it holds), and
  whether the DXE SMM Ready To Lock protocol has been installed yet. Printed
  as one line:
    DISPATCH name=<Name> nvmePassThru=N ataPassThru=N smbios=none|2|3
             type4=N type197=N structures=N readyToLock=0|1
**/
#ifndef FIXTURE_DISPATCH_FACTS_H_
#define FIXTURE_DISPATCH_FACTS_H_

#include <Uefi.h>

VOID FixturePrintDispatchFacts (CONST CHAR8 *Name);

#endif
