/** @file
  An AHCI-style SATA controller model for the host platform: it installs
  EFI_ATA_PASS_THRU_PROTOCOL and the controller's device path on a handle of
  its own, lists its ports and the devices on each port (one drive attached
  directly, port multiplier port 0xFFFF, or a port multiplier with several
  drives), answers IDENTIFY DEVICE and READ LOG EXT of the General Statistics
  page from the drive's description, and records every packet it receives.

  Cursor contract of GetNextPort and GetNextDevice, as real producers keep it:
  0xFFFF gives the first port (device), the value returned by the previous
  call gives the next one, EFI_NOT_FOUND ends the list, and any other value
  is EFI_INVALID_PARAMETER. For GetNextDevice the "previous value" check comes
  first, so that 0xFFFF after a directly attached drive ends the port.
**/
#ifndef HOST_ATA_CONTROLLER_H_
#define HOST_ATA_CONTROLLER_H_

#include "Core/Platform.h"

#include <Protocol/AtaPassThru.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Host {

// Status register values the model returns.
constexpr UINT8 AtaStatusReady = 0x50;   ///< DRDY | DSC
constexpr UINT8 AtaStatusError = 0x51;   ///< DRDY | DSC | ERR
constexpr UINT8 AtaErrorAbort  = 0x04;   ///< ABRT

/**
  How one command of a drive ends instead of its normal answer. Status is what
  PassThru returns; with SetErr the status block carries AtaStatus (0x51,
  DRDY | DSC | ERR, unless the scenario names another value: QEMU's drives
  abort with 0x41, DRDY | ERR) and Error in AtaError. Either or both can be
  set; no data is transferred. ShortTransfer instead makes the command
  succeed (status ready, no ERR) having moved only that many bytes of its
  answer, InTransferLength saying so, as a producer may.
**/
struct AtaCommandFault {
  EFI_STATUS              Status    = EFI_SUCCESS;
  bool                    SetErr    = false;
  UINT8                   Error     = AtaErrorAbort;
  UINT8                   AtaStatus = AtaStatusError;
  std::optional<UINT32>   ShortTransfer;

  bool Active () const { return EFI_ERROR (Status) || SetErr; }
};

/** General Statistics page (Device Statistics log 0x04, page 0x01). **/
struct AtaStatistics {
  UINT16    Revision           = 1;
  UINT8     Page               = 1;
  UINT64    PowerOnResets      = 0;      ///< statistic value, bits 55:0
  UINT8     PowerOnResetsFlags = 0xC0;   ///< bits 63:56 (supported, valid)
  UINT64    PowerOnHours       = 0;      ///< statistic value, bits 55:0
  UINT8     PowerOnHoursFlags  = 0xC0;

  /** The 512-byte page. **/
  std::array<UINT8, 512> Page0x01 () const;
};

/** One drive: what IDENTIFY DEVICE and READ LOG EXT answer. **/
struct AtaDrive {
  std::string     Serial;                ///< words 10-19, blank padded
  std::string     Model;                 ///< words 27-46
  std::string     Firmware;              ///< words 23-26
  UINT16          Word0        = 0x0040; ///< general configuration (bit 15 set: not ATA)
  UINT32          Sectors28    = 0;      ///< words 60-61
  UINT16          Word83       = 0x4000; ///< bit 10: 48-bit Address feature set
  UINT64          Sectors48    = 0;      ///< words 100-103
  std::array<UINT16, 4> Wwn {};          ///< words 108-111
  UINT16          FormFactor   = 0;      ///< word 168
  UINT16          RotationRate = 0;      ///< word 217
  std::vector<std::pair<UINT16, UINT16>> Words;   ///< raw (word, value) pairs applied last
  std::optional<AtaStatistics> Statistics = AtaStatistics ();   ///< none: READ LOG EXT aborted
  /**
    Whole log pages, keyed by (log address, page), answered as they are ahead
    of the pages the model makes: a General Statistics page without Power-on
    Hours, the general-purpose log directory (0x00, 0), the list of
    supported statistics pages (0x04, 0).
  **/
  std::map<std::pair<UINT8, UINT16>, std::array<UINT8, 512>> LogPages;
  AtaCommandFault IdentifyFault;
  AtaCommandFault LogFault;

