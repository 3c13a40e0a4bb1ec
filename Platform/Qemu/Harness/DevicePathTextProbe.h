/** @file
  Device-path text probe of the QEMU bench (see DevicePathTextProbe.cpp).
**/
#ifndef DEVICE_PATH_TEXT_PROBE_H_
#define DEVICE_PATH_TEXT_PROBE_H_

#include <Uefi.h>

/**
  Prints the firmware's and the kit's conversion of the probe texts and of
  every handle's device path, as DPTEXT-* marked lines.
**/
VOID ProbeDevicePathText (VOID);

#endif
