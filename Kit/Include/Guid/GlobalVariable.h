/** @file
  EFI_GLOBAL_VARIABLE {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}: the vendor GUID
  of the variables the UEFI specification defines ("Globally Defined
  Variables": BootOrder, SysPrepOrder, SysPrep####, ...), and the layout of a
  load option (EFI_LOAD_OPTION) that Boot####, Driver#### and SysPrep####
  hold.
**/
#ifndef KIT_GUID_GLOBAL_VARIABLE_H_
#define KIT_GUID_GLOBAL_VARIABLE_H_

#include <Uefi.h>

#define EFI_GLOBAL_VARIABLE \
  { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } }
inline EFI_GUID  gEfiGlobalVariableGuid = EFI_GLOBAL_VARIABLE;

//
// EFI_LOAD_OPTION: UINT32 Attributes, UINT16 FilePathListLength, then the
// NUL-terminated UCS-2 description, the device path list of
// FilePathListLength bytes and the optional data, all packed.
//
#define LOAD_OPTION_ATTRIBUTES_OFFSET      0
#define LOAD_OPTION_FILE_PATH_LIST_OFFSET  4
#define LOAD_OPTION_DESCRIPTION_OFFSET     6
#define LOAD_OPTION_ACTIVE                 0x00000001

#endif
