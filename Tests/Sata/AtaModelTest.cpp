// The controller model keeps the cursor contract of real producers, and the
// "ata" scenario section refuses what it cannot model.
#include "SataTestSupport.h"

#include <AtaScenario.h>
#include <Scenario.h>

#include <algorithm>
#include <cstring>

using Host::AtaPort;

namespace {

class AtaModelTest : public SataUnitTest {};

}  // namespace

TEST_F (AtaModelTest, CursorsStartAtFFFFAndContinueFromTheLastValue)
{
  auto  &C = Controller ({ AtaPort::Direct (0, SampleDrive ()), AtaPort::Multiplier (4, { SampleDrive (), SampleDrive () }) });
  auto  *A = C.Protocol ();
  UINT16 Port = 0xFFFF;

  ASSERT_EQ (A->GetNextPort (A, &Port), EFI_SUCCESS);
  EXPECT_EQ (Port, 0);
  ASSERT_EQ (A->GetNextPort (A, &Port), EFI_SUCCESS);
  EXPECT_EQ (Port, 4);
  EXPECT_EQ (A->GetNextPort (A, &Port), EFI_NOT_FOUND);
  Port = 0;   // returned before, but not by the last call
  EXPECT_EQ (A->GetNextPort (A, &Port), EFI_INVALID_PARAMETER);
  Port = 7;
  EXPECT_EQ (A->GetNextPort (A, &Port), EFI_INVALID_PARAMETER);

  UINT16  Pmp = 0xFFFF;
  ASSERT_EQ (A->GetNextDevice (A, 0, &Pmp), EFI_SUCCESS);
  EXPECT_EQ (Pmp, 0xFFFF) << "a directly attached drive";
  EXPECT_EQ (A->GetNextDevice (A, 0, &Pmp), EFI_NOT_FOUND) << "0xFFFF after it ends the port";

  Pmp = 0xFFFF;
  ASSERT_EQ (A->GetNextDevice (A, 4, &Pmp), EFI_SUCCESS);
  EXPECT_EQ (Pmp, 0);
  ASSERT_EQ (A->GetNextDevice (A, 4, &Pmp), EFI_SUCCESS);
  EXPECT_EQ (Pmp, 1);
  EXPECT_EQ (A->GetNextDevice (A, 4, &Pmp), EFI_NOT_FOUND);
  Pmp = 0;
  EXPECT_EQ (A->GetNextDevice (A, 4, &Pmp), EFI_INVALID_PARAMETER);
  EXPECT_EQ (A->GetNextDevice (A, 4, nullptr), EFI_INVALID_PARAMETER);

  // A command to an address without a drive is refused, and recorded.
  EFI_ATA_COMMAND_BLOCK             Acb {};
  EFI_ATA_STATUS_BLOCK              Asb {};
  EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet {};
  Packet.Acb = &Acb;
  Packet.Asb = &Asb;
  EXPECT_EQ (A->PassThru (A, 4, 2, &Packet, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ (C.Packets ().size (), 1u);
  EXPECT_EQ (C.Packets ()[0].Status, EFI_INVALID_PARAMETER);
}

// At an IoAlign above 1 the model refuses, as UEFI lets a producer do, a data
// buffer or a status block off that boundary, before the drive sees anything.
TEST_F (AtaModelTest, MisalignedDataBufferOrStatusBlockIsRefusedAtIoAlign)
{
  struct {
    UINT32        IoAlign;
    size_t        DataOffset;
    size_t        AsbOffset;
    EFI_STATUS    Expected;
  } const  Cases[] = {
    { 0, 3, 1, EFI_SUCCESS },             // 0 and 1: any address
    { 1, 3, 1, EFI_SUCCESS },
    { 2, 1, 0, EFI_INVALID_PARAMETER },
    { 2, 0, 1, EFI_INVALID_PARAMETER },
    { 64, 32, 0, EFI_INVALID_PARAMETER },
    { 64, 0, 32, EFI_INVALID_PARAMETER },
    { 64, 128, 64, EFI_SUCCESS },
    { 4096, 512, 0, EFI_INVALID_PARAMETER },
    { 4096, 0, 512, EFI_INVALID_PARAMETER },
    { 4096, 0, 4096, EFI_SUCCESS },
  };

  for (const auto &Case : Cases) {
    SCOPED_TRACE ("IoAlign " + std::to_string (Case.IoAlign) + ", data at +" + std::to_string (Case.DataOffset) +
                  ", status block at +" + std::to_string (Case.AsbOffset));
    Host::AtaControllerOptions  Options;

    Options.IoAlign = Case.IoAlign;
    Host::AtaController  C (P (), std::vector<UINT8> (), { AtaPort::Direct (0, SampleDrive ()) }, Options);
    alignas (4096) static UINT8  Data[3 * 4096];
    alignas (4096) static UINT8  Status[2 * 4096];
    EFI_ATA_COMMAND_BLOCK             Acb {};
    EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet {};
    auto                              *Asb = reinterpret_cast<EFI_ATA_STATUS_BLOCK *>(Status + Case.AsbOffset);

    std::memset (Data, 0, sizeof (Data));
    std::memset (Status, 0, sizeof (Status));
    Acb.AtaCommand          = 0xEC;
    Acb.AtaDeviceHead       = 0xF0;
    Packet.Acb              = &Acb;
    Packet.Asb              = Asb;
    Packet.Timeout          = 30000000;
    Packet.InDataBuffer     = Data + Case.DataOffset;
    Packet.InTransferLength = 512;
    Packet.Protocol         = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
    Packet.Length           = EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT;

    EXPECT_EQ (C.Protocol ()->Mode->IoAlign, Case.IoAlign);
    EXPECT_EQ (C.Protocol ()->PassThru (C.Protocol (), 0, 0xFFFF, &Packet, nullptr), Case.Expected);
    ASSERT_EQ (C.Packets ().size (), 1u);
    EXPECT_EQ (C.Packets ()[0].Status, Case.Expected);
    // Refused: nothing transferred, the status block as it was given.
    const bool  Sent = !EFI_ERROR (Case.Expected);
    EXPECT_EQ (ReadLe16 (Data + Case.DataOffset, 10 * 2) != 0, Sent) << "serial number word 10";
    EXPECT_EQ (Asb->AtaStatus != 0, Sent);
  }
}

TEST_F (AtaModelTest, ScenarioSectionRefusesWhatItCannotModel)
{
  const char  *Bad[] = {
    R"J({ "ata": [ { "ports": [ { "drive": {} } ] } ] })J",                                  // no port number
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": {}, "multiplier": [] } ] } ] })J",     // both
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "serial": "123456789012345678901" } } ] } ] })J",
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "sn": "X" } } ] } ] })J",             // unknown key
    R"J({ "ata": [ { "devicePath": "PciRoot(0x0)/Usb(1,0)" } ] })J",
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "logFault": { "error": 4 } } } ] } ] })J",
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "logFault": { "err": true, "ataStatus": 256 } } } ] } ] })J",
    // A short transfer succeeds, and moves fewer bytes than the answer has.
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "logFault": { "shortTransfer": 0, "err": true } } } ] } ] })J",
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "identifyFault": { "shortTransfer": 512 } } } ] } ] })J",
  };

  for (const char *Text : Bad) {
    Host::Platform  Scratch;
    EXPECT_THROW (Host::LoadScenario (Scratch, nlohmann::json::parse (Text)), std::runtime_error) << Text;
  }

  P ().MakeCurrent ();
}

