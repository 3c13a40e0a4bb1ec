// The emulated platform: handle database, configuration table, boot services,
// port I/O, faults, API errors and the image runner.
#include "Core/Platform.h"

#include <Library/HostKitHooks.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>

#ifndef FW_MODULE_DIR
#define FW_MODULE_DIR  "modules"
#endif

namespace Host {

namespace {

std::vector<Platform *>  gLive;
Platform                 *gCurrent = nullptr;

Platform &
Need ()
{
  Platform  *P = Platform::Current ();

  if (P == nullptr) {
    fprintf (stderr, "host emulator: a firmware service was called with no platform alive\n");
    abort ();
  }

  return *P;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

std::string
HexString (UINT64 Value)
{
  char  Text[32];

  snprintf (Text, sizeof (Text), "0x%llx", (unsigned long long)Value);
  return Text;
}

std::string
GuidToString (const EFI_GUID &G)
{
  char  Text[40];

  snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
            G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

std::optional<EFI_GUID>
GuidFromString (const std::string &In)
{
  std::string  T = In;

  if ((T.size () == 38) && (T.front () == '{') && (T.back () == '}')) {
    T = T.substr (1, 36);
  }

  if ((T.size () != 36) || (T[8] != '-') || (T[13] != '-') || (T[18] != '-') || (T[23] != '-')) {
    return std::nullopt;
  }

  std::string  Digits;

  for (size_t Index = 0; Index < T.size (); Index++) {
    if ((Index == 8) || (Index == 13) || (Index == 18) || (Index == 23)) {
      continue;
    }

    if (!isxdigit ((unsigned char)T[Index])) {
      return std::nullopt;
    }

    Digits += T[Index];
  }

  auto  Field = [&] (size_t Start, size_t Len) {
    return (UINT64)std::stoull (Digits.substr (Start, Len), nullptr, 16);
  };

  EFI_GUID  G;

  G.Data1 = (UINT32)Field (0, 8);
  G.Data2 = (UINT16)Field (8, 4);
  G.Data3 = (UINT16)Field (12, 4);
  for (size_t Index = 0; Index < 8; Index++) {
    G.Data4[Index] = (UINT8)Field (16 + 2 * Index, 2);
  }

  return G;
}

namespace {

struct STATUS_NAME {
  EFI_STATUS    Status;
  const char    *Name;
  const char    *Words;
};

const STATUS_NAME  kStatusNames[] = {
  { EFI_SUCCESS,              "EFI_SUCCESS",              "Success"                  },
  { EFI_LOAD_ERROR,           "EFI_LOAD_ERROR",           "Load Error"               },
  { EFI_INVALID_PARAMETER,    "EFI_INVALID_PARAMETER",    "Invalid Parameter"        },
  { EFI_UNSUPPORTED,          "EFI_UNSUPPORTED",          "Unsupported"              },
  { EFI_BAD_BUFFER_SIZE,      "EFI_BAD_BUFFER_SIZE",      "Bad Buffer Size"          },
  { EFI_BUFFER_TOO_SMALL,     "EFI_BUFFER_TOO_SMALL",     "Buffer Too Small"         },
  { EFI_NOT_READY,            "EFI_NOT_READY",            "Not Ready"                },
  { EFI_DEVICE_ERROR,         "EFI_DEVICE_ERROR",         "Device Error"             },
  { EFI_WRITE_PROTECTED,      "EFI_WRITE_PROTECTED",      "Write Protected"          },
  { EFI_OUT_OF_RESOURCES,     "EFI_OUT_OF_RESOURCES",     "Out of Resources"         },
  { EFI_VOLUME_CORRUPTED,     "EFI_VOLUME_CORRUPTED",     "Volume Corrupt"           },
  { EFI_VOLUME_FULL,          "EFI_VOLUME_FULL",          "Volume Full"              },
  { EFI_NO_MEDIA,             "EFI_NO_MEDIA",             "No Media"                 },
  { EFI_MEDIA_CHANGED,        "EFI_MEDIA_CHANGED",        "Media changed"            },
  { EFI_NOT_FOUND,            "EFI_NOT_FOUND",            "Not Found"                },
  { EFI_ACCESS_DENIED,        "EFI_ACCESS_DENIED",        "Access Denied"            },
  { EFI_NO_RESPONSE,          "EFI_NO_RESPONSE",          "No Response"              },
  { EFI_NO_MAPPING,           "EFI_NO_MAPPING",           "No mapping"               },
  { EFI_TIMEOUT,              "EFI_TIMEOUT",              "Time out"                 },
  { EFI_NOT_STARTED,          "EFI_NOT_STARTED",          "Not started"              },
  { EFI_ALREADY_STARTED,      "EFI_ALREADY_STARTED",      "Already started"          },
  { EFI_ABORTED,              "EFI_ABORTED",              "Aborted"                  },
  { EFI_ICMP_ERROR,           "EFI_ICMP_ERROR",           "ICMP Error"               },
  { EFI_TFTP_ERROR,           "EFI_TFTP_ERROR",           "TFTP Error"               },
  { EFI_PROTOCOL_ERROR,       "EFI_PROTOCOL_ERROR",       "Protocol Error"           },
  { EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION", "Incompatible Version"     },
  { EFI_SECURITY_VIOLATION,   "EFI_SECURITY_VIOLATION",   "Security Violation"       },
  { EFI_CRC_ERROR,            "EFI_CRC_ERROR",            "CRC Error"                },
  { EFI_END_OF_MEDIA,         "EFI_END_OF_MEDIA",         "End of Media"             },
  { EFI_END_OF_FILE,          "EFI_END_OF_FILE",          "End of File"              },
  { EFI_INVALID_LANGUAGE,     "EFI_INVALID_LANGUAGE",     "Invalid Language"         },
  { EFI_COMPROMISED_DATA,     "EFI_COMPROMISED_DATA",     "Compromised Data"         },
};

std::string
Fold (const std::string &Text)
{
  std::string  Out;

  for (char C : Text) {
    if (isalnum ((unsigned char)C)) {
      Out += (char)toupper ((unsigned char)C);
    }
  }

  return Out;
}

}  // namespace

std::string
StatusToString (EFI_STATUS Status)
{
  for (const auto &N : kStatusNames) {
    if (N.Status == Status) {
      return N.Name;
    }
  }

  return HexString (Status);
}

std::optional<EFI_STATUS>
StatusFromString (const std::string &Text)
{
  std::string  Key = Fold (Text);

  for (const auto &N : kStatusNames) {
    std::string  Name = Fold (N.Name);
    if ((Key == Name) || ("EFI" + Key == Name) || (Key == Fold (N.Words))) {
      return N.Status;
    }
  }

  if (!Text.empty () && isdigit ((unsigned char)Text[0])) {
    char                *End = nullptr;
    unsigned long long  V    = strtoull (Text.c_str (), &End, 0);
    if ((End != nullptr) && (*End == '\0')) {
      return (EFI_STATUS)V;
    }
  }

  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Boot-service thunks (EFIAPI, reached through the current platform)
// ---------------------------------------------------------------------------

struct BootServiceThunks {
  static EFI_TPL EFIAPI RaiseTPL (EFI_TPL NewTpl)
  {
    Platform  &P   = Need ();
    EFI_TPL   Old  = P.mTpl;

    if ((NewTpl < Old) || (NewTpl > TPL_HIGH_LEVEL)) {
      P.ApiError ("RaiseTPL (" + std::to_string (NewTpl) + ") below the current TPL " + std::to_string (Old));
    }

    P.mTpl = NewTpl;
    return Old;
  }

  static VOID EFIAPI RestoreTPL (EFI_TPL OldTpl)
  {
    Platform  &P = Need ();

    if (OldTpl > P.mTpl) {
      P.ApiError ("RestoreTPL (" + std::to_string (OldTpl) + ") above the current TPL " + std::to_string (P.mTpl));
    }

    P.mTpl = OldTpl;
  }

  static EFI_STATUS EFIAPI AllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                          EFI_PHYSICAL_ADDRESS *Memory)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("AllocatePages")) {
      P.LogCall ("AllocatePages", nullptr, *F, true);
      return *F;
    }

    EFI_STATUS  S = P.mMemory.AllocatePages (Type, MemoryType, Pages, Memory);
    P.LogCall ("AllocatePages", nullptr, S);
    return S;
  }

  static EFI_STATUS EFIAPI FreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("FreePages")) {
      P.LogCall ("FreePages", nullptr, *F, true);
      return *F;
    }

    EFI_STATUS  S = P.mMemory.FreePages (Memory, Pages);
    P.LogCall ("FreePages", nullptr, S);
    return S;
  }

