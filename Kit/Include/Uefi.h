/** @file
  UEFI system table, boot services and runtime services, laid out as the UEFI
  specification (chapter 4, "EFI System Table") defines them. Members the
  modules never call keep their slot as a generic pointer so the offsets match
  every firmware that provides the tables.
**/
#ifndef KIT_UEFI_H_
#define KIT_UEFI_H_

#include <Base.h>
#include <stddef.h>

typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,   // memory that must be accepted before use (confidential guests)
  EfiMaxMemoryType,
  // The ranges of OEM-defined and OS-loader-defined types.
  MEMORY_TYPE_OEM_RESERVED_MIN = 0x70000000,
  MEMORY_TYPE_OEM_RESERVED_MAX = 0x7FFFFFFF,
  MEMORY_TYPE_OS_RESERVED_MIN  = 0x80000000,
  MEMORY_TYPE_OS_RESERVED_MAX  = 0xFFFFFFFF
} EFI_MEMORY_TYPE;

// Selects how AllocatePages reads *Memory on input: ignored, taken as the highest acceptable
// address, or taken as the exact address wanted. MaxAllocateType is only the bound of the range.
typedef enum {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

// Decides which optional arguments of the locate calls count: AllHandles uses neither,
// ByRegisterNotify uses SearchKey, and ByProtocol uses Protocol.
typedef enum {
  AllHandles,
  ByRegisterNotify,
  ByProtocol
} EFI_LOCATE_SEARCH_TYPE;

typedef enum {
  EFI_NATIVE_INTERFACE
} EFI_INTERFACE_TYPE;

// A larger number is a higher priority: a notification at TPL_CALLBACK can interrupt code at
// TPL_APPLICATION, but waits while code runs at TPL_NOTIFY.
#define TPL_APPLICATION  4
#define TPL_CALLBACK     8
#define TPL_NOTIFY       16
// Interrupts are held off at this level, so code should stay here briefly and call very few
// services.
#define TPL_HIGH_LEVEL   31

#define EVT_NOTIFY_SIGNAL              0x00000200
// Contains the EVT_NOTIFY_SIGNAL bit (0x200) plus 1, so it is passed alone as the event type. Its
// notification function runs during ExitBootServices and must not allocate or free memory, which
// would change the memory map.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES  0x00000201

#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL  0x00000001
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL        0x00000002
// Only asks whether the handle carries the protocol; no interface pointer is returned.
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL       0x00000004
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008
#define EFI_OPEN_PROTOCOL_BY_DRIVER           0x00000010
// May be combined with BY_DRIVER, giving 0x10 | 0x20 = 0x30.
#define EFI_OPEN_PROTOCOL_EXCLUSIVE           0x00000020

// Variable attributes (UEFI specification, "Variable Services").
#define EFI_VARIABLE_NON_VOLATILE        0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS  0x00000002
// Valid only together with boot service access. A non-volatile variable that is also visible at
// runtime therefore uses 1 | 2 | 4 = 7.
#define EFI_VARIABLE_RUNTIME_ACCESS      0x00000004

typedef struct {
  UINT64    Signature;
  UINT32    Revision;
  // Size in bytes of the whole table including this header, not of the header alone. It is also
  // the length covered by CRC32.
  UINT32    HeaderSize;
  // Calculated with this field itself taken as 0, so a check has to clear it in its copy before
  // summing.
  UINT32    CRC32;
  UINT32    Reserved;
} EFI_TABLE_HEADER;
static_assert (sizeof (EFI_TABLE_HEADER) == 24, "table header");

// The signatures below use only pointers to this type, so the incomplete declaration is enough and
// the header needs no device path definitions.
typedef struct _EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH_PROTOCOL;

// Returns the previous level, which the caller must hand to RestoreTPL. The new level must not be
// lower than the current one.
typedef EFI_TPL (EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
typedef VOID (EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
// Pages are 4 KiB each, so a 5000-byte buffer needs 2. The same count goes to FreePages later.
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_PAGES)(
  IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages,
  IN OUT EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS (EFIAPI *EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
typedef VOID (EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT)(
  IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
  IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event);
// With *Handle set to NULL, firmware creates a new handle and stores it there; otherwise the
// protocol is added to the given handle.
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(
  IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol, IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface);
typedef EFI_STATUS (EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(
  IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN VOID *OldInterface, IN VOID *NewInterface);
typedef EFI_STATUS (EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(
  IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN VOID *Interface);
typedef EFI_STATUS (EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface);
// BufferSize counts bytes, not handles: 24 bytes hold three 8-byte handles. A buffer that is too
// small yields EFI_BUFFER_TOO_SMALL and the size needed.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE)(
  IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
  IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer);
// On success *DevicePath is moved forward to the part that did not match, so pass a copy of the
// pointer if the start is needed again, for instance to free it.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_DEVICE_PATH)(
  IN EFI_GUID *Protocol, IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath, OUT EFI_HANDLE *Device);
// A NULL Table removes the entry for Guid; an existing entry is otherwise updated.
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID *Guid, IN VOID *Table);
// When SourceBuffer is NULL, the image is read from the place DevicePath names; otherwise
// SourceSize bytes are taken from memory. Loading does not run the image, which takes a separate
// StartImage call.
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_LOAD)(
  IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL,
  IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize, OUT EFI_HANDLE *ImageHandle);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize, OUT CHAR16 **ExitData OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_EXIT)(
  IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize, IN CHAR16 *ExitData OPTIONAL);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);
