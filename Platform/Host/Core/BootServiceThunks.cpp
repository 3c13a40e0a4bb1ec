// Boot-service thunks: the EFIAPI members of the platform's boot services,
// runtime services and console output, reached through the current platform.
#include "Core/BootServiceThunks.h"
#include "Core/Platform.h"

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <string>
#include <type_traits>

namespace Host {

// ---------------------------------------------------------------------------
// Boot-service thunks (EFIAPI, reached through the current platform)
// ---------------------------------------------------------------------------

struct BootServiceThunks::Members {
  // A level equal to the current one is accepted. A level out of order is reported through
  // ApiError and then still taken: at TPL 16, a call with 8 is reported, mTpl becomes 8 and 16 is
  // returned.
  static EFI_TPL EFIAPI RaiseTPL (EFI_TPL NewTpl)
  {
    Platform  &P   = NeedCurrentPlatform ();
    EFI_TPL   Old  = P.mTpl;

    if ((NewTpl < Old) || (NewTpl > TPL_HIGH_LEVEL)) {
      P.ApiError ("RaiseTPL (" + std::to_string (NewTpl) + ") below the current TPL " + std::to_string (Old));
    }

    P.mTpl = NewTpl;
    return Old;
  }

  // Mirror of RaiseTPL: only a level above the current one is reported, and mTpl takes the value
  // either way. The service returns no status, so ApiError is the caller's only sign of a wrong
  // order.
  static VOID EFIAPI RestoreTPL (EFI_TPL OldTpl)
  {
    Platform  &P = NeedCurrentPlatform ();

    if (OldTpl > P.mTpl) {
      P.ApiError ("RestoreTPL (" + std::to_string (OldTpl) + ") above the current TPL " + std::to_string (P.mTpl));
    }

    P.mTpl = OldTpl;
  }

  static EFI_STATUS EFIAPI AllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                          EFI_PHYSICAL_ADDRESS *Memory)
  {
    Platform  &P = NeedCurrentPlatform ();

    // A status from CheckFault ends the call before mMemory is touched, so nothing is allocated.
    // LogCall then gets a final true, which the entry for a modelled result leaves out. The other
    // services that can be made to fail follow the same pattern.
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
    Platform  &P = NeedCurrentPlatform ();

    // A forced failure leaves the pages allocated in the memory model, so the caller still owns
    // them.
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
    Platform  &P = NeedCurrentPlatform ();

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
    Platform  &P = NeedCurrentPlatform ();

    // As with FreePages, a forced failure returns before the model sees the buffer, which
    // therefore stays allocated.
    if (auto F = P.CheckFault ("FreePool")) {
      P.LogCall ("FreePool", nullptr, *F, true);
      return *F;
    }

    EFI_STATUS  S = P.mMemory.FreePool (Buffer);
    P.LogCall ("FreePool", nullptr, S);
    return S;
  }

  // Handle is both input and output: a null *Handle asks for a new handle, any other value must be
  // one the platform knows. A handle carries a given GUID at most once through this service.
  static EFI_STATUS EFIAPI InstallProtocolInterface (EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                     EFI_INTERFACE_TYPE InterfaceType, VOID *Interface)
  {
    Platform  &P = NeedCurrentPlatform ();

    if (auto F = P.CheckFault ("InstallProtocolInterface", Protocol)) {
      P.LogCall ("InstallProtocolInterface", Protocol, *F, true);
      return *F;
    }

    EFI_STATUS  S = EFI_SUCCESS;

    // This test must stay first, because the branches after it dereference both Handle and
    // Protocol.
    if ((Handle == nullptr) || (Protocol == nullptr) || (InterfaceType != EFI_NATIVE_INTERFACE)) {
      S = EFI_INVALID_PARAMETER;
    } else if ((*Handle != nullptr) && !P.IsHandle (*Handle)) {
      // An unknown handle is a caller error, so it is reported through ApiError as well as
      // refused. The null arguments above and the duplicate below give only the status.
      P.ApiError ("InstallProtocolInterface on unknown handle " + HexString ((UINTN)*Handle));
      S = EFI_INVALID_PARAMETER;
    } else if ((*Handle != nullptr) && (P.Record (*Handle) != nullptr) &&
               std::any_of (P.Record (*Handle)->Protocols.begin (), P.Record (*Handle)->Protocols.end (),
                            [&] (const auto &Pr) { return Pr.first == *Protocol; })) {
      // The GUID is already on this handle. The comparison is by GUID value, so a second copy of
      // the same GUID at another address is refused too.
      S = EFI_INVALID_PARAMETER;
    } else {
      // The handle is made only after every check has passed, so a refused call neither creates a
      // handle nor changes *Handle.
      if (*Handle == nullptr) {
        *Handle = P.NewHandle ();
      }

      P.Record (*Handle)->Protocols.emplace_back (*Protocol, Interface);
    }

    P.LogCall ("InstallProtocolInterface", Protocol, S);
    return S;
  }

