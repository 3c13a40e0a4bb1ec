#ifndef KIT_UEFI_LIB_H_
#define KIT_UEFI_LIB_H_

#include <Uefi.h>

/** Finds TableGuid in gST's configuration table: EFI_SUCCESS and *Table set, or EFI_NOT_FOUND and *Table = NULL. **/
EFI_STATUS EfiGetSystemConfigurationTable (CONST EFI_GUID *TableGuid, VOID **Table);

#endif
