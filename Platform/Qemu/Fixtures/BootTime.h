/** @file
  The boot-time fixtures of the test flash image: each reads the time-stamp
  counter at the start of its entry, dispatched (dependency expressions
  BEFORE / AFTER) right before or right after one of the two modules, and
  prints it as one line:
    BOOT-TSC name=<Name> point=before|after|readyToBoot module=<Module>|- tsc=N
  The difference of a module's after and before counts is its whole
  dispatch in the real boot: load, relocation, entry (for the inventory
  driver the inventory itself), plus the after fixture's own load.
**/
#ifndef BOOT_TIME_H_
#define BOOT_TIME_H_

#include <Uefi.h>

/** The fixture's FIXTURE line, then its BOOT-TSC line. **/
VOID BootTimePrint (CONST CHAR8 *Name, CONST CHAR8 *Point, CONST CHAR8 *Module, UINT64 Tsc);

/** The BOOT-TSC line alone (a later point of a fixture that has started). **/
VOID BootTimePrintCounter (CONST CHAR8 *Name, CONST CHAR8 *Point, CONST CHAR8 *Module, UINT64 Tsc);

/**
  Creates the fixture's Ready To Boot event (TPL_CALLBACK): at the first
  notification only (the boot manager signals the group for every boot option
  it tries) it prints the BOOT-TSC line of Point and Module, with the counter
  read at once. The fixture stays resident for it; returns CreateEventEx's
  status.
**/
EFI_STATUS BootTimeAtFirstReadyToBoot (CONST CHAR8 *Name, CONST CHAR8 *Point, CONST CHAR8 *Module);

#endif
