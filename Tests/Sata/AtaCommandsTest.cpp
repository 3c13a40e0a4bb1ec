// IDENTIFY DEVICE and READ LOG EXT as the controller model receives them, and
// how each command's failures come back.
#include "SataTestSupport.h"

#include <AtaCommands.h>
#include <SataDriveData.h>

#include <algorithm>
#include <array>
#include <cstring>

using Host::AtaDrive;
using Host::AtaPort;

namespace {

// Comparing the whole block as bytes means a test names only the registers it expects to be set,
// and each byte it leaves at zero, reserved ones included, is checked too. The array starts
// uninitialised, so the block must be exactly 20 bytes long: a shorter one would leave stray bytes
// in the result and a longer one would write past its end.
std::array<UINT8, 20>
Bytes (const EFI_ATA_COMMAND_BLOCK &Acb)
{
  std::array<UINT8, 20>  B;

  std::memcpy (B.data (), &Acb, sizeof (Acb));
  return B;
}

// The same for the status block. The tests use it on the block as the controller received it, to
// show that it was handed over zeroed.
std::array<UINT8, 20>
Bytes (const EFI_ATA_STATUS_BLOCK &Asb)
{
  std::array<UINT8, 20>  B;

  std::memcpy (B.data (), &Asb, sizeof (Asb));
  return B;
}

class AtaCommandsTest : public SataUnitTest {
protected:
  /** Two pages of boot-services data at Address were given back (in Freed () from From on). **/
  bool FreedTransferPages (UINTN Address, size_t From = 0)
  {
    // A caller that wants only the blocks released by its own call passes the list's size from
    // before that call as From.
    for (size_t Index = From; Index < P ().Memory ().Freed ().size (); Index++) {
      const auto  &B = P ().Memory ().Freed ()[Index];
      // Page count and memory type are compared as well as the address, so a pool block or a
      // single page released at the same address does not count.
      if (B.IsPages && (B.Pages == 2) && (B.Address == Address) && (B.Type == EfiBootServicesData)) {
        return true;
      }
    }

    return false;
  }
};

// A port multiplier address and the device/head register expected for it. In the cases bit 4
// follows the lowest bit of the address, on top of 0xE0: address 1 gives 0xF0, address 2 gives
// 0xE0, and 0xFFFF, a directly attached drive, is odd and gives 0xF0.
struct DeviceHeadCase {
  UINT16    Pmp;
  UINT8     DeviceHead;
};

class IdentifyPacketTest : public AtaCommandsTest, public ::testing::WithParamInterface<DeviceHeadCase> {};

}  // namespace

TEST_P (IdentifyPacketTest, EveryFieldAsTheControllerReceivedIt)
{
  const auto  Case  = GetParam ();
  AtaDrive    Drive = SampleDrive ();
  // A directly attached drive comes with its port. For a multiplier address the port starts empty
  // and gets one device at just that address, so address 2 is tested without drives at 0 and 1.
  AtaPort     Port  = (Case.Pmp == 0xFFFF) ? AtaPort::Direct (5, Drive) : AtaPort::Empty (5);

  if (Case.Pmp != 0xFFFF) {
    Port.Devices.emplace_back (Case.Pmp, Drive);
  }

  auto                   &C = Controller ({ Port });
  std::array<UINT8, 512> Identify;

  // The fill differs from zero and from the expected data, so a buffer that was only cleared, or
  // never written, fails the comparison.
  Identify.fill (0xAA);
  ASSERT_EQ (IdentifySata (C.Protocol (), 5, Case.Pmp, Identify.data ()), EFI_SUCCESS);
  EXPECT_EQ (Identify, Drive.IdentifyData ());

  ASSERT_EQ (C.Packets ().size (), 1u);
  const auto  &Pk = C.Packets ()[0];
  // Indexes are byte offsets in the command block: 2 is the command register, 7 is device/head.
  // The other 18 bytes must arrive as zero.
  std::array<UINT8, 20>  Acb {};
  Acb[2] = 0xEC;
  Acb[7] = Case.DeviceHead;
  EXPECT_EQ (Bytes (Pk.Acb), Acb);
  EXPECT_EQ (Bytes (Pk.AsbReceived), (std::array<UINT8, 20> {}));
  EXPECT_EQ (Pk.Port, 5);
  EXPECT_EQ (Pk.PortMultiplierPort, Case.Pmp);
  // UEFI counts this time-out in units of 100 ns, so 30000000 is three seconds.
  EXPECT_EQ (Pk.Timeout, 30000000u);
  // Data and status block in page-aligned transfer pages, copied out, released.
  EXPECT_EQ (Pk.InDataBuffer % 4096, 0u);
  // The status block begins one page after the data, which is why the release check below looks
  // for a block of two pages.
  EXPECT_EQ (Pk.AsbAddress, Pk.InDataBuffer + 4096);
  EXPECT_TRUE (FreedTransferPages (Pk.InDataBuffer));
  EXPECT_EQ (Pk.OutDataBuffer, 0u);
  EXPECT_EQ (Pk.InTransferLength, 512u);
  EXPECT_EQ (Pk.OutTransferLength, 0u);
  EXPECT_EQ (Pk.Protocol, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN);
  // 0xA0 is the "length in bytes" flag, 0x80, combined with 0x20, which says that the sector count
  // register holds the length.
  EXPECT_EQ (Pk.Length, 0xA0);
  EXPECT_FALSE (Pk.EventGiven);
  EXPECT_TRUE (Texts ().empty ());
}

