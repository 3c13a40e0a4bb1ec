// The SATA inventory (CreateSataRecord) with arbitrary controllers: port and
// device enumerations (port numbers, port multiplier ports, a producer that
// repeats a directly attached drive), IDENTIFY DEVICE words, the General
// Statistics page, failing commands with their status-block bytes, type 203
// records, a failing SMBIOS Add and a failing allocation.
//
// Input: header (flags, SMBIOS Add failure, allocation failure), then up to
// two controllers, each: flags, ports, and on each port its devices.
#include "InventoryFuzzSupport.h"
#include "AtaController.h"
#include "SataWalk.h"
#include "StorageInventoryDxe.h"

#include <DriveInfo.h>
#include <OemSmbiosType203.h>

#include <memory>

namespace {

const EFI_STATUS  kStatuses[] = {
  EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NOT_READY, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED,
  EFI_BAD_BUFFER_SIZE, EFI_NOT_FOUND,
};

// The remainder keeps each selector byte inside the table: 0x83 is 131, and 131 % 8 = 3 gives
// EFI_NOT_READY. Selector 0 gives EFI_SUCCESS, so a caller that needs a failure has to avoid
// multiples of 8.
EFI_STATUS
StatusFrom (UINT8 Selector)
{
  return kStatuses[Selector % (sizeof (kStatuses) / sizeof (kStatuses[0]))];
}

Host::AtaCommandFault
FaultFrom (Fuzz::Reader &In)
{
  Host::AtaCommandFault  F;
  UINT8                  Pick = In.U8 ();

  F.Status = StatusFrom (Pick);
  // Bit 7 is independent of the status, because 128 is a multiple of the table's 8 entries: 0x03
  // and 0x83 both pick EFI_NOT_READY, and only the second sets SetErr. A fault can therefore pair
  // EFI_SUCCESS with an error bit.
  F.SetErr = (Pick & 0x80) != 0;
  F.Error  = In.U8 ();
  return F;
}

// Consumes the input strictly in statement order; moving a read makes saved inputs decode to
// different drives.
Host::AtaDrive
DriveFrom (Fuzz::Reader &In)
{
  Host::AtaDrive  D;

  D.Serial       = Fuzz::Field (In, 20);
  D.Model        = Fuzz::Field (In, 40);
  D.Firmware     = Fuzz::Field (In, 8);
  D.Word0        = In.U16 ();
  D.Sectors28    = In.U32 ();
  D.Word83       = In.U16 ();
  D.Sectors48    = In.U64 ();
  for (auto &W : D.Wwn) {
    W = In.U16 ();
  }

  D.FormFactor   = In.U16 ();
  D.RotationRate = In.U16 ();

  UINT8  Words = In.U8 () % 9;

  for (UINT8 Index = 0; Index < Words; Index++) {
    // The word number is read in its own statement, since the evaluation order of two reads inside
    // one call's arguments is unspecified. One byte reaches words 0 to 255, the whole IDENTIFY
    // block.
    UINT16  Word = In.U8 ();
    D.Words.emplace_back (Word, In.U16 ());
  }

  UINT8  Stats = In.U8 ();

  if (Stats & 1) {
    D.Statistics.reset ();
  } else {
    Host::AtaStatistics  S;

    S.Revision           = In.U16 ();
    S.Page               = In.U8 ();
    // Keeps the low 56 bits of the counter; the flags byte of the statistic is supplied separately
    // below.
    S.PowerOnResets      = In.U64 () & 0x00FFFFFFFFFFFFFFull;
    S.PowerOnResetsFlags = In.U8 ();
    S.PowerOnHours       = In.U64 () & 0x00FFFFFFFFFFFFFFull;
    S.PowerOnHoursFlags  = In.U8 ();
    D.Statistics         = S;
  }

  if (Stats & 2) {
    D.IdentifyFault = FaultFrom (In);
  }

  if (Stats & 4) {
    D.LogFault = FaultFrom (In);
  }

  return D;
}


}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  Fuzz::Reader          In (Data, Size);
  Fuzz::ScopedPlatform  P;
  UINT8                 Flags     = In.U8 ();
  UINT8                 FailAdd   = In.U8 ();
  UINT8                 FailAlloc = In.U8 ();

  Fuzz::StartInventoryRun (*P, Flags);

  // Declared after P, so the controllers are destroyed before the platform they refer to. The
  // pointers keep each controller at a fixed address while the vector grows.
  std::vector<std::unique_ptr<Host::AtaController>>  Controllers;
  size_t                                             Devices = 0;
  UINT8                                              Count   = In.U8 () % 3;

  for (UINT8 Index = 0; Index < Count && !In.Empty (); Index++) {
    UINT8                      CFlags = In.U8 ();
    Host::AtaControllerOptions  Options;
    std::vector<Host::AtaPort>  Ports;
    // Gives each controller its own PCI function, 2 then 3. The same text goes into the type 203
    // record and the controller's device path, so the two can correlate.
    std::string                 Text = "PciRoot(0x0)/Pci(0x1F," + std::to_string (2 + Index) + ")";

    Options.InstallDevicePath  = !(CFlags & 1);
    Options.NullInterface      = (CFlags & 2) != 0;
    Options.RepeatsDirectDrive = (CFlags & 4) != 0;
    Options.IoAlign            = (CFlags & 8) ? 2 : 0;

    UINT8  PortCount = In.U8 () % 5;

    for (UINT8 Pi = 0; Pi < PortCount && !In.Empty (); Pi++) {
      Host::AtaPort  Port;
      UINT8          Pick = In.U8 ();

      Port.Number = (Pick & 0x80) ? In.U16 () : (UINT16)(Pick & 0x07);
      if (Port.Number == 0xFFFF) {
        //
        // 0xFFFF is the start cursor, never a port a producer reports.
        //
        Port.Number = 0xFFFE;
      }

      bool  Taken = false;

      for (const auto &Other : Ports) {
        Taken = Taken || (Other.Number == Port.Number);
      }

      UINT8  DeviceCount = In.U8 () % 4;

      for (UINT8 Di = 0; Di < DeviceCount && !In.Empty (); Di++) {
        UINT8   Which = In.U8 ();
        UINT16  Pmp   = (Which & 0x80) ? In.U16 () : ((Which & 0x40) ? 0xFFFF : (UINT16)(Which & 0x0F));

        // Read before the duplicate tests, so a rejected device still uses up its bytes and the
        // next one starts at the right place.
        Host::AtaDrive  Drive = DriveFrom (In);
        bool            Twice = false;

        for (const auto &Other : Port.Devices) {
          Twice = Twice || (Other.first == Pmp);
        }

        //
        // A producer lists each port and each device once, and a directly
        // attached drive (0xFFFF) is the only device of its port.
        //
        bool  Direct = (Pmp == 0xFFFF) || (!Port.Devices.empty () && (Port.Devices[0].first == 0xFFFF));

        // With 0xFFFF already listed, port multiplier port 3 is refused; with 3 listed first,
        // 0xFFFF is refused.
        if (!Twice && (!Direct || Port.Devices.empty ())) {
          Port.Devices.emplace_back (Pmp, Drive);
        }
      }

      // A repeated port number is dropped only after its devices are parsed, and they stay out of
      // the device count.
      if (!Taken) {
        Devices += Port.Devices.size ();
        Ports.push_back (Port);
      }
    }

    if (CFlags & 0x10) {
      P->Smbios ().AddStructure (SMBIOS_TYPE_OEM_DEVICE, 0xFFFE,
                                 Fuzz::Type203Area (0xFFFF, 0x8086, 0x2922, (CFlags & 0x20) ? 5 : 8, 1), { Text });
    }

    Controllers.push_back (std::make_unique<Host::AtaController> (*P, Host::AtaDevicePathFromText (Text), Ports,
                                                                    Options));
    Controllers.back ()->Install ();
  }

  if (FailAdd != 0) {
    // The selector runs from 1 to 7, so the injected status is never EFI_SUCCESS: FailAdd 9 gives
    // 1 + 2 = 3, EFI_NOT_READY.
    P->Smbios ().FailAdd (FailAdd % 4, StatusFrom (1 + FailAdd % 7));
  }

  // Armed once the controllers are installed, so setup does not meet the injected failure.
  if (FailAlloc != 0) {
    P->Memory ().FailAllocationNumber (FailAlloc);
  }

  UINT64      Failed0 = P->Memory ().FailedAllocations ();
  EFI_STATUS  Status  = CreateSataRecord (P->Smbios ().Protocol ());
  // Compares counters instead of testing FailAlloc, because the chosen allocation may never be
  // reached during the walk.
  bool        Refused = P->Memory ().FailedAllocations () != Failed0;

  // Without a refused allocation, no controllers must give EFI_UNSUPPORTED, and one or more must
  // give EFI_SUCCESS even when commands or the SMBIOS Add fail. A refused allocation may end
  // either way.
  if (Controllers.empty () || Refused) {
    FUZZ_CHECK (Status == EFI_UNSUPPORTED || (Refused && Status == EFI_SUCCESS),
                "the walk gave " + Host::StatusToString (Status));
  } else {
    FUZZ_CHECK (Status == EFI_SUCCESS, "the walk gave " + Host::StatusToString (Status));
  }

  size_t  Records = Fuzz::CheckType242Records (*P);

  // Failures may leave fewer records than devices. More would mean a drive was published twice,
  // for example one the producer repeats, which is counted once here.
  FUZZ_CHECK (Records <= Devices, std::to_string (Records) + " records for " + std::to_string (Devices) + " devices");
  Fuzz::Report (*P, "status " + Host::StatusToString (Status) + ", " + std::to_string (Records) + " records");
  Fuzz::CheckNoApiErrors (*P);
  Fuzz::CheckSmbiosWalkable (*P);
  Fuzz::CheckNoLeaksBeyondDesign (*P);
  return 0;
}
