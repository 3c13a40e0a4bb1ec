// The benchmarks' boot services: a pool arena and nothing else to find.
#include "BenchFirmware.h"

#include <Library/HostKitHooks.h>
#include <Library/NorvDebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <NorvDebugLibHost.h>

#include <cstdio>
#include <cstdlib>

namespace BenchFirmware {
namespace {

// Gives benchmarked code boot services in which pool requests advance an offset through one arena,
// frees do nothing and LocateProtocol finds nothing. Install must run before code that uses gBS.
// Reset reclaims the whole arena at once, so blocks handed out earlier may then be overwritten.
constexpr size_t  kArenaSize = 256u << 20;

UINT8   *mArena;
size_t  mUsed;
size_t  mCount;

EFI_STATUS EFIAPI
ArenaAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer)
{
  // Keeps every block on the arena's 16-byte alignment: a request for 70 bytes takes 80.
  size_t  Rounded = (Size + 15) & ~(size_t)15;

  // Compares with the space left, as mUsed never exceeds kArenaSize; a refused request is not
  // counted.
  if ((Buffer == nullptr) || (Rounded > kArenaSize - mUsed)) {
    return EFI_OUT_OF_RESOURCES;
  }

  *Buffer = mArena + mUsed;
  mUsed  += Rounded;
  mCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ArenaFreePool (VOID *Buffer)
{
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
NoProtocol (EFI_GUID *Protocol, VOID *Registration, VOID **Interface)
{
  return EFI_NOT_FOUND;
}

UINT8 NoPort (UINTN Port) { return 0; }
VOID NoWrite (UINTN Port, UINT8 Value) {}
VOID DeadLoop (VOID) { fprintf (stderr, "CpuDeadLoop reached\n"); abort (); }
UINT64 Tsc (VOID) { return __builtin_ia32_rdtsc (); }

EFI_BOOT_SERVICES  mBootServices;
EFI_SYSTEM_TABLE   mSystemTable;

}  // namespace

void
Install ()
{
  static const HOST_KIT_HOOKS  Hooks = { NoPort, NoWrite, DeadLoop, Tsc };

  // A repeated Install reuses the arena.
  if (mArena == nullptr) {
    mArena = static_cast<UINT8 *>(aligned_alloc (16, kArenaSize));
  }

  mBootServices.AllocatePool   = ArenaAllocatePool;
  mBootServices.FreePool       = ArenaFreePool;
  mBootServices.LocateProtocol = NoProtocol;
  mSystemTable.BootServices    = &mBootServices;
  gBS = &mBootServices;
  gST = &mSystemTable;
  HostKitSetHooks (&Hooks);
  //
  // Every CMOS byte reads 0 here (selector 0: no level enabled); the level
  // test loads that configuration now, so that no measured call reads CMOS.
  //
  NorvDebugLibResetForTest ();
  DebugPrintLevelEnabled (DEBUG_ERROR);
  // Discards anything the level test allocated, so counting starts at 0.
  Reset ();
}

void
Reset ()
{
  mUsed  = 0;
  mCount = 0;
}

size_t
Allocations ()
{
  return mCount;
}

// Widens char by char without decoding, so Text should be ASCII.
std::vector<CHAR16>
Wide (const std::string &Text)
{
  std::vector<CHAR16>  W (Text.begin (), Text.end ());

  W.push_back (0);
  return W;
}

}  // namespace BenchFirmware
