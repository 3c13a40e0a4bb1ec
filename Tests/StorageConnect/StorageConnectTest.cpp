// The storage connect helper on a fake firmware (Tests/Kit/FakeBootServices):
//  - RegisterSysPrepOption against a variable store: the exact load option it
//    writes, SysPrepOrder appended (never with a number it lists already),
//    nothing written when its option is listed and still resolves (this
//    volume's, another volume's copy, an inactive one), its own option
//    rewritten in place only when its file is gone, other and malformed
//    options left alone, nothing written when a variable cannot be read, a
//    refused write reported;
//  - ConnectStorageAndDispatch over PCI functions: only base class 01h
//    functions that no driver holds BY_DRIVER are connected (recursively), the
//    gate protocol goes in before Dispatch, Dispatch's status comes back, the
//    controllers still unmanaged are connected again after a Dispatch that
//    started drivers, a second call does nothing, no PCI function at all is
//    harmless, every pool buffer is freed;
//  - the messages of both, as a status-code listener formats them (Tests/Kit's
//    message capture, every level on).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeBootServices.h"
#include "MessageCapture.h"
#include "StorageConnect.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/StorageControllersConnected.h>

namespace {

// The file GUID the tests hand to the helper and expect back in the firmware-file node of the
// option it writes.
const EFI_GUID  kApplication = STORAGE_CONNECT_SYSPREP_FILE_GUID;
// Stands for somebody else's application; an option built with it has to survive every
// registration unchanged.
const EFI_GUID  kOtherFile   = { 0x12345678, 0x1111, 0x2222, { 1, 2, 3, 4, 5, 6, 7, 8 } };

typedef std::vector<UINT8> BYTES;

// A firmware volume of this boot: its device path and the applications it holds.
struct FAKE_VOLUME {
  EFI_FIRMWARE_VOLUME2_PROTOCOL    Fv;     // first: This is the volume
  BYTES                            Path;
  std::vector<EFI_GUID>            Applications;
};

// One PCI function. Its address also serves as its EFI_HANDLE, so PciOf finds a function by
// comparing pointers.
struct FAKE_PCI {
  EFI_PCI_IO_PROTOCOL                                 Io;     // first: This is the function
  // Configuration bytes 09h to 0Bh in bus order: programming interface, subclass, base class. The
  // base class is therefore index 2.
  UINT8                                               ClassCode[3];
  bool                                                ReadFails;
  // What OpenProtocolInformation reports for this function; an empty list means nobody has opened
  // its PciIo.
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>    Openers;
};

// The firmware the helper runs on: boot services beyond the kit's fake, the
// variable store, the DXE services table and a log of what it was asked.
struct HELPER_FIRMWARE : FakeFirmware {
  std::map<std::u16string, BYTES>    Variables;
  std::map<std::u16string, UINT32>   Attributes;
  std::vector<std::u16string>        Writes;
  std::vector<std::u16string>        Reads;            // every GetVariable call, by name
  std::map<std::u16string, EFI_STATUS>  ReadErrors;     // GetVariable fails so for these names
  bool                               RefuseWrites = false;
  std::vector<FAKE_PCI *>            Pci;
  std::vector<std::string>           Log;
  EFI_STATUS                         DispatchStatus = EFI_SUCCESS;
  EFI_STATUS                         ConnectStatus  = EFI_SUCCESS;
  EFI_DXE_SERVICES                   Dxe {};
  EFI_LOADED_IMAGE_PROTOCOL          Image {};
  bool                               NullImage = false;  // the loaded image protocol without an instance
  BYTES                              Volume;           // device path of the image's volume
  UINT8                              VolumeHandle = 0;
  std::vector<std::unique_ptr<FAKE_VOLUME>>  Volumes;  // what LocateDevicePath finds
  bool                               DriverInDispatch = false;  // Dispatch starts a driver for every controller
};

// The downcast is valid only while the current fake is a HELPER_FIRMWARE, as it is under this
// fixture. The EFI callbacks take no context argument, so they reach their state through here.
HELPER_FIRMWARE *
Fw ()
{
  return static_cast<HELPER_FIRMWARE *>(FakeFirmware::Current);
}

std::u16string
Name (const CHAR16 *Text)
{
  return std::u16string (Text);
}

EFI_STATUS EFIAPI
GetVariable (CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize, VOID *Data)
{
  EXPECT_TRUE (KitGuidEqual (Vendor, &gEfiGlobalVariableGuid));
  Fw ()->Reads.push_back (Name);
  if (Fw ()->ReadErrors.count (Name) != 0) {
    return Fw ()->ReadErrors[Name];
  }

  auto  It = Fw ()->Variables.find (Name);

  if (It == Fw ()->Variables.end ()) {
    return EFI_NOT_FOUND;
  }

  if (*DataSize < It->second.size ()) {
    *DataSize = It->second.size ();
    return EFI_BUFFER_TOO_SMALL;
  }

  *DataSize = It->second.size ();
  memcpy (Data, It->second.data (), It->second.size ());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
SetVariable (CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes, UINTN DataSize, VOID *Data)
{
  EXPECT_TRUE (KitGuidEqual (Vendor, &gEfiGlobalVariableGuid));
  // Tested before anything is recorded, so a refused write leaves the store, the attributes and
  // the write list as they were.
  if (Fw ()->RefuseWrites) {
    return EFI_WRITE_PROTECTED;
  }

  Fw ()->Writes.push_back (Name);
  Fw ()->Attributes[Name] = Attributes;
  Fw ()->Variables[Name]  = BYTES ((UINT8 *)Data, (UINT8 *)Data + DataSize);
  return EFI_SUCCESS;
}

FAKE_PCI *
PciOf (EFI_HANDLE Handle)
{
  for (FAKE_PCI *P : Fw ()->Pci) {
    if (P == Handle) {
      return P;
    }
  }

  return nullptr;
}

EFI_STATUS EFIAPI
HandleProtocol (EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface)
{
  HELPER_FIRMWARE  *F = Fw ();

  if (KitGuidEqual (Protocol, &gEfiLoadedImageProtocolGuid) && (Handle == gImageHandle)) {
    *Interface = F->NullImage ? nullptr : &F->Image;
  } else if (KitGuidEqual (Protocol, &gEfiDevicePathProtocolGuid) && (Handle == &F->VolumeHandle)) {
    *Interface = F->Volume.data ();
  } else if (KitGuidEqual (Protocol, &gEfiPciIoProtocolGuid) && (PciOf (Handle) != nullptr)) {
    *Interface = &PciOf (Handle)->Io;
  } else if (KitGuidEqual (Protocol, &gEfiFirmwareVolume2ProtocolGuid)) {
    for (auto &V : F->Volumes) {
      if (V.get () == Handle) {
        *Interface = &V->Fv;
        return EFI_SUCCESS;
      }
    }

    return EFI_UNSUPPORTED;
  } else {
    return EFI_UNSUPPORTED;
  }

  return EFI_SUCCESS;
}

// The volume whose path (without its end node) starts the path, as the DXE core finds it.
EFI_STATUS EFIAPI
LocateDevicePath (EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device)
{
  EXPECT_TRUE (KitGuidEqual (Protocol, &gEfiFirmwareVolume2ProtocolGuid));
  for (auto &V : Fw ()->Volumes) {
    size_t  Nodes = V->Path.size () - 4;

    if (memcmp (*DevicePath, V->Path.data (), Nodes) == 0) {
      *DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)*DevicePath + Nodes);
      *Device     = V.get ();
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
ReadFile (const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *Name, VOID **Buffer, UINTN *BufferSize,
          EFI_FV_FILETYPE *Type, EFI_FV_FILE_ATTRIBUTES *Attributes, UINT32 *Authentication)
{
  const FAKE_VOLUME  *V = reinterpret_cast<const FAKE_VOLUME *>(This);

  EXPECT_EQ (Buffer, nullptr) << "the file was read, not only looked up";
  for (const EFI_GUID &File : V->Applications) {
    if (KitGuidEqual (&File, Name)) {
      *BufferSize = 4608;
      *Type       = EFI_FV_FILETYPE_APPLICATION;
      *Attributes = 0;
      *Authentication = 0;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI
PciRead (EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer)
{
  // Works because Io is the first member of FAKE_PCI, so both have the same address.
  FAKE_PCI  *P = reinterpret_cast<FAKE_PCI *>(This);

  // Pins the access: one call for three single bytes from offset 09h, which puts the base class in
  // the last byte.
  EXPECT_EQ (Width, EfiPciIoWidthUint8);
  EXPECT_EQ (Offset, 0x09u);
  EXPECT_EQ (Count, 3u);
  // Returns without touching Buffer, so a caller that ignored the status would judge whatever its
  // buffer held before.
  if (P->ReadFails) {
    return EFI_DEVICE_ERROR;
  }

  memcpy (Buffer, P->ClassCode, 3);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LocateHandleBuffer (EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Protocol, VOID *Key, UINTN *Count, EFI_HANDLE **Buffer)
{
  HELPER_FIRMWARE  *F = Fw ();

  EXPECT_EQ (Type, ByProtocol);
  EXPECT_TRUE (KitGuidEqual (Protocol, &gEfiPciIoProtocolGuid));
  // No match is an error status, with neither Buffer nor Count set; the caller has nothing to
  // free.
  if (F->Pci.empty ()) {
    return EFI_NOT_FOUND;
  }

  // Allocated through the kit's boot services so that TearDown's check covers it; the caller has
  // to free it.
  F->BootServices.AllocatePool (EfiBootServicesData, F->Pci.size () * sizeof (EFI_HANDLE), (VOID **)Buffer);
  // Handles come back in AddPci order, which fixes the order of the connect lines the tests
  // expect.
  for (size_t Index = 0; Index < F->Pci.size (); Index++) {
    (*Buffer)[Index] = F->Pci[Index];
  }

  *Count = F->Pci.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
OpenProtocolInformation (EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries,
                         UINTN *Count)
{
  FAKE_PCI  *P = PciOf (Handle);

  EXPECT_TRUE (KitGuidEqual (Protocol, &gEfiPciIoProtocolGuid));
  if (P == nullptr) {
    return EFI_NOT_FOUND;
  }

  // The extra byte keeps the request above zero when there are no openers, so the caller still
  // gets a buffer that it must free.
  Fw ()->BootServices.AllocatePool (EfiBootServicesData, P->Openers.size () * sizeof (**Entries) + 1,
                                    (VOID **)Entries);
  if (!P->Openers.empty ()) {
    memcpy (*Entries, P->Openers.data (), P->Openers.size () * sizeof (**Entries));
  }

  *Count = P->Openers.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ConnectController (EFI_HANDLE Controller, EFI_HANDLE *Driver, EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive)
{
  EXPECT_EQ (Driver, nullptr);
  EXPECT_EQ (Remaining, nullptr);
  size_t  Index = 0;

  while (Index < Fw ()->Pci.size () && Fw ()->Pci[Index] != Controller) {
    Index++;
  }

  Fw ()->Log.push_back ("connect " + std::to_string (Index) + (Recursive ? " recursive" : ""));
  if (Fw ()->DriverInDispatch) {
    return EFI_NOT_FOUND;   // no driver for it until Dispatch starts one
  }

  // A driver's Start opens the controller's PCI I/O BY_DRIVER.
  if (Fw ()->ConnectStatus == EFI_SUCCESS) {
    Fw ()->Pci[Index]->Openers.push_back ({ (EFI_HANDLE)0x2000, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, 1 });
  }

  return Fw ()->ConnectStatus;
}

EFI_STATUS EFIAPI
InstallProtocolInterface (EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type, VOID *Interface)
{
  // A null handle asks for a new one, and the null interface makes the protocol a pure marker
  // whose presence is the message.
  EXPECT_EQ (*Handle, nullptr);
  EXPECT_EQ (Interface, nullptr);
  Fw ()->Log.push_back ("install " + GuidKey (*Protocol));
  // This entry stands for the installed gate. A later ConnectStorageAndDispatch returns
  // EFI_ALREADY_STARTED until a test clears Protocols.
  Fw ()->Protocols[GuidKey (*Protocol)] = nullptr;
  *Handle = (EFI_HANDLE)&Fw ()->Protocols;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
Dispatch (VOID)
{
  Fw ()->Log.push_back ("dispatch");
  Fw ()->DriverInDispatch = false;
  return Fw ()->DispatchStatus;
}

class StorageConnectTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    auto  &Bs = F.BootServices;

    Bs.HandleProtocol           = HandleProtocol;
    Bs.LocateHandleBuffer       = LocateHandleBuffer;
    Bs.OpenProtocolInformation  = OpenProtocolInformation;
    Bs.ConnectController        = ConnectController;
    Bs.InstallProtocolInterface = InstallProtocolInterface;
    Bs.LocateDevicePath         = LocateDevicePath;
    F.RuntimeServices.GetVariable = GetVariable;
    F.RuntimeServices.SetVariable = SetVariable;
    F.Dxe.Hdr.Signature           = DXE_SERVICES_SIGNATURE;
    F.Dxe.Dispatch                = Dispatch;
    F.ConfigurationTable.push_back ({ gEfiDxeServicesTableGuid, &F.Dxe });
    // Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1), the volume the driver came from.
    F.Volume = FvPath (0x7CB8BDC9);
    F.Image.DeviceHandle = &F.VolumeHandle;
    F.Install ();
    gRT = &F.RuntimeServices;
  }

  void TearDown () override
  {
    EXPECT_TRUE (F.Live.empty ()) << F.Live.size () << " pool buffer(s) not freed";
    EXPECT_TRUE (Messages.Problems.empty ()) << Messages.Problems[0];
    gRT = nullptr;
  }

  // Builds a 20-byte firmware-volume node (4 header bytes, 16 GUID bytes) and a 4-byte end node,
  // 24 bytes in all. Only the first GUID field varies, which is enough to make two volumes differ.
  static BYTES FvPath (UINT32 VolumeData1)
  {
    BYTES  Path = { MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0 };
    // The first GUID field is stored low byte first: 0x7CB8BDC9 becomes C9 BD B8 7C.
    UINT8  Guid[16] = { (UINT8)VolumeData1, (UINT8)(VolumeData1 >> 8), (UINT8)(VolumeData1 >> 16),
                        (UINT8)(VolumeData1 >> 24), 0xEB, 0xF8, 0x34, 0x4F, 0xAA, 0xEA, 0x3E, 0xE4, 0xAF, 0x65,
                        0x16, 0xA1 };

    Path.insert (Path.end (), Guid, Guid + 16);
    Path.insert (Path.end (), { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0 });
    return Path;
  }

  // The load option bytes the helper must write for VOLUME and FILE.
  static BYTES Option (const BYTES &Volume, const EFI_GUID &File, const char *Description = "Storage controller connect")
  {
    // Drops the volume path's end node so that the file node can follow: 24 - 4 + 20 + 4 gives a
    // 44-byte path.
    BYTES  Path (Volume.begin (), Volume.end () - 4);

    Path.insert (Path.end (), { MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0 });
    Path.insert (Path.end (), (const UINT8 *)&File, (const UINT8 *)&File + 16);
    Path.insert (Path.end (), { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0 });
    // Load option header: 32-bit attributes with only the active bit set, then the 16-bit path
    // length, low byte first. For 44 bytes that is 2C 00.
    BYTES  Out = { 1, 0, 0, 0, (UINT8)Path.size (), (UINT8)(Path.size () >> 8) };

    // Widens the text to 16-bit characters. The end test comes after the push so that the
    // terminator is written too: the default 26 characters take 54 bytes, and the whole option 6 +
    // 54 + 44 = 104.
    for (const char *C = Description; ; C++) {
      Out.push_back ((UINT8)*C);
      Out.push_back (0);
      if (*C == 0) {
        break;
      }
    }

    Out.insert (Out.end (), Path.begin (), Path.end ());
    return Out;
  }

  // Packs the numbers as SysPrepOrder holds them, 16 bits each and low byte first: { 0, 3 } gives
  // 00 00 03 00.
  static BYTES Order (std::vector<UINT16> Numbers)
  {
    BYTES  Out;

    for (UINT16 N : Numbers) {
      Out.push_back ((UINT8)N);
      Out.push_back ((UINT8)(N >> 8));
    }

    return Out;
  }

  // Adds a function whose index is the number of those added since Pci was last cleared, with one
  // opener entry for each attribute value.
  FAKE_PCI *AddPci (UINT8 BaseClass, std::vector<UINT32> OpenerAttributes = {}, bool ReadFails = false)
  {
    FAKE_PCI  *P = new FAKE_PCI {};

    // The only PciIo service filled in; the others stay null, so the helper may use nothing but
    // configuration reads.
    P->Io.Pci.Read   = PciRead;
    // Every function gets the same interface and subclass bytes, so only the base class can tell
    // storage from the rest.
    P->ClassCode[0]  = 0x02;
    P->ClassCode[1]  = 0x08;
    P->ClassCode[2]  = BaseClass;
    P->ReadFails     = ReadFails;
    for (UINT32 A : OpenerAttributes) {
      P->Openers.push_back ({ (EFI_HANDLE)0x1000, P, A, 1 });
    }

    // Owned keeps the function alive until the fixture goes, even after a test clears F.Pci.
    Owned.emplace_back (P);
    F.Pci.push_back (P);
    return P;
  }

  // A firmware volume of this boot that holds APPLICATIONS; returns its path.
  BYTES AddVolume (UINT32 VolumeData1, std::vector<EFI_GUID> Applications = { kApplication })
  {
    auto  V = std::make_unique<FAKE_VOLUME> ();

    V->Fv.ReadFile     = ReadFile;
    V->Path            = FvPath (VolumeData1);
    V->Applications    = Applications;
    F.Volumes.push_back (std::move (V));
    return F.Volumes.back ()->Path;
  }

  HELPER_FIRMWARE                          F;
  MessageCapture                           Messages { F };
  std::vector<std::unique_ptr<FAKE_PCI>>   Owned;
};

const UINT32  kLoadOptionAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS;

TEST_F (StorageConnectTest, FirstBootWritesTheOptionThenAppendsItToSysPrepOrder) {
  EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_SUCCESS);
  // The option has to come first: if the second write never happened, the order would still not
  // name an option that does not exist.
  EXPECT_EQ (F.Writes, (std::vector<std::u16string> { u"SysPrep0000", u"SysPrepOrder" }));
  EXPECT_EQ (F.Variables[u"SysPrep0000"], Option (F.Volume, kApplication));
  EXPECT_EQ (F.Variables[u"SysPrepOrder"], Order ({ 0 }));
  EXPECT_EQ (F.Attributes[u"SysPrep0000"], kLoadOptionAttributes);
  EXPECT_EQ (F.Attributes[u"SysPrepOrder"], kLoadOptionAttributes);
}

TEST_F (StorageConnectTest, ListedOptionOfThisVolumeIsKeptWithoutAWrite) {
  F.Variables[u"SysPrep0004"]  = Option (F.Volume, kApplication);
  F.Variables[u"SysPrepOrder"] = Order ({ 4 });
  EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_SUCCESS);
  EXPECT_TRUE (F.Writes.empty ());
  // Each GetVariable is an SMI on a platform with an SMM variable service: one read per variable, no size probe.
  EXPECT_EQ (F.Reads, (std::vector<std::u16string> { u"SysPrepOrder", u"SysPrep0004" }));
}

// A SysPrepOrder longer than the first read's buffer is read again at its size, and the listed option still found.
TEST_F (StorageConnectTest, LongSysPrepOrderIsReadWhole) {
  std::vector<UINT16>  Numbers;

  // Numbers 0x20 to 0x3F are 32 entries, or 64 bytes. The helper's option is the last one, so a
  // truncated list would miss it.
  for (UINT16 Number = 0x20; Number < 0x40; Number++) {
    Numbers.push_back (Number);
  }

  F.Variables[u"SysPrep003F"]  = Option (F.Volume, kApplication);
  F.Variables[u"SysPrepOrder"] = Order (Numbers);
  EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_SUCCESS);
  EXPECT_TRUE (F.Writes.empty ());
  // The first read fails with EFI_BUFFER_TOO_SMALL and the second gets the whole list.
  EXPECT_EQ (std::count (F.Reads.begin (), F.Reads.end (), u"SysPrepOrder"), 2);
  // The search ends at the match; nothing is read after it.
  EXPECT_EQ (F.Reads.back (), u"SysPrep003F");
}

// (store before, variables written, SysPrepOrder after, the helper's option's number after)
TEST_F (StorageConnectTest, OtherAndStaleOptions) {
  struct CASE {
    const char                              *What;
    std::map<std::u16string, BYTES>         Store;
    std::vector<std::u16string>             Writes;
    BYTES                                   OrderAfter;
    std::u16string                          Ours;
  };
  BYTES  Malformed = Option (F.Volume, kApplication);

  Malformed[4] = 0xF0;  // a path list longer than the variable
  const std::vector<CASE>  Cases = {
    { "another application listed first", { { u"SysPrep0000", Option (F.Volume, kOtherFile) },
                                            { u"SysPrepOrder", Order ({ 0 }) } },
      { u"SysPrep0001", u"SysPrepOrder" }, Order ({ 0, 1 }), u"SysPrep0001" },
    { "ours from another volume, listed", { { u"SysPrep0000", Option (F.Volume, kOtherFile) },
                                            { u"SysPrep0003", Option (FvPath (0x11111111), kApplication) },
                                            { u"SysPrepOrder", Order ({ 0, 3 }) } },
      { u"SysPrep0003" }, Order ({ 0, 3 }), u"SysPrep0003" },
    { "ours, not listed", { { u"SysPrep0000", Option (FvPath (0x11111111), kApplication) } },
      { u"SysPrep0000", u"SysPrepOrder" }, Order ({ 0 }), u"SysPrep0000" },
    { "a malformed option listed", { { u"SysPrep0000", Malformed }, { u"SysPrepOrder", Order ({ 0 }) } },
      { u"SysPrep0001", u"SysPrepOrder" }, Order ({ 0, 1 }), u"SysPrep0001" },
    { "an order that names a missing option", { { u"SysPrepOrder", Order ({ 7 }) } },
      { u"SysPrep0000", u"SysPrepOrder" }, Order ({ 7, 0 }), u"SysPrep0000" },
    // The free number is a dangling entry: reused, never listed twice.
    { "an order that names only a deleted option", { { u"SysPrepOrder", Order ({ 0 }) } },
      { u"SysPrep0000" }, Order ({ 0 }), u"SysPrep0000" },
    { "a deleted option listed after another", { { u"SysPrep0000", Option (F.Volume, kOtherFile) },
                                                 { u"SysPrepOrder", Order ({ 1, 0 }) } },
      { u"SysPrep0001" }, Order ({ 1, 0 }), u"SysPrep0001" },
  };

  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.What);
    F.Variables = C.Store;
    F.Writes.clear ();
    EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_SUCCESS);
    EXPECT_EQ (F.Writes, C.Writes);
    EXPECT_EQ (F.Variables[u"SysPrepOrder"], C.OrderAfter);
    EXPECT_EQ (F.Variables[C.Ours], Option (F.Volume, kApplication));
    if (C.Store.count (u"SysPrep0000") && (C.Ours != u"SysPrep0000")) {
      EXPECT_EQ (F.Variables[u"SysPrep0000"], C.Store.at (u"SysPrep0000")) << "another option was changed";
    }
  }
}

// A variable that is there but cannot be read is not a free number: nothing
// is written (the platform's option and SysPrepOrder stay as they are), the
// read's status comes back, and one error says which variable it was.
TEST_F (StorageConnectTest, UnreadableVariableRegistersNothing) {
  struct CASE {
    const char                              *What;
    std::map<std::u16string, BYTES>         Store;
    std::u16string                          Unreadable;
    EFI_STATUS                              Status;
    const char                              *Message;
  };
  const BYTES              Platform = Option (F.Volume, kOtherFile);
  const std::vector<CASE>  Cases = {
    { "the listed platform option", { { u"SysPrep0000", Platform }, { u"SysPrepOrder", Order ({ 0 }) } },
      u"SysPrep0000", EFI_DEVICE_ERROR,
      "RegisterSysPrepOption: SysPrep0000 unreadable, nothing registered! Status = Device Error\n" },
    { "SysPrepOrder", { { u"SysPrep0000", Platform }, { u"SysPrepOrder", Order ({ 0 }) } },
      u"SysPrepOrder", EFI_SECURITY_VIOLATION,
      "RegisterSysPrepOption: SysPrepOrder unreadable, nothing registered! Status = Security Violation\n" },
    { "an unlisted number the search meets", { { u"SysPrep0000", Platform }, { u"SysPrepOrder", Order ({ 0 }) } },
      u"SysPrep0001", EFI_DEVICE_ERROR,
      "RegisterSysPrepOption: SysPrep0001 unreadable, nothing registered! Status = Device Error\n" },
  };

  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.What);
    F.Variables  = C.Store;
    F.ReadErrors = { { C.Unreadable, C.Status } };
    F.Writes.clear ();
    Messages.Messages.clear ();
    EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), C.Status);
    EXPECT_TRUE (F.Writes.empty ());
    EXPECT_EQ (F.Variables, C.Store);
    ASSERT_EQ (Messages.Texts (), (std::vector<std::string> { C.Message }));
    EXPECT_EQ (Messages.Messages[0].Level, (UINT32)DEBUG_ERROR);
  }
}