  // Removes the protocol only when the interface passed in is the one installed. This service does
  // not ask CheckFault, so it cannot be made to fail that way.
  static EFI_STATUS EFIAPI UninstallProtocolInterface (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface)
  {
    Platform  &P = NeedCurrentPlatform ();
    // Stays EFI_NOT_FOUND when the handle is known but its interface for this GUID is a different
    // pointer; nothing is removed then.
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

  // Common body of HandleProtocol and OpenProtocol. Service is the name used for the fault check,
  // the log and the error text, so each caller is tracked under its own name. InterfaceOptional
  // lets the caller pass a null Interface to ask only whether the protocol is present.
  static EFI_STATUS Lookup (Platform &P, const char *Service, EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                            bool InterfaceOptional)
  {
    if (auto F = P.CheckFault (Service, Protocol)) {
      // The forced failure returns before the common clearing further down, so the output has to
      // be cleared here as well.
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
      // A known handle without the protocol gives EFI_UNSUPPORTED, whereas LocateProtocol, which
      // searches all handles, gives EFI_NOT_FOUND.
      if (It == R->Protocols.end ()) {
        S = EFI_UNSUPPORTED;
      } else if (Interface != nullptr) {
        *Interface = It->second;
      }
    }

    // Every failure leaves a null interface, so a caller that ignores the status does not go on
    // with a stale pointer.
    if (EFI_ERROR (S) && (Interface != nullptr)) {
      *Interface = nullptr;
    }

    P.LogCall (Service, Protocol, S);
    return S;
  }

  static EFI_STATUS EFIAPI HandleProtocol (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface)
  {
    return Lookup (NeedCurrentPlatform (), "HandleProtocol", Handle, Protocol, Interface, false);
  }

  static EFI_STATUS EFIAPI OpenProtocol (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes)
  {
    Platform  &P = NeedCurrentPlatform ();

    // The attributes are compared as whole values, so a combination of flags is refused as well.
    // This happens before Lookup, so such a call is neither checked for a forced failure nor
    // logged by LogCall here. AgentHandle and ControllerHandle are not used.
    if ((Attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL) && (Attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL) &&
        (Attributes != 0x00000004 /* TEST_PROTOCOL */)) {
      P.ApiError ("OpenProtocol with attributes " + HexString (Attributes) + " is not modelled by the host platform");
      if (Interface != nullptr) {
        *Interface = nullptr;
      }

      return EFI_UNSUPPORTED;
    }

    // Only the test form may leave Interface null; if it does pass one, Lookup fills it in as for
    // the other forms.
    return Lookup (P, "OpenProtocol", Handle, Protocol, Interface, Attributes == 0x00000004);
  }

  // Validates its arguments but changes nothing: OpenProtocol records no opens, so there is none
  // to take back. The agent and controller handles are ignored.
  static EFI_STATUS EFIAPI CloseProtocol (EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                          EFI_HANDLE ControllerHandle)
  {
    Platform  &P = NeedCurrentPlatform ();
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

  // Gives the handles for LocateHandle and LocateHandleBuffer. An empty list with EFI_SUCCESS
  // means a valid search that matched nothing; the callers turn that into EFI_NOT_FOUND
  // themselves.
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

    // This search type is reported by name and then falls through to EFI_INVALID_PARAMETER. Any
    // other unlisted value gets the same status without a report.
    if (SearchType == ByRegisterNotify) {
      P.ApiError (std::string (Service) + " (ByRegisterNotify) is not modelled by the host platform");
    }

    *Status = EFI_INVALID_PARAMETER;
    return {};
  }

  // Supports the usual two calls: one to learn the size, one to fetch the handles. SearchKey is
  // not used, since no modelled search type needs it.
  static EFI_STATUS EFIAPI LocateHandle (EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                         UINTN *BufferSize, EFI_HANDLE *Buffer)
  {
    Platform  &P = NeedCurrentPlatform ();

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
        // Tested before the size, so a search without matches gives EFI_NOT_FOUND even when
        // *BufferSize is 0.
        S = EFI_NOT_FOUND;
      } else if (*BufferSize < Found.size () * sizeof (EFI_HANDLE)) {
        *BufferSize = Found.size () * sizeof (EFI_HANDLE);
        // With 8-byte handles, three matches and a *BufferSize of 8, the caller gets 24 back. The
        // null test on Buffer comes after this one, so a size query may pass a null Buffer with a
        // size of 0.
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
    Platform  &P = NeedCurrentPlatform ();

    if (auto F = P.CheckFault ("LocateHandleBuffer", Protocol)) {
      P.LogCall ("LocateHandleBuffer", Protocol, *F, true);
      return *F;
    }

    // Both outputs are written straight after this test, so it has to come before the search.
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
        // The array comes from the modelled pool, so the caller releases it with FreePool. The
        // allocation goes to mMemory directly and not through the AllocatePool thunk, so a failure
        // set for "AllocatePool" is not consulted here; one set for "LocateHandleBuffer" is.
        S = P.mMemory.AllocatePool (EfiBootServicesData, Found.size () * sizeof (EFI_HANDLE), &Out,
                                    "LocateHandleBuffer");
        if (!EFI_ERROR (S)) {
          memcpy (Out, Found.data (), Found.size () * sizeof (EFI_HANDLE));
          *Buffer    = static_cast<EFI_HANDLE *>(Out);
          *NoHandles = Found.size ();
        } else {
          // Whatever error the pool gives, the caller sees EFI_OUT_OF_RESOURCES, with the count 0
          // and the buffer null as set above.
          S = EFI_OUT_OF_RESOURCES;
        }
      }
    }