  /**
    What READ LOG EXT of one page at (Address, Page) answers, or none when the
    drive aborts it: a page of LogPages; else the General Statistics page from
    Statistics; the list of supported statistics pages and the log directory
    made from the pages the drive has (a drive with no log page aborts all).
  **/
  std::optional<std::array<UINT8, 512>> LogPage (UINT8 Address, UINT16 Page) const;

  /** The 512 bytes of IDENTIFY DEVICE data: strings high byte first, words little-endian. **/
  std::array<UINT8, 512> IdentifyData () const;
  /** A 64-bit World Wide Name split into words 108 (bits 63:48) to 111 (bits 15:0). **/
  void SetWwn (UINT64 Name);
};

/** One port: no device, one drive at 0xFFFF, or a port multiplier with drives. **/
struct AtaPort {
  UINT16                                     Number = 0;
  std::vector<std::pair<UINT16, AtaDrive>>   Devices;    ///< (port multiplier port, drive) in listing order

  static AtaPort Empty (UINT16 Number);
  static AtaPort Direct (UINT16 Number, const AtaDrive &Drive);
  /** Drives at port multiplier ports 0, 1, ... **/
  static AtaPort Multiplier (UINT16 Number, const std::vector<AtaDrive> &Drives);
};

/** One PassThru call as the model received it. **/
struct AtaPacket {
  UINT16                   Port               = 0;
  UINT16                   PortMultiplierPort = 0;
  bool                     HasPacket          = false;
  bool                     HasAcb             = false;
  bool                     HasAsb             = false;
  EFI_ATA_COMMAND_BLOCK    Acb {};          ///< as received
  EFI_ATA_STATUS_BLOCK     AsbReceived {};  ///< as received
  EFI_ATA_STATUS_BLOCK     Asb {};          ///< as returned
  UINT64                   Timeout           = 0;
  UINTN                    AsbAddress        = 0;   ///< where the status block lay
  UINTN                    InDataBuffer      = 0;   ///< address
  UINTN                    OutDataBuffer     = 0;
  UINT32                   InTransferLength  = 0;   ///< as received
  UINT32                   OutTransferLength = 0;
  UINT32                   InTransferLengthReturned = 0;
  UINT8                    Protocol          = 0;
  UINT8                    Length            = 0;
  bool                     EventGiven        = false;
  bool                     DataWritten       = false;
  EFI_STATUS               Status            = EFI_SUCCESS;
};

/** One GetNextPort / GetNextDevice call. **/
struct AtaCursorCall {
  bool          Device = false;   ///< GetNextDevice, else GetNextPort
  UINT16        Port   = 0;       ///< GetNextPort: the cursor in; GetNextDevice: the port
  UINT16        In     = 0;       ///< cursor in
  UINT16        Out    = 0;       ///< cursor out (valid on success)
  EFI_STATUS    Status = EFI_SUCCESS;
};

struct AtaControllerOptions {
  bool      InstallDevicePath  = true;
  bool      NullInterface      = false;   ///< install the protocol GUID with a NULL interface
  UINT32    IoAlign            = 0;       ///< Mode->IoAlign; > 1 rejects misaligned buffers
  /** A faulty producer that answers 0xFFFF after a directly attached drive with that drive again. **/
  bool      RepeatsDirectDrive = false;
};

/**
  The model. It must outlive every use of its protocol (keep it with the
  Platform, see AtaControllers ()).
**/
class AtaController {
public:
  AtaController (Platform &Owner, std::vector<UINT8> DevicePath, std::vector<AtaPort> Ports,
                 const AtaControllerOptions &Options = AtaControllerOptions ());
  AtaController (const AtaController &)            = delete;
  AtaController &operator= (const AtaController &) = delete;

