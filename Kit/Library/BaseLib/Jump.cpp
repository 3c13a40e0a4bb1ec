/** @file
  SetJump and LongJump: the callee-saved registers of the x64 Microsoft
  calling convention (the UEFI ABI) are kept in and restored from a
  BASE_LIBRARY_JUMP_BUFFER. SetJump returns 0 when it marks the buffer and the
  value given to LongJump (1 for a value of 0) when it is jumped to.

  Both builds share this file: the kit declares both routines EFIAPI (ms_abi)
  on the host too, so the host callers also pass the buffer in RCX and expect
  RBX, RBP, RDI, RSI, R12-R15 and XMM6-XMM15 to survive, and the code is the
  same. Only the host's ELF objects carry symbol type, size and visibility
  (hidden: local to the image that links them); COFF has no such directives.
**/
#include <Library/BaseLib.h>

//
// Jump buffer use (byte offsets): RBX 0x00, RSP 0x08 (as after the return),
// RBP 0x10, RDI 0x18, RSI 0x20, R12-R15 0x28-0x40, return address 0x48,
// MXCSR 0x50, x87 control word 0x58, XMM6-XMM15 0x60-0xF0.
//
static_assert (sizeof (BASE_LIBRARY_JUMP_BUFFER) >= 0x100, "jump buffer holds the saved context");

#if defined (__ELF__)
#define JUMP_SYMBOL_BEGIN(Name)  "  .hidden " #Name "\n  .type   " #Name ", @function\n"
#define JUMP_SYMBOL_END(Name)    "  .size   " #Name ", . - " #Name "\n"
#else
#define JUMP_SYMBOL_BEGIN(Name)  ""
#define JUMP_SYMBOL_END(Name)    ""
#endif

asm (
  "  .text\n"
  "  .globl  SetJump\n"
  JUMP_SYMBOL_BEGIN (SetJump)
  "  .p2align 4\n"
  "SetJump:\n"
  "  movq    %rbx, 0x00(%rcx)\n"
  "  leaq    8(%rsp), %rax\n"
  "  movq    %rax, 0x08(%rcx)\n"
  "  movq    %rbp, 0x10(%rcx)\n"
  "  movq    %rdi, 0x18(%rcx)\n"
  "  movq    %rsi, 0x20(%rcx)\n"
  "  movq    %r12, 0x28(%rcx)\n"
  "  movq    %r13, 0x30(%rcx)\n"
  "  movq    %r14, 0x38(%rcx)\n"
  "  movq    %r15, 0x40(%rcx)\n"
  "  movq    (%rsp), %rax\n"
  "  movq    %rax, 0x48(%rcx)\n"
  "  stmxcsr 0x50(%rcx)\n"
  "  fnstcw  0x58(%rcx)\n"
  "  movdqu  %xmm6, 0x60(%rcx)\n"
  "  movdqu  %xmm7, 0x70(%rcx)\n"
  "  movdqu  %xmm8, 0x80(%rcx)\n"
  "  movdqu  %xmm9, 0x90(%rcx)\n"
  "  movdqu  %xmm10, 0xA0(%rcx)\n"
  "  movdqu  %xmm11, 0xB0(%rcx)\n"
  "  movdqu  %xmm12, 0xC0(%rcx)\n"
  "  movdqu  %xmm13, 0xD0(%rcx)\n"
  "  movdqu  %xmm14, 0xE0(%rcx)\n"
  "  movdqu  %xmm15, 0xF0(%rcx)\n"
  "  xorl    %eax, %eax\n"
  "  ret\n"

  JUMP_SYMBOL_END (SetJump)
  "  .globl  LongJump\n"
  JUMP_SYMBOL_BEGIN (LongJump)
  "  .p2align 4\n"
  "LongJump:\n"
  "  movq    %rdx, %rax\n"
  "  testq   %rax, %rax\n"
  "  jnz     1f\n"
  "  movl    $1, %eax\n"
  "1:\n"
  "  ldmxcsr 0x50(%rcx)\n"
  "  fldcw   0x58(%rcx)\n"
  "  movdqu  0x60(%rcx), %xmm6\n"
  "  movdqu  0x70(%rcx), %xmm7\n"
  "  movdqu  0x80(%rcx), %xmm8\n"
  "  movdqu  0x90(%rcx), %xmm9\n"
  "  movdqu  0xA0(%rcx), %xmm10\n"
  "  movdqu  0xB0(%rcx), %xmm11\n"
  "  movdqu  0xC0(%rcx), %xmm12\n"
  "  movdqu  0xD0(%rcx), %xmm13\n"
  "  movdqu  0xE0(%rcx), %xmm14\n"
  "  movdqu  0xF0(%rcx), %xmm15\n"
  "  movq    0x00(%rcx), %rbx\n"
  "  movq    0x10(%rcx), %rbp\n"
  "  movq    0x18(%rcx), %rdi\n"
  "  movq    0x20(%rcx), %rsi\n"
  "  movq    0x28(%rcx), %r12\n"
  "  movq    0x30(%rcx), %r13\n"
  "  movq    0x38(%rcx), %r14\n"
  "  movq    0x40(%rcx), %r15\n"
  "  movq    0x08(%rcx), %rsp\n"
  "  jmpq    *0x48(%rcx)\n"

  JUMP_SYMBOL_END (LongJump)
  );