    P.LogCall ("LocateHandleBuffer", Protocol, S);
    return S;
  }

  // Returns the interface from the first handle that carries the protocol. Registration is
  // ignored.
  static EFI_STATUS EFIAPI LocateProtocol (EFI_GUID *Protocol, VOID *Registration, VOID **Interface)
  {
    Platform  &P = NeedCurrentPlatform ();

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
      // When several handles carry the GUID, the order of HandlesWith decides which interface is
      // returned.
      auto  Found = P.HandlesWith (*Protocol);
      if (!Found.empty ()) {
        *Interface = P.Interface (Found.front (), *Protocol);
        S          = EFI_SUCCESS;
      }
    }

    P.LogCall ("LocateProtocol", Protocol, S);
    return S;
  }

  // Adds or replaces the table for a GUID; a null Table is the request to remove it.
  static EFI_STATUS EFIAPI InstallConfigurationTable (EFI_GUID *Guid, VOID *Table)
  {
    Platform  &P = NeedCurrentPlatform ();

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
      // Reached only for a removal whose GUID has no entry in mConfig. A null Table with a
      // matching entry goes on to the platform's own InstallConfigurationTable.
      S = EFI_NOT_FOUND;
    } else {
      P.InstallConfigurationTable (*Guid, Table);
    }

    P.LogCall ("InstallConfigurationTable", Guid, S);
    return S;
  }

  static EFI_STATUS EFIAPI Stall (UINTN Microseconds)
  {
    Platform  &P = NeedCurrentPlatform ();

    // No real time passes; the delay is only added up. Stall (50) followed by Stall (100) raises
    // mStalledUs by 150.
    P.mStalledUs += Microseconds;
    return EFI_SUCCESS;
  }

  // Accepts every request and does nothing: no timer is armed, so a long run is not cut short.
  static EFI_STATUS EFIAPI SetWatchdogTimer (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData)
  {
    return EFI_SUCCESS;
  }

  static VOID EFIAPI CopyMem (VOID *Destination, VOID *Source, UINTN Length)
  {
    // A zero length skips the call, because memmove with a null pointer is undefined even for no
    // bytes. memmove rather than memcpy is needed because this service allows the two ranges to
    // overlap.
    if (Length != 0) {
      memmove (Destination, Source, Length);
    }
  }

  static VOID EFIAPI SetMem (VOID *Buffer, UINTN Size, UINT8 Value)
  {
    // The same guard as in CopyMem: a null Buffer is fine as long as Size is 0.
    if (Size != 0) {
      memset (Buffer, Value, Size);
    }
  }

  static EFI_STATUS EFIAPI OutputString (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CONST CHAR16 *String)
  {
    Platform  &P = NeedCurrentPlatform ();

    // A null String prints nothing and still succeeds.
    for (; String != nullptr && *String != 0; String++) {
      // The console is kept as plain ASCII. 0x0041 is stored as "A", while 0x00E9, like any unit
      // from 0x80 up, becomes "?".
      P.mConsole += (*String < 0x80) ? (char)*String : '?';
    }

    return EFI_SUCCESS;
  }

  // Members that are not modelled: each fails loudly with its own name.
  static void Unmodelled (int Slot)
  {
    // The position in this array is the Slot number given to Stub in Install. An entry added or
    // moved here shifts the names of all later slots unless those numbers change too.
    static const char *const  Names[] = {
      "GetMemoryMap", "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent",
      "ReinstallProtocolInterface", "RegisterProtocolNotify", "LocateDevicePath", "LoadImage", "StartImage",
      "Exit", "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "ConnectController",
      "DisconnectController", "OpenProtocolInformation", "ProtocolsPerHandle", "InstallMultipleProtocolInterfaces",
      "UninstallMultipleProtocolInterfaces", "CalculateCrc32", "CreateEventEx", "Reserved",
      "a runtime service", "a console output member",
    };

    // Slots 0 to 24 are boot services and get the prefix; 25 and 26 are phrases that stand alone.
    // Slot 1 reads "boot service CreateEvent is not modelled by the host platform", slot 26 "a
    // console output member is not modelled by the host platform".
    NeedCurrentPlatform ().ApiError (std::string (Slot < 25 ? "boot service " : "") + Names[Slot] + " is not modelled by the host platform");
  }
};

