/** @file
  A tiny image for the emulator tests: counts its entries in a module global
  and carries out the command block the test left in the configuration table.
**/
#include "ProbeCommand.h"

#include <Library/HostKitHooks.h>

// Finds the command block in the configuration table, reports the entry count through it, then
// carries out the action it names and answers in the same block. The counter is a module global,
// so the value found at entry shows whether a load began with fresh data. ReachedEnd is written
// only on the path that returns EFI_SUCCESS, so a run that stops earlier leaves it as the test set
// it.
static UINT32  mEntryCount;

static PROBE_COMMAND *
FindCommand (EFI_SYSTEM_TABLE *SystemTable)
{
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (KitGuidEqual (&SystemTable->ConfigurationTable[Index].VendorGuid, &gProbeCommandGuid)) {
      return static_cast<PROBE_COMMAND *>(SystemTable->ConfigurationTable[Index].VendorTable);
    }
  }

  return NULL;
}

extern "C" __attribute__ ((visibility ("default"))) EFI_STATUS EFIAPI
_ModuleEntryPoint (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PROBE_COMMAND  *Command = FindCommand (SystemTable);

  if (Command == NULL) {
    return EFI_NOT_FOUND;
  }

  Command->EntriesBefore = mEntryCount;
  mEntryCount++;

  switch (Command->Action) {
    case PROBE_ACTION_DEAD_LOOP:
      HostKitHooks ()->DeadLoop ();
      break;

    case PROBE_ACTION_CMOS_READ: {
      // Port 0x72 selects the byte that port 0x73 returns, so the old index has to be saved before
      // the select overwrites it.
      UINT8  Saved = HostKitHooks ()->IoRead8 (0x72);
      HostKitHooks ()->IoWrite8 (0x72, (UINT8)Command->Value);
      Command->Result = HostKitHooks ()->IoRead8 (0x73);
      HostKitHooks ()->IoWrite8 (0x72, Saved);
      break;
    }

    case PROBE_ACTION_LEAK_POOL: {
      VOID        *Buffer = NULL;
      EFI_STATUS  Status  = SystemTable->BootServices->AllocatePool (EfiBootServicesData, Command->Value, &Buffer);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      Command->Result = (UINT64)(UINTN)Buffer;
      break;
    }

    default:
      break;
  }

  Command->ReachedEnd = 1;
  return EFI_SUCCESS;
}
