/** @file
  The SMM system table (EFI_SMM_SYSTEM_TABLE2) of the PI specification,
  volume 4 ("Management Mode Core Interface"), with the member layout every
  SMM core provides. Members the modules never call keep their exact slot.
**/
#ifndef KIT_PI_SMM_CIS_H_
#define KIT_PI_SMM_CIS_H_

#include <Uefi.h>

// Declares the binary interface through which an SMM driver calls the SMM core: one table of data
// fields and function pointers, preceded by the function types it needs. A driver gets a pointer
// to the table and calls through its slots for pool and pages, CPU I/O, protocols, starting work
// on another processor, and SMI handler registration. Since table and callers are built
// separately, position alone identifies a slot, and the assertions at the end pin the offsets for
// 8-byte pointers.
#define SMM_SMST_SIGNATURE  0x54534D53U   // "SMST"

// Declared ahead of its body because SmmInstallConfigurationTable takes a pointer to the table
// that contains it.
typedef struct _EFI_SMM_SYSTEM_TABLE2 EFI_SMM_SYSTEM_TABLE2;

//
// SMM CPU I/O: memory and I/O space access from SMM. The widths carry the
// management-mode names; the SMM names are the same values.
//
typedef enum {
  MM_IO_UINT8  = 0,
  MM_IO_UINT16 = 1,
  MM_IO_UINT32 = 2,
  MM_IO_UINT64 = 3
} EFI_MM_IO_WIDTH;
typedef EFI_MM_IO_WIDTH EFI_SMM_IO_WIDTH;

#define SMM_IO_UINT8   MM_IO_UINT8
#define SMM_IO_UINT16  MM_IO_UINT16
#define SMM_IO_UINT32  MM_IO_UINT32
#define SMM_IO_UINT64  MM_IO_UINT64

typedef struct _EFI_SMM_CPU_IO2_PROTOCOL EFI_SMM_CPU_IO2_PROTOCOL;

// Count is a number of accesses, not bytes, so Buffer must hold Count << Width bytes. Four
// SMM_IO_UINT32 accesses need 4 << 2 = 16 bytes.
typedef EFI_STATUS (EFIAPI *EFI_SMM_CPU_IO2)(
  IN CONST EFI_SMM_CPU_IO2_PROTOCOL *This, IN EFI_SMM_IO_WIDTH Width, IN UINT64 Address,
  IN UINTN Count, IN OUT VOID *Buffer);

typedef struct {
  EFI_SMM_CPU_IO2    Read;
  EFI_SMM_CPU_IO2    Write;
} EFI_SMM_IO_ACCESS2;

// Memory space and I/O space have separate Read and Write pairs, so the caller picks the address
// space by member and not by an argument.
struct _EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2    Mem;
  EFI_SMM_IO_ACCESS2    Io;
};
static_assert (sizeof (EFI_SMM_CPU_IO2_PROTOCOL) == 32, "SMM CPU I/O layout");

typedef EFI_STATUS (EFIAPI *EFI_SMM_INSTALL_CONFIGURATION_TABLE2)(
  IN CONST EFI_SMM_SYSTEM_TABLE2 *SystemTable, IN CONST EFI_GUID *Guid, IN VOID *Table, IN UINTN TableSize);

// Returns nothing, so a procedure run on another processor can hand back a result only through
// Buffer or other shared memory. Buffer is the ProcArguments pointer given to SmmStartupThisAp.
typedef VOID (EFIAPI *EFI_AP_PROCEDURE)(IN OUT VOID *Buffer);

typedef EFI_STATUS (EFIAPI *EFI_SMM_STARTUP_THIS_AP)(
  IN EFI_AP_PROCEDURE Procedure, IN UINTN CpuNumber, IN OUT VOID *ProcArguments OPTIONAL);

typedef EFI_STATUS (EFIAPI *EFI_SMM_NOTIFY_FN)(IN CONST EFI_GUID *Protocol, IN VOID *Interface, IN EFI_HANDLE Handle);

// Registration receives a token for this request. Passing that token back with a NULL Function
// cancels the notification.
typedef EFI_STATUS (EFIAPI *EFI_SMM_REGISTER_PROTOCOL_NOTIFY)(
  IN CONST EFI_GUID *Protocol, IN EFI_SMM_NOTIFY_FN Function, OUT VOID **Registration);

// Dispatches to handlers registered for HandlerType; a NULL HandlerType addresses the root
// handlers. CommBufferSize is a pointer because handlers may change the size.
typedef EFI_STATUS (EFIAPI *EFI_SMM_INTERRUPT_MANAGE)(
  IN CONST EFI_GUID *HandlerType, IN CONST VOID *Context OPTIONAL, IN OUT VOID *CommBuffer OPTIONAL,
  IN OUT UINTN *CommBufferSize OPTIONAL);

