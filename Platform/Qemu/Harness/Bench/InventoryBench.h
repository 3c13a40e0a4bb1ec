/** @file
  Benchmark mode of the QEMU harness. When the boot volume holds a file named
  BENCH, the harness times its connect-all and the inventory image's
  StartImage, and during StartImage puts a timing shim around the storage
  producers' calls (NVMe PassThru and GetNextNamespace, ATA PassThru,
  GetNextPort and GetNextDevice) and the boot-service memory calls
  (AllocatePool, FreePool, AllocatePages, FreePages). Each call is timed with
  the time-stamp counter where it starts from the inventory's own code; calls
  a producer or a memory routine makes from inside it belong to that outer
  call. The other platform services the inventory calls are timed apart, and
  the local APIC timer's interrupt is timed through its IDT gate. The
  commands the inventory sends are recorded per NVMe controller and per ATA
  device. Without the file every routine here does nothing.
**/
#ifndef INVENTORY_BENCH_H_
#define INVENTORY_BENCH_H_

#include <Uefi.h>

/** Looks for BENCH in the root of the harness's own volume; TRUE in benchmark mode. **/
BOOLEAN InventoryBenchDetect (VOID);

/** The connect-all took Ticks time-stamp counter ticks. **/
VOID InventoryBenchConnectTime (UINT64 Ticks);

/** Puts the shim in place: before the inventory image is loaded. **/
VOID InventoryBenchBegin (VOID);

/** Restores every member the shim replaced and prints the BENCH-* lines. **/
VOID InventoryBenchEnd (VOID);

#endif