  static EFI_STATUS EFIAPI AllocatePool (EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("AllocatePool")) {
      P.LogCall ("AllocatePool", nullptr, *F, true);
      return *F;
    }

    EFI_STATUS  S = P.mMemory.AllocatePool (PoolType, Size, Buffer);
    P.LogCall ("AllocatePool", nullptr, S);
    return S;
  }

  static EFI_STATUS EFIAPI FreePool (VOID *Buffer)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("FreePool")) {
      P.LogCall ("FreePool", nullptr, *F, true);
      return *F;
    }

    EFI_STATUS  S = P.mMemory.FreePool (Buffer);
    P.LogCall ("FreePool", nullptr, S);
    return S;
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface (EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                     EFI_INTERFACE_TYPE InterfaceType, VOID *Interface)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("InstallProtocolInterface", Protocol)) {
      P.LogCall ("InstallProtocolInterface", Protocol, *F, true);
      return *F;
    }

    EFI_STATUS  S = EFI_SUCCESS;

    if ((Handle == nullptr) || (Protocol == nullptr) || (InterfaceType != EFI_NATIVE_INTERFACE)) {
      S = EFI_INVALID_PARAMETER;
    } else if ((*Handle != nullptr) && !P.IsHandle (*Handle)) {
      P.ApiError ("InstallProtocolInterface on unknown handle " + HexString ((UINTN)*Handle));
      S = EFI_INVALID_PARAMETER;
    } else if ((*Handle != nullptr) && (P.Record (*Handle) != nullptr) &&
               std::any_of (P.Record (*Handle)->Protocols.begin (), P.Record (*Handle)->Protocols.end (),
                            [&] (const auto &Pr) { return Pr.first == *Protocol; })) {
      S = EFI_INVALID_PARAMETER;
    } else {
      if (*Handle == nullptr) {
        *Handle = P.NewHandle ();
      }

      P.Record (*Handle)->Protocols.emplace_back (*Protocol, Interface);
    }

    P.LogCall ("InstallProtocolInterface", Protocol, S);
    return S;
  }

  static EFI_STATUS EFIAPI UninstallProtocolInterface (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface)
  {
    Platform  &P = Need ();
    EFI_STATUS S = EFI_NOT_FOUND;

    if ((Handle == nullptr) || (Protocol == nullptr)) {
      S = EFI_INVALID_PARAMETER;
    } else if (!P.IsHandle (Handle)) {
      P.ApiError ("UninstallProtocolInterface on unknown handle " + HexString ((UINTN)Handle));
      S = EFI_INVALID_PARAMETER;
    } else if (P.Interface (Handle, *Protocol) == Interface) {
      P.UninstallProtocol (Handle, *Protocol);
      S = EFI_SUCCESS;
    }

    P.LogCall ("UninstallProtocolInterface", Protocol, S);
    return S;
  }

  static EFI_STATUS Lookup (Platform &P, const char *Service, EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                            bool InterfaceOptional)
  {
    if (auto F = P.CheckFault (Service, Protocol)) {
      if (Interface != nullptr) {
        *Interface = nullptr;
      }

      P.LogCall (Service, Protocol, *F, true);
      return *F;
    }

    EFI_STATUS  S = EFI_SUCCESS;

    if ((Protocol == nullptr) || ((Interface == nullptr) && !InterfaceOptional) || (Handle == nullptr)) {
      S = EFI_INVALID_PARAMETER;
    } else if (!P.IsHandle (Handle)) {
      P.ApiError (std::string (Service) + " on unknown handle " + HexString ((UINTN)Handle));
      S = EFI_INVALID_PARAMETER;
    } else {
      auto  *R  = P.Record (Handle);
      auto  It  = std::find_if (R->Protocols.begin (), R->Protocols.end (),
                                [&] (const auto &Pr) { return Pr.first == *Protocol; });
      if (It == R->Protocols.end ()) {
        S = EFI_UNSUPPORTED;
      } else if (Interface != nullptr) {
        *Interface = It->second;
      }
    }

    if (EFI_ERROR (S) && (Interface != nullptr)) {
      *Interface = nullptr;
    }

    P.LogCall (Service, Protocol, S);
    return S;
  }

  static EFI_STATUS EFIAPI HandleProtocol (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface)
  {
    return Lookup (Need (), "HandleProtocol", Handle, Protocol, Interface, false);
  }

  static EFI_STATUS EFIAPI OpenProtocol (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes)
  {
    Platform  &P = Need ();

    if ((Attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL) && (Attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL) &&
        (Attributes != 0x00000004 /* TEST_PROTOCOL */)) {
      P.ApiError ("OpenProtocol with attributes " + HexString (Attributes) + " is not modelled by the host platform");
      if (Interface != nullptr) {
        *Interface = nullptr;
      }

      return EFI_UNSUPPORTED;
    }

    return Lookup (P, "OpenProtocol", Handle, Protocol, Interface, Attributes == 0x00000004);
  }

  static EFI_STATUS EFIAPI CloseProtocol (EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                          EFI_HANDLE ControllerHandle)
  {
    Platform  &P = Need ();
    EFI_STATUS S = EFI_SUCCESS;

    if ((Handle == nullptr) || (Protocol == nullptr)) {
      S = EFI_INVALID_PARAMETER;
    } else if (!P.IsHandle (Handle)) {
      P.ApiError ("CloseProtocol on unknown handle " + HexString ((UINTN)Handle));
      S = EFI_INVALID_PARAMETER;
    } else if (P.Interface (Handle, *Protocol) == nullptr) {
      S = EFI_NOT_FOUND;
    }

    P.LogCall ("CloseProtocol", Protocol, S);
    return S;
  }

  static std::vector<EFI_HANDLE> Search (Platform &P, EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                         const char *Service, EFI_STATUS *Status)
  {
    *Status = EFI_SUCCESS;
    if (SearchType == AllHandles) {
      return P.AllHandles ();
    }

    if (SearchType == ByProtocol) {
      if (Protocol == nullptr) {
        *Status = EFI_INVALID_PARAMETER;
        return {};
      }

      return P.HandlesWith (*Protocol);
    }

    if (SearchType == ByRegisterNotify) {
      P.ApiError (std::string (Service) + " (ByRegisterNotify) is not modelled by the host platform");
    }

    *Status = EFI_INVALID_PARAMETER;
    return {};
  }

  static EFI_STATUS EFIAPI LocateHandle (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                         UINTN *BufferSize, EFI_HANDLE *Buffer)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("LocateHandle", Protocol)) {
      P.LogCall ("LocateHandle", Protocol, *F, true);
      return *F;
    }

    EFI_STATUS  S;
    auto        Found = Search (P, SearchType, Protocol, "LocateHandle", &S);

    if (!EFI_ERROR (S)) {
      if (BufferSize == nullptr) {
        S = EFI_INVALID_PARAMETER;
      } else if (Found.empty ()) {
        S = EFI_NOT_FOUND;
      } else if (*BufferSize < Found.size () * sizeof (EFI_HANDLE)) {
        *BufferSize = Found.size () * sizeof (EFI_HANDLE);
        S = EFI_BUFFER_TOO_SMALL;
      } else if (Buffer == nullptr) {
        S = EFI_INVALID_PARAMETER;
      } else {
        *BufferSize = Found.size () * sizeof (EFI_HANDLE);
        memcpy (Buffer, Found.data (), *BufferSize);
      }
    }

    P.LogCall ("LocateHandle", Protocol, S);
    return S;
  }

  static EFI_STATUS EFIAPI LocateHandleBuffer (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                               VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("LocateHandleBuffer", Protocol)) {
      P.LogCall ("LocateHandleBuffer", Protocol, *F, true);
      return *F;
    }

    if ((NoHandles == nullptr) || (Buffer == nullptr)) {
      P.LogCall ("LocateHandleBuffer", Protocol, EFI_INVALID_PARAMETER);
      return EFI_INVALID_PARAMETER;
    }

    *NoHandles = 0;
    *Buffer    = nullptr;

    EFI_STATUS  S;
    auto        Found = Search (P, SearchType, Protocol, "LocateHandleBuffer", &S);

    if (!EFI_ERROR (S)) {
      if (Found.empty ()) {
        S = EFI_NOT_FOUND;
      } else {
        VOID  *Out = nullptr;
        S = P.mMemory.AllocatePool (EfiBootServicesData, Found.size () * sizeof (EFI_HANDLE), &Out,
                                    "LocateHandleBuffer");
        if (!EFI_ERROR (S)) {
          memcpy (Out, Found.data (), Found.size () * sizeof (EFI_HANDLE));
          *Buffer    = static_cast<EFI_HANDLE *>(Out);
          *NoHandles = Found.size ();
        } else {
          S = EFI_OUT_OF_RESOURCES;
        }
      }
    }

    P.LogCall ("LocateHandleBuffer", Protocol, S);
    return S;
  }

  static EFI_STATUS EFIAPI LocateProtocol (EFI_GUID *Protocol, VOID *Registration, VOID **Interface)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("LocateProtocol", Protocol)) {
      if (Interface != nullptr) {
        *Interface = nullptr;
      }

      P.LogCall ("LocateProtocol", Protocol, *F, true);
      return *F;
    }

    EFI_STATUS  S = EFI_NOT_FOUND;

    if ((Protocol == nullptr) || (Interface == nullptr)) {
      S = EFI_INVALID_PARAMETER;
    } else {
      *Interface = nullptr;
      auto  Found = P.HandlesWith (*Protocol);
      if (!Found.empty ()) {
        *Interface = P.Interface (Found.front (), *Protocol);
        S          = EFI_SUCCESS;
      }
    }

    P.LogCall ("LocateProtocol", Protocol, S);
    return S;
  }

  static EFI_STATUS EFIAPI InstallConfigurationTable (EFI_GUID *Guid, VOID *Table)
  {
    Platform  &P = Need ();

    if (auto F = P.CheckFault ("InstallConfigurationTable", Guid)) {
      P.LogCall ("InstallConfigurationTable", Guid, *F, true);
      return *F;
    }

    EFI_STATUS  S = EFI_SUCCESS;

    if (Guid == nullptr) {
      S = EFI_INVALID_PARAMETER;
    } else if ((Table == nullptr) && (P.ConfigurationTable (*Guid) == nullptr) &&
               std::none_of (P.mConfig.begin (), P.mConfig.end (),
                             [&] (const auto &E) { return E.VendorGuid == *Guid; })) {
      S = EFI_NOT_FOUND;
    } else {
      P.InstallConfigurationTable (*Guid, Table);
    }

    P.LogCall ("InstallConfigurationTable", Guid, S);
    return S;
  }

  static EFI_STATUS EFIAPI Stall (UINTN Microseconds)
  {
    Platform  &P = Need ();

    P.mStalledUs += Microseconds;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetWatchdogTimer (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData)
  {
    return EFI_SUCCESS;
  }

  static VOID EFIAPI CopyMem (VOID *Destination, VOID *Source, UINTN Length)
  {
    if (Length != 0) {
      memmove (Destination, Source, Length);
    }
  }

  static VOID EFIAPI SetMem (VOID *Buffer, UINTN Size, UINT8 Value)
  {
    if (Size != 0) {
      memset (Buffer, Value, Size);
    }
  }

  static EFI_STATUS EFIAPI OutputString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CONST CHAR16 *String)
  {
    Platform  &P = Need ();

    for (; String != nullptr && *String != 0; String++) {
      P.mConsole += (*String < 0x80) ? (char)*String : '?';
    }

    return EFI_SUCCESS;
  }

  // Members that are not modelled: each fails loudly with its own name.
  static void Unmodelled (int Slot)
  {
    static const char *const  Names[] = {
      "GetMemoryMap", "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent",
      "ReinstallProtocolInterface", "RegisterProtocolNotify", "LocateDevicePath", "LoadImage", "StartImage",
      "Exit", "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "ConnectController",
      "DisconnectController", "OpenProtocolInformation", "ProtocolsPerHandle", "InstallMultipleProtocolInterfaces",
      "UninstallMultipleProtocolInterfaces", "CalculateCrc32", "CreateEventEx", "Reserved",
      "a runtime service", "a console output member",
    };

    Need ().ApiError (std::string (Slot < 25 ? "boot service " : "") + Names[Slot] + " is not modelled by the host platform");
  }
};

