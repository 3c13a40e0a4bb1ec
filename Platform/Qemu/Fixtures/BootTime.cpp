/** @file
  The BOOT-TSC line of the boot-time fixtures.
**/
#include "BootTime.h"
#include "FixtureDispatchFacts.h"
#include "Shared/MarkedLines.h"

VOID
BootTimePrint (
  CONST CHAR8  *Name,
  CONST CHAR8  *Point,
  CONST CHAR8  *Module,
  UINT64       Tsc
  )
{
  // Tsc is already a value taken by the caller, so the time spent printing the FIXTURE line here
  // does not enter the count printed after it.
  FixturePrintStart (Name, EFI_SUCCESS);
  BootTimePrintCounter (Name, Point, Module, Tsc);
}

VOID
BootTimePrintCounter (
  CONST CHAR8  *Name,
  CONST CHAR8  *Point,
  CONST CHAR8  *Module,
  UINT64       Tsc
  )
{
  MarkedLinePrint ("BOOT-TSC name=%a point=%a module=%a tsc=%lu", Name, Point, Module, Tsc);
}
