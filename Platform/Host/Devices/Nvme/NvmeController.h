/** @file
  An NVMe controller model for the host platform. It installs
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL and the controller's device path on a
  handle of its own, answers Identify (CNS 1 controller, CNS 0 namespace), Get
  Log Page for the SMART / Health Information log (0x02) and GetNextNamespace
  from its description, can make a chosen command fail or patch the bytes of
  an answer, and records every packet it receives as it received it. As a
  producer does, it passes CDW10 to the controller only when the command's
  Flags mark it valid (CDW10_VALID); otherwise the controller sees 0.

  GetNextNamespace follows the UEFI contract: 0xFFFFFFFF gives the first
  namespace (lowest NSID), an existing NSID gives the next higher one,
  EFI_NOT_FOUND ends the list, any other value is EFI_INVALID_PARAMETER.
**/
#ifndef HOST_NVME_CONTROLLER_H_
#define HOST_NVME_CONTROLLER_H_

#include "Core/Platform.h"

#include <Protocol/NvmExpressPassthru.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Host {

/** One namespace: what Identify Namespace answers. **/
struct NvmeNamespace {
  UINT32                 Nsid  = 1;
  UINT64                 Nsze  = 0;
  UINT64                 Ncap  = 0;
  UINT8                  Flbas = 0;       ///< bits 3:0 select the LBA format in use
  std::vector<UINT8>     Lbads = { 9 };   ///< LBADS of LBA formats 0, 1, ... (NLBAF = count - 1)
  UINT64                 Eui64 = 0;

  /** The 4096 bytes of Identify Namespace data. **/
  std::array<UINT8, 4096> IdentifyData () const;
};

/** SMART / Health Information log values. **/
struct NvmeSmartLog {
  UINT8     CriticalWarning = 0;
  UINT16    Temperature     = 0;       ///< kelvins
  UINT8     AvailableSpare  = 100;
  UINT8     SpareThreshold  = 10;
  UINT8     PercentageUsed  = 0;
  UINT64    PowerCycles[2]    = { 0, 0 };   ///< low, high 64 bits
  UINT64    PowerOnHours[2]   = { 0, 0 };

  /** The 512 bytes of the log page. **/
  std::array<UINT8, 512> Page () const;
};

/** Which command a fault or patch applies to. **/
enum class NvmeCommandKind { IdentifyController, IdentifyNamespace, SmartLog, GetNextNamespace, Other };

/** Parses "identifyController", "identifyNamespace", "smartLog", "getNextNamespace". **/
std::optional<NvmeCommandKind> NvmeCommandKindFromString (const std::string &Text);

/**
  A command that ends with Status instead of its answer (nothing is
  transferred), or with ShortTransfer one that succeeds having moved only
  that many bytes of its answer (TransferLength says so on return). Nsid
  narrows an Identify Namespace fault to one namespace; Call (1-based, 0 =
  every call) to the Nth matching command.
**/
struct NvmeCommandFault {
  NvmeCommandKind           Kind   = NvmeCommandKind::IdentifyController;
  EFI_STATUS                Status = EFI_DEVICE_ERROR;
  std::optional<UINT32>     Nsid;
  UINT32                    Call   = 0;
  UINT32                    Seen   = 0;
  std::optional<UINT32>     ShortTransfer;
};

/** Odd data: Bytes written over the answer at Offset (after it was built). **/
struct NvmeDataPatch {
  NvmeCommandKind           Kind   = NvmeCommandKind::IdentifyController;
  std::optional<UINT32>     Nsid;
  size_t                    Offset = 0;
  std::vector<UINT8>        Bytes;
};

/** What the controller answers. **/
struct NvmeControllerData {
  UINT16                          Vid      = 0x144D;
  std::string                     Sn;        ///< up to 20 characters, blank padded
  std::string                     Mn;        ///< up to 40
  std::string                     Fr;        ///< up to 8
  UINT32                          IeeeOui  = 0;   ///< bytes 73-75
  UINT8                           Cmic     = 0;   ///< byte 76
  std::optional<UINT32>           Nn;             ///< default: the number of namespaces (NumberOfNamespaces)
  UINT16                          Mp       = 0;   ///< power state 0 maximum power
  bool                            Mxps     = false;
  NvmeSmartLog                    Smart;
  std::vector<NvmeNamespace>      Namespaces;
  std::vector<NvmeCommandFault>   Faults;
  std::vector<NvmeDataPatch>      Patches;

  /** The 4096 bytes of Identify Controller data (without patches). **/
  std::array<UINT8, 4096> IdentifyData () const;
  /** NN, the highest namespace ID: Nn when given, else the number of namespaces. **/
  UINT32 NumberOfNamespaces () const { return Nn.has_value () ? *Nn : (UINT32)Namespaces.size (); }
};

