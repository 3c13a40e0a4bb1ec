/** @file
  The platform's diagnostic library: debug level and module masks read from
  CMOS, and messages delivered as debug status codes (format string and raw
  arguments, never formatted text).
**/
#ifndef NORV_DEBUG_LIB_H_
#define NORV_DEBUG_LIB_H_

#include <Base.h>

#define DEBUG_INIT           0x00000001
#define DEBUG_WARN           0x00000002
#define DEBUG_LOAD           0x00000004
#define DEBUG_FS             0x00000008
#define DEBUG_INFO           0x00000040
#define DEBUG_DISPATCH       0x00000080
#define DEBUG_VARIABLE       0x00000100
#define DEBUG_NET            0x00004000
#define DEBUG_VERBOSE        0x00400000
#define DEBUG_MODULE_FILTER  0x20000000
#define DEBUG_ERROR          0x80000000

// CMOS layout of the debug configuration (upper bank, ports 0x72/0x73).
#define CMOS_DEBUG_LEVEL_SELECTOR  0xC0
#define CMOS_DEBUG_CUSTOM_LEVEL    0xC4
#define CMOS_DEBUG_MODULE_MASK     0xE0

VOID    LoadDebugConfiguration (VOID);
UINT32  CmosRead32 (UINT8 Offset);

BOOLEAN DebugPrintLevelEnabled (UINTN ErrorLevel);
VOID    DebugPrint (UINTN ErrorLevel, CONST CHAR8 *Format, ...);
BOOLEAN NorvDebugPrintEnabled (UINTN MaskIndex, UINTN ModuleBit);
VOID    NorvDebugPrint (UINTN MaskIndex, UINTN ModuleBit, UINTN ErrorLevel, CONST CHAR8 *Format, ...);
/** Builds one debug record from Format and Marker and reports it; drops over-long formats and lists. **/
VOID    DebugPrintWorker (UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST Marker);

//
// The three message forms. Routines call these and never repeat the level tests.
//
/** Error form: DebugPrint (DEBUG_ERROR, ...) when DEBUG_ERROR is enabled. **/
VOID DebugErrorForm (CONST CHAR8 *Format, ...);
/** Plain form: DebugPrint (Level, ...) when Level is enabled. **/
VOID DebugPlainForm (UINTN Level, CONST CHAR8 *Format, ...);
/** Progress form: DebugPrint at Level when enabled, else NorvDebugPrint for (MaskIndex, ModuleBit) when the module filter allows it. **/
VOID DebugProgressForm (UINTN MaskIndex, UINTN ModuleBit, UINTN Level, CONST CHAR8 *Format, ...);

#endif