// A listed option of the helper that still starts the application is kept
// without a write; one whose file is gone is rewritten in place. A cleared
// ACTIVE bit is the administrator's choice and survives both.
TEST_F (StorageConnectTest, ListedOptionIsKeptWhileItsFileResolves) {
  struct CASE {
    const char    *What;
    UINT32        OtherVolume;      // 0: the option names this volume
    bool          VolumePresent;
    bool          FileInVolume;
    bool          Active;
    bool          Rewritten;
    const char    *Message;
  };
  const std::vector<CASE>  Cases = {
    { "this volume, inactive", 0, true, true, false, false,
      "RegisterSysPrepOption: SysPrep0002 is registered, inactive\n" },
    { "another volume that holds the file", 0x22222222, true, true, true, false,
      "RegisterSysPrepOption: SysPrep0002 is registered, from another volume\n" },
    { "another volume that holds the file, inactive", 0x22222222, true, true, false, false,
      "RegisterSysPrepOption: SysPrep0002 is registered, from another volume, inactive\n" },
    { "another volume without the file", 0x22222222, true, false, true, true,
      "RegisterSysPrepOption: SysPrep0002 rewritten: Success\n" },
    { "a volume that is gone", 0x22222222, false, false, true, true,
      "RegisterSysPrepOption: SysPrep0002 rewritten: Success\n" },
    { "a volume that is gone, inactive", 0x22222222, false, false, false, true,
      "RegisterSysPrepOption: SysPrep0002 rewritten: Success\n" },
  };

  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.What);
    F.Volumes.clear ();
    BYTES  Listed = Option (C.OtherVolume == 0 ? F.Volume : FvPath (C.OtherVolume), kApplication);

    if (C.VolumePresent && (C.OtherVolume != 0)) {
      AddVolume (C.OtherVolume, C.FileInVolume ? std::vector<EFI_GUID> { kOtherFile, kApplication }
                                               : std::vector<EFI_GUID> { kOtherFile });
    }

    Listed[0]   = C.Active ? 1 : 0;
    F.Variables = { { u"SysPrep0002", Listed }, { u"SysPrepOrder", Order ({ 2 }) } };
    F.Writes.clear ();
    Messages.Messages.clear ();
    EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_SUCCESS);
    EXPECT_EQ (Messages.Texts (), (std::vector<std::string> { C.Message }));
    EXPECT_EQ (F.Variables[u"SysPrepOrder"], Order ({ 2 }));
    if (!C.Rewritten) {
      EXPECT_TRUE (F.Writes.empty ());
      EXPECT_EQ (F.Variables[u"SysPrep0002"], Listed);
      continue;
    }

    BYTES  Wanted = Option (F.Volume, kApplication);

    Wanted[0] = C.Active ? 1 : 0;
    EXPECT_EQ (F.Writes, (std::vector<std::u16string> { u"SysPrep0002" }));
    EXPECT_EQ (F.Variables[u"SysPrep0002"], Wanted);
  }
}

