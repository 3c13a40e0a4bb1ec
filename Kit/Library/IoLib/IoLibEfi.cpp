/** @file
  Port I/O for firmware images (IN/OUT instructions).
**/
#include <Library/IoLib.h>

/** Reads the 8-bit I/O port Port. **/
UINT8
IoRead8 (
  UINTN  Port
  )
{
  UINT8  Value;

  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Value) : "Nd" ((UINT16)Port));
  return Value;
}

/** Writes Value to the 8-bit I/O port Port. Returns Value. **/
UINT8
IoWrite8 (
  UINTN  Port,
  UINT8  Value
  )
{
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" ((UINT16)Port));
  return Value;
}

/** Writes Value to the 16-bit I/O port Port in one access. Returns Value. **/
UINT16
IoWrite16 (
  UINTN   Port,
  UINT16  Value
  )
{
  __asm__ __volatile__ ("outw %w0, %w1" : : "a" (Value), "Nd" ((UINT16)Port));
  return Value;
}
