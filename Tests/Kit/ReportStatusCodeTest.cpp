// ReportStatusCodeEx of the DXE status-code library: the data buffer handed
// to the status-code protocol, the caller GUID, the protocol lookup and the
// buffer used at each TPL.
//
// The library keeps the protocol it found for the life of the image, as in
// firmware; the lookup test therefore comes first in this file, and every
// later test uses the same protocol instance.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeBootServices.h"

#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/StatusCode.h>

// The module GUID of this test image.
EFI_GUID  gEfiCallerIdGuid = { 0x0C1C3B5E, 0x52A1, 0x4D3E, { 0x9F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 } };

namespace {

struct REPORT {
  EFI_STATUS_CODE_TYPE     Type;
  EFI_STATUS_CODE_VALUE    Value;
  UINT32                   Instance;
  EFI_GUID                 CallerId;
  std::vector<UINT8>       Data;          // header and extended data as received
  const void               *DataAddress;
  bool                     DataInLivePool;
  EFI_TPL                  Tpl;
};

std::vector<REPORT>  mReports;
EFI_STATUS           mReportResult = EFI_SUCCESS;

EFI_STATUS EFIAPI
RecordReport (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, EFI_GUID *CallerId,
              EFI_STATUS_CODE_DATA *Data)
{
  REPORT  Report { Type, Value, Instance, *CallerId, {}, Data, false, FakeFirmware::Current->Tpl };

  if (Data != nullptr) {
    const UINT8  *Bytes = reinterpret_cast<const UINT8 *>(Data);

    Report.Data.assign (Bytes, Bytes + ReadLe16 (Bytes, 0) + ReadLe16 (Bytes, 2));
    Report.DataInLivePool = FakeFirmware::Current->IsLive (Data);
  }

  mReports.push_back (Report);
  return mReportResult;
}

EFI_STATUS_CODE_PROTOCOL  mStatusCodeProtocol = { RecordReport };

const EFI_GUID  kOtherCaller = { 0xA9CE2938, 0x90E3, 0x405F, { 0xB5, 0x22, 0x1D, 0xA0, 0x8A, 0xA6, 0xE1, 0x78 } };

class ReportStatusCode : public ::testing::Test {
protected:
  void SetUp () override
  {
    mReports.clear ();
    mReportResult = EFI_SUCCESS;
    Firmware.Protocols[GuidKey (gEfiStatusCodeRuntimeProtocolGuid)] = &mStatusCodeProtocol;
    Firmware.Install ();
  }

  EFI_STATUS Report (const std::vector<UINT8> &Data, const EFI_GUID *CallerId = nullptr)
  {
    return ReportStatusCodeEx (EFI_DEBUG_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED, 0, CallerId,
                               &gEfiStatusCodeDataTypeDebugGuid, Data.data (), Data.size ());
  }