// The same helper in two volumes, dispatched from one or the other on
// alternate boots: the first boot writes the option, no boot after writes.
TEST_F (StorageConnectTest, TwoCopiesInTwoVolumesWriteOnlyOnTheFirstBoot) {
  BYTES  Second = AddVolume (0x33333333);
  BYTES  First  = F.Volume;

  AddVolume (0x7CB8BDC9);
  for (int Boot = 0; Boot < 4; Boot++) {
    SCOPED_TRACE (Boot);
    F.Volume = (Boot % 2 == 0) ? First : Second;
    EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_SUCCESS);
  }

  EXPECT_EQ (F.Writes, (std::vector<std::u16string> { u"SysPrep0000", u"SysPrepOrder" }));
  EXPECT_EQ (F.Variables[u"SysPrep0000"], Option (First, kApplication));
  EXPECT_EQ (F.Variables[u"SysPrepOrder"], Order ({ 0 }));
  EXPECT_EQ (Messages.Texts (), (std::vector<std::string> {
    "RegisterSysPrepOption: SysPrep0000 registered, SysPrepOrder has 1 option(s)\n",
    "RegisterSysPrepOption: SysPrep0000 is registered, from another volume\n",
    "RegisterSysPrepOption: SysPrep0000 is registered\n",
    "RegisterSysPrepOption: SysPrep0000 is registered, from another volume\n" }));
}

