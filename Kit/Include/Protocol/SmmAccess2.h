/** @file
  EFI_SMM_ACCESS2_PROTOCOL {C2702B74-800C-4131-8746-8FB5B89CE4AC}: control of
  the SMRAM windows and the map of SMRAM regions.
**/
#ifndef KIT_PROTOCOL_SMM_ACCESS2_H_
#define KIT_PROTOCOL_SMM_ACCESS2_H_

#include <Uefi.h>

// Describes the SMRAM access interface: three calls that open, close and lock the SMRAM windows,
// and a fourth that reports the regions as an array of descriptors. A caller typically asks
// GetCapabilities for the needed size first, allocates that much, and calls again. The two state
// bytes after the services can be read without a call.
#define EFI_SMM_ACCESS2_PROTOCOL_GUID \
  { 0xC2702B74, 0x800C, 0x4131, { 0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC } }

//
// Region states of an SMRAM descriptor.
//
#define EFI_SMRAM_OPEN                 0x00000001
#define EFI_SMRAM_CLOSED               0x00000002
#define EFI_SMRAM_LOCKED               0x00000004
#define EFI_CACHEABLE                  0x00000008
// Marks a region that is already in use, so code looking for free SMRAM has to pass over it.
#define EFI_ALLOCATED                  0x00000010
#define EFI_NEEDS_TESTING              0x00000020
#define EFI_NEEDS_ECC_INITIALIZATION   0x00000040

typedef struct {
  EFI_PHYSICAL_ADDRESS    PhysicalStart;
  // The address at which the processor sees the region, which may differ from PhysicalStart.
  EFI_PHYSICAL_ADDRESS    CpuStart;
  UINT64                  PhysicalSize;
  // A mask of the state bits above; several may be set together, for example closed and cacheable
  // as 0x02 | 0x08 = 0x0A.
  UINT64                  RegionState;
} EFI_SMRAM_DESCRIPTOR;
static_assert (sizeof (EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor layout");
static_assert (offsetof (EFI_SMRAM_DESCRIPTOR, PhysicalSize) == 16, "SMRAM descriptor layout");

typedef struct _EFI_SMM_ACCESS2_PROTOCOL EFI_SMM_ACCESS2_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_SMM_OPEN2)(IN EFI_SMM_ACCESS2_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SMM_CLOSE2)(IN EFI_SMM_ACCESS2_PROTOCOL *This);
// Once locked, the windows cannot be opened again until a reset.
typedef EFI_STATUS (EFIAPI *EFI_SMM_LOCK2)(IN EFI_SMM_ACCESS2_PROTOCOL *This);

/**
  Copies the SMRAM map into SmramMap. EFI_BUFFER_TOO_SMALL, with *SmramMapSize
  set to the size needed, when the buffer is too small.
**/
typedef EFI_STATUS (EFIAPI *EFI_SMM_CAPABILITIES2)(
  IN CONST EFI_SMM_ACCESS2_PROTOCOL *This, IN OUT UINTN *SmramMapSize, IN OUT EFI_SMRAM_DESCRIPTOR *SmramMap);

struct _EFI_SMM_ACCESS2_PROTOCOL {
  EFI_SMM_OPEN2            Open;
  EFI_SMM_CLOSE2           Close;
  EFI_SMM_LOCK2            Lock;
  EFI_SMM_CAPABILITIES2    GetCapabilities;
  BOOLEAN                  LockState;
  BOOLEAN                  OpenState;
};
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, GetCapabilities) == 0x18, "SMM Access 2 layout");
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, LockState) == 0x20, "SMM Access 2 layout");
static_assert (offsetof (EFI_SMM_ACCESS2_PROTOCOL, OpenState) == 0x21, "SMM Access 2 layout");

inline EFI_GUID  gEfiSmmAccess2ProtocolGuid = EFI_SMM_ACCESS2_PROTOCOL_GUID;

#endif