// A stub of exactly the member's type (so sanitizers see a well-typed call)
// for typed members; untyped members get one taking nothing.
template <int Slot, typename FN>
struct UNMODELLED;

template <int Slot, typename R, typename... A>
struct UNMODELLED<Slot, R (EFIAPI *)(A...)> {
  static R EFIAPI Fn (A...)
  {
    BootServiceThunks::Unmodelled (Slot);
    if constexpr (!std::is_void_v<R>) {
      return (R)EFI_UNSUPPORTED;
    }
  }
};

template <int Slot, typename FN>
static void
Stub (FN &Member)
{
  Member = &UNMODELLED<Slot, FN>::Fn;
}

template <int Slot>
static void
Stub (VOID *&Member)
{
  Member = reinterpret_cast<VOID *>(&UNMODELLED<Slot, EFI_STATUS (EFIAPI *)()>::Fn);
}

// ---------------------------------------------------------------------------
// Port I/O, dead loop and TSC hooks handed to each image
// ---------------------------------------------------------------------------

static UINT8
HookIoRead8 (UINTN Port)
{
  return Need ().IoRead8 ((UINT16)Port);
}

static VOID
HookIoWrite8 (UINTN Port, UINT8 Value)
{
  Need ().IoWrite8 ((UINT16)Port, Value);
}

