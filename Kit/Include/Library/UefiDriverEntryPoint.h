/** @file
  Entry glue of DXE driver images. The image entry _ModuleEntryPoint runs the
  module's library constructors and then its entry point; each module defines
  both lists in its own start-up list file.
**/
#ifndef KIT_UEFI_DRIVER_ENTRY_POINT_H_
#define KIT_UEFI_DRIVER_ENTRY_POINT_H_

#include <Uefi.h>

/** Runs the constructors of the libraries the module links, in order. EFI_SUCCESS when all succeeded. **/
EFI_STATUS EFIAPI ProcessLibraryConstructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/** Runs the module's entry point and returns its status. **/
EFI_STATUS EFIAPI ProcessModuleEntryPointList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/** The image entry point that the loader calls. **/
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