INSTANTIATE_TEST_SUITE_P (
  PortMultiplierPorts,
  IdentifyPacketTest,
  ::testing::Values (DeviceHeadCase { 0xFFFF, 0xF0 }, DeviceHeadCase { 0, 0xE0 }, DeviceHeadCase { 1, 0xF0 },
                     DeviceHeadCase { 2, 0xE0 })
  );

// Err sets the ERR bit in the drive's status independently of what PassThru returns, so the two
// ways of failing can be combined.
struct IdentifyFailureCase {
  const char    *Name;
  EFI_STATUS    PassThruStatus;
  bool          Err;
  EFI_STATUS    Expected;
};

class IdentifyFailureTest : public AtaCommandsTest, public ::testing::WithParamInterface<IdentifyFailureCase> {};

// An error status from PassThru is returned as it is, even when ERR is set too. ERR alone decides
// only when PassThru succeeds, and then becomes EFI_DEVICE_ERROR.
TEST_P (IdentifyFailureTest, ReturnsAFailureAndLeavesTheBufferZeroed)
{
  const auto  Case  = GetParam ();
  AtaDrive    Drive = SampleDrive ();

  Drive.IdentifyFault.Status = Case.PassThruStatus;
  Drive.IdentifyFault.SetErr = Case.Err;

  auto                   &C = Controller ({ AtaPort::Direct (0, Drive) });
  std::array<UINT8, 512> Identify;

  Identify.fill (0xAA);
  EXPECT_EQ (IdentifySata (C.Protocol (), 0, 0xFFFF, Identify.data ()), Case.Expected) << Case.Name;
  EXPECT_EQ (Identify, (std::array<UINT8, 512> {})) << "zeroed before the command, nothing transferred";
  // One packet means that a failed command is not sent again.
  EXPECT_EQ (C.Packets ().size (), 1u);
  EXPECT_TRUE (Texts ().empty ()) << "IdentifySata reports nothing itself";
}

INSTANTIATE_TEST_SUITE_P (
  Failures,
  IdentifyFailureTest,
  ::testing::Values (
    IdentifyFailureCase { "PassThru error", EFI_DEVICE_ERROR, false, EFI_DEVICE_ERROR },
    IdentifyFailureCase { "time-out status passed on unchanged", EFI_TIMEOUT, false, EFI_TIMEOUT },
    IdentifyFailureCase { "ERR while PassThru succeeds", EFI_SUCCESS, true, EFI_DEVICE_ERROR },
    IdentifyFailureCase { "ERR and an error status", EFI_NO_RESPONSE, true, EFI_NO_RESPONSE }
    ),
  [](const auto &Info) { return std::string ("Case") + std::to_string (Info.index); }
  );