// A stub of exactly the member's type (so sanitizers see a well-typed call)
// for typed members; untyped members get one taking nothing.
template <int Slot, typename FN>
struct UNMODELLED;

// Takes the return and argument types from the member's pointer type. The slot is a template
// argument because a function with exactly the member's signature has no parameter left to carry
// it. The general template is only declared, so a type that is not such a function pointer does
// not compile.
template <int Slot, typename R, typename... A>
struct UNMODELLED<Slot, R (EFIAPI *)(A...)> {
  static R EFIAPI Fn (A...)
  {
    BootServiceThunks::Members::Unmodelled (Slot);
    // A member that returns void has nothing to return, so ApiError is its only signal. The others
    // also give EFI_UNSUPPORTED, cast to their return type.
    if constexpr (!std::is_void_v<R>) {
      return (R)EFI_UNSUPPORTED;
    }
  }
};

// FN is deduced from the member itself, so the stub cannot get a signature that differs from the
// declaration.
template <int Slot, typename FN>
static void
Stub (FN &Member)
{
  Member = &UNMODELLED<Slot, FN>::Fn;
}

// Chosen for members declared as VOID *, since it is the more specialised overload. Such a member
// has no signature to copy, so it gets a stub without parameters that returns EFI_STATUS, stored
// through a cast.
template <int Slot>
static void
Stub (VOID *&Member)
{
  Member = reinterpret_cast<VOID *>(&UNMODELLED<Slot, EFI_STATUS (EFIAPI *)()>::Fn);
}

