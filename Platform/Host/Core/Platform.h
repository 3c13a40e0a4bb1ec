/** @file
  The host platform emulator: one Host::Platform object owns everything a run
  of a host-built module touches.

  - Boot services with a handle and protocol database, the configuration
    table, pool and page memory tracked by type (with a leak report and
    "fail allocation number N"), Stall, CopyMem/SetMem and TPL tracking.
    Members that are not modelled point at a routine that fails loudly.
  - An SMBIOS table with EFI_SMBIOS_PROTOCOL (Add checks a structure the way a
    real producer does; GetNext walks in table order).
  - CMOS with the lower bank behind ports 0x70/0x71 and the upper bank behind
    0x72/0x73, with a log of every port access.
  - The status-code runtime protocol and a listener that captures every
    report and decodes debug records back into text with the kit formatter.
  - RunImage: loads a fresh copy of a host module image (a shared object) so
    that module globals start at zero, connects the kit's port I/O and dead
    loop hooks, and calls the image entry.
  - Fault injection for boot services, SMBIOS Add and status codes.

  Errors made by module code against these services (freeing an unknown
  block, an unknown handle, calling a service that is not modelled ...) are
  "API errors": they are recorded (ApiErrors ()) and handed to the installed
  ApiErrorSink, which prints them on stderr (test programs install one that
  also fails the running test).

  Callbacks handed to module code are EFIAPI (Microsoft x64 ABI). Services
  without an interface pointer (boot services, ReportStatusCode, port I/O
  hooks) reach their platform through the "current platform": the one that is
  running an image, otherwise the most recently created one still alive
  (Platform::MakeCurrent () chooses explicitly).
**/
#ifndef HOST_CORE_PLATFORM_H_
#define HOST_CORE_PLATFORM_H_

#include "Core/BootServiceThunks.h"
#include "Core/CallLog.h"
#include "Core/Cmos.h"
#include "Core/Image.h"
#include "Core/Memory.h"
#include "Core/SmbiosTable.h"
#include "Core/StatusCodeListener.h"
#include "Core/Text.h"