// The drive at multiplier address 1 is read into a buffer 88 bytes longer than the page, so that a
// copy running past 512 bytes would show in the fill.
TEST_F (AtaCommandsTest, ReadLogExtPacketAndPageCopy)
{
  AtaDrive  Drive = SampleDrive ();
  auto      &C    = Controller ({ AtaPort::Multiplier (2, { Drive, Drive }) });
  UINT8     Buffer[600];
  VOID      *BufferPointer = Buffer;
  // Both sizes are taken before the call: Live shows afterwards that nothing leaked, and Freed
  // marks where this call's releases begin.
  auto      LiveBefore     = P ().Memory ().Live ().size ();
  auto      FreedBefore    = P ().Memory ().Freed ().size ();

  std::memset (Buffer, 0xAA, sizeof (Buffer));
  ASSERT_EQ (GetSataLog (C.Protocol (), 2, 1, &BufferPointer), EFI_SUCCESS);
  EXPECT_EQ (BufferPointer, (VOID *)Buffer) << "the caller's pointer is not replaced";

  auto  Page = Drive.Statistics->Page0x01 ();
  EXPECT_EQ (std::memcmp (Buffer, Page.data (), 512), 0);
  EXPECT_EQ (Buffer[512], 0xAA) << "exactly 512 bytes are copied";

  ASSERT_EQ (C.Packets ().size (), 1u);
  const auto             &Pk = C.Packets ()[0];
  std::array<UINT8, 20>  Acb {};
  Acb[2]  = 0x2F;   // READ LOG EXT
  Acb[4]  = 0x04;   // log address: Device Statistics
  Acb[5]  = 0x01;   // page: General Statistics
  Acb[12] = 1;      // one page
  // The multiplier address is 1 here, for which IDENTIFY DEVICE sets device/head to 0xF0. This
  // command leaves the register at 0 and relies on the PortMultiplierPort argument alone.
  EXPECT_EQ (Bytes (Pk.Acb), Acb) << "AtaDeviceHead 0, no other register set";
  EXPECT_EQ (Bytes (Pk.AsbReceived), (std::array<UINT8, 20> {}));
  EXPECT_EQ (Pk.Port, 2);
  EXPECT_EQ (Pk.PortMultiplierPort, 1);
  EXPECT_EQ (Pk.Timeout, 30000000u);
  EXPECT_EQ (Pk.OutDataBuffer, 0u);
  EXPECT_EQ (Pk.InTransferLength, 512u);
  EXPECT_EQ (Pk.OutTransferLength, 0u);
  EXPECT_EQ (Pk.Protocol, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN);
  // Without the 0x20 part no register is named as holding the length, although the sector count
  // register is set to 1.
  EXPECT_EQ (Pk.Length, 0x80) << "bytes alone, not 0xA0";
  EXPECT_FALSE (Pk.EventGiven);

  // The data went to pages of their own, page-aligned with the status block
  // on the next page, released afterwards.
  EXPECT_EQ (Pk.InDataBuffer % 4096, 0u);
  EXPECT_EQ (Pk.AsbAddress, Pk.InDataBuffer + 4096);
  EXPECT_TRUE (FreedTransferPages (Pk.InDataBuffer, FreedBefore));
  EXPECT_EQ (P ().Memory ().Live ().size (), LiveBefore);
  EXPECT_TRUE (Texts ().empty ());
}

// Error is the value for the drive's error register. The message is compared in full, so a change
// to its wording or number format must be made here too.
struct LogFailureCase {
  EFI_STATUS     PassThruStatus;
  bool           Err;
  UINT8          Error;
  const char     *Message;
};

class LogFailureTest : public AtaCommandsTest, public ::testing::WithParamInterface<LogFailureCase> {};

// Whatever the cause, the caller sees EFI_UNSUPPORTED; the original status and both registers
// survive only in the debug message.
TEST_P (LogFailureTest, ReportsBothStatusBytesAndReturnsUnsupported)
{
  const auto  Case  = GetParam ();
  AtaDrive    Drive = SampleDrive ();

  Drive.LogFault.Status = Case.PassThruStatus;
  Drive.LogFault.SetErr = Case.Err;
  Drive.LogFault.Error  = Case.Error;

  auto   &C = Controller ({ AtaPort::Direct (0, Drive) });
  UINT8  Buffer[512];
  VOID   *BufferPointer = Buffer;
  auto   LiveBefore     = P ().Memory ().Live ().size ();

  std::memset (Buffer, 0x5A, sizeof (Buffer));
  EXPECT_EQ (GetSataLog (C.Protocol (), 0, 0xFFFF, &BufferPointer), EFI_UNSUPPORTED);
  EXPECT_EQ (std::count (Buffer, Buffer + 512, 0x5A), 512) << "caller's buffer untouched";
  EXPECT_EQ (Texts (), (std::vector<std::string> { Case.Message }));
  // The message is logged at DEBUG_INFO, not as an error.
  EXPECT_EQ (P ().Listener ().Records ()[0].ErrorLevel, DEBUG_INFO);
  EXPECT_EQ (P ().Memory ().Live ().size (), LiveBefore) << "the transfer page is released on failure too";
  EXPECT_EQ (C.Packets ().size (), 1u);
}

