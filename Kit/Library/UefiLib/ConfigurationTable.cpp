/** @file
  Lookup in the system configuration table.
**/
#include <Library/UefiLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

/**
  Finds TableGuid in gST's configuration table. Returns EFI_SUCCESS with
  *Table set to the entry's table, EFI_NOT_FOUND with *Table = NULL when no
  entry carries the GUID, or EFI_INVALID_PARAMETER for a NULL argument.
**/
EFI_STATUS
EfiGetSystemConfigurationTable (
  CONST EFI_GUID  *TableGuid,
  VOID            **Table
  )
{
  if ((TableGuid == NULL) || (Table == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Table = NULL;
  if ((gST == NULL) || (gST->ConfigurationTable == NULL)) {
    return EFI_NOT_FOUND;
  }

  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}
