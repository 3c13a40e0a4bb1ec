/** @file
  The status-code runtime protocol and the listener behind it.
**/
#ifndef HOST_CORE_STATUS_CODE_LISTENER_H_
#define HOST_CORE_STATUS_CODE_LISTENER_H_

#include "Core/CallLog.h"
#include "Core/Memory.h"

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/StatusCode.h>

#include <array>
#include <string>
#include <vector>

namespace Host {

class Platform;

/** One ReportStatusCode call, decoded. **/
struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE     Type     = 0;
  EFI_STATUS_CODE_VALUE    Value    = 0;
  UINT32                   Instance = 0;
  EFI_GUID                 CallerId {};
  bool                     HasCallerId = false;
  bool                     HasData     = false;
  UINT16                   HeaderSize  = 0;     ///< of the EFI_STATUS_CODE_DATA header
  UINT16                   DataSize    = 0;     ///< its Size field
  EFI_GUID                 DataType {};
  std::vector<UINT8>       Data;                ///< the bytes after the header (what could be read of Size)
  bool                     IsDebug     = false; ///< EFI_DEBUG_CODE with the debug data GUID
  // Debug records only:
  UINT32                   ErrorLevel = 0;
  std::array<UINT64, 12>   Slots {};
  std::string              Format;
  std::string              Text;                ///< formatted with the kit's AsciiBSPrintBounded
  bool                     Valid = false;       ///< the record passed every check and was formatted
  std::string              Problem;             ///< why not
  std::string              Image;               ///< the image RunImage was running, if any
};

/**
  Captures every ReportStatusCode call of the installed status-code runtime
  protocol. A debug record is checked: the data header's HeaderSize is 20,
  Size is at least 101 and equals 100 + the format length + 1, the format is
  NUL-terminated inside Size, and the data lies inside its pool block when it
  is in one. A record that fails a check is kept with Valid = false and a
  Problem. A valid record is formatted into Text at the time of the call (its
  %a/%s arguments point at module memory).
**/
class StatusCodeListener {
public:
  StatusCodeListener (CallLog &Log, Host::Memory &Memory);
  StatusCodeListener (const StatusCodeListener &)            = delete;
  StatusCodeListener &operator= (const StatusCodeListener &) = delete;

  const std::vector<StatusCodeRecord> &Records () const { return mRecords; }
  /** Texts of the valid debug records, in order, exactly as formatted (with their "\n"). **/
  std::vector<std::string> Texts () const;
  /** Debug records only (valid or not). **/
  std::vector<const StatusCodeRecord *> DebugRecords () const;
  void Clear () { mRecords.clear (); }
  /** Also print each formatted message on stderr as it arrives. **/
  void SetEcho (bool Echo) { mEcho = Echo; }

  /** Decodes one report; used by the installed protocol (and by SMM models for theirs). **/
  StatusCodeRecord &Capture (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                             const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);

  /**
    The protocol interface. It is one process-wide instance whose member
    reports to the current platform, so a pointer that in-process kit code
    keeps across tests stays valid after its platform is gone.
  **/
  EFI_STATUS_CODE_PROTOCOL *Protocol ();
  EFI_HANDLE ProtocolHandle () const { return mProtocolHandle; }

private:
  friend class Platform;
  static EFI_STATUS EFIAPI ReportThunk (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                        EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);
  void Decode (StatusCodeRecord &R, const EFI_STATUS_CODE_DATA *Data);

  CallLog                          &mLog;
  Host::Memory                     &mMemory;
  std::vector<StatusCodeRecord>    mRecords;
  EFI_HANDLE                       mProtocolHandle = nullptr;
  bool                             mEcho = false;
};

}  // namespace Host

#endif