// The registers are printed in hexadecimal without a prefix: status 0x51 appears as 51 and error
// 0x84 as 84. In the second case ERR is not set and both registers print as 0, leaving the
// PassThru status as the only sign of failure.
INSTANTIATE_TEST_SUITE_P (
  Failures,
  LogFailureTest,
  ::testing::Values (
    LogFailureCase { EFI_SUCCESS, true, 0x04,
                     "GetSataLog: Error sending SATA command - AtaStatus: 51, AtaError: 4, Status: Success\n" },
    LogFailureCase { EFI_DEVICE_ERROR, false, 0,
                     "GetSataLog: Error sending SATA command - AtaStatus: 0, AtaError: 0, Status: Device Error\n" },
    LogFailureCase { EFI_DEVICE_ERROR, true, 0x84,
                     "GetSataLog: Error sending SATA command - AtaStatus: 51, AtaError: 84, Status: Device Error\n" }
    )
  );

TEST_F (AtaCommandsTest, ReadLogExtOfADriveWithoutStatisticsIsRejected)
{
  AtaDrive  Drive = SampleDrive ();

  // No LogFault is set: with the statistics gone, the model itself aborts the command, with status
  // 0x51, error 0x04 and a device error from PassThru.
  Drive.Statistics.reset ();

  auto   &C = Controller ({ AtaPort::Direct (0, Drive) });
  UINT8  Buffer[512] = {};
  VOID   *BufferPointer = Buffer;

  EXPECT_EQ (GetSataLog (C.Protocol (), 0, 0xFFFF, &BufferPointer), EFI_UNSUPPORTED);
  EXPECT_EQ (Texts (), (std::vector<std::string> {
    "GetSataLog: Error sending SATA command - AtaStatus: 51, AtaError: 4, Status: Device Error\n" }));
}

TEST_F (AtaCommandsTest, PageAllocationFailureSendsNoCommand)
{
  auto   &C = Controller ({ AtaPort::Direct (0, SampleDrive ()) });
  UINT8  Buffer[512];
  VOID   *BufferPointer = Buffer;

  std::memset (Buffer, 0x5A, sizeof (Buffer));
  // The counter proves that the injected failure was really reached. Without it, an
  // EFI_OUT_OF_RESOURCES from some other cause would pass as well.
  auto  FailedBefore = P ().Memory ().FailedAllocations ();
  P ().Memory ().FailAllocationNumber (1);
  EXPECT_EQ (GetSataLog (C.Protocol (), 0, 0xFFFF, &BufferPointer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (P ().Memory ().FailedAllocations (), FailedBefore + 1);
  EXPECT_TRUE (C.Packets ().empty ());
  EXPECT_TRUE (Texts ().empty ());
  EXPECT_EQ (std::count (Buffer, Buffer + 512, 0x5A), 512);

  // IDENTIFY DEVICE alike: no command, and the caller's buffer only zeroed.
  P ().Memory ().FailAllocationNumber (1);
  EXPECT_EQ (IdentifySata (C.Protocol (), 0, 0xFFFF, Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (P ().Memory ().FailedAllocations (), FailedBefore + 2);
  EXPECT_TRUE (C.Packets ().empty ());
  EXPECT_TRUE (Texts ().empty ());
  // The buffer still held 0x5A from the first half, so the zeros come from IdentifySata, which
  // clears it even when it gets no transfer pages.
  EXPECT_EQ (std::count (Buffer, Buffer + 512, 0), 512);
}

// A controller whose Mode asks for 8-byte alignment (IoAlign) refuses a
// misaligned data buffer or status block; both commands, as the drive-data
// step sends them, are accepted.
TEST_F (AtaCommandsTest, CommandsMeetAnEightByteIoAlign)
{
  Host::AtaControllerOptions  Aligned;

  Aligned.IoAlign = 8;
  // The controller is built directly because this test has to pass its own options.
  Host::AtaController  C (P (), std::vector<UINT8> (), { AtaPort::Direct (0, SampleDrive ()) }, Aligned);

  for (int Round = 0; Round < 4; Round++) {
    // A fresh record each round, so the 1234 hours cannot be left over from the round before.
    DRIVE_INFO  Info {};
    EXPECT_EQ (GetSataDrvData (C.Protocol (), 0, 0xFFFF, &Info), EFI_SUCCESS);
    EXPECT_EQ (ReadLe64 (Info.PowerOnHours, 0), 1234u);
  }

  // Four rounds of two commands each, IDENTIFY DEVICE and READ LOG EXT.
  ASSERT_EQ (C.Packets ().size (), 8u);
  for (const auto &Pk : C.Packets ()) {
    EXPECT_EQ (Pk.Status, EFI_SUCCESS) << "command 0x" << std::hex << (int)Pk.Acb.AtaCommand;
  }
}
