/** @file
  Port I/O for the host build: the emulator's device models answer through
  the kit hooks.
**/
#include <Library/IoLib.h>
#include <Library/HostKitHooks.h>

/** Reads the 8-bit I/O port Port. **/
UINT8
IoRead8 (
  UINTN  Port
  )
{
  return HostKitHooks ()->IoRead8 (Port);
}

/** Writes Value to the 8-bit I/O port Port. Returns Value. **/
UINT8
IoWrite8 (
  UINTN  Port,
  UINT8  Value
  )
{
  HostKitHooks ()->IoWrite8 (Port, Value);
  return Value;
}
