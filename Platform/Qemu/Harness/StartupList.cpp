/** @file
  Entry-point list of the QEMU harness image, as the kit's entry glue runs it
  (its constructor list is the kit's table-pointer list, KitUefiServiceTablesConstructorList).
**/
#include <Library/UefiDriverEntryPoint.h>

EFI_STATUS EFIAPI InventoryHarnessEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return InventoryHarnessEntryPoint (ImageHandle, SystemTable);
}