TEST_F (StorageConnectTest, RefusedWriteIsReportedAndNothingIsListed) {
  F.RefuseWrites = true;
  EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_WRITE_PROTECTED);
  // Uses count because operator[] would create the entry it is looking for.
  EXPECT_EQ (F.Variables.count (u"SysPrepOrder"), 0u);
}

// A loaded image protocol installed without an instance names no volume: an
// error status, no variable read or written, instead of a NULL dereference.
TEST_F (StorageConnectTest, LoadedImageWithoutAnInstanceRegistersNothing) {
  // HandleProtocol now succeeds with a null interface, so the helper has to test the pointer as
  // well as the status.
  F.NullImage = true;
  EXPECT_EQ (RegisterSysPrepOption (gImageHandle, &kApplication), EFI_UNSUPPORTED);
  EXPECT_TRUE (F.Writes.empty ());
  EXPECT_TRUE (F.Variables.empty ());
}

TEST_F (StorageConnectTest, ConnectsOnlyUnmanagedMassStorageThenGatesThenDispatches) {
  AddPci (0x01);                                                          // 0: not started
  AddPci (0x01, { EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE }); // 1: a driver's
  AddPci (0x01, { EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL });  // 2: only looked at
  AddPci (0x02);                                                          // 3: network
  AddPci (0x06, {}, false);                                               // 4: bridge
  AddPci (0x01, {}, true);                                                // 5: class code unreadable
  AddPci (0x01, { EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_OPEN_PROTOCOL_BY_DRIVER });  // 6: a driver's
  F.DispatchStatus = EFI_SUCCESS;

  EXPECT_EQ (ConnectStorageAndDispatch ("Test"), EFI_SUCCESS);
  EXPECT_EQ (F.Log, (std::vector<std::string> { "connect 0 recursive", "connect 2 recursive",
                                                "install " + GuidKey (gStorageControllersConnectedProtocolGuid),
                                                "dispatch" }));
  EXPECT_EQ (F.Tpl, (EFI_TPL)TPL_APPLICATION);

  // Once per boot: the gate is there, nothing more is connected or dispatched.
  F.Log.clear ();
  EXPECT_EQ (ConnectStorageAndDispatch ("Test"), EFI_ALREADY_STARTED);
  EXPECT_TRUE (F.Log.empty ());
  EXPECT_EQ (Messages.Texts (), (std::vector<std::string> {
    "Test: connecting storage controllers at TPL 4\n",
    "Test: storage controller 1: ConnectController Success\n",
    "Test: storage controller 3: ConnectController Success\n",
    "Test: 4 storage controller(s), 2 connected now\n",
    "Test: Dispatch Success\n",
    "Test: after Dispatch, 4 storage controller(s), 0 connected now\n",
    "Test: storage controllers already connected in this boot\n" }));
}