  /** Installs the protocol (and the device path) on a new handle; returns it. **/
  EFI_HANDLE Install ();
  EFI_HANDLE Handle () const { return mHandle; }
  EFI_ATA_PASS_THRU_PROTOCOL *Protocol () { return &mBox.Interface; }
  const std::vector<UINT8> &DevicePath () const { return mDevicePath; }

  std::vector<AtaPort> &Ports () { return mPorts; }
  /** The drive at (Port, PortMultiplierPort), or NULL. **/
  AtaDrive *Drive (UINT16 Port, UINT16 PortMultiplierPort);

  const std::vector<AtaPacket> &Packets () const { return mPackets; }
  const std::vector<AtaCursorCall> &CursorCalls () const { return mCursorCalls; }
  void ClearLog () { mPackets.clear (); mCursorCalls.clear (); }

private:
  struct PROTOCOL_BOX {
    EFI_ATA_PASS_THRU_PROTOCOL    Interface;
    AtaController                 *Self;
  };

  static AtaController *FromThis (EFI_ATA_PASS_THRU_PROTOCOL *This);
  static EFI_STATUS EFIAPI PassThruThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort,
                                          EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event);
  static EFI_STATUS EFIAPI GetNextPortThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 *Port);
  static EFI_STATUS EFIAPI GetNextDeviceThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 *PortMultiplierPort);
  static EFI_STATUS EFIAPI BuildDevicePathThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port,
                                                 UINT16 PortMultiplierPort, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  static EFI_STATUS EFIAPI GetDeviceThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                           UINT16 *Port, UINT16 *PortMultiplierPort);
  static EFI_STATUS EFIAPI ResetPortThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port);
  static EFI_STATUS EFIAPI ResetDeviceThunk (EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 PortMultiplierPort);

  EFI_STATUS PassThru (UINT16 Port, UINT16 PortMultiplierPort, EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet,
                       EFI_EVENT Event);
  EFI_STATUS Execute (AtaDrive &Drive, EFI_ATA_PASS_THRU_COMMAND_PACKET &Packet, AtaPacket &Rec);
  EFI_STATUS GetNextPort (UINT16 *Port);
  EFI_STATUS GetNextDevice (UINT16 Port, UINT16 *PortMultiplierPort);
  const AtaPort *FindPort (UINT16 Number) const;

  Platform                  &mOwner;
  std::vector<UINT8>        mDevicePath;
  std::vector<AtaPort>      mPorts;
  AtaControllerOptions      mOptions;
  EFI_ATA_PASS_THRU_MODE    mMode {};
  PROTOCOL_BOX              mBox {};
  EFI_HANDLE                mHandle = nullptr;
  std::vector<AtaPacket>    mPackets;
  std::vector<AtaCursorCall> mCursorCalls;
  std::optional<UINT16>     mPreviousPort;
  std::optional<std::pair<UINT16, UINT16>> mPreviousDevice;   ///< (port, port multiplier port)
};

/**
  Binary device path of a text made of PciRoot(n), PcieRoot(n), Pci(dev,fn)
  and Sata(port,pmp,lun) nodes, ended by an end node. Throws
  std::invalid_argument on other text.
**/
std::vector<UINT8> AtaDevicePathFromText (const std::string &Text);

/**
  The ATA controller models kept with Platform: created, installed and owned
  for the platform's lifetime. Returns the new controller.
**/
AtaController &AddAtaController (Platform &Owner, const std::string &DevicePathText, std::vector<AtaPort> Ports,
                                 const AtaControllerOptions &Options = AtaControllerOptions ());
/** The controllers added to Owner with AddAtaController, in order. **/
std::vector<AtaController *> AtaControllers (Platform &Owner);

}  // namespace Host

#endif
