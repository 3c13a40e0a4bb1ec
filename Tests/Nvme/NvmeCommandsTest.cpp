// NVMe Identify and Get Log Page: every packet and command field as the
// controller model received it, the transfer page, and the failure paths.
#include "InventoryTestSupport.h"

#include "NvmeAdminCommands.h"

#include <Library/MemoryAllocationLib.h>

#include <algorithm>

namespace {

// Each test calls the inventory's command functions in process against a controller model that
// SetUp adds afresh. The model's Data () sets what it answers and which commands fail, and Packets
// () logs what reached it, so a test can compare the command as sent with the status and buffer
// the caller got back.
class Commands : public Bench::InProcess {
protected:
  void SetUp () override
  {
    Bench::InProcess::SetUp ();
    mController = &Host::AddNvmeController (P (), "PciRoot(0x0)/Pci(0x3,0x0)", Bench::Drive ("S123", "MODEL"));
  }

  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *PassThru () { return mController->Protocol (); }
  Host::NvmeController &Controller () { return *mController; }

  // Looks through the blocks still allocated for one that came from the page allocator, ignoring
  // pool. After a command returns, true means its transfer page was not freed.
  bool PagesLive ()
  {
    for (const auto &B : P ().Memory ().Live ()) {
      if (B.IsPages) {
        return true;
      }
    }

    return false;
  }