// A driver that Dispatch starts (here one for a controller no driver supported
// before) gets its controller connected after it; nothing is connected again
// when Dispatch started nothing.
TEST_F (StorageConnectTest, ControllersAreConnectedAgainAfterADispatchThatStartedDrivers) {
  struct CASE {
    const char                  *What;
    EFI_STATUS                  Dispatch;
    std::vector<std::string>    Log;
    std::vector<std::string>    Messages;
  };
  const std::string        Install = "install " + GuidKey (gStorageControllersConnectedProtocolGuid);
  const std::vector<CASE>  Cases = {
    { "drivers started", EFI_SUCCESS, { "connect 0 recursive", Install, "dispatch", "connect 0 recursive" },
      { "Test: connecting storage controllers at TPL 4\n", "Test: storage controller 1: ConnectController Not Found\n",
        "Test: 2 storage controller(s), 0 connected now\n", "Test: Dispatch Success\n",
        "Test: storage controller 1: ConnectController Success\n",
        "Test: after Dispatch, 2 storage controller(s), 1 connected now\n" } },
    { "nothing started", EFI_NOT_FOUND, { "connect 0 recursive", Install, "dispatch" },
      { "Test: connecting storage controllers at TPL 4\n", "Test: storage controller 1: ConnectController Not Found\n",
        "Test: 2 storage controller(s), 0 connected now\n", "Test: Dispatch Not Found\n" } },
  };

  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.What);
    F.Protocols.erase (GuidKey (gStorageControllersConnectedProtocolGuid));
    F.Log.clear ();
    F.Pci.clear ();
    Messages.Messages.clear ();
    AddPci (0x01);
    AddPci (0x01, { EFI_OPEN_PROTOCOL_BY_DRIVER });
    F.DriverInDispatch = true;
    F.DispatchStatus   = C.Dispatch;
    EXPECT_EQ (ConnectStorageAndDispatch ("Test"), C.Dispatch);
    EXPECT_EQ (F.Log, C.Log);
    EXPECT_EQ (Messages.Texts (), C.Messages);
  }
}

