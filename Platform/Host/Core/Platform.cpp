// The platform object: its system table, the handle and protocol database,
// the configuration table, port I/O and the current-platform choice.
#include "Core/Platform.h"
#include "Core/BootServiceThunks.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Host {

namespace {

// Holds the platform's object state: handles with their protocol pairs, the configuration table
// and port handlers. Constructing a platform registers it in gLive and makes it current before the
// system table is filled and the optional protocols are installed. Services that receive no
// interface pointer find their platform through gCurrent, so that pointer must follow creation and
// destruction. Handles are the addresses of heap records, and lookups scan those records in
// creation order.
std::vector<Platform *>  gLive;
Platform                 *gCurrent = nullptr;

}  // namespace

// Returns a reference so that callers need no NULL check. With no platform there is no log to
// record an API error in, so the process is stopped instead.
Platform &
NeedCurrentPlatform ()
{
  Platform  *P = Platform::Current ();

  if (P == nullptr) {
    fprintf (stderr, "host emulator: a firmware service was called with no platform alive\n");
    abort ();
  }

  return *P;
}

// Members are built in the order the class declares them, so mLog must stay declared ahead of
// mMemory, and both ahead of mSmbios and mListener, which are handed references to them.
Platform::Platform (const PlatformOptions &Options)
  : mOptions (Options), mMemory (mLog), mSmbios (mLog, mMemory), mListener (mLog, mMemory)
{
  gLive.push_back (this);
  gCurrent = this;

  mLog.SetApiErrorsFailTests (Options.ApiErrorsFailTests);
  BootServiceThunks::Install (*this);

  auto  &St = mSystemTable;

  St.Hdr.Signature    = EFI_SYSTEM_TABLE_SIGNATURE;
  // The UEFI encoding has the major version in the high half and ten times the minor in the low
  // half: 0x00020046 is 2.7.
  St.Hdr.Revision     = (2 << 16) | 70;
  St.Hdr.HeaderSize   = sizeof (EFI_SYSTEM_TABLE);
  // Static because the system table stores only the pointer; all platforms share this one string.
  static CHAR16  Vendor[] = u"Host platform emulator";
  St.FirmwareVendor   = Vendor;
  St.FirmwareRevision = 0x00010000;
  St.ConsoleOutHandle = NewHandle ();
  St.ConOut           = &mConOut;
  St.StandardErrorHandle = St.ConsoleOutHandle;
  St.StdErr           = &mConOut;
  St.RuntimeServices  = &mRuntimeServices;
  St.BootServices     = &mBootServices;
  RebuildConfigurationArray ();

  // Replaces the 3.2 default set by the SmbiosTable constructor, before the protocol becomes
  // visible on a handle.
  mSmbios.mProtocol.Interface.MajorVersion = Options.SmbiosMajorVersion;
  mSmbios.mProtocol.Interface.MinorVersion = Options.SmbiosMinorVersion;
  SetSmbiosProtocolInstalled (Options.InstallSmbiosProtocol);
  SetStatusCodeProtocolInstalled (Options.InstallStatusCodeProtocol);
  SetDevicePathToTextProtocolInstalled (Options.InstallDevicePathToTextProtocol);
  SetDevicePathFromTextProtocolInstalled (Options.InstallDevicePathFromTextProtocol);
}

Platform::~Platform ()
{
  // Images are unloaded in the destructor body, while the members still exist and gCurrent has not
  // moved, so code that runs during dlclose still finds its platform.
  for (auto &I : mImages) {
    if (I->Dl != nullptr) {
      dlclose (I->Dl);
      I->Dl = nullptr;
    }
  }

  gLive.erase (std::remove (gLive.begin (), gLive.end (), this), gLive.end ());
  // Only the loss of the current platform changes the choice. With A, B and C created in that
  // order, destroying C selects B, while destroying A leaves C current.
  if (gCurrent == this) {
    gCurrent = gLive.empty () ? nullptr : gLive.back ();
  }
}

Platform *
Platform::Current ()
{
  return gCurrent;
}

void
Platform::MakeCurrent ()
{
  gCurrent = this;
}

void
Platform::SetCurrent (Platform *P)
{
  gCurrent = P;
}