TEST_F (AtaModelTest, LogFaultEndsWithTheStatusRegisterItNames)
{
  // QEMU's drives abort READ LOG EXT of the device statistics with DRDY | ERR
  // and ABRT, and OVMF's AHCI pass-thru returns EFI_SUCCESS with that status
  // block: the host twin of a QEMU machine describes its drives so.
  struct {
    const char    *Fault;
    EFI_STATUS    Status;
    UINT8         AtaStatus;
  } const  Cases[] = {
    { R"J({ "status": "EFI_SUCCESS", "err": true, "ataStatus": "0x41" })J", EFI_SUCCESS, 0x41 },
    { R"J({ "status": "EFI_DEVICE_ERROR", "err": true })J", EFI_DEVICE_ERROR, 0x51 },
  };

  for (const auto &Case : Cases) {
    auto  Drive = Host::AtaDriveFromJson (nlohmann::json::parse (std::string ("{ \"logFault\": ") + Case.Fault + " }"),
                                          "drive");
    auto  &C = Controller ({ AtaPort::Direct (0, Drive) });
    auto  *A = C.Protocol ();

    UINT8                             Buffer[512];
    EFI_ATA_COMMAND_BLOCK             Acb {};
    EFI_ATA_STATUS_BLOCK              Asb {};
    EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet {};

    memset (Buffer, 0xA5, sizeof (Buffer));
    Acb.AtaCommand          = 0x2F;   // READ LOG EXT, General Statistics (log 0x04, page 0x01)
    Acb.AtaSectorNumber     = 0x04;
    Acb.AtaCylinderLow      = 0x01;
    Acb.AtaSectorCount      = 1;
    Packet.Acb              = &Acb;
    Packet.Asb              = &Asb;
    Packet.Protocol         = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
    Packet.InDataBuffer     = Buffer;
    Packet.InTransferLength = sizeof (Buffer);
    EXPECT_EQ (A->PassThru (A, 0, 0xFFFF, &Packet, nullptr), Case.Status) << Case.Fault;
    EXPECT_EQ (Asb.AtaStatus, Case.AtaStatus) << Case.Fault;
    EXPECT_EQ (Asb.AtaError, 0x04) << Case.Fault;
    EXPECT_EQ (Packet.InTransferLength, 0u) << Case.Fault;
    EXPECT_EQ (Buffer[0], 0xA5) << Case.Fault;
  }
}

