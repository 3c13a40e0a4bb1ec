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
// Microsoft ABI. Rsp is the stack pointer after SetJump's return, Rip its
// return address, XmmBuffer XMM6-XMM15 (16 bytes each, unaligned); Ssp, the
// shadow-stack pointer, is not used (no shadow stack is enabled).
//
typedef struct {
  UINT64    Rbx;
  UINT64    Rsp;
  UINT64    Rbp;
  UINT64    Rdi;
  UINT64    Rsi;
  UINT64    R12;
  UINT64    R13;
  UINT64    R14;
  UINT64    R15;
  UINT64    Rip;
  UINT64    MxCsr;
  UINT8     XmmBuffer[160];
  UINT64    Ssp;
} BASE_LIBRARY_JUMP_BUFFER;
static_assert (sizeof (BASE_LIBRARY_JUMP_BUFFER) == 0x100, "jump buffer layout");

#define BASE_LIBRARY_JUMP_BUFFER_ALIGNMENT  8

extern "C" UINTN EFIAPI SetJump (BASE_LIBRARY_JUMP_BUFFER *JumpBuffer) __attribute__ ((returns_twice));
extern "C" VOID EFIAPI  LongJump (BASE_LIBRARY_JUMP_BUFFER *JumpBuffer, UINTN Value) __attribute__ ((noreturn));

/** Halts the processor in an endless loop. Never returns. **/
VOID CpuDeadLoop (VOID) __attribute__ ((noreturn));

/** Reads the time-stamp counter. **/
UINT64 AsmReadTsc (VOID);

#endif