TEST_F (StorageConnectTest, NothingToConnectOrDispatchIsHarmless) {
  struct CASE {
    const char    *What;
    bool          Pci;
    EFI_STATUS    Connect;
    EFI_STATUS    Dispatch;
    std::vector<std::string>  Log;
  };
  const std::string  Install = "install " + GuidKey (gStorageControllersConnectedProtocolGuid);
  const std::vector<CASE>  Cases = {
    { "no PCI function at all", false, EFI_SUCCESS, EFI_NOT_FOUND, { Install, "dispatch" } },
    { "no driver for the controller", true, EFI_NOT_FOUND, EFI_NOT_FOUND,
      { "connect 0 recursive", Install, "dispatch" } },
  };

  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.What);
    F.Protocols.erase (GuidKey (gStorageControllersConnectedProtocolGuid));
    F.Log.clear ();
    F.Pci.clear ();
    if (C.Pci) {
      AddPci (0x01);
    }

    F.ConnectStatus  = C.Connect;
    F.DispatchStatus = C.Dispatch;
    EXPECT_EQ (ConnectStorageAndDispatch ("Test"), C.Dispatch);
    EXPECT_EQ (F.Log, C.Log);
  }
}

// Without a usable DXE services table the gate still goes in (the helper has
// acted), nothing is dispatched, and the status says so instead of a crash.
TEST_F (StorageConnectTest, NoUsableDxeServicesTableMeansNoDispatch) {
  struct CASE {
    const char    *What;
    bool          Entry;
    bool          NullTable;
    UINT64        Signature;
    bool          NullDispatch;
  };
  const std::vector<CASE>  Cases = {
    { "no table entry", false, false, DXE_SERVICES_SIGNATURE, false },
    { "an entry with no table behind it", true, true, DXE_SERVICES_SIGNATURE, false },
    { "a table of another signature", true, false, 0x1234, false },
    { "a table without Dispatch", true, false, DXE_SERVICES_SIGNATURE, true },
  };

  for (const CASE &C : Cases) {
    SCOPED_TRACE (C.What);
    F.Protocols.erase (GuidKey (gStorageControllersConnectedProtocolGuid));
    F.Log.clear ();
    F.ConfigurationTable.clear ();
    if (C.Entry) {
      F.ConfigurationTable.push_back ({ gEfiDxeServicesTableGuid, C.NullTable ? nullptr : &F.Dxe });
    }

    F.Dxe.Hdr.Signature = C.Signature;
    F.Dxe.Dispatch      = C.NullDispatch ? nullptr : Dispatch;
    F.Install ();
    EXPECT_EQ (ConnectStorageAndDispatch ("Test"), EFI_NOT_FOUND);
    EXPECT_EQ (F.Log, (std::vector<std::string> { "install " + GuidKey (gStorageControllersConnectedProtocolGuid) }));
  }
}

} // namespace
