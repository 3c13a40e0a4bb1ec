/** @file
  Image entry glue of an SMM driver. _ModuleEntryPoint runs the module's
  library constructors, its driver entry inside a SetJump frame, and the
  library destructors when the entry failed. The module supplies the three
  pieces below (its start-up list).
**/
#ifndef KIT_SMM_DRIVER_ENTRY_POINT_H_
#define KIT_SMM_DRIVER_ENTRY_POINT_H_

#include <Uefi.h>

//
// Supplied by the module.
//
/** Runs the library constructors in the module's order. **/
VOID EFIAPI ProcessLibraryConstructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
/** Runs the library destructors in the module's order. **/
VOID EFIAPI ProcessLibraryDestructorList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
/** The driver's own entry point. **/
extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint;

//
// Supplied by the glue.
//
/** Status of the driver entry; EFI_LOAD_ERROR until the entry has returned. **/
extern EFI_STATUS  mDriverEntryPointStatus;

/**
  Runs the driver entry point: mDriverEntryPointStatus = EFI_LOAD_ERROR, a
  SetJump frame, the entry, ExitDriver with its status. Returns
  mDriverEntryPointStatus.
**/
EFI_STATUS EFIAPI ProcessModuleEntryPointList (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/**
  Ends the driver entry with Status: keeps it in mDriverEntryPointStatus when
  it is not an error or when the kept status is an error, then returns to the
  SetJump frame of ProcessModuleEntryPointList. Never returns.
**/
VOID EFIAPI ExitDriver (EFI_STATUS Status) __attribute__ ((noreturn));

// Exported from the host build's shared object as well (default visibility).
extern "C" __attribute__ ((visibility ("default"))) EFI_STATUS EFIAPI
_ModuleEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