// Fills the tables that belong to P. The thunks are not tied to P, though: each one that needs a
// platform asks NeedCurrentPlatform when it is called, so P has to be the current platform by
// then. Every slot gets either a working member or a stub that reports its name.
void
BootServiceThunks::Install (Platform &P)
{
  auto  &Bs = P.mBootServices;

  Bs.Hdr.Signature  = EFI_BOOT_SERVICES_SIGNATURE;
  // The major revision sits in the upper 16 bits and the minor in the lower: (2 << 16) | 70 is
  // 0x00020046.
  Bs.Hdr.Revision   = (2 << 16) | 70;
  Bs.Hdr.HeaderSize = sizeof (EFI_BOOT_SERVICES);
  Bs.RaiseTPL       = Members::RaiseTPL;
  Bs.RestoreTPL     = Members::RestoreTPL;
  Bs.AllocatePages  = Members::AllocatePages;
  Bs.FreePages      = Members::FreePages;
  Stub<0> (Bs.GetMemoryMap);
  Bs.AllocatePool   = Members::AllocatePool;
  Bs.FreePool       = Members::FreePool;
  Stub<1> (Bs.CreateEvent);
  Stub<2> (Bs.SetTimer);
  Stub<3> (Bs.WaitForEvent);
  Stub<4> (Bs.SignalEvent);
  Stub<5> (Bs.CloseEvent);
  Stub<6> (Bs.CheckEvent);
  Bs.InstallProtocolInterface   = Members::InstallProtocolInterface;
  Stub<7> (Bs.ReinstallProtocolInterface);
  Bs.UninstallProtocolInterface = Members::UninstallProtocolInterface;
  Bs.HandleProtocol             = Members::HandleProtocol;
  // The slot numbers follow the Names array, not the layout of the table, which is why 24 appears
  // between lower numbers.
  Stub<24> (Bs.Reserved);
  Stub<8> (Bs.RegisterProtocolNotify);
  Bs.LocateHandle               = Members::LocateHandle;
  Stub<9> (Bs.LocateDevicePath);
  Bs.InstallConfigurationTable  = Members::InstallConfigurationTable;
  Stub<10> (Bs.LoadImage);
  Stub<11> (Bs.StartImage);
  Stub<12> (Bs.Exit);
  Stub<13> (Bs.UnloadImage);
  Stub<14> (Bs.ExitBootServices);
  Stub<15> (Bs.GetNextMonotonicCount);
  Bs.Stall                      = Members::Stall;
  Bs.SetWatchdogTimer           = Members::SetWatchdogTimer;
  Stub<16> (Bs.ConnectController);
  Stub<17> (Bs.DisconnectController);
  Bs.OpenProtocol               = Members::OpenProtocol;
  Bs.CloseProtocol              = Members::CloseProtocol;
  Stub<18> (Bs.OpenProtocolInformation);
  Stub<19> (Bs.ProtocolsPerHandle);
  Bs.LocateHandleBuffer         = Members::LocateHandleBuffer;
  Bs.LocateProtocol             = Members::LocateProtocol;
  Stub<20> (Bs.InstallMultipleProtocolInterfaces);
  Stub<21> (Bs.UninstallMultipleProtocolInterfaces);
  Stub<22> (Bs.CalculateCrc32);
  Bs.CopyMem                    = Members::CopyMem;
  Bs.SetMem                     = Members::SetMem;
  Stub<23> (Bs.CreateEventEx);

  auto  &Rt = P.mRuntimeServices;

  Rt.Hdr.Signature  = EFI_RUNTIME_SERVICES_SIGNATURE;
  Rt.Hdr.Revision   = (2 << 16) | 70;
  Rt.Hdr.HeaderSize = sizeof (EFI_RUNTIME_SERVICES);
  // Views the members from GetTime to the end of the struct as an array of pointers, which relies
  // on all of them being pointer-sized without gaps.
  VOID  **RtSlots   = reinterpret_cast<VOID **>(&Rt.GetTime);
  // The count is taken from the struct's size, so a member added after GetTime is stubbed without
  // a change here. All share slot 25, so the report does not say which runtime service was called.
  for (size_t Index = 0; Index < (sizeof (Rt) - offsetof (EFI_RUNTIME_SERVICES, GetTime)) / sizeof (VOID *); Index++) {
    Stub<25> (RtSlots[Index]);
  }

  // Replaces the stub that the loop put here. Going through the member lets Stub see its declared
  // type, which the loop's VOID * view hides.
  Stub<25> (Rt.ResetSystem);

  VOID  **ConSlots = reinterpret_cast<VOID **>(&P.mConOut);
  // Covers every pointer-sized slot of mConOut, including the Mode data pointer, so the two
  // assignments below must come after this loop.
  for (size_t Index = 0; Index < sizeof (P.mConOut) / sizeof (VOID *); Index++) {
    Stub<26> (ConSlots[Index]);
  }

  P.mConOut.OutputString = Members::OutputString;
  // Mode is data, not a function; without this it would hold the address of a stub and a reader
  // would take code for a mode structure.
  P.mConOut.Mode         = nullptr;
}

}  // namespace Host
