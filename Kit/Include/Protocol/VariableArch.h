/** @file
  The variable architectural protocols (PI specification, volume 2,
  "Variable Architectural Protocol" and "Variable Write Architectural
  Protocol"): installed with no interface once GetVariable, and then
  SetVariable on non-volatile variables, work. Named in dependency
  expressions.
**/
#ifndef KIT_PROTOCOL_VARIABLE_ARCH_H_
#define KIT_PROTOCOL_VARIABLE_ARCH_H_

#include <Uefi.h>

#define EFI_VARIABLE_ARCH_PROTOCOL_GUID \
  { 0x1E5668E2, 0x8481, 0x11D4, { 0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 } }
inline EFI_GUID  gEfiVariableArchProtocolGuid = EFI_VARIABLE_ARCH_PROTOCOL_GUID;

#define EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID \
  { 0x6441F818, 0x6362, 0x4E44, { 0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53 } }
inline EFI_GUID  gEfiVariableWriteArchProtocolGuid = EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;

#endif