  FakeFirmware  Firmware;
};

TEST_F (ReportStatusCode, LooksUpTheProtocolOnFirstUseAndRetriesWhileMissing)
{
  Firmware.Protocols.clear ();
  std::vector<UINT8>  Record (40, 0x11);

  EXPECT_EQ (EFI_UNSUPPORTED, Report (Record));
  EXPECT_EQ (EFI_UNSUPPORTED, Report (Record));
  EXPECT_EQ (2u, Firmware.LocateProtocolCalls);       // tried again at each report
  EXPECT_TRUE (Firmware.PoolAllocations.empty ());

  Firmware.Protocols[GuidKey (gEfiStatusCodeRuntimeProtocolGuid)] = &mStatusCodeProtocol;
  EXPECT_EQ (EFI_SUCCESS, Report (Record));
  EXPECT_EQ (3u, Firmware.LocateProtocolCalls);

  Firmware.Protocols.clear ();                        // the found protocol is kept
  EXPECT_EQ (EFI_SUCCESS, Report (Record));
  EXPECT_EQ (3u, Firmware.LocateProtocolCalls);
  EXPECT_EQ (2u, mReports.size ());
}

TEST_F (ReportStatusCode, SendsHeaderAndDataInOnePoolBufferFreedAfterTheCall)
{
  std::vector<UINT8>  Record (204);

  for (size_t Index = 0; Index < Record.size (); Index++) {
    Record[Index] = (UINT8)(Index * 7 + 1);
  }

  mReportResult = EFI_DEVICE_ERROR;
  EXPECT_EQ (EFI_DEVICE_ERROR, Report (Record));      // the service's status comes back

  ASSERT_EQ (1u, mReports.size ());
  const REPORT  &Sent = mReports[0];

  EXPECT_EQ ((UINT32)EFI_DEBUG_CODE, Sent.Type);
  EXPECT_EQ (0x03050000u, Sent.Value);
  EXPECT_EQ (0u, Sent.Instance);
  EXPECT_EQ (GuidKey (gEfiCallerIdGuid), GuidKey (Sent.CallerId));   // NULL CallerId: the module's GUID

  ASSERT_EQ (20u + 204u, Sent.Data.size ());
  EXPECT_EQ (20u, ReadLe16 (Sent.Data.data (), 0));                  // HeaderSize
  EXPECT_EQ (204u, ReadLe16 (Sent.Data.data (), 2));                 // Size
  EXPECT_EQ (0, memcmp (Sent.Data.data () + 4, &gEfiStatusCodeDataTypeDebugGuid, 16));
  EXPECT_EQ (0, memcmp (Sent.Data.data () + 20, Record.data (), Record.size ()));

  // Boot-services pool of exactly that size, live during the call, freed after it.
  ASSERT_EQ (1u, Firmware.PoolAllocations.size ());
  EXPECT_EQ (EfiBootServicesData, Firmware.PoolAllocations[0].Type);
  EXPECT_EQ (224u, Firmware.PoolAllocations[0].Size);
  EXPECT_EQ (Firmware.PoolAllocations[0].Buffer, Sent.DataAddress);
  EXPECT_TRUE (Sent.DataInLivePool);
  EXPECT_TRUE (Firmware.Live.empty ());
  ASSERT_EQ (1u, Firmware.PoolFrees.size ());
  EXPECT_EQ (Sent.DataAddress, Firmware.PoolFrees[0]);
  EXPECT_EQ ((EFI_TPL)TPL_APPLICATION, Firmware.Tpl);               // TPL put back after the probe
}

TEST_F (ReportStatusCode, GivenCallerIdIsPassedOn)
{
  EXPECT_EQ (EFI_SUCCESS, Report ({ 1, 2, 3 }, &kOtherCaller));
  ASSERT_EQ (1u, mReports.size ());
  EXPECT_EQ (GuidKey (kOtherCaller), GuidKey (mReports[0].CallerId));
}

TEST_F (ReportStatusCode, UsesTheLocalBufferAboveNotifyOrWhenPoolIsShort)
{
  std::vector<UINT8>  Record (150, 0x5A);

  // TPL_NOTIFY itself still allows pool.
  Firmware.Tpl = TPL_NOTIFY;
  EXPECT_EQ (EFI_SUCCESS, Report (Record));
  EXPECT_EQ (1u, Firmware.PoolAllocations.size ());

  // Above TPL_NOTIFY no boot service that allocates is called.
  Firmware.Tpl = TPL_HIGH_LEVEL;
  EXPECT_EQ (EFI_SUCCESS, Report (Record));
  EXPECT_EQ (1u, Firmware.PoolAllocations.size ());
  EXPECT_EQ ((EFI_TPL)TPL_HIGH_LEVEL, Firmware.Tpl);

  // Pool exhausted at a low TPL.
  Firmware.Tpl              = TPL_APPLICATION;
  Firmware.FailAllocatePool = true;
  EXPECT_EQ (EFI_SUCCESS, Report (Record));

  ASSERT_EQ (3u, mReports.size ());
  for (size_t Index = 1; Index < 3; Index++) {
    EXPECT_FALSE (mReports[Index].DataInLivePool) << Index;
    ASSERT_EQ (170u, mReports[Index].Data.size ());
    EXPECT_EQ (150u, ReadLe16 (mReports[Index].Data.data (), 2));
    EXPECT_EQ (0, memcmp (mReports[Index].Data.data () + 20, Record.data (), Record.size ()));
  }

  // Data that fits neither: refused, nothing sent.
  EXPECT_EQ (EFI_OUT_OF_RESOURCES, Report (std::vector<UINT8> (1000, 1)));
  EXPECT_EQ (3u, mReports.size ());
}

TEST_F (ReportStatusCode, RefusesInconsistentData)
{
  EXPECT_EQ (EFI_INVALID_PARAMETER, ReportStatusCodeEx (EFI_DEBUG_CODE, 0, 0, nullptr, nullptr, nullptr, 4));
  EXPECT_EQ (EFI_INVALID_PARAMETER, ReportStatusCodeEx (EFI_DEBUG_CODE, 0, 0, nullptr, nullptr, "x", 0));
  std::vector<UINT8>  Huge (0x10000, 0);

  EXPECT_EQ (EFI_INVALID_PARAMETER, Report (Huge));
  EXPECT_TRUE (mReports.empty ());

  // No data at all: a bare header of size 0, typed as status-code specific data.
  EXPECT_EQ (EFI_SUCCESS, ReportStatusCodeEx (EFI_PROGRESS_CODE, 0x1234, 5, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ (1u, mReports.size ());
  EXPECT_EQ (20u, mReports[0].Data.size ());
  EXPECT_EQ (5u, mReports[0].Instance);

  const EFI_GUID  SpecificData = { 0x335984BD, 0xE805, 0x409A, { 0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6 } };

  EXPECT_EQ (0, memcmp (mReports[0].Data.data () + 4, &SpecificData, 16));
}

} // namespace
