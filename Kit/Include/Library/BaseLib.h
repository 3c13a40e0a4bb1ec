/** @file
  String, jump and processor helpers of the kit's BaseLib.

  The safe string routines follow the UEFI/PI "S" conventions: DestMax counts
  destination elements including the terminating NUL, the destination is always
  terminated on success, and an error leaves Destination[0] = 0 where the
  destination could be written.
**/
#ifndef KIT_BASE_LIB_H_
#define KIT_BASE_LIB_H_

#include <Base.h>

#define RETURN_INVALID_PARAMETER  EFI_INVALID_PARAMETER
#define RETURN_BUFFER_TOO_SMALL   EFI_BUFFER_TOO_SMALL
#define RETURN_ACCESS_DENIED      EFI_ACCESS_DENIED

UINTN         AsciiStrLen (CONST CHAR8 *String);
UINTN         AsciiStrnLenS (CONST CHAR8 *String, UINTN MaxSize);
UINTN         AsciiStrSize (CONST CHAR8 *String);
INTN          AsciiStrCmp (CONST CHAR8 *First, CONST CHAR8 *Second);
INTN          AsciiStrnCmp (CONST CHAR8 *First, CONST CHAR8 *Second, UINTN Length);
RETURN_STATUS AsciiStrCpyS (CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source);
RETURN_STATUS AsciiStrnCpyS (CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source, UINTN Length);
RETURN_STATUS AsciiStrCatS (CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source);
RETURN_STATUS AsciiStrToUnicodeStrS (CONST CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

UINTN         StrLen (CONST CHAR16 *String);
UINTN         StrnLenS (CONST CHAR16 *String, UINTN MaxSize);
UINTN         StrSize (CONST CHAR16 *String);
INTN          StrCmp (CONST CHAR16 *First, CONST CHAR16 *Second);
INTN          StrnCmp (CONST CHAR16 *First, CONST CHAR16 *Second, UINTN Length);
RETURN_STATUS StrCpyS (CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
RETURN_STATUS StrCatS (CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
RETURN_STATUS UnicodeStrToAsciiStrS (CONST CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);

//
// Jump buffer of SetJump/LongJump: the callee-saved registers of the x64
// Microsoft ABI (RBX, RSP, RBP, RDI, RSI, R12-R15, RIP, MXCSR, XMM6-XMM15).
// The host build keeps its own context in the same storage.
//
typedef struct {
  alignas (16) UINT64 Reserved[40];
} BASE_LIBRARY_JUMP_BUFFER;

#define BASE_LIBRARY_JUMP_BUFFER_ALIGNMENT  16

extern "C" UINTN EFIAPI SetJump (BASE_LIBRARY_JUMP_BUFFER *JumpBuffer) __attribute__ ((returns_twice));
extern "C" VOID EFIAPI  LongJump (BASE_LIBRARY_JUMP_BUFFER *JumpBuffer, UINTN Value) __attribute__ ((noreturn));

/** Halts the processor in an endless loop. Never returns. **/
VOID CpuDeadLoop (VOID) __attribute__ ((noreturn));

/** Reads the time-stamp counter. **/
UINT64 AsmReadTsc (VOID);

#endif
