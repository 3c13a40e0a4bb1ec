// The diagnostic library's messages, captured on the fake firmware
// (FakeBootServices.h) as a status-code listener would show them:
//  - the upper CMOS bank on ports 0x72/0x73, its level selector (offset 0xC0)
//    10 by default, so every level the library knows is on (the fake's own
//    ports read 0xFF, which switches every level off);
//  - a status-code runtime protocol that decodes each debug record and
//    formats its message with the kit's print engine while the sender is
//    still inside the report (its %a and %s arguments point at its memory);
//  - the library's settings reset when the capture starts and ends, so that
//    each test reads the CMOS bytes afresh, as a freshly loaded image does.
// One capture at a time, made after the FakeFirmware it installs into and
// before that firmware's Install ().
#ifndef TESTS_KIT_MESSAGE_CAPTURE_H_
#define TESTS_KIT_MESSAGE_CAPTURE_H_

#include <string>
#include <vector>

#include <Library/HostKitHooks.h>
#include <Uefi.h>
#include <Protocol/StatusCode.h>

#include "FakeBootServices.h"

struct CAPTURED_MESSAGE {
  UINT32         Level;     // the record's ErrorLevel
  EFI_GUID       Caller;    // the image that sent it
  std::string    Text;      // formatted, with its "\n"
};

class MessageCapture {
public:
  explicit MessageCapture (FakeFirmware &Firmware, UINT8 Selector = 10);
  ~MessageCapture ();
  MessageCapture (const MessageCapture &)            = delete;
  MessageCapture &operator= (const MessageCapture &) = delete;

  // Well-formed debug records, in the order they were reported.
  std::vector<CAPTURED_MESSAGE>    Messages;
  // One line for each report that was not a well-formed debug record.
  std::vector<std::string>         Problems;
  // The upper CMOS bank by offset 0x80-0xFF (port 0x72 decodes the low
  // seven bits of the index): selector at 0xC0, custom level mask at 0xC4,
  // module masks at 0xE0. Set it before the first message.
  UINT8                            Cmos[0x100] = {};

  // The texts alone, in order.
  std::vector<std::string> Texts () const;

private:
  static EFI_STATUS EFIAPI Report (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);
  static UINT8 IoRead8 (UINTN Port);
  static VOID IoWrite8 (UINTN Port, UINT8 Value);

  HOST_KIT_HOOKS           mSavedHooks;
  UINT8                    mIndex = 0;

  static MessageCapture              *mCurrent;
  static EFI_STATUS_CODE_PROTOCOL    mProtocol;
};

#endif