// The handle value is the record's address. Records sit behind unique_ptr, so growth of mHandles
// does not move them and issued handles stay valid.
EFI_HANDLE
Platform::NewHandle ()
{
  auto  R = std::make_unique<HANDLE_RECORD> ();

  R->Serial = mNextSerial++;
  EFI_HANDLE  H = reinterpret_cast<EFI_HANDLE>(R.get ());
  mHandles.push_back (std::move (R));
  return H;
}

// Compares addresses and never dereferences Handle, so a bogus value from module code simply
// yields NULL.
Platform::HANDLE_RECORD *
Platform::Record (EFI_HANDLE Handle) const
{
  for (const auto &R : mHandles) {
    if (reinterpret_cast<EFI_HANDLE>(R.get ()) == Handle) {
      return R.get ();
    }
  }

  return nullptr;
}

bool
Platform::IsHandle (EFI_HANDLE Handle) const
{
  return (Handle != nullptr) && (Record (Handle) != nullptr);
}

void
Platform::InstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Iface)
{
  HANDLE_RECORD  *R = Record (Handle);

  if (R == nullptr) {
    ApiError ("InstallProtocol on unknown handle " + HexString ((UINTN)Handle));
    return;
  }

  // A handle carries at most one interface per GUID; UninstallProtocol and
  // RemoveProtocolEverywhere rely on this when they erase a single entry.
  for (const auto &Pr : R->Protocols) {
    if (Pr.first == Guid) {
      ApiError ("InstallProtocol: " + GuidToString (Guid) + " is already on handle " + HexString ((UINTN)Handle));
      return;
    }
  }

  R->Protocols.emplace_back (Guid, Iface);
}

EFI_HANDLE
Platform::InstallProtocolOnNewHandle (const EFI_GUID &Guid, VOID *Iface)
{
  EFI_HANDLE  H = NewHandle ();

  InstallProtocol (H, Guid, Iface);
  return H;
}

// Only the protocol entry goes. The record stays, so IsHandle still accepts a handle that has lost
// its last protocol.
bool
Platform::UninstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid)
{
  HANDLE_RECORD  *R = Record (Handle);

  if (R == nullptr) {
    return false;
  }

  auto  It = std::find_if (R->Protocols.begin (), R->Protocols.end (), [&] (const auto &Pr) { return Pr.first == Guid; });

  if (It == R->Protocols.end ()) {
    return false;
  }

  R->Protocols.erase (It);
  return true;
}

size_t
Platform::RemoveProtocolEverywhere (const EFI_GUID &Guid)
{
  size_t  Count = 0;

  // HandlesWith returns its own vector, so uninstalling inside the loop does not disturb the
  // iteration.
  for (auto H : HandlesWith (Guid)) {
    Count += UninstallProtocol (H, Guid) ? 1 : 0;
  }

  return Count;
}

VOID *
Platform::Interface (EFI_HANDLE Handle, const EFI_GUID &Guid) const
{
  HANDLE_RECORD  *R = Record (Handle);

  if (R != nullptr) {
    for (const auto &Pr : R->Protocols) {
      if (Pr.first == Guid) {
        return Pr.second;
      }
    }
  }

  return nullptr;
}

std::vector<EFI_HANDLE>
Platform::HandlesWith (const EFI_GUID &Guid) const
{
  std::vector<EFI_HANDLE>  Out;

  for (const auto &R : mHandles) {
    for (const auto &Pr : R->Protocols) {
      if (Pr.first == Guid) {
        Out.push_back (reinterpret_cast<EFI_HANDLE>(R.get ()));
        break;
      }
    }
  }

  return Out;
}

std::vector<EFI_HANDLE>
Platform::AllHandles () const
{
  std::vector<EFI_HANDLE>  Out;

  for (const auto &R : mHandles) {
    // A handle without protocols is left out, as in UEFI, where it would no longer exist. The
    // console handle made by the constructor starts out this way.
    if (!R->Protocols.empty ()) {
      Out.push_back (reinterpret_cast<EFI_HANDLE>(R.get ()));
    }
  }

  return Out;
}

