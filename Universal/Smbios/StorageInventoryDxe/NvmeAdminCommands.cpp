/** @file
  NVMe Identify and Get Log Page through the pass-thru protocol.

  Every command transfers through its own page of boot-services data, which is
  aligned for any IoAlign a producer may ask, and the answer is copied to the
  caller's buffer afterwards.
**/
#include "NvmeAdminCommands.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

/** Builds the packet around Command, sends it through a page of TransferLength bytes and copies the answer out. **/
EFI_STATUS
SendAdminCommand (
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  EFI_NVM_EXPRESS_COMMAND             *Command,
  UINT32                              TransferLength,
  VOID                                *Buffer,
  EFI_NVM_EXPRESS_COMPLETION          *Completion
  )
{
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET  Packet;

  ZeroMem (&Packet, sizeof (Packet));

  VOID  *Page = AllocatePages (1);

  if (Page == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ON_SCOPE_EXIT {
    FreePages (Page, 1);
  };

  ZeroMem (Page, TransferLength);
  Packet.CommandTimeout = NVME_ADMIN_COMMAND_TIMEOUT;
  Packet.TransferBuffer = Page;
  Packet.TransferLength = TransferLength;
  Packet.QueueType      = NVME_ADMIN_QUEUE;
  Packet.NvmeCmd        = Command;
  Packet.NvmeCompletion = Completion;

  EFI_STATUS  Status = PassThru->PassThru (PassThru, Command->Nsid, &Packet, NULL);

  CopyMem (Buffer, Page, TransferLength);
  return Status;
}

} // namespace

EFI_STATUS
NvmeIdentify (
  IN  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  IN  UINT32                              NamespaceId,
  IN  UINT32                              Cns,
  OUT VOID                                *Buffer,
  OUT EFI_NVM_EXPRESS_COMPLETION          *Completion
  )
{
  if ((PassThru == NULL) || (Buffer == NULL) || (Completion == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_NVM_EXPRESS_COMMAND  Command;

  ZeroMem (&Command, sizeof (Command));
  ZeroMem (Completion, sizeof (*Completion));
  Command.Cdw0.Opcode = NVME_ADMIN_IDENTIFY_OPC;
  Command.Flags       = CDW10_VALID;
  Command.Nsid        = NamespaceId;
  Command.Cdw10       = Cns & 0x3;
  return SendAdminCommand (PassThru, &Command, NVME_IDENTIFY_DATA_SIZE, Buffer, Completion);
}

EFI_STATUS
NvmeGetSmartHealthLog (
  IN  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL  *PassThru,
  OUT VOID                                *Buffer,
  OUT EFI_NVM_EXPRESS_COMPLETION          *Completion
  )
{
  if ((PassThru == NULL) || (Buffer == NULL) || (Completion == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_NVM_EXPRESS_COMMAND  Command;

  ZeroMem (&Command, sizeof (Command));
  ZeroMem (Completion, sizeof (*Completion));
  Command.Cdw0.Opcode = NVME_ADMIN_GET_LOG_PAGE_OPC;
  Command.Flags       = CDW10_VALID;
  Command.Nsid        = NVME_ALL_NAMESPACES;
  //
  // Log page identifier in bits 7:0, number of dwords minus one in bits 27:16.
  //
  Command.Cdw10 = NVME_LOG_ID_SMART_HEALTH | (((NVME_SMART_LOG_SIZE / 4) - 1) << 16);
  return SendAdminCommand (PassThru, &Command, NVME_SMART_LOG_SIZE, Buffer, Completion);
}
