/** @file
  The host build's link between kit code inside a module image and the
  platform emulator that loaded it. The emulator calls HostKitSetHooks right
  after loading an image, before its entry point. Firmware images have no such
  link: their IoLib, CpuDeadLoop and AsmReadTsc touch the hardware.
**/
#ifndef KIT_HOST_KIT_HOOKS_H_
#define KIT_HOST_KIT_HOOKS_H_

#include <Base.h>

typedef struct {
  UINT8 (*IoRead8)(UINTN Port);
  VOID (*IoWrite8)(UINTN Port, UINT8 Value);
  /** Ends the run from inside CpuDeadLoop; must not return. **/
  VOID (*DeadLoop)(VOID);
  UINT64 (*ReadTsc)(VOID);
  /**
    Told the pool block Buffer that the kit routine Routine (its name) has
    just returned, so that the platform can tell the blocks the design keeps
    by what made them (the host build routes ConvertTextToDevicePath through
    the kit for this). Buffer may be NULL.
  **/
  VOID (*AllocatedBy)(CONST VOID *Buffer, CONST CHAR8 *Routine);
} HOST_KIT_HOOKS;

/** Copies the hooks the image uses from now on; a NULL member keeps its default. **/
extern "C" VOID HostKitSetHooks (CONST HOST_KIT_HOOKS *Hooks);

/** The hooks in force (never NULL; defaults read ports as 0xFF and abort on a dead loop). **/
CONST HOST_KIT_HOOKS *HostKitHooks (VOID);

#endif
