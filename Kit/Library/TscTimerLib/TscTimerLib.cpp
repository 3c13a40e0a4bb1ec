/** @file
  Time-stamp-counter timer library. The constructor finds the counter
  frequency in the configuration table, or measures it once and publishes it
  there for the images that follow.
**/
#include <Library/TimerLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

//
// The frequency is measured over a stall of this many microseconds.
//
#define TSC_CALIBRATION_STALL_US  1000
#define MICROSECONDS_PER_SECOND   1000000

STATIC UINT64  mTscFrequency = 0;

/** The VendorTable of the configuration table entry with Guid, or NULL. **/
STATIC VOID *
FindConfigurationTable (
  EFI_SYSTEM_TABLE  *SystemTable,
  CONST EFI_GUID    *Guid
  )
{
  if (SystemTable->ConfigurationTable == NULL) {
    return NULL;
  }

  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid (Guid, &SystemTable->ConfigurationTable[Index].VendorGuid)) {
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }

  return NULL;
}

/** Counter ticks per second, from the counter's advance over a boot-services stall. **/
STATIC UINT64
MeasureTscFrequency (
  EFI_BOOT_SERVICES  *BootServices
  )
{
  UINT64  Start = AsmReadTsc ();

  BootServices->Stall (TSC_CALIBRATION_STALL_US);

  UINT64  End = AsmReadTsc ();

  return (End - Start) * (MICROSECONDS_PER_SECOND / TSC_CALIBRATION_STALL_US);
}

/**
  Keeps the frequency of the gTscFrequencyGuid configuration table. Without
  that table, allocates 8 bytes of boot-services pool, measures the frequency,
  stores it there and installs that buffer as the table; when pool is short
  the measured frequency is kept all the same. Returns EFI_SUCCESS: a missing
  frequency only affects timing, never the image.
**/
EFI_STATUS
EFIAPI
TscTimerLibConstructor (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CONST VOID  *Table = FindConfigurationTable (SystemTable, &gTscFrequencyGuid);

  if (Table != NULL) {
    mTscFrequency = ReadLe64 (Table, 0);
    return EFI_SUCCESS;
  }

  EFI_BOOT_SERVICES  *BootServices = SystemTable->BootServices;
  VOID               *Buffer       = NULL;

  if (EFI_ERROR (BootServices->AllocatePool (EfiBootServicesData, sizeof (UINT64), &Buffer))) {
    Buffer = NULL;
  }

  mTscFrequency = MeasureTscFrequency (BootServices);

  if (Buffer == NULL) {
    return EFI_SUCCESS;
  }

  WriteLe64 (Buffer, 0, mTscFrequency);
  if (EFI_ERROR (BootServices->InstallConfigurationTable (&gTscFrequencyGuid, Buffer))) {
    BootServices->FreePool (Buffer);
  }

  return EFI_SUCCESS;
}

/**
  Returns the counter frequency in Hz. The counter counts up from 0 to
  0xFFFFFFFFFFFFFFFF; StartValue and EndValue receive those bounds when given.
**/
UINT64
GetPerformanceCounterProperties (
  UINT64  *StartValue,
  UINT64  *EndValue
  )
{
  if (StartValue != NULL) {
    *StartValue = 0;
  }

  if (EndValue != NULL) {
    *EndValue = 0xFFFFFFFFFFFFFFFFULL;
  }

  return mTscFrequency;
}
