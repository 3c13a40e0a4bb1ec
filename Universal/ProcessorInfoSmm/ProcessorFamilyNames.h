/** @file
  Processor family names of the SMBIOS type 4 structure.
**/
#ifndef PROCESSOR_FAMILY_NAMES_H_
#define PROCESSOR_FAMILY_NAMES_H_

#include <Base.h>

typedef struct {
  UINT16         Family2;
  CONST CHAR8    *Name;
} PROCESSOR_FAMILY2_NAME;

/**
  The name of a processor family: for ProcessorFamily 0x01-0xFB the name of
  that value (the empty string for an unassigned one); for 0xFE the name of
  ProcessorFamily2 when it is one of the named Family 2 values. NULL (no
  name) for 0x00, 0xFC, 0xFD, 0xFF and an unnamed Family 2 value. The string
  is constant; callers copy it.
**/
CONST CHAR8 *ProcessorFamilyName (UINT8 ProcessorFamily, UINT16 ProcessorFamily2);

#endif