  /** The fields every admin command of the inventory has in common. **/
  void ExpectCommonFields (const Host::NvmePacket &R, UINT32 TransferLength, const EFI_NVM_EXPRESS_COMPLETION *Cqe)
  {
    EXPECT_TRUE (R.HasPacket && R.HasCommand && R.HasCompletion);
    EXPECT_EQ (R.FusedOperation, 0);
    EXPECT_EQ (R.Cdw0Reserved, 0u);
    // Compared for equality, not as a bit test: CDW10 is the one dword marked valid, and the other
    // command dwords must be 0.
    EXPECT_EQ (R.Command.Flags, CDW10_VALID);
    // The namespace goes out twice, beside the packet and inside the command, and the two must
    // agree.
    EXPECT_EQ (R.NamespaceId, R.Command.Nsid);
    EXPECT_EQ (R.Command.Cdw2, 0u);
    EXPECT_EQ (R.Command.Cdw3, 0u);
    EXPECT_EQ (R.Command.Cdw11, 0u);
    EXPECT_EQ (R.Command.Cdw12, 0u);
    EXPECT_EQ (R.Command.Cdw13, 0u);
    EXPECT_EQ (R.Command.Cdw14, 0u);
    EXPECT_EQ (R.Command.Cdw15, 0u);
    // The timeout counts units of 100 ns, so 50000000 is 5 seconds.
    EXPECT_EQ (R.Timeout, 50000000u);
    EXPECT_EQ (R.TransferLength, TransferLength);
    EXPECT_EQ (R.Packet.MetadataBuffer, nullptr);
    EXPECT_EQ (R.Packet.MetadataLength, 0u);
    EXPECT_EQ (R.QueueType, NVME_ADMIN_QUEUE);
    // The address is compared, not the contents: the packet must point at the caller's own
    // completion structure, with no copy in between.
    EXPECT_EQ (R.Packet.NvmeCompletion, Cqe);
    // Without an event the pass-through call blocks, so the answer is in the transfer page when it
    // returns.
    EXPECT_FALSE (R.EventGiven);
    // A page of its own, whatever IoAlign the producer asks.
    EXPECT_TRUE (R.BufferIsPageBlock);
    EXPECT_EQ (R.BufferAlignment, 4096u);
    // The completion was zeroed before the command went out.
    const EFI_NVM_EXPRESS_COMPLETION  Zero {};
    // This check has most force when the caller fills Cqe with something other than zero first, as
    // the Identify test does with 0xA5.
    EXPECT_EQ (memcmp (&R.CompletionIn, &Zero, sizeof (Zero)), 0);
  }

private:
  Host::NvmeController  *mController = nullptr;
};

TEST_F (Commands, IdentifySendsCnsInCdw10AndCopiesTheAnswer)
{
  struct {
    UINT32  Nsid;
    UINT32  Cns;
    UINT32  Cdw10;
  } Cases[] = {
    { 0, 1, 1 },          // Identify Controller
    { 1, 0, 0 },          // Identify Namespace 1
    { 0, 5, 1 },          // only bits 1:0 of Cns are sent
    { 0, 0xFFFFFFFD, 1 },
  };

  for (const auto &C : Cases) {
    // Without this, the second row would find two packets in the log, and index 0 would still be
    // the first row's command.
    Controller ().ClearLog ();
    std::vector<UINT8>          Buffer (4096, 0xEE);
    EFI_NVM_EXPRESS_COMPLETION  Cqe;
    memset (&Cqe, 0xA5, sizeof (Cqe));

    EXPECT_EQ (NvmeIdentify (PassThru (), C.Nsid, C.Cns, Buffer.data (), &Cqe), EFI_SUCCESS);
    ASSERT_EQ (Controller ().Packets ().size (), 1u);
    const auto  &R = Controller ().Packets ()[0];
    ExpectCommonFields (R, 4096, &Cqe);
    EXPECT_EQ (R.Opcode, 0x06);
    EXPECT_EQ (R.Command.Nsid, C.Nsid);
    // Cns 5 is binary 101, and 5 & 3 = 1. 0xFFFFFFFD ends in binary 01, which gives 1 as well.
    EXPECT_EQ (R.Command.Cdw10, C.Cdw10);

    // The expected answer follows the CDW10 value sent, not the Cns passed in, so the rows with 5
    // and 0xFFFFFFFD expect the controller's data.
    auto  Expected = (C.Cdw10 == 1) ? Controller ().Data ().IdentifyData () : Controller ().Data ().Namespaces[0].IdentifyData ();
    EXPECT_EQ (memcmp (Buffer.data (), Expected.data (), 4096), 0);
    EXPECT_FALSE (PagesLive ());
  }
}

TEST_F (Commands, SmartLogPacket)
{
  // 88 bytes longer than the log and filled with 0xEE, so that a copy running past 512 bytes shows
  // up at index 512.
  std::vector<UINT8>          Buffer (600, 0xEE);
  EFI_NVM_EXPRESS_COMPLETION  Cqe;

  Controller ().Data ().Smart.CriticalWarning = 0x04;
  EXPECT_EQ (NvmeGetSmartHealthLog (PassThru (), Buffer.data (), &Cqe), EFI_SUCCESS);
  ASSERT_EQ (Controller ().Packets ().size (), 1u);

  const auto  &R = Controller ().Packets ()[0];

  ExpectCommonFields (R, 512, &Cqe);
  EXPECT_EQ (R.Opcode, 0x02);
  EXPECT_EQ (R.Command.Nsid, 0xFFFFFFFFu);
  // The low byte, 02h, selects the SMART log. The upper half is a count of dwords less one: 0x7F +
  // 1 = 128 dwords, and 128 * 4 = 512 bytes.
  EXPECT_EQ (R.Command.Cdw10, 0x007F0002u);
  EXPECT_EQ (R.BytesTransferred, 512u);

  auto  Page = Controller ().Data ().Smart.Page ();
  EXPECT_EQ (memcmp (Buffer.data (), Page.data (), 512), 0);
  // Only the log's 512 bytes are written into the caller's buffer.
  EXPECT_EQ (Buffer[512], 0xEE);
  EXPECT_FALSE (PagesLive ());
}

// The caller's buffer is overwritten even when the command fails, so only the returned status
// tells whether its contents are an answer.
TEST_F (Commands, FailedCommandReturnsItsStatusAndStillCopiesThePage)
{
  Controller ().Data ().Faults.push_back ({ Host::NvmeCommandKind::IdentifyController, EFI_TIMEOUT });

  std::vector<UINT8>          Buffer (4096, 0xEE);
  EFI_NVM_EXPRESS_COMPLETION  Cqe;

  EXPECT_EQ (NvmeIdentify (PassThru (), 0, 1, Buffer.data (), &Cqe), EFI_TIMEOUT);
  EXPECT_EQ (Buffer, std::vector<UINT8> (4096, 0));   // the zeroed page, nothing answered
  EXPECT_FALSE (PagesLive ());

  // The assignment replaces the whole list, so the Identify fault above is gone and only the SMART
  // log fails.
  Controller ().Data ().Faults = { { Host::NvmeCommandKind::SmartLog, EFI_DEVICE_ERROR } };
  EXPECT_EQ (NvmeGetSmartHealthLog (PassThru (), Buffer.data (), &Cqe), EFI_DEVICE_ERROR);
  EXPECT_FALSE (PagesLive ());
}

TEST_F (Commands, MissingArgumentsSendNothing)
{
  std::vector<UINT8>          Buffer (4096);
  EFI_NVM_EXPRESS_COMPLETION  Cqe;
  // Taken before the calls, so that the last check shows the arguments are tested before a
  // transfer page is allocated.
  UINT64                      Before = P ().Memory ().AllocationCount ();

  EXPECT_EQ (NvmeIdentify (nullptr, 0, 1, Buffer.data (), &Cqe), EFI_INVALID_PARAMETER);
  EXPECT_EQ (NvmeIdentify (PassThru (), 0, 1, nullptr, &Cqe), EFI_INVALID_PARAMETER);
  EXPECT_EQ (NvmeIdentify (PassThru (), 0, 1, Buffer.data (), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (NvmeGetSmartHealthLog (nullptr, Buffer.data (), &Cqe), EFI_INVALID_PARAMETER);
  EXPECT_EQ (NvmeGetSmartHealthLog (PassThru (), nullptr, &Cqe), EFI_INVALID_PARAMETER);
  EXPECT_EQ (NvmeGetSmartHealthLog (PassThru (), Buffer.data (), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (Controller ().Packets ().empty ());
  EXPECT_EQ (P ().Memory ().AllocationCount (), Before);
}

TEST_F (Commands, TransferPageNotAllocatedIsAnOrdinaryFailure)
{
  std::vector<UINT8>          Buffer (4096, 0xEE);
  EFI_NVM_EXPRESS_COMPLETION  Cqe;

  // The number counts from this call, so 1 is the very next allocation. It is armed again before
  // the second command for the same reason.
  P ().Memory ().FailAllocationNumber (1);
  EXPECT_EQ (NvmeIdentify (PassThru (), 0, 1, Buffer.data (), &Cqe), EFI_OUT_OF_RESOURCES);
  P ().Memory ().FailAllocationNumber (1);
  EXPECT_EQ (NvmeGetSmartHealthLog (PassThru (), Buffer.data (), &Cqe), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (Controller ().Packets ().empty ());
  // Unlike after a failed command, the buffer keeps its 0xEE fill: without a transfer page there
  // is nothing to copy.
  EXPECT_EQ (Buffer, std::vector<UINT8> (4096, 0xEE));
}

TEST_F (Commands, ModelSeesCdw10OnlyWhenFlagsMarkItValid)
{
  // A command whose Flags lack CDW10_VALID reaches the controller with CDW10
  // 0: Identify CNS 1 becomes CNS 0 for NSID 0, which names no namespace.
  std::vector<UINT8>                        Buffer (4096, 0);
  EFI_NVM_EXPRESS_COMPLETION                Cqe {};
  EFI_NVM_EXPRESS_COMMAND                   Cmd {};
  // The packet is built by hand and sent straight to the protocol, because NvmeIdentify sets the
  // flag itself and could not show the case without it.
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET  Packet {};

  Cmd.Cdw0.Opcode       = 0x06;
  Cmd.Cdw10             = 1;
  Packet.CommandTimeout = 50000000;
  Packet.TransferBuffer = AllocatePages (1);
  Packet.TransferLength = 4096;
  Packet.NvmeCmd        = &Cmd;
  Packet.NvmeCompletion = &Cqe;

  EXPECT_EQ (PassThru ()->PassThru (PassThru (), 0, &Packet, nullptr), EFI_DEVICE_ERROR);
  // The packet points at Cmd, so the second call sends the same command with only the flag
  // changed, and the flag alone accounts for the different result.
  Cmd.Flags = CDW10_VALID;
  EXPECT_EQ (PassThru ()->PassThru (PassThru (), 0, &Packet, nullptr), EFI_SUCCESS);
  EXPECT_EQ (memcmp (Packet.TransferBuffer, Controller ().Data ().IdentifyData ().data (), 4096), 0);
  FreePages (Packet.TransferBuffer, 1);
}

TEST_F (Commands, PageSatisfiesTheStrictestIoAlign)
{
  Host::NvmeControllerOptions  Strict;

  Strict.IoAlign = 4096;

  auto                        &C = Host::AddNvmeController (P (), "PciRoot(0x0)/Pci(0x4,0x0)", Bench::Drive (), Strict);
  // An ordinary vector, with no promise of 4096-byte alignment. The strict IoAlign has to be met
  // by the transfer page, not by the caller.
  std::vector<UINT8>          Buffer (4096);
  EFI_NVM_EXPRESS_COMPLETION  Cqe;

  EXPECT_EQ (NvmeIdentify (C.Protocol (), 0, 1, Buffer.data (), &Cqe), EFI_SUCCESS);
  EXPECT_EQ (NvmeGetSmartHealthLog (C.Protocol (), Buffer.data (), &Cqe), EFI_SUCCESS);
}

}  // namespace

TEST_F (Commands, InactiveNamespaceIdUpToNnAnswersZeroedData)
{
  // NN 4 with namespace 1 alone: IDs 2 to 4 are valid and inactive, 5 is past NN.
  Controller ().Data ().Nn = 4;
  struct {
    UINT32        Nsid;
    EFI_STATUS    Status;
    bool          Zeroed;
  } const  Cases[] = {
    { 2, EFI_SUCCESS, true },
    { 4, EFI_SUCCESS, true },
    { 5, EFI_DEVICE_ERROR, false },
    { 0xFFFFFFFF, EFI_DEVICE_ERROR, false },
  };

  for (const auto &C : Cases) {
    std::vector<UINT8>          Buffer (4096, 0xEE);
    EFI_NVM_EXPRESS_COMPLETION  Cqe;

    EXPECT_EQ (NvmeIdentify (PassThru (), C.Nsid, 0, Buffer.data (), &Cqe), C.Status) << C.Nsid;
    // The log is not cleared between rows here, so each row reads the newest packet with back ().
    ASSERT_FALSE (Controller ().Packets ().empty ());
    if (C.Zeroed) {
      // A failed command also leaves the buffer zeroed, so the byte count is what tells an
      // inactive namespace from a refused one.
      EXPECT_EQ (Controller ().Packets ().back ().BytesTransferred, 4096u) << C.Nsid;
      EXPECT_EQ (std::count (Buffer.begin (), Buffer.end (), 0), 4096) << C.Nsid;
    } else {
      // Invalid Namespace or Format (status code 0Bh), nothing transferred.
      EXPECT_EQ ((Cqe.DW3 >> 17) & 0xFF, 0x0Bu) << C.Nsid;
      EXPECT_EQ (Controller ().Packets ().back ().BytesTransferred, 0u) << C.Nsid;
    }
  }
}
