// The controller model keeps the cursor contract of real producers, and the
// "ata" scenario section refuses what it cannot model.
#include "SataTestSupport.h"

#include <AtaScenario.h>
#include <Scenario.h>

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

TEST_F (AtaModelTest, ScenarioSectionRefusesWhatItCannotModel)
{
  const char  *Bad[] = {
    R"J({ "ata": [ { "ports": [ { "drive": {} } ] } ] })J",                                  // no port number
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": {}, "multiplier": [] } ] } ] })J",     // both
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "serial": "123456789012345678901" } } ] } ] })J",
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "sn": "X" } } ] } ] })J",             // unknown key
    R"J({ "ata": [ { "devicePath": "PciRoot(0x0)/Usb(1,0)" } ] })J",
    R"J({ "ata": [ { "ports": [ { "port": 0, "drive": { "logFault": { "error": 4 } } } ] } ] })J",
  };

  for (const char *Text : Bad) {
    Host::Platform  Scratch;
    EXPECT_THROW (Host::LoadScenario (Scratch, nlohmann::json::parse (Text)), std::runtime_error) << Text;
  }

  P ().MakeCurrent ();
}