static UINT64
HookReadTsc (VOID)
{
  return Need ().ReadTsc ();
}

void
Platform::HookDeadLoop ()
{
  Platform  &P = Need ();

  if (P.mJump == nullptr) {
    fprintf (stderr, "host emulator: CpuDeadLoop outside RunImage/CatchDeadLoop (image %s): the firmware would hang here\n",
             P.mRunning.c_str ());
    abort ();
  }

  std::longjmp (P.mJump->Jump, 1);
}

const HOST_KIT_HOOKS  Platform::kHooks = { HookIoRead8, HookIoWrite8, HookDeadLoop, HookReadTsc };

void
Platform::ConnectKitHooks ()
{
  HostKitSetHooks (&kHooks);
}

// Runs Fn inside a jump frame; true when Fn ended in CpuDeadLoop. Only plain
// data lives in this frame, so leaving the module's frames by longjmp skips no
// destructor of host code.
__attribute__ ((noinline)) bool
Platform::GuardedCall (JUMP_FRAME *Frame, void (*Fn)(void *), void *Context)
{
  if (setjmp (Frame->Jump) != 0) {
    return true;
  }

  Fn (Context);
  return false;
}

// ---------------------------------------------------------------------------
// Platform
// ---------------------------------------------------------------------------

Platform::Platform (const PlatformOptions &Options)
  : mOptions (Options), mMemory (*this), mSmbios (*this), mListener (*this)
{
  gLive.push_back (this);
  gCurrent = this;

  auto  &Bs = mBootServices;

  Bs.Hdr.Signature  = EFI_BOOT_SERVICES_SIGNATURE;
  Bs.Hdr.Revision   = (2 << 16) | 70;
  Bs.Hdr.HeaderSize = sizeof (EFI_BOOT_SERVICES);
  Bs.RaiseTPL       = BootServiceThunks::RaiseTPL;
  Bs.RestoreTPL     = BootServiceThunks::RestoreTPL;
  Bs.AllocatePages  = BootServiceThunks::AllocatePages;
  Bs.FreePages      = BootServiceThunks::FreePages;
  Stub<0> (Bs.GetMemoryMap);
  Bs.AllocatePool   = BootServiceThunks::AllocatePool;
  Bs.FreePool       = BootServiceThunks::FreePool;
  Stub<1> (Bs.CreateEvent);
  Stub<2> (Bs.SetTimer);
  Stub<3> (Bs.WaitForEvent);
  Stub<4> (Bs.SignalEvent);
  Stub<5> (Bs.CloseEvent);
  Stub<6> (Bs.CheckEvent);
  Bs.InstallProtocolInterface   = BootServiceThunks::InstallProtocolInterface;
  Stub<7> (Bs.ReinstallProtocolInterface);
  Bs.UninstallProtocolInterface = BootServiceThunks::UninstallProtocolInterface;
  Bs.HandleProtocol             = BootServiceThunks::HandleProtocol;
  Stub<24> (Bs.Reserved);
  Stub<8> (Bs.RegisterProtocolNotify);
  Bs.LocateHandle               = BootServiceThunks::LocateHandle;
  Stub<9> (Bs.LocateDevicePath);
  Bs.InstallConfigurationTable  = BootServiceThunks::InstallConfigurationTable;
  Stub<10> (Bs.LoadImage);
  Stub<11> (Bs.StartImage);
  Stub<12> (Bs.Exit);
  Stub<13> (Bs.UnloadImage);
  Stub<14> (Bs.ExitBootServices);
  Stub<15> (Bs.GetNextMonotonicCount);
  Bs.Stall                      = BootServiceThunks::Stall;
  Bs.SetWatchdogTimer           = BootServiceThunks::SetWatchdogTimer;
  Stub<16> (Bs.ConnectController);
  Stub<17> (Bs.DisconnectController);
  Bs.OpenProtocol               = BootServiceThunks::OpenProtocol;
  Bs.CloseProtocol              = BootServiceThunks::CloseProtocol;
  Stub<18> (Bs.OpenProtocolInformation);
  Stub<19> (Bs.ProtocolsPerHandle);
  Bs.LocateHandleBuffer         = BootServiceThunks::LocateHandleBuffer;
  Bs.LocateProtocol             = BootServiceThunks::LocateProtocol;
  Stub<20> (Bs.InstallMultipleProtocolInterfaces);
  Stub<21> (Bs.UninstallMultipleProtocolInterfaces);
  Stub<22> (Bs.CalculateCrc32);
  Bs.CopyMem                    = BootServiceThunks::CopyMem;
  Bs.SetMem                     = BootServiceThunks::SetMem;
  Stub<23> (Bs.CreateEventEx);

  auto  &Rt = mRuntimeServices;

  Rt.Hdr.Signature  = EFI_RUNTIME_SERVICES_SIGNATURE;
  Rt.Hdr.Revision   = (2 << 16) | 70;
  Rt.Hdr.HeaderSize = sizeof (EFI_RUNTIME_SERVICES);
  VOID  **RtSlots   = reinterpret_cast<VOID **>(&Rt.GetTime);
  for (size_t Index = 0; Index < (sizeof (Rt) - offsetof (EFI_RUNTIME_SERVICES, GetTime)) / sizeof (VOID *); Index++) {
    Stub<25> (RtSlots[Index]);
  }

  Stub<25> (Rt.ResetSystem);

  VOID  **ConSlots = reinterpret_cast<VOID **>(&mConOut);
  for (size_t Index = 0; Index < sizeof (mConOut) / sizeof (VOID *); Index++) {
    Stub<26> (ConSlots[Index]);
  }

  mConOut.OutputString = BootServiceThunks::OutputString;
  mConOut.Mode         = nullptr;

  auto  &St = mSystemTable;

  St.Hdr.Signature    = EFI_SYSTEM_TABLE_SIGNATURE;
  St.Hdr.Revision     = (2 << 16) | 70;
  St.Hdr.HeaderSize   = sizeof (EFI_SYSTEM_TABLE);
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

  mSmbios.mProtocol.Interface.MajorVersion = Options.SmbiosMajorVersion;
  mSmbios.mProtocol.Interface.MinorVersion = Options.SmbiosMinorVersion;
  SetSmbiosProtocolInstalled (Options.InstallSmbiosProtocol);
  SetStatusCodeProtocolInstalled (Options.InstallStatusCodeProtocol);
  SetDevicePathToTextProtocolInstalled (Options.InstallDevicePathToTextProtocol);
  SetDevicePathFromTextProtocolInstalled (Options.InstallDevicePathFromTextProtocol);
}