typedef EFI_STATUS (EFIAPI *EFI_SMM_HANDLER_ENTRY_POINT2)(
  IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context OPTIONAL, IN OUT VOID *CommBuffer OPTIONAL,
  IN OUT UINTN *CommBufferSize OPTIONAL);

// DispatchHandle must be kept by a driver that may later remove its handler, since
// SmiHandlerUnRegister identifies the registration by that handle alone.
typedef EFI_STATUS (EFIAPI *EFI_SMM_INTERRUPT_REGISTER)(
  IN EFI_SMM_HANDLER_ENTRY_POINT2 Handler, IN CONST EFI_GUID *HandlerType OPTIONAL, OUT EFI_HANDLE *DispatchHandle);

typedef EFI_STATUS (EFIAPI *EFI_SMM_INTERRUPT_UNREGISTER)(IN EFI_HANDLE DispatchHandle);

// Do not reorder, insert or retype members: a shifted slot would make callers jump through the
// wrong pointer.
struct _EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER                        Hdr;
  CHAR16                                  *SmmFirmwareVendor;
  // Four bytes at 0x20 are followed by four bytes of padding, because the next pointer needs
  // 8-byte alignment and so starts at 0x28.
  UINT32                                  SmmFirmwareRevision;
  EFI_SMM_INSTALL_CONFIGURATION_TABLE2    SmmInstallConfigurationTable;
  // Embedded by value and not by pointer. Its four function pointers fill 0x30 to 0x4F, which puts
  // SmmAllocatePool at 0x50.
  EFI_SMM_CPU_IO2_PROTOCOL                SmmIo;
  EFI_ALLOCATE_POOL                       SmmAllocatePool;
  EFI_FREE_POOL                           SmmFreePool;
  EFI_ALLOCATE_PAGES                      SmmAllocatePages;
  EFI_FREE_PAGES                          SmmFreePages;
  EFI_SMM_STARTUP_THIS_AP                 SmmStartupThisAp;
  UINTN                                   CurrentlyExecutingCpu;
  UINTN                                   NumberOfCpus;
  // CpuSaveStateSize and CpuSaveState are parallel arrays indexed by CPU number, with NumberOfCpus
  // as the bound: entry n gives the size and the address of the save state of CPU n.
  UINTN                                   *CpuSaveStateSize;
  VOID                                    **CpuSaveState;
  // Length of the SmmConfigurationTable array; a search by GUID must stop after this number of
  // entries.
  UINTN                                   NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE                 *SmmConfigurationTable;
  EFI_INSTALL_PROTOCOL_INTERFACE          SmmInstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE        SmmUninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL                     SmmHandleProtocol;
  EFI_SMM_REGISTER_PROTOCOL_NOTIFY        SmmRegisterProtocolNotify;
  EFI_LOCATE_HANDLE                       SmmLocateHandle;
  EFI_LOCATE_PROTOCOL                     SmmLocateProtocol;
  EFI_SMM_INTERRUPT_MANAGE                SmiManage;
  EFI_SMM_INTERRUPT_REGISTER              SmiHandlerRegister;
  EFI_SMM_INTERRUPT_UNREGISTER            SmiHandlerUnRegister;
};
// These checks stop the build when a member moves. They assume a 64-bit target: the table header
// takes 24 bytes, hence 0x18 for the first member after it.
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmFirmwareVendor) == 0x18, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmFirmwareRevision) == 0x20, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable) == 0x28, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmIo) == 0x30, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 0x50, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmFreePool) == 0x58, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmAllocatePages) == 0x60, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmFreePages) == 0x68, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmStartupThisAp) == 0x70, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, CurrentlyExecutingCpu) == 0x78, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, NumberOfCpus) == 0x80, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, CpuSaveStateSize) == 0x88, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, CpuSaveState) == 0x90, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 0x98, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmConfigurationTable) == 0xA0, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 0xA8, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmUninstallProtocolInterface) == 0xB0, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmHandleProtocol) == 0xB8, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmRegisterProtocolNotify) == 0xC0, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmLocateHandle) == 0xC8, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 0xD0, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmiManage) == 0xD8, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister) == 0xE0, "SMST layout");
static_assert (offsetof (EFI_SMM_SYSTEM_TABLE2, SmiHandlerUnRegister) == 0xE8, "SMST layout");
// The last pointer starts at 0xE8 and takes 8 bytes, so the table ends at 0xF0 with no tail
// padding.
static_assert (sizeof (EFI_SMM_SYSTEM_TABLE2) == 0xF0, "SMST layout");

#endif
