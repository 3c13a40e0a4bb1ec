/** @file
  Start-up list of the driver: the library constructors in their order, the
  destructors run when the entry fails, and the driver entry point.
**/
#include "ProcessorInfoSmm.h"
#include <Library/SmmDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/SmmMemoryAllocationLib.h>
#include <Library/NorvEvlMsgLib.h>

VOID EFIAPI
ProcessLibraryConstructorList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);
  UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  SmmServicesTableLibConstructor (ImageHandle, SystemTable);
  SmmMemoryAllocationLibConstructor (ImageHandle, SystemTable);
  NorvEvlMsgLibSmmConstructor (ImageHandle, SystemTable);
}

VOID EFIAPI
ProcessLibraryDestructorList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  SmmMemoryAllocationLibDestructor (ImageHandle, SystemTable);
}

extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = ProcessorInfoSmmEntryPoint;
