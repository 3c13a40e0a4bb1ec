/** @file
  Host build only: what a host program that links the diagnostic library in
  directly needs to start a run afresh. Firmware images never carry it.
**/
#ifndef NORV_DEBUG_LIB_HOST_H_
#define NORV_DEBUG_LIB_HOST_H_

#include <Uefi.h>

/**
  Puts the debug configuration back to the state of a freshly loaded image:
  not loaded, level mask and the four module masks 0. The next level test
  reads the CMOS bytes again.
**/
VOID
NorvDebugLibResetForTest (
  VOID
  );

#endif
