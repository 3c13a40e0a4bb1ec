// The NVMe inventory (CreateNvmeRecord) with arbitrary controllers: Identify
// Controller, Identify Namespace and SMART answers (fields and raw patches
// over the answers), namespace lists, failing commands, type 203 and type 9
// records, the platform storage service, a failing SMBIOS Add and a failing
// allocation.
//
// Input: header (flags, SMBIOS Add failure, allocation failure, storage
// status), then up to three controllers, each: flags, PCI device number, the
// three identity texts, identify and SMART fields, namespaces, patches,
// command faults, type 9 slot fields.
#include "InventoryFuzzSupport.h"
#include "NvmeController.h"
#include "PlatformStorageProvider.h"
#include "NvmeWalk.h"
#include "StorageInventoryDxe.h"

#include <DriveInfo.h>
#include <OemSmbiosType203.h>

#include <memory>

namespace {

// Each input builds a fresh platform with an optional storage service, up to three controllers and
// the SMBIOS records that describe them, then runs CreateNvmeRecord once. The Add and allocation
// failures are armed last, just before that call. The returned status is judged by what was set up
// and by whether an allocation was refused; after that come the records, API errors, table layout
// and leaks. Input bytes are consumed strictly in order, so moving or adding a read changes what
// existing inputs mean.
const EFI_STATUS  kStatuses[] = {
  EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NOT_READY, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_BAD_BUFFER_SIZE,
  EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND,
};

// Every entry is an error, so an injected status is never success. Selector 9 wraps to index 1,
// EFI_TIMEOUT.
EFI_STATUS
StatusFrom (UINT8 Selector)
{
  return kStatuses[Selector % (sizeof (kStatuses) / sizeof (kStatuses[0]))];
}

// The path is fixed as string number 2, so callers must pass the device path as the second string
// of the record.
std::vector<UINT8>
Type203Area (UINT16 Associated, UINT8 Kind, bool SkipIds)
{
  return Fuzz::Type203Area (Associated, SkipIds ? TYPE203_SKIP_VENDOR_ID : 0x8086, SkipIds ? TYPE203_SKIP_DEVICE_ID : 0x0953,
                            Kind, 2);
}

Host::NvmeControllerData
ControllerFrom (Fuzz::Reader &In)
{
  Host::NvmeControllerData  D;

  D.Sn      = Fuzz::Field (In, 20);
  D.Mn      = Fuzz::Field (In, 40);
  D.Fr      = Fuzz::Field (In, 8);
  D.Vid     = In.U16 ();
  D.IeeeOui = In.U32 () & 0xFFFFFF;
  D.Cmic    = In.U8 ();
  D.Mp      = In.U16 ();
  D.Mxps    = In.Bit ();
  // Without this bit Nn keeps the default of NvmeControllerData, whatever number of namespaces is
  // added below.
  if (In.Bit ()) {
    D.Nn = In.U32 ();
  }

  D.Smart.CriticalWarning = In.U8 ();
  D.Smart.Temperature     = In.U16 ();
  D.Smart.AvailableSpare  = In.U8 ();
  D.Smart.SpareThreshold  = In.U8 ();
  D.Smart.PercentageUsed  = In.U8 ();
  D.Smart.PowerCycles[0]  = In.U64 ();
  D.Smart.PowerCycles[1]  = In.U64 ();
  D.Smart.PowerOnHours[0] = In.U64 ();
  D.Smart.PowerOnHours[1] = In.U64 ();

  UINT8  Namespaces = In.U8 () % 5;

  for (UINT8 Index = 0; Index < Namespaces; Index++) {
    Host::NvmeNamespace  N;
    UINT8                Pick = In.U8 ();

    //
    // Mostly small identifiers (the usual 1..n), sometimes any value.
    //
    N.Nsid  = (Pick & 0x80) ? In.U32 () : (UINT32)(Pick & 0x0F);
    N.Nsze  = In.U64 ();
    N.Ncap  = In.U64 ();
    // Flbas is not tied to the number of entries in Lbads, so a namespace may select a format it
    // does not list.
    N.Flbas = In.U8 ();
    N.Lbads = In.Blob8 ();
    if (N.Lbads.size () > 64) {
      N.Lbads.resize (64);
    }

    N.Eui64 = In.U64 ();
    D.Namespaces.push_back (N);
  }

  // The order matters: patches choose among the first three kinds, faults among all four, so
  // GetNextNamespace can fail but is never patched.
  static const Host::NvmeCommandKind  Kinds[] = {
    Host::NvmeCommandKind::IdentifyController, Host::NvmeCommandKind::IdentifyNamespace,
    Host::NvmeCommandKind::SmartLog, Host::NvmeCommandKind::GetNextNamespace,
  };

  UINT8  Patches = In.U8 () % 6;

  for (UINT8 Index = 0; Index < Patches; Index++) {
    Host::NvmeDataPatch  Patch;
    UINT8                Kind = In.U8 ();

    Patch.Kind = Kinds[Kind % 3];
    // Bit 7 limits the patch to one namespace identifier, 0 to 15; otherwise Nsid keeps its
    // default. Kind 0x80 gives index 2, SmartLog, with an identifier.
    if (Kind & 0x80) {
      Patch.Nsid = In.U8 () & 0x0F;
    }

    Patch.Offset = In.U16 () % 4096;
    Patch.Bytes  = In.Blob8 ();
    D.Patches.push_back (Patch);
  }

  UINT8  Faults = In.U8 () % 4;

  for (UINT8 Index = 0; Index < Faults; Index++) {
    Host::NvmeCommandFault  F;
    UINT8                   Kind = In.U8 ();

    F.Kind   = Kinds[Kind % 4];
    F.Status = StatusFrom (In.U8 ());
    if (Kind & 0x80) {
      F.Nsid = In.U8 () & 0x0F;
    }

    // Call is 0 to 2, so a fault can be aimed at different calls of the same command.
    F.Call = In.U8 () % 3;
    D.Faults.push_back (F);
  }

  return D;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  Fuzz::Reader          In (Data, Size);
  Fuzz::ScopedPlatform  P;
  UINT8                 Flags       = In.U8 ();
  UINT8                 FailAdd     = In.U8 ();
  UINT8                 FailAlloc   = In.U8 ();
  UINT8                 StorageSel  = In.U8 ();

  Fuzz::StartInventoryRun (*P, Flags);

  // Both are declared after P and are therefore destroyed before the platform they refer to, the
  // controllers first.
  std::unique_ptr<Host::PlatformStorageProvider>      Storage;
  std::vector<std::unique_ptr<Host::NvmeController>>  Controllers;

  // Bits 0 and 1 of Flags already chose the debug messages. An odd StorageSel makes the service
  // fail: 5 gives selector 2, EFI_NOT_READY.
  if (!(Flags & 4)) {
    Storage = std::make_unique<Host::PlatformStorageProvider> (*P, (StorageSel & 1) ? StatusFrom (StorageSel >> 1)
                                                                                      : EFI_SUCCESS);
    Storage->Install ();
  }

  UINT8  Count = In.U8 () % 4;

  for (UINT8 Index = 0; Index < Count && !In.Empty (); Index++) {
    UINT8        CFlags = In.U8 ();
    UINT8        Device = In.U8 () & 0x1F;
    // The remainder keeps the device number to one digit, which reads the same in decimal and
    // hexadecimal. Devices 1 and 11 both give 0x1, so two controllers can share a path.
    std::string  Text   = "PciRoot(0x0)/Pci(0x" + std::to_string (Device % 10) + ",0x0)/Pci(0x0,0x0)";
    Host::NvmeControllerOptions  Options;

    Options.InstallDevicePath = !(CFlags & 1);
    Host::NvmeControllerData  D = ControllerFrom (In);

    if (CFlags & 2) {
      // This handle stays in the type 203 record when no type 9 slot is added.
      UINT16  Slot = 0xFFFF;

      if (CFlags & 0x10) {
        // F leaves out the 4-byte header, so F[5] and F[6] are offsets 9 and 10 of the structure,
        // the two bytes of the slot ID. F[0] names the string "Slot".
        std::vector<UINT8>  F (0x11 - 4, 0);

        F[0] = 1;
        F[1] = In.U8 ();                  // slot type
        F[5] = In.U8 ();                  // slot ID
        F[6] = In.U8 ();
        Slot = P->Smbios ().AddStructure (9, 0xFFFE, F, { "Slot" });
      }

      //
      // The record names the controller's root port (a prefix of its path)
      // or, with bit 5, the controller itself with a namespace node.
      //
      std::string  Named = (CFlags & 0x20) ? Text + "/NVMe(0x1,00-00-00-00-00-00-00-00)"
                                          : "PciRoot(0x0)/Pci(0x" + std::to_string (Device % 10) + ",0x0)";
      P->Smbios ().AddStructure (SMBIOS_TYPE_OEM_DEVICE, 0xFFFE, Type203Area (Slot, (CFlags & 4) ? 8 : 5, CFlags & 8),
                                 { "Onboard NVMe", Named });
    }

    Controllers.push_back (std::make_unique<Host::NvmeController> (*P, Host::NvmeDevicePathFromText (Text), D,
                                                                     Options));
    Controllers.back ()->Install ();
  }

  // One byte holds both choices: FailAdd 6 passes number 2 and selector 1, EFI_TIMEOUT.
  if (FailAdd != 0) {
    P->Smbios ().FailAdd (FailAdd % 4, StatusFrom (FailAdd >> 2));
  }

  if (FailAlloc != 0) {
    P->Memory ().FailAllocationNumber (FailAlloc);
  }

  // Comparing the count before and after shows whether the armed failure was reached; a FailAlloc
  // beyond the allocations made refuses nothing.
  UINT64      Failed0 = P->Memory ().FailedAllocations ();
  EFI_STATUS  Status  = CreateNvmeRecord (P->Smbios ().Protocol ());
  bool        Refused = P->Memory ().FailedAllocations () != Failed0;

  // This case comes first because a missing controller or service must give EFI_UNSUPPORTED even
  // when an allocation was refused.
  if (Controllers.empty () || !Storage) {
    FUZZ_CHECK (Status == EFI_UNSUPPORTED, "no controller or no storage service gave " + Host::StatusToString (Status));
  } else if (Refused) {
    FUZZ_CHECK (Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES || Status == EFI_UNSUPPORTED,
                "a refused allocation gave " + Host::StatusToString (Status));
  } else {
    // Failing commands, a failing Add and an error from the storage service excuse no other status
    // here: the walk must still succeed.
    FUZZ_CHECK (Status == EFI_SUCCESS, "the walk gave " + Host::StatusToString (Status));
  }

  size_t  Records = Fuzz::CheckType242Records (*P);

  FUZZ_CHECK (Records <= Controllers.size (), std::to_string (Records) + " records for " +
                                              std::to_string (Controllers.size ()) + " controllers");
  if (Storage) {
    FUZZ_CHECK (Storage->Reports ().size () <= Controllers.size (), "more storage reports than controllers");
  }

  // Printed before the remaining checks, so the messages are visible even if one of them aborts.
  Fuzz::Report (*P, "status " + Host::StatusToString (Status) + ", " + std::to_string (Records) + " records");
  Fuzz::CheckNoApiErrors (*P);
  Fuzz::CheckSmbiosWalkable (*P);
  // Storage and Controllers are still alive here, since their destructors run only after the
  // return.
  Fuzz::CheckNoLeaksBeyondDesign (*P);
  return 0;
}
