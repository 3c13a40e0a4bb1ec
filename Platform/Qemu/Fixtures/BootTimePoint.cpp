/** @file
  The boot-time fixtures that read the counter once, at the start of their
  entry: BootTimeBeforeInventoryDxe, BootTimeBeforeProcessorSmm and
  BootTimeAfterProcessorSmm. Each image compiles this file with its own
  settings (Fixtures/CMakeLists.txt):
    BOOT_TIME_NAME      the fixture's name (its image name)
    BOOT_TIME_POINT     before or after
    BOOT_TIME_MODULE    the module it is dispatched next to
    BOOT_TIME_FILE_GUID its FFS file GUID, as an EFI_GUID initializer
    BOOT_TIME_SMM       1 for an SMM driver, 0 for a DXE driver
  Their dependency expressions (<Name>.depex) place them.
**/
#include "BootTime.h"

#include <Library/BaseLib.h>
#if BOOT_TIME_SMM
  #include <Library/SmmDriverEntryPoint.h>
#else
  #include <Library/UefiDriverEntryPoint.h>
#endif

#define BOOT_TIME_TEXT(Token)    #Token
#define BOOT_TIME_STRING(Token)  BOOT_TIME_TEXT (Token)

EFI_GUID  gEfiCallerIdGuid = BOOT_TIME_FILE_GUID;

STATIC
EFI_STATUS
EFIAPI
BootTimeEntry (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BootTimePrint (
    BOOT_TIME_STRING (BOOT_TIME_NAME),
    BOOT_TIME_STRING (BOOT_TIME_POINT),
    BOOT_TIME_STRING (BOOT_TIME_MODULE),
    AsmReadTsc ()
    );
  return EFI_SUCCESS;
}

#if BOOT_TIME_SMM
extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = BootTimeEntry;
#else
EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return BootTimeEntry (ImageHandle, SystemTable);
}
#endif
