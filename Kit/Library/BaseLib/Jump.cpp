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
// The offsets the code below stores at: the members of BASE_LIBRARY_JUMP_BUFFER.
//
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, Rsp) == 0x08, "jump buffer layout");
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, R15) == 0x40, "jump buffer layout");
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, Rip) == 0x48, "jump buffer layout");
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, MxCsr) == 0x50, "jump buffer layout");
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, XmmBuffer) == 0x58, "jump buffer layout");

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
  "  movdqu  %xmm6, 0x58(%rcx)\n"
  "  movdqu  %xmm7, 0x68(%rcx)\n"
  "  movdqu  %xmm8, 0x78(%rcx)\n"
  "  movdqu  %xmm9, 0x88(%rcx)\n"
  "  movdqu  %xmm10, 0x98(%rcx)\n"
  "  movdqu  %xmm11, 0xA8(%rcx)\n"
  "  movdqu  %xmm12, 0xB8(%rcx)\n"
  "  movdqu  %xmm13, 0xC8(%rcx)\n"
  "  movdqu  %xmm14, 0xD8(%rcx)\n"
  "  movdqu  %xmm15, 0xE8(%rcx)\n"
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
  "  movdqu  0x58(%rcx), %xmm6\n"
  "  movdqu  0x68(%rcx), %xmm7\n"
  "  movdqu  0x78(%rcx), %xmm8\n"
  "  movdqu  0x88(%rcx), %xmm9\n"
  "  movdqu  0x98(%rcx), %xmm10\n"
  "  movdqu  0xA8(%rcx), %xmm11\n"
  "  movdqu  0xB8(%rcx), %xmm12\n"
  "  movdqu  0xC8(%rcx), %xmm13\n"
  "  movdqu  0xD8(%rcx), %xmm14\n"
  "  movdqu  0xE8(%rcx), %xmm15\n"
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