TEST_F (AtaModelTest, ReadLogExtAnswersTheLogPagesADriveHas)
{
  // Statistics page 1 without the Power-on Hours statistic, and a directory
  // that names five statistics pages, as a drive's own bytes.
  auto  Given = Host::AtaDriveFromJson (nlohmann::json::parse (R"J({
    "statisticsPage1": "0100 01 00 00000000  27000000000000C0",
    "logDirectory": "0100 000000000000 0500" })J"), "drive");
  auto  NoLogs = Host::AtaDriveFromJson (nlohmann::json::parse (R"J({ "statistics": false })J"), "drive");
  auto  &C = Controller ({ AtaPort::Direct (0, SampleDrive ()), AtaPort::Direct (1, Given), AtaPort::Direct (2, NoLogs) });
  auto  *A = C.Protocol ();

  auto  ReadLog = [&](UINT16 Port, UINT8 Address, UINT16 Page, std::vector<UINT8> &Out) {
    EFI_ATA_COMMAND_BLOCK             Acb {};
    EFI_ATA_STATUS_BLOCK              Asb {};
    EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet {};

    Out.assign (512, 0xA5);
    Acb.AtaCommand          = 0x2F;   // READ LOG EXT
    Acb.AtaSectorNumber     = Address;
    Acb.AtaCylinderLow      = (UINT8)Page;
    Acb.AtaCylinderLowExp   = (UINT8)(Page >> 8);
    Acb.AtaSectorCount      = 1;
    Packet.Acb              = &Acb;
    Packet.Asb              = &Asb;
    Packet.Protocol         = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
    Packet.InDataBuffer     = Out.data ();
    Packet.InTransferLength = 512;
    EFI_STATUS  Status = A->PassThru (A, Port, 0xFFFF, &Packet, nullptr);
    EXPECT_EQ (Packet.InTransferLength, EFI_ERROR (Status) ? 0u : 512u);
    return Status;
  };

  std::vector<UINT8>  Page;

  // The model's own pages: the directory names log 0x04 with pages 0 and 1,
  // page 0 lists pages 0 and 1, page 1 carries the statistics.
  ASSERT_EQ (ReadLog (0, 0x00, 0, Page), EFI_SUCCESS);
  EXPECT_EQ (ReadLe16 (Page.data (), 0), 1);
  EXPECT_EQ (ReadLe16 (Page.data (), 0x04 * 2), 2);
  EXPECT_EQ (std::count (Page.begin () + 2, Page.end (), 0), 509);
  ASSERT_EQ (ReadLog (0, 0x04, 0, Page), EFI_SUCCESS);
  EXPECT_EQ (std::vector<UINT8> (Page.begin (), Page.begin () + 12),
             (std::vector<UINT8> { 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0 }));
  ASSERT_EQ (ReadLog (0, 0x04, 1, Page), EFI_SUCCESS);
  EXPECT_EQ (Page[2], 1);
  EXPECT_EQ (ReadLe64 (Page.data (), 16), 0xC0000000000004D2ULL);   // 1234 hours, supported and valid
  EXPECT_EQ (ReadLog (0, 0x04, 2, Page), EFI_DEVICE_ERROR);
  EXPECT_EQ (ReadLog (0, 0x30, 0, Page), EFI_DEVICE_ERROR);

  // Given pages are answered as they are, the rest zero.
  ASSERT_EQ (ReadLog (1, 0x04, 1, Page), EFI_SUCCESS);
  EXPECT_EQ (ReadLe64 (Page.data (), 8), 0xC000000000000027ULL);
  EXPECT_EQ (ReadLe64 (Page.data (), 16), 0u);
  EXPECT_EQ (std::count (Page.begin () + 17, Page.end (), 0), 512 - 17);
  ASSERT_EQ (ReadLog (1, 0x00, 0, Page), EFI_SUCCESS);
  EXPECT_EQ (ReadLe16 (Page.data (), 0x04 * 2), 5);

  // A drive without statistics has no log to read.
  EXPECT_EQ (ReadLog (2, 0x00, 0, Page), EFI_DEVICE_ERROR);
  EXPECT_EQ (ReadLog (2, 0x04, 0, Page), EFI_DEVICE_ERROR);

  // A whole page and the statistics' values beside it, or a page past 512 bytes, is refused.
  EXPECT_THROW (Host::AtaDriveFromJson (
                  nlohmann::json::parse (R"J({ "statisticsPage1": "01", "statistics": { "powerOnHours": 1 } })J"), "d"),
                std::runtime_error);
  EXPECT_THROW (Host::AtaDriveFromJson (nlohmann::json { { "logDirectory", std::string (1026, '0') } }, "d"),
                std::runtime_error);
}
