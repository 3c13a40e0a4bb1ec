/** @file
  The BOOT-TSC line at the first Ready To Boot, of the DXE boot-time fixtures
  that stay resident for it.
**/
#include "BootTime.h"

#include <Guid/EventGroup.h>
#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

// One event per image, so one line's settings.
STATIC CONST CHAR8  *mName;
STATIC CONST CHAR8  *mPoint;
STATIC CONST CHAR8  *mModule;
STATIC BOOLEAN      mReported;

STATIC
VOID
EFIAPI
FirstReadyToBoot (
  EFI_EVENT  Event,
  VOID       *Context
  )
{
  UINT64  Tsc = AsmReadTsc ();

  if (!mReported) {
    mReported = TRUE;
    BootTimePrintCounter (mName, mPoint, mModule, Tsc);
  }
}

EFI_STATUS
BootTimeAtFirstReadyToBoot (
  CONST CHAR8  *Name,
  CONST CHAR8  *Point,
  CONST CHAR8  *Module
  )
{
  EFI_EVENT  Event = NULL;

  mName     = Name;
  mPoint    = Point;
  mModule   = Module;
  mReported = FALSE;
  return gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FirstReadyToBoot, NULL, &gEfiEventReadyToBootGuid, &Event);
}
