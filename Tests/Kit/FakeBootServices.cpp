/*
 * Implements UEFI boot services as free functions that work on one FakeFirmware object, reached
 * through the static Current pointer because the service calls carry no object of their own. The
 * constructor fills the tables and sets Current; Install() then points the globals gBS, gST and
 * gImageHandle at them. The services keep the TPL, the live pool blocks, the clock and the call
 * records in the object, where a test reads and changes them directly. One object can be in use at
 * a time, since constructing another moves Current and destroying either one clears it.
 */
#include "FakeBootServices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <Library/HostKitHooks.h>
#include <Library/UefiBootServicesTableLib.h>

FakeFirmware  *FakeFirmware::Current = nullptr;

std::string
GuidKey (const EFI_GUID &Guid)
{
  char  Text[40];

  // The text is 36 characters plus the NUL, so 40 bytes hold it. Keys in Protocols are compared as
  // text, so they must be built here to match in case and zero padding.
  snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
            Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6],
            Guid.Data4[7]);
  return Text;
}

namespace {

EFI_TPL EFIAPI
FakeRaiseTpl (EFI_TPL NewTpl)
{
  FakeFirmware  *F  = FakeFirmware::Current;
  EFI_TPL       Old = F->Tpl;

  F->RaiseTplCalls++;
  // Raising to the current level passes. A failed check is recorded but the call goes on and still
  // sets the level.
  EXPECT_GE (NewTpl, Old) << "RaiseTPL below the current TPL";
  F->Tpl = NewTpl;
  return Old;
}

VOID EFIAPI
FakeRestoreTpl (EFI_TPL OldTpl)
{
  FakeFirmware::Current->Tpl = OldTpl;
}

EFI_STATUS EFIAPI
FakeAllocatePool (EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer)
{
  FakeFirmware  *F = FakeFirmware::Current;

  EXPECT_LE (F->Tpl, (EFI_TPL)TPL_NOTIFY) << "AllocatePool above TPL_NOTIFY";
  // A refused request adds to neither list, so PoolAllocations counts successful calls only.
  if (F->FailAllocatePool) {
    return EFI_OUT_OF_RESOURCES;
  }

  *Buffer = malloc (Size == 0 ? 1 : Size);
  F->PoolAllocations.push_back ({ Type, Size, *Buffer });
  F->Live.push_back (*Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FakeFreePool (VOID *Buffer)
{
  FakeFirmware  *F  = FakeFirmware::Current;
  auto          It = std::find (F->Live.begin (), F->Live.end (), Buffer);

  // A second free of the same block ends here and does not reach free().
  if (It == F->Live.end ()) {
    ADD_FAILURE () << "FreePool of a buffer that is not live";
    return EFI_INVALID_PARAMETER;
  }

  F->Live.erase (It);
  F->PoolFrees.push_back (Buffer);
  free (Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FakeLocateProtocol (EFI_GUID *Protocol, VOID *Registration, VOID **Interface)
{
  FakeFirmware  *F = FakeFirmware::Current;

  F->LocateProtocolCalls++;
  auto  It = F->Protocols.find (GuidKey (*Protocol));

  if (It == F->Protocols.end ()) {
    return EFI_NOT_FOUND;
  }

  *Interface = It->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FakeStall (UINTN Microseconds)
{
  FakeFirmware  *F = FakeFirmware::Current;

  F->Stalls.push_back (Microseconds);
  // Stalling moves the clock without waiting: at 2000 ticks per microsecond, a stall of 50 adds
  // 100000. With the default rate of 0 it stands still.
  F->Tsc += Microseconds * F->TscTicksPerMicrosecond;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
FakeInstallConfigurationTable (EFI_GUID *Guid, VOID *Table)
{
  FakeFirmware  *F = FakeFirmware::Current;

  F->InstalledTables.push_back ({ *Guid, Table });
  F->ConfigurationTable.push_back ({ *Guid, Table });
  // push_back may move the entries, so the pointer is taken again together with the count.
  F->SystemTable.ConfigurationTable   = F->ConfigurationTable.data ();
  F->SystemTable.NumberOfTableEntries = F->ConfigurationTable.size ();
  return EFI_SUCCESS;
}

UINT64
FakeReadTsc (VOID)
{
  return FakeFirmware::Current->Tsc;
}

} // namespace

FakeFirmware::FakeFirmware ()
{
  BootServices.Hdr.Signature             = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.RaiseTPL                  = FakeRaiseTpl;
  BootServices.RestoreTPL                = FakeRestoreTpl;
  BootServices.AllocatePool              = FakeAllocatePool;
  BootServices.FreePool                  = FakeFreePool;
  BootServices.LocateProtocol            = FakeLocateProtocol;
  BootServices.Stall                     = FakeStall;
  BootServices.InstallConfigurationTable = FakeInstallConfigurationTable;
  SystemTable.Hdr.Signature              = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable.BootServices               = &BootServices;
  SystemTable.RuntimeServices            = &RuntimeServices;
  Current                                = this;

  HOST_KIT_HOOKS  Hooks = { nullptr, nullptr, nullptr, FakeReadTsc };

  HostKitSetHooks (&Hooks);
}

FakeFirmware::~FakeFirmware ()
{
  for (void *Buffer : Live) {
    free (Buffer);
  }

  // FakeReadTsc dereferences Current, so its hook is replaced before Current becomes null.
  HOST_KIT_HOOKS  Defaults = {};

  HostKitSetHooks (&Defaults);
  gBS          = nullptr;
  gST          = nullptr;
  gImageHandle = nullptr;
  Current      = nullptr;
}

void
FakeFirmware::Install ()
{
  // Entries a test put into ConfigurationTable beforehand become visible here.
  SystemTable.ConfigurationTable   = ConfigurationTable.data ();
  SystemTable.NumberOfTableEntries = ConfigurationTable.size ();
  gBS                              = &BootServices;
  gST                              = &SystemTable;
  gImageHandle                     = (EFI_HANDLE)this;
}

bool
FakeFirmware::IsLive (const void *Buffer) const
{
  return std::find (Live.begin (), Live.end (), Buffer) != Live.end ();
}
