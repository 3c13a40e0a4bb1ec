/** @file
  Benchmark mode of the QEMU harness (the folder's entry points, see
  InventoryBench.h). The parts, one concern each:
    Clock.cpp               where the time-stamp counter ticks of the
                            inventory's StartImage go (own code, replaced
                            calls, services, timer interrupt, the shim's
                            bookkeeping);
    Shims.cpp               the replaced calls: storage producers, memory
                            calls, and StartImage, which frames the clock;
    ServiceShims.cpp        the platform services timed apart;
    CommandLog.cpp          the commands the inventory sends, the ATA devices
                            and the inventory's phases;
    TimerInterruptGate.cpp  the local APIC timer's gate and its stub;
    Report.cpp              the BENCH-* lines.
**/
#include "InventoryBench.h"

#include "Clock.h"
#include "Report.h"
#include "ServiceShims.h"
#include "Shims.h"
#include "TimerInterruptGate.h"

#include "Shared/MarkedLines.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

BOOLEAN  mBench;
BOOLEAN  mInstalled;

} // namespace

BOOLEAN
InventoryBenchDetect (
  VOID
  )
{
  EFI_LOADED_IMAGE_PROTOCOL        *Self       = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *FileSystem = NULL;
  EFI_FILE_PROTOCOL                *Root       = NULL;
  EFI_FILE_PROTOCOL                *File       = NULL;

  mBench = FALSE;
  if (EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Self))) ||
      EFI_ERROR (gBS->HandleProtocol (Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                      reinterpret_cast<VOID **>(&FileSystem))) ||
      EFI_ERROR (FileSystem->OpenVolume (FileSystem, &Root)))
  {
    return FALSE;
  }

  CHAR16  Name[] = u"BENCH";

  if (!EFI_ERROR (Root->Open (Root, &File, Name, EFI_FILE_MODE_READ, 0))) {
    File->Close (File);
    mBench = TRUE;
  }

  Root->Close (Root);
  if (mBench) {
    MarkedLinePrint ("BENCH-MODE tsc=1");
  }

  return mBench;
}

VOID
InventoryBenchConnectTime (
  UINT64  Ticks
  )
{
  Bench::mConnectTicks = Ticks;
}

VOID
InventoryBenchBegin (
  VOID
  )
{
  if (!mBench || mInstalled) {
    return;
  }

  Bench::ReplaceProducers (TRUE);
  Bench::ReplaceServices (TRUE);
  Bench::ReplaceBootServiceCalls (TRUE);
  Bench::UpdateBootServicesCrc ();
  Bench::HookTimerInterrupt (TRUE);
  mInstalled = TRUE;
}

VOID
InventoryBenchEnd (
  VOID
  )
{
  if (!mInstalled) {
    return;
  }

  BOOLEAN  IrqHooked = Bench::mIrqHooked;

  Bench::HookTimerInterrupt (FALSE);
  Bench::ReplaceBootServiceCalls (FALSE);
  Bench::ReplaceServices (FALSE);
  Bench::UpdateBootServicesCrc ();
  Bench::ReplaceProducers (FALSE);
  mInstalled = FALSE;

  Bench::PrintReport (IrqHooked);
}
