/** @file
  Console lines of the QEMU harness. Every line starts with HARNESS_MARKER so
  the runner can tell them from the firmware's own console output; binary
  values (strings, structures) travel as hex so that no byte of them can be
  mistaken for console noise.
**/
#ifndef HARNESS_OUTPUT_H_
#define HARNESS_OUTPUT_H_

#include <Uefi.h>

#define HARNESS_MARKER  "@@INV "

/** Prints one marked line formatted with the kit's AsciiSPrint. **/
VOID HarnessPrint (CONST CHAR8 *Format, ...);

/** Starts a marked line that continues with HarnessLineText/HarnessLineHex. **/
VOID HarnessLineBegin (CONST CHAR8 *Text);
VOID HarnessLineText (CONST CHAR8 *Text);
/** Appends Length bytes of Data as two lowercase hex digits each. **/
VOID HarnessLineHex (CONST VOID *Data, UINTN Length);
/** Appends the hex of a NUL-terminated ASCII string (without its NUL), "-" for NULL. **/
VOID HarnessLineHexString (CONST CHAR8 *String);
VOID HarnessLineEnd (VOID);

#endif