typedef EFI_STATUS (EFIAPI *EFI_STALL)(IN UINTN Microseconds);
// Timeout is in seconds, unlike the microseconds of Stall, and 0 turns the timer off.
typedef EFI_STATUS (EFIAPI *EFI_SET_WATCHDOG_TIMER)(
  IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize, IN CHAR16 *WatchdogData OPTIONAL);
// DriverImageHandle points to a list of handles ended by a NULL entry, not to a single handle.
typedef EFI_STATUS (EFIAPI *EFI_CONNECT_CONTROLLER)(
  IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE *DriverImageHandle OPTIONAL,
  IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL, IN BOOLEAN Recursive);
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL)(
  IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
  IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_PROTOCOL)(
  IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle);
// One agent that has the protocol open (OpenProtocolInformation).
typedef struct {
  EFI_HANDLE    AgentHandle;
  EFI_HANDLE    ControllerHandle;
  UINT32        Attributes;
  UINT32        OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
static_assert (sizeof (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24, "open protocol information entry");

// The entry array comes from pool memory, and the caller releases it with FreePool.
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(
  IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
  OUT UINTN *EntryCount);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
// Differs from CreateEvent by EventGroup: signalling one event of a group signals the others in
// that group too.
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT_EX)(
  IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
  IN CONST VOID *NotifyContext OPTIONAL, IN CONST EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event);
// Firmware allocates the array, so no sizing call is needed, but the caller must free *Buffer with
// FreePool. NoHandles is a count of handles, not a byte size.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(
  IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
  OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer);
// Returns the first matching instance only; where several devices may carry the protocol, go
// through the handles instead.
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_PROTOCOL)(IN EFI_GUID *Protocol, IN VOID *Registration OPTIONAL, OUT VOID **Interface);
typedef VOID (EFIAPI *EFI_COPY_MEM)(IN VOID *Destination, IN VOID *Source, IN UINTN Length);
typedef VOID (EFIAPI *EFI_SET_MEM)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);

#define EFI_BOOT_SERVICES_SIGNATURE  0x56524553544f4f42ULL

