/** @file
  State and constants shared by the parts of the diagnostic library.
**/
#ifndef NORV_DEBUG_LIB_INTERNAL_H_
#define NORV_DEBUG_LIB_INTERNAL_H_

#include <Library/NorvDebugLib.h>

#define DEBUG_MODULE_MASK_COUNT  4

//
// Debug configuration of this image, read from CMOS on the first level test
// and kept for the life of the image (zero when the image is loaded).
//
extern BOOLEAN  mDebugConfigLoaded;
extern UINT32   mDebugPrintErrorLevel;
extern UINT32   mDebugModuleMask[DEBUG_MODULE_MASK_COUNT];

//
// The debug record built by DebugPrintWorker: a 208-byte buffer on an 8-byte
// boundary holds 4 bytes of fill, the 4-byte ErrorLevel, twelve 8-byte
// argument slots (8-byte aligned) and the 104-byte format-string area.
//
#define DEBUG_RECORD_BUFFER_SIZE     208
#define DEBUG_RECORD_OFFSET          4
#define DEBUG_RECORD_SLOTS_OFFSET    4          // within the record
#define DEBUG_RECORD_FORMAT_OFFSET   100        // within the record
#define DEBUG_RECORD_FORMAT_AREA     (DEBUG_RECORD_BUFFER_SIZE - DEBUG_RECORD_OFFSET - DEBUG_RECORD_FORMAT_OFFSET)
#define DEBUG_MAX_FORMAT_LENGTH      (DEBUG_RECORD_FORMAT_AREA - 1)
#define DEBUG_MAX_ARGUMENT_SLOTS     12

static_assert (DEBUG_RECORD_FORMAT_AREA == 104, "format area is the last 104 bytes");
static_assert (DEBUG_RECORD_SLOTS_OFFSET + 8 * DEBUG_MAX_ARGUMENT_SLOTS == DEBUG_RECORD_FORMAT_OFFSET, "record layout");
static_assert ((DEBUG_RECORD_OFFSET + DEBUG_RECORD_SLOTS_OFFSET) % 8 == 0, "slots are 8-byte aligned");

#endif