// A NULL Table removes the entry and does nothing for an unknown GUID. A known GUID keeps its
// position and gets the new pointer; otherwise the entry is appended.
void
Platform::InstallConfigurationTable (const EFI_GUID &Guid, VOID *Table)
{
  auto  It = std::find_if (mConfig.begin (), mConfig.end (), [&] (const auto &E) { return E.VendorGuid == Guid; });

  if (Table == nullptr) {
    if (It != mConfig.end ()) {
      mConfig.erase (It);
    }
  } else if (It != mConfig.end ()) {
    It->VendorTable = Table;
  } else {
    mConfig.push_back ({ Guid, Table });
  }

  RebuildConfigurationArray ();
}

// Must run after each change to mConfig. The copy or the reserve can move the array, so the
// pointer is taken last and published together with the count.
void
Platform::RebuildConfigurationArray ()
{
  mConfigArray                      = mConfig;
  mConfigArray.reserve (mConfig.size () + 1);
  mSystemTable.NumberOfTableEntries = mConfigArray.size ();
  mSystemTable.ConfigurationTable   = mConfigArray.empty () ? nullptr : mConfigArray.data ();
}

VOID *
Platform::ConfigurationTable (const EFI_GUID &Guid) const
{
  for (const auto &E : mConfig) {
    if (E.VendorGuid == Guid) {
      return E.VendorTable;
    }
  }

  return nullptr;
}

size_t
Platform::KeepConfigurationTableBlocks (const std::string &Reason)
{
  size_t  Count = 0;

  for (const auto &E : mConfig) {
    // Keep refuses an address that does not start a live block, so tables in static storage are
    // not counted.
    Count += mMemory.Keep (E.VendorTable, Reason) ? 1 : 0;
  }

  return Count;
}

// A non-NULL mProtocolHandle means installed, which makes repeated calls harmless. Reinstalling
// uses a new handle, not the earlier one.
void
Platform::SetSmbiosProtocolInstalled (bool Installed)
{
  if (Installed && (mSmbios.mProtocolHandle == nullptr)) {
    mSmbios.mProtocolHandle = InstallProtocolOnNewHandle (gEfiSmbiosProtocolGuid, mSmbios.Protocol ());
  } else if (!Installed && (mSmbios.mProtocolHandle != nullptr)) {
    UninstallProtocol (mSmbios.mProtocolHandle, gEfiSmbiosProtocolGuid);
    mSmbios.mProtocolHandle = nullptr;
  }
}

void
Platform::SetStatusCodeProtocolInstalled (bool Installed)
{
  if (Installed && (mListener.mProtocolHandle == nullptr)) {
    mListener.mProtocolHandle = InstallProtocolOnNewHandle (gEfiStatusCodeRuntimeProtocolGuid, mListener.Protocol ());
  } else if (!Installed && (mListener.mProtocolHandle != nullptr)) {
    UninstallProtocol (mListener.mProtocolHandle, gEfiStatusCodeRuntimeProtocolGuid);
    mListener.mProtocolHandle = nullptr;
  }
}

void
Platform::SetIoHandler (UINT16 Port, IoReadHandler Read, IoWriteHandler Write)
{
  // Replaces both directions for the port. An empty function leaves its direction unhandled: reads
  // give 0xFF and writes are dropped.
  mIoHandlers[Port] = { std::move (Read), std::move (Write) };
}

UINT8
Platform::IoRead8 (UINT16 Port)
{
  UINT8  Value = 0xFF;

  // CMOS has first claim on a port; a handler is consulted only when it declines.
  if (mCmos.Read (Port, &Value)) {
    return Value;
  }

  auto  It = mIoHandlers.find (Port);

  // The second test matters because calling an empty std::function throws.
  if ((It != mIoHandlers.end ()) && It->second.first) {
    return It->second.first (Port);
  }

  return 0xFF;
}

void
Platform::IoWrite8 (UINT16 Port, UINT8 Value)
{
  if (mCmos.Write (Port, Value)) {
    return;
  }

  auto  It = mIoHandlers.find (Port);

  if ((It != mIoHandlers.end ()) && It->second.second) {
    It->second.second (Port, Value);
  }
}

}  // namespace Host