#include <Uefi.h>
#include <Library/HostKitHooks.h>

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Host {

struct PlatformOptions {
  bool    InstallSmbiosProtocol     = true;
  bool    InstallStatusCodeProtocol = true;
  /** EFI_DEVICE_PATH_TO_TEXT_PROTOCOL / EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, served by the kit's built-in conversions. **/
  bool    InstallDevicePathToTextProtocol   = true;
  bool    InstallDevicePathFromTextProtocol = true;
  bool    ApiErrorsFailTests        = true;   ///< API errors count as unexpected (a test sink fails the test)
  UINT8   SmbiosMajorVersion        = 3;
  UINT8   SmbiosMinorVersion        = 2;
};

// ---------------------------------------------------------------------------
// Platform
// ---------------------------------------------------------------------------

class Platform {
public:
  explicit Platform (const PlatformOptions &Options = PlatformOptions ());
  ~Platform ();
  Platform (const Platform &)            = delete;
  Platform &operator= (const Platform &) = delete;

  /** The platform that services without an interface pointer act on (may be NULL). **/
  static Platform *Current ();
  void MakeCurrent ();

  EFI_SYSTEM_TABLE *SystemTable () { return &mSystemTable; }
  EFI_BOOT_SERVICES *BootServices () { return &mBootServices; }
  EFI_RUNTIME_SERVICES *RuntimeServices () { return &mRuntimeServices; }

  // Handle and protocol database.
  EFI_HANDLE NewHandle ();
  /** Installs Interface for Guid on Handle (a known handle); an API error if already there. **/
  void InstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  /** Convenience: a new handle carrying one protocol. **/
  EFI_HANDLE InstallProtocolOnNewHandle (const EFI_GUID &Guid, VOID *Interface);
  bool UninstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Guid);
  /** Removes Guid from every handle; returns how many interfaces went. **/
  size_t RemoveProtocolEverywhere (const EFI_GUID &Guid);
  bool IsHandle (EFI_HANDLE Handle) const;
  /** The interface of Guid on Handle, or NULL. **/
  VOID *Interface (EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  /** Handles carrying Guid, in creation order. **/
  std::vector<EFI_HANDLE> HandlesWith (const EFI_GUID &Guid) const;
  std::vector<EFI_HANDLE> AllHandles () const;

  // Configuration table.
  void InstallConfigurationTable (const EFI_GUID &Guid, VOID *Table);
  /** The table for Guid, or NULL. **/
  VOID *ConfigurationTable (const EFI_GUID &Guid) const;
  /** Marks the live blocks that are installed as configuration tables as kept by design; returns how many. **/
  size_t KeepConfigurationTableBlocks (const std::string &Reason = "installed as a configuration table");

  // Parts.
  Host::Memory &Memory () { return mMemory; }
  SmbiosTable &Smbios () { return mSmbios; }
  Host::Cmos &Cmos () { return mCmos; }
  StatusCodeListener &Listener () { return mListener; }

  /** Installs or removes the SMBIOS / status-code protocols (scenario "services"). **/
  void SetSmbiosProtocolInstalled (bool Installed);
  void SetStatusCodeProtocolInstalled (bool Installed);
  /**
    Installs or removes the device-path text protocols (scenario "services"
    names "devicePathToText", "devicePathFromText"). They convert with the
    kit's built-in DevicePathLib and return pool of this platform that the
    caller frees, as the firmware's own converters do.
  **/
  void SetDevicePathToTextProtocolInstalled (bool Installed);
  void SetDevicePathFromTextProtocolInstalled (bool Installed);
  /** Names of services a scenario left out, for device models that own them ("platformStorage" ...). **/
  std::set<std::string> &LeftOutServices () { return mLeftOut; }
  bool IsServiceLeftOut (const std::string &Name) const { return mLeftOut.count (Name) != 0; }

  // Port I/O beyond CMOS, for device models.
  using IoReadHandler  = std::function<UINT8 (UINT16 Port)>;
  using IoWriteHandler = std::function<void (UINT16 Port, UINT8 Value)>;
  void SetIoHandler (UINT16 Port, IoReadHandler Read, IoWriteHandler Write);
  UINT8 IoRead8 (UINT16 Port);
  void IoWrite8 (UINT16 Port, UINT8 Value);

  // Virtual time: Stall advances it; the kit's TSC reads it at TscFrequency.
  UINT64 StalledMicroseconds () const { return mStalledUs; }
  static constexpr UINT64 TscFrequency = 2000000000ULL;
  UINT64 ReadTsc () const { return mStalledUs * (TscFrequency / 1000000ULL); }
  EFI_TPL CurrentTpl () const { return mTpl; }

  // Faults and call log (kept by the CallLog the parts report to).
  Host::CallLog &Log () { return mLog; }
  Fault &InjectFault (const std::string &Service, EFI_STATUS Status, const EFI_GUID *Guid = nullptr,
                      int Count = -1, int Skip = 0)
  {
    return mLog.InjectFault (Service, Status, Guid, Count, Skip);
  }

  void ClearFaults () { mLog.ClearFaults (); }
  const std::vector<Fault> &Faults () const { return mLog.Faults (); }
  /** For services and device models: the status a fault imposes on this call, if any. **/
  std::optional<EFI_STATUS> CheckFault (const std::string &Service, const EFI_GUID *Guid = nullptr)
  {
    return mLog.CheckFault (Service, Guid);
  }

  const std::vector<ServiceCall> &ServiceCalls () const { return mLog.ServiceCalls (); }
  /** How many calls of Service (optionally for Guid) were made. **/
  size_t CallCount (const std::string &Service, const EFI_GUID *Guid = nullptr) const
  {
    return mLog.CallCount (Service, Guid);
  }

  void LogCall (const std::string &Service, const EFI_GUID *Guid, EFI_STATUS Status, bool Faulted = false)
  {
    mLog.LogCall (Service, Guid, Status, Faulted);
  }

  // API errors (module code misusing a service).
  void ApiError (const std::string &Message) { mLog.ApiError (Message); }
  const std::vector<std::string> &ApiErrors () const { return mLog.ApiErrors (); }
  void ClearApiErrors () { mLog.ClearApiErrors (); }
  /** While false, API errors are recorded and printed but reach the sink as expected ones (tests that provoke them). **/
  void SetApiErrorsFailTests (bool Fail)
  {
    mOptions.ApiErrorsFailTests = Fail;
    mLog.SetApiErrorsFailTests (Fail);
  }

  // Images.
  /** Directory of module images: env FW_MODULE_DIR, else the build's modules directory. **/
  std::string ModuleDirectory () const;
  void SetModuleDirectory (const std::string &Dir) { mModuleDir = Dir; }
  /**
    Loads a fresh copy of <ModuleDirectory>/<ModuleName>.so (or ModuleName
    itself when it contains a '/'), gives it the port I/O, dead-loop and TSC
    hooks and calls _ModuleEntryPoint (new image handle, SystemTable ()).
    Returns the entry's status; EFI_LOAD_ERROR (and an API error) when the
    image cannot be loaded; EFI_ABORTED with DeadLooped () true when the image
    called CpuDeadLoop. Images stay loaded until the platform is destroyed.
  **/
  EFI_STATUS RunImage (const std::string &ModuleName);
  /** True when the last RunImage ended in CpuDeadLoop. **/
  bool DeadLooped () const { return mLastDeadLooped; }
  const std::vector<std::unique_ptr<Image>> &Images () const { return mImages; }
  /** The name of the image being run, or "". **/
  const std::string &RunningImage () const { return mLog.RunningImage (); }
  /**
    Calls Fn (Context) so that a CpuDeadLoop inside it (for instance in a module
    protocol called by a test after RunImage) ends the call: returns true when
    it dead-looped. Fn must not keep objects with destructors on its stack
    across module calls.
  **/
  bool CatchDeadLoop (void (*Fn)(void *Context), void *Context);

  /**
    Points this process's own kit hooks (port I/O, dead loop, TSC) at the
    current platform, for unit tests that link module and kit code directly
    instead of loading an image. A dead loop then ends the innermost
    CatchDeadLoop (and aborts outside one).
  **/
  static void ConnectKitHooks ();
  /**
    The kit hook that names the routine a pool block came from: records it on
    the block in the current platform's memory (Memory::NoteOrigin).
  **/
  static VOID HookAllocatedBy (CONST VOID *Buffer, CONST CHAR8 *Routine);

  /** Everything the console output protocol received, as ASCII. **/
  const std::string &ConsoleOutput () const { return mConsole; }

private:
  friend struct BootServiceThunks;
  friend struct BootServiceThunks::Members;
  struct HANDLE_RECORD {
    UINT64                                     Serial;
    std::vector<std::pair<EFI_GUID, VOID *>>   Protocols;
  };
  struct JUMP_FRAME {
    std::jmp_buf    Jump;
    JUMP_FRAME      *Outer;
  };

  HANDLE_RECORD *Record (EFI_HANDLE Handle) const;
  static void SetCurrent (Platform *P);
  void RebuildConfigurationArray ();
  static void HookDeadLoop ();
  static const HOST_KIT_HOOKS  kHooks;
  static bool GuardedCall (JUMP_FRAME *Frame, void (*Fn)(void *), void *Context);

  PlatformOptions                                 mOptions;
  EFI_SYSTEM_TABLE                                mSystemTable {};
  EFI_BOOT_SERVICES                               mBootServices {};
  EFI_RUNTIME_SERVICES                            mRuntimeServices {};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL                 mConOut {};
  std::vector<std::unique_ptr<HANDLE_RECORD>>     mHandles;
  UINT64                                          mNextSerial = 1;
  std::vector<EFI_CONFIGURATION_TABLE>            mConfig;
  std::vector<EFI_CONFIGURATION_TABLE>            mConfigArray;    // what SystemTable points at
  Host::CallLog                                   mLog;
  Host::Memory                                    mMemory;
  SmbiosTable                                     mSmbios;
  Host::Cmos                                      mCmos;
  StatusCodeListener                              mListener;
  std::set<std::string>                           mLeftOut;
  EFI_HANDLE                                      mDevicePathToTextHandle   = nullptr;
  EFI_HANDLE                                      mDevicePathFromTextHandle = nullptr;
  std::map<UINT16, std::pair<IoReadHandler, IoWriteHandler>>  mIoHandlers;
  UINT64                                          mStalledUs = 0;
  EFI_TPL                                         mTpl = TPL_APPLICATION;
  std::string                                     mModuleDir;
  std::vector<std::unique_ptr<Image>>             mImages;
  JUMP_FRAME                                      *mJump = nullptr;
  bool                                            mLastDeadLooped = false;
  std::string                                     mConsole;
};

}  // namespace Host

#endif