Platform::~Platform ()
{
  for (auto &I : mImages) {
    if (I->Dl != nullptr) {
      dlclose (I->Dl);
      I->Dl = nullptr;
    }
  }

  gLive.erase (std::remove (gLive.begin (), gLive.end (), this), gLive.end ());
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

EFI_HANDLE
Platform::NewHandle ()
{
  auto  R = std::make_unique<HANDLE_RECORD> ();

  R->Serial = mNextSerial++;
  EFI_HANDLE  H = reinterpret_cast<EFI_HANDLE>(R.get ());
  mHandles.push_back (std::move (R));
  return H;
}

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
    if (!R->Protocols.empty ()) {
      Out.push_back (reinterpret_cast<EFI_HANDLE>(R.get ()));
    }
  }

  return Out;
}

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
    Count += mMemory.Keep (E.VendorTable, Reason) ? 1 : 0;
  }

  return Count;
}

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
  mIoHandlers[Port] = { std::move (Read), std::move (Write) };
}

UINT8
Platform::IoRead8 (UINT16 Port)
{
  UINT8  Value = 0xFF;

  if (mCmos.Read (Port, &Value)) {
    return Value;
  }

  auto  It = mIoHandlers.find (Port);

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

Fault &
Platform::InjectFault (const std::string &Service, EFI_STATUS Status, const EFI_GUID *Guid, int Count, int Skip)
{
  Fault  F;

  F.Service = Service;
  if (Guid != nullptr) {
    F.Guid = *Guid;
  }

  F.Status = Status;
  F.Count  = Count;
  F.Skip   = Skip;
  mFaults.push_back (F);
  return mFaults.back ();
}

std::optional<EFI_STATUS>
Platform::CheckFault (const std::string &Service, const EFI_GUID *Guid)
{
  for (auto &F : mFaults) {
    if (F.Service != Service) {
      continue;
    }

    if (F.Guid.has_value () && ((Guid == nullptr) || !(*F.Guid == *Guid))) {
      continue;
    }

    F.Seen++;
    if (F.Seen <= F.Skip) {
      continue;
    }

    if ((F.Count >= 0) && (F.Hits >= F.Count)) {
      continue;
    }

    F.Hits++;
    return F.Status;
  }

  return std::nullopt;
}

void
Platform::LogCall (const std::string &Service, const EFI_GUID *Guid, EFI_STATUS Status, bool Faulted)
{
  ServiceCall  C;

  C.Service = Service;
  if (Guid != nullptr) {
    C.Guid = *Guid;
  }

  C.Status  = Status;
  C.Faulted = Faulted;
  mCalls.push_back (C);
}

size_t
Platform::CallCount (const std::string &Service, const EFI_GUID *Guid) const
{
  size_t  Count = 0;

  for (const auto &C : mCalls) {
    if ((C.Service == Service) && ((Guid == nullptr) || (C.Guid.has_value () && (*C.Guid == *Guid)))) {
      Count++;
    }
  }

  return Count;
}

void
Platform::ApiError (const std::string &Message)
{
  std::string  Text = Message;

  if (!mRunning.empty ()) {
    Text += " [while running " + mRunning + "]";
  }

  mApiErrors.push_back (Text);
  fprintf (stderr, "host emulator API error: %s\n", Text.c_str ());
  if (mOptions.ApiErrorsFailTests && (::testing::UnitTest::GetInstance ()->current_test_info () != nullptr)) {
    ADD_FAILURE () << "host emulator API error: " << Text;
  }
}

std::string
Platform::ModuleDirectory () const
{
  if (!mModuleDir.empty ()) {
    return mModuleDir;
  }

  const char  *Env = getenv ("FW_MODULE_DIR");

  if ((Env != nullptr) && (*Env != '\0')) {
    return Env;
  }

  return FW_MODULE_DIR;
}

bool
Platform::CatchDeadLoop (void (*Fn)(void *Context), void *Context)
{
  Platform    *Saved = gCurrent;
  JUMP_FRAME  Frame;

  gCurrent    = this;
  Frame.Outer = mJump;
  mJump       = &Frame;
  bool  Looped = GuardedCall (&Frame, Fn, Context);
  mJump       = Frame.Outer;
  gCurrent    = Saved;
  return Looped;
}

namespace {

struct ENTRY_CALL {
  EFI_IMAGE_ENTRY_POINT    Entry;
  EFI_HANDLE               ImageHandle;
  EFI_SYSTEM_TABLE         *SystemTable;
  EFI_STATUS               Status;
};

void
CallEntry (void *Context)
{
  auto  *C = static_cast<ENTRY_CALL *>(Context);

  C->Status = C->Entry (C->ImageHandle, C->SystemTable);
}

// Copies Source to a new unique file; returns its path or "" on failure.
std::string
FreshCopy (const std::string &Source, const std::string &Name)
{
  const char   *TmpDir = getenv ("TMPDIR");
  std::string  Pattern = std::string ((TmpDir != nullptr && *TmpDir) ? TmpDir : "/tmp") + "/fwimage-" + Name + "-XXXXXX";
  std::vector<char>  Path (Pattern.begin (), Pattern.end ());

  Path.push_back ('\0');
  int  Fd = mkstemp (Path.data ());
  if (Fd < 0) {
    return "";
  }

  std::ifstream  In (Source, std::ios::binary);
  std::string    Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  bool           Ok = In.good () || In.eof ();
  size_t         Done = 0;

  while (Ok && (Done < Bytes.size ())) {
    ssize_t  N = write (Fd, Bytes.data () + Done, Bytes.size () - Done);
    if (N <= 0) {
      Ok = false;
      break;
    }

    Done += (size_t)N;
  }

  close (Fd);
  if (!Ok || Bytes.empty ()) {
    unlink (Path.data ());
    return "";
  }

  return Path.data ();
}

}  // namespace

EFI_STATUS
Platform::RunImage (const std::string &ModuleName)
{
  auto  I = std::make_unique<Image> ();

  I->Name = ModuleName;
  I->Path = (ModuleName.find ('/') != std::string::npos) ? ModuleName : ModuleDirectory () + "/" + ModuleName + ".so";
  mLastDeadLooped = false;

  if (access (I->Path.c_str (), R_OK) != 0) {
    ApiError ("RunImage: no module image " + I->Path);
    return EFI_LOAD_ERROR;
  }

  std::string  Copy = FreshCopy (I->Path, ModuleName.substr (ModuleName.find_last_of ('/') + 1));

  if (Copy.empty ()) {
    ApiError ("RunImage: cannot copy " + I->Path);
    return EFI_LOAD_ERROR;
  }

  I->Dl = dlopen (Copy.c_str (), RTLD_NOW | RTLD_LOCAL);
  unlink (Copy.c_str ());
  if (I->Dl == nullptr) {
    ApiError ("RunImage: dlopen " + I->Path + ": " + dlerror ());
    return EFI_LOAD_ERROR;
  }

  auto  SetHooks = reinterpret_cast<void (*)(const HOST_KIT_HOOKS *)>(dlsym (I->Dl, "HostKitSetHooks"));
  auto  Entry    = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym (I->Dl, "_ModuleEntryPoint"));

  if ((SetHooks == nullptr) || (Entry == nullptr)) {
    ApiError ("RunImage: " + I->Path + " lacks HostKitSetHooks or _ModuleEntryPoint");
    dlclose (I->Dl);
    return EFI_LOAD_ERROR;
  }

  SetHooks (&kHooks);
  I->Handle = NewHandle ();

  Image       *Raw = I.get ();
  std::string SavedRunning = mRunning;

  mImages.push_back (std::move (I));
  mRunning = ModuleName;

  ENTRY_CALL  Call = { Entry, Raw->Handle, &mSystemTable, EFI_SUCCESS };
  bool        Looped = CatchDeadLoop (CallEntry, &Call);

  mRunning         = SavedRunning;
  Raw->DeadLooped  = Looped;
  Raw->Status      = Looped ? EFI_ABORTED : Call.Status;
  mLastDeadLooped  = Looped;
  return Raw->Status;
}

}  // namespace Host
