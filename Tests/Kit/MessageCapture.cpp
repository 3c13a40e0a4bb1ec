#include "MessageCapture.h"

#include <gtest/gtest.h>

#include <Library/NorvDebugLib.h>
#include <NorvDebugLibHost.h>
#include <Protocol/StatusCode.h>

#include "DebugRecordDecoder.h"

MessageCapture  *MessageCapture::mCurrent = nullptr;

// One instance for the whole process: the status-code library keeps the
// protocol it found for the life of the image, that is across tests here.
EFI_STATUS_CODE_PROTOCOL  MessageCapture::mProtocol = { MessageCapture::Report };

MessageCapture::MessageCapture (FakeFirmware &Firmware, UINT8 Selector) : mSavedHooks (*HostKitHooks ())
{
  EXPECT_EQ (mCurrent, nullptr) << "one message capture at a time";
  mCurrent                        = this;
  Cmos[CMOS_DEBUG_LEVEL_SELECTOR] = Selector;
  Firmware.Protocols[GuidKey (gEfiStatusCodeRuntimeProtocolGuid)] = &mProtocol;

  HOST_KIT_HOOKS  Hooks = mSavedHooks;

  Hooks.IoRead8  = IoRead8;
  Hooks.IoWrite8 = IoWrite8;
  HostKitSetHooks (&Hooks);
  NorvDebugLibResetForTest ();
}

MessageCapture::~MessageCapture ()
{
  NorvDebugLibResetForTest ();
  HostKitSetHooks (&mSavedHooks);
  mCurrent = nullptr;
}

std::vector<std::string>
MessageCapture::Texts () const
{
  std::vector<std::string>  Out;

  for (const CAPTURED_MESSAGE &M : Messages) {
    Out.push_back (M.Text);
  }

  return Out;
}

EFI_STATUS EFIAPI
MessageCapture::Report (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, EFI_GUID *CallerId,
                        EFI_STATUS_CODE_DATA *Data)
{
  MessageCapture  *C = mCurrent;

  if (C == nullptr) {
    return EFI_SUCCESS;   // a report after the capture ended (levels are off again)
  }

  DEBUG_RECORD_VIEW     View;
  DEBUG_RECORD_PROBLEM  Problem = DebugRecordDecode (Data, &View);

  if (((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_DEBUG_CODE) || (Problem != DebugRecordOk)) {
    C->Problems.push_back ("type " + std::to_string (Type) + ": " + DebugRecordProblemName (Problem));
    return EFI_SUCCESS;
  }

  CHAR8  Text[512];

  DebugRecordFormat (&View, Text, sizeof (Text));
  C->Messages.push_back ({ View.ErrorLevel, (CallerId != nullptr) ? *CallerId : EFI_GUID {}, Text });
  return EFI_SUCCESS;
}

UINT8
MessageCapture::IoRead8 (UINTN Port)
{
  if (Port == 0x72) {
    return mCurrent->mIndex;
  }

  return (Port == 0x73) ? mCurrent->Cmos[0x80 | mCurrent->mIndex] : 0xFF;
}

VOID
MessageCapture::IoWrite8 (UINTN Port, UINT8 Value)
{
  if (Port == 0x72) {
    mCurrent->mIndex = Value;
  } else if (Port == 0x73) {
    mCurrent->Cmos[0x80 | mCurrent->mIndex] = Value;
  }
}