typedef struct {
  EFI_TABLE_HEADER                    Hdr;
  EFI_RAISE_TPL                       RaiseTPL;
  EFI_RESTORE_TPL                     RestoreTPL;
  EFI_ALLOCATE_PAGES                  AllocatePages;
  EFI_FREE_PAGES                      FreePages;
  // To call a service kept as VOID *, give the slot a function pointer type of the same 8-byte
  // size; the members after it then stay in place.
  VOID                                *GetMemoryMap;
  EFI_ALLOCATE_POOL                   AllocatePool;
  EFI_FREE_POOL                       FreePool;
  EFI_CREATE_EVENT                    CreateEvent;
  VOID                                *SetTimer;
  VOID                                *WaitForEvent;
  EFI_SIGNAL_EVENT                    SignalEvent;
  EFI_CLOSE_EVENT                     CloseEvent;
  VOID                                *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE      InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE    ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE    UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL                 HandleProtocol;
  VOID                                *Reserved;
  VOID                                *RegisterProtocolNotify;
  EFI_LOCATE_HANDLE                   LocateHandle;
  EFI_LOCATE_DEVICE_PATH              LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE     InstallConfigurationTable;
  EFI_IMAGE_LOAD                      LoadImage;
  EFI_IMAGE_START                     StartImage;
  EFI_EXIT                            Exit;
  EFI_IMAGE_UNLOAD                    UnloadImage;
  VOID                                *ExitBootServices;
  VOID                                *GetNextMonotonicCount;
  EFI_STALL                           Stall;
  EFI_SET_WATCHDOG_TIMER              SetWatchdogTimer;
  EFI_CONNECT_CONTROLLER              ConnectController;
  VOID                                *DisconnectController;
  EFI_OPEN_PROTOCOL                   OpenProtocol;
  EFI_CLOSE_PROTOCOL                  CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION       OpenProtocolInformation;
  VOID                                *ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER            LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL                 LocateProtocol;
  VOID                                *InstallMultipleProtocolInterfaces;
  VOID                                *UninstallMultipleProtocolInterfaces;
  VOID                                *CalculateCrc32;
  EFI_COPY_MEM                        CopyMem;
  EFI_SET_MEM                         SetMem;
  EFI_CREATE_EVENT_EX                 CreateEventEx;
} EFI_BOOT_SERVICES;
// The 24-byte header and five pointers come first: 24 + 5 * 8 = 64 = 0x40.
static_assert (offsetof (EFI_BOOT_SERVICES, AllocatePool) == 0x40, "boot services layout");
static_assert (offsetof (EFI_BOOT_SERVICES, HandleProtocol) == 0x98, "boot services layout");
static_assert (offsetof (EFI_BOOT_SERVICES, CloseEvent) == 0x70, "boot services layout");
static_assert (offsetof (EFI_BOOT_SERVICES, ConnectController) == 0x108, "boot services layout");
static_assert (offsetof (EFI_BOOT_SERVICES, OpenProtocolInformation) == 0x128, "boot services layout");
static_assert (offsetof (EFI_BOOT_SERVICES, LocateHandleBuffer) == 0x138, "boot services layout");
static_assert (offsetof (EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "boot services layout");
static_assert (offsetof (EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "boot services layout");
// 24 bytes of header and 44 pointer slots give 24 + 352 = 376 = 0x178, so an added or dropped
// member stops the build.
static_assert (sizeof (EFI_BOOT_SERVICES) == 0x178, "boot services layout");

typedef enum {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;

// Has no status to return because a successful reset does not come back to the caller.
typedef VOID (EFIAPI *EFI_RESET_SYSTEM)(
  IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize, IN VOID *ResetData OPTIONAL);

// DataSize holds the buffer size on entry and the data size on return. EFI_BUFFER_TOO_SMALL
// reports the size needed, so a first call with size 0 can measure the variable.
typedef EFI_STATUS (EFIAPI *EFI_GET_VARIABLE)(
  IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
  OUT VOID *Data OPTIONAL);
// Name and GUID together identify the variable. A DataSize of 0 normally deletes it, so an empty
// value cannot be stored.
typedef EFI_STATUS (EFIAPI *EFI_SET_VARIABLE)(
  IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, IN UINT32 Attributes, IN UINTN DataSize, IN VOID *Data);

#define EFI_RUNTIME_SERVICES_SIGNATURE  0x56524553544e5552ULL

typedef struct {
  EFI_TABLE_HEADER    Hdr;
  VOID                *GetTime;
  VOID                *SetTime;
  VOID                *GetWakeupTime;
  VOID                *SetWakeupTime;
  VOID                *SetVirtualAddressMap;
  VOID                *ConvertPointer;
  EFI_GET_VARIABLE    GetVariable;
  VOID                *GetNextVariableName;
  EFI_SET_VARIABLE    SetVariable;
  VOID                *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM    ResetSystem;
  VOID                *UpdateCapsule;
  VOID                *QueryCapsuleCapabilities;
  VOID                *QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
static_assert (offsetof (EFI_RUNTIME_SERVICES, GetVariable) == 0x48, "runtime services layout");
static_assert (offsetof (EFI_RUNTIME_SERVICES, SetVariable) == 0x58, "runtime services layout");
static_assert (offsetof (EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "runtime services layout");

// One element of the array in the system table. Entries are found by GUID, not position, so a
// reader walks NumberOfTableEntries elements and compares VendorGuid, for which KitGuidEqual
// serves.
typedef struct {
  EFI_GUID    VendorGuid;
  VOID        *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert (sizeof (EFI_CONFIGURATION_TABLE) == 24, "configuration table entry");

typedef struct _EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
// String is NUL-terminated 16-bit text, and a new line needs both carriage return and line feed.
typedef EFI_STATUS (EFIAPI *EFI_TEXT_STRING)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, IN CONST CHAR16 *String);

struct _EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID               *Reset;
  EFI_TEXT_STRING    OutputString;
  VOID               *TestString;
  VOID               *QueryMode;
  VOID               *SetMode;
  VOID               *SetAttribute;
  VOID               *ClearScreen;
  VOID               *SetCursorPosition;
  VOID               *EnableCursor;
  VOID               *Mode;
};

#define EFI_SYSTEM_TABLE_SIGNATURE  0x5453595320494249ULL

typedef struct {
  EFI_TABLE_HEADER                   Hdr;
  CHAR16                             *FirmwareVendor;
  // Four padding bytes follow this 32-bit field, moving ConsoleInHandle from 0x24 to 0x28.
  UINT32                             FirmwareRevision;
  EFI_HANDLE                         ConsoleInHandle;
  VOID                               *ConIn;
  EFI_HANDLE                         ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL    *ConOut;
  EFI_HANDLE                         StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL    *StdErr;
  EFI_RUNTIME_SERVICES               *RuntimeServices;
  // Usable only until ExitBootServices succeeds; RuntimeServices remains available after that.
  EFI_BOOT_SERVICES                  *BootServices;
  UINTN                              NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE            *ConfigurationTable;
} EFI_SYSTEM_TABLE;
static_assert (offsetof (EFI_SYSTEM_TABLE, RuntimeServices) == 0x58, "system table layout");
static_assert (offsetof (EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "system table layout");

typedef EFI_STATUS (EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

//
// GUID comparison and construction helpers used by the kit and the emulator.
//
static inline BOOLEAN
KitGuidEqual (const EFI_GUID *A, const EFI_GUID *B)
{
  // Comparing bytes makes the result independent of how the GUID's fields are divided. Both
  // pointers are read without a check, so neither may be NULL.
  const UINT8  *Pa = reinterpret_cast<const UINT8 *>(A);
  const UINT8  *Pb = reinterpret_cast<const UINT8 *>(B);

  for (UINTN Index = 0; Index < sizeof (EFI_GUID); Index++) {
    if (Pa[Index] != Pb[Index]) {
      // The first difference settles the result, so GUIDs that differ in byte 0 cost one
      // comparison and equal ones cost all 16.
      return FALSE;
    }
  }

  return TRUE;
}

#endif