/** One PassThru call, as the model received it. **/
struct NvmePacket {
  UINT32                                      NamespaceId   = 0;   ///< the PassThru argument
  bool                                        HasPacket     = false;
  bool                                        HasCommand    = false;
  bool                                        HasCompletion = false;
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET    Packet {};           ///< copy as received
  EFI_NVM_EXPRESS_COMMAND                     Command {};          ///< copy as received
  EFI_NVM_EXPRESS_COMPLETION                  CompletionIn {};     ///< the completion as received
  UINT8                                       Opcode        = 0;
  UINT8                                       FusedOperation = 0;
  UINT32                                      Cdw0Reserved  = 0;   ///< bits 31:10 of CDW0
  UINT64                                      Timeout       = 0;
  UINT32                                      TransferLength = 0;
  UINT8                                       QueueType     = 0;
  UINTN                                       TransferBuffer = 0;
  UINTN                                       BufferAlignment = 0; ///< largest power of two dividing the address (at most 4096)
  bool                                        BufferIsPageBlock = false;  ///< starts a live page allocation
  bool                                        EventGiven    = false;
  UINT32                                      BytesTransferred = 0;
  EFI_STATUS                                  Status        = EFI_SUCCESS;
};

struct NvmeControllerOptions {
  bool      InstallDevicePath = true;
  UINT32    IoAlign           = 4;    ///< Mode->IoAlign; a misaligned transfer buffer is refused
};

/**
  The model. It must outlive every use of its protocol (keep it with the
  platform through AddNvmeController).
**/
class NvmeController {
public:
  NvmeController (Platform &Owner, std::vector<UINT8> DevicePath, NvmeControllerData Data,
                  const NvmeControllerOptions &Options = NvmeControllerOptions ());
  NvmeController (const NvmeController &)            = delete;
  NvmeController &operator= (const NvmeController &) = delete;

  /** Installs the protocol (and the device path) on a new handle; returns it. **/
  EFI_HANDLE Install ();
  EFI_HANDLE Handle () const { return mHandle; }
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *Protocol () { return &mBox.Interface; }
  const std::vector<UINT8> &DevicePath () const { return mDevicePath; }
  NvmeControllerData &Data () { return mData; }

  const std::vector<NvmePacket> &Packets () const { return mPackets; }
  /** The NamespaceId values GetNextNamespace was called with, and what it returned. **/
  const std::vector<std::pair<UINT32, EFI_STATUS>> &NamespaceCalls () const { return mNamespaceCalls; }
  void ClearLog () { mPackets.clear (); mNamespaceCalls.clear (); }

private:
  struct PROTOCOL_BOX {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL    Interface;
    NvmeController                        *Self;
  };

  static NvmeController *FromThis (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This);
  static EFI_STATUS EFIAPI PassThruThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                          EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);
  static EFI_STATUS EFIAPI GetNextNamespaceThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId);
  static EFI_STATUS EFIAPI BuildDevicePathThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                                 EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  static EFI_STATUS EFIAPI GetNamespaceThunk (EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                              EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT32 *NamespaceId);

  EFI_STATUS PassThru (UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);
  EFI_STATUS GetNextNamespace (UINT32 *NamespaceId);
  const NvmeCommandFault *TakeFault (NvmeCommandKind Kind, std::optional<UINT32> Nsid);
  void ApplyPatches (NvmeCommandKind Kind, std::optional<UINT32> Nsid, UINT8 *Data, size_t Size) const;
  const NvmeNamespace *FindNamespace (UINT32 Nsid) const;

  Platform                                     &mOwner;
  std::vector<UINT8>                           mDevicePath;
  NvmeControllerData                           mData;
  NvmeControllerOptions                        mOptions;
  EFI_NVM_EXPRESS_PASS_THRU_MODE               mMode {};
  PROTOCOL_BOX                                 mBox {};
  EFI_HANDLE                                   mHandle = nullptr;
  std::vector<NvmePacket>                      mPackets;
  std::vector<std::pair<UINT32, EFI_STATUS>>   mNamespaceCalls;
};

/**
  Binary device path of a text made of PciRoot(n), PcieRoot(n), Pci(dev,fn)
  and NVMe(nsid,eui) nodes, ended by an end node; "hex:" followed by hex
  digits gives the bytes as they are (malformed paths for tests). Throws
  std::invalid_argument on other text.
**/
std::vector<UINT8> NvmeDevicePathFromText (const std::string &Text);

/**
  Creates, installs and keeps an NVMe controller model for Owner's lifetime.
  An empty DevicePathText installs no device path.
**/
NvmeController &AddNvmeController (Platform &Owner, const std::string &DevicePathText, NvmeControllerData Data,
                                   const NvmeControllerOptions &Options = NvmeControllerOptions ());
/** The controllers added to Owner with AddNvmeController, in order. **/
std::vector<NvmeController *> NvmeControllers (Platform &Owner);

/**
  Marks as kept the live blocks that ConvertTextToDevicePath returned (the
  host kit names them, Memory::NoteOrigin): the type 203 paths the inventory
  converts and, by design, never releases, whatever their size. Returns how
  many blocks it marked.
**/
size_t KeepConvertedDevicePaths (Platform &Owner);

}  // namespace Host

#endif
