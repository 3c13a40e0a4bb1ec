/** @file
  IDENTIFY DEVICE and READ LOG EXT through EFI_ATA_PASS_THRU_PROTOCOL. Both are
  blocking PIO data-in transfers of one 512-byte block with a 3 second time-out
  and no retry.
**/
#include "AtaCommands.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "InventoryMessages.h"

//
// Each command transfers through pages of its own: the data at the start of
// the first page, the status block at the start of the second. Both then lie
// on every power-of-two boundary up to the page size, so a producer's IoAlign
// is met without consulting its Mode. The data area is zeroed before the
// command is sent: a producer that succeeds having moved fewer bytes leaves
// zeros, not what the page held before, in the rest.
//
#define ATA_TRANSFER_PAGES  2

static_assert (ATA_IDENTIFY_DATA_SIZE <= EFI_PAGE_SIZE, "identify data fits the first page");
static_assert (ATA_LOG_PAGE_SIZE <= EFI_PAGE_SIZE, "the log page fits the first page");

/** The status block of a command's transfer pages: the start of the second page. **/
STATIC
EFI_ATA_STATUS_BLOCK *
TransferStatusBlock (
  IN VOID  *Pages
  )
{
  return (EFI_ATA_STATUS_BLOCK *)((UINT8 *)Pages + EFI_PAGE_SIZE);
}

EFI_STATUS
IdentifySata (
  IN  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN  UINT16                      Port,
  IN  UINT16                      PortMultiplierPort,
  OUT VOID                        *IdentifyData
  )
{
  EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet;
  EFI_ATA_COMMAND_BLOCK             Acb;
  EFI_ATA_STATUS_BLOCK              *Asb;
  EFI_STATUS                        Status;
  VOID                              *Pages;

  ZeroMem (IdentifyData, ATA_IDENTIFY_DATA_SIZE);

  Pages = AllocatePages (ATA_TRANSFER_PAGES);
  if (Pages == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ON_SCOPE_EXIT {
    FreePages (Pages, ATA_TRANSFER_PAGES);
  };

  Asb = TransferStatusBlock (Pages);
  ZeroMem (Pages, ATA_IDENTIFY_DATA_SIZE);
  ZeroMem (&Packet, sizeof (Packet));
  ZeroMem (&Acb, sizeof (Acb));
  ZeroMem (Asb, sizeof (*Asb));

  Acb.AtaCommand    = ATA_CMD_IDENTIFY_DEVICE;
  Acb.AtaDeviceHead = (UINT8)(ATA_DEVICE_HEAD_BASE | (PortMultiplierPort << 4));

  Packet.Asb               = Asb;
  Packet.Acb               = &Acb;
  Packet.Timeout           = ATA_PASS_THRU_TIMEOUT;
  Packet.InDataBuffer      = Pages;
  Packet.InTransferLength  = ATA_IDENTIFY_DATA_SIZE;
  Packet.Protocol          = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
  Packet.Length            = EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT;

  Status = AtaPassThru->PassThru (AtaPassThru, Port, PortMultiplierPort, &Packet, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // A drive that aborts IDENTIFY DEVICE sets ERR while the transport reports
  // success; its buffer holds no identify data, so the command failed.
  //
  if ((Asb->AtaStatus & ATA_STATUS_ERR) != 0) {
    return EFI_DEVICE_ERROR;
  }

  CopyMem (IdentifyData, Pages, ATA_IDENTIFY_DATA_SIZE);
  return Status;
}

EFI_STATUS
GetSataLog (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN     UINT16                      Port,
  IN     UINT16                      PortMultiplierPort,
  IN OUT VOID                        **Buffer
  )
{
  EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet;
  EFI_ATA_COMMAND_BLOCK             Acb;
  EFI_ATA_STATUS_BLOCK              *Asb;
  EFI_STATUS                        Status;
  VOID                              *Page;

  Page = AllocatePages (ATA_TRANSFER_PAGES);
  if (Page == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ON_SCOPE_EXIT {
    FreePages (Page, ATA_TRANSFER_PAGES);
  };

  Asb = TransferStatusBlock (Page);
  ZeroMem (Page, ATA_LOG_PAGE_SIZE);
  ZeroMem (&Packet, sizeof (Packet));
  ZeroMem (&Acb, sizeof (Acb));
  ZeroMem (Asb, sizeof (*Asb));

  Acb.AtaCommand      = ATA_CMD_READ_LOG_EXT;
  Acb.AtaSectorNumber = ATA_LOG_DEVICE_STATISTICS;
  Acb.AtaCylinderLow  = ATA_DEVSTAT_GENERAL_PAGE;
  Acb.AtaSectorCount  = 1;

  Packet.Asb               = Asb;
  Packet.Acb               = &Acb;
  Packet.Timeout           = ATA_PASS_THRU_TIMEOUT;
  Packet.InDataBuffer      = Page;
  Packet.InTransferLength  = ATA_LOG_PAGE_SIZE;
  Packet.Protocol          = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
  Packet.Length            = EFI_ATA_PASS_THRU_LENGTH_BYTES;

  Status = AtaPassThru->PassThru (AtaPassThru, Port, PortMultiplierPort, &Packet, NULL);
  if (EFI_ERROR (Status) || ((Asb->AtaStatus & ATA_STATUS_ERR) != 0)) {
    InventoryProgress (
      DEBUG_INFO,
      "%a: Error sending SATA command - AtaStatus: %X, AtaError: %X, Status: %r\n",
      "GetSataLog",
      (UINT32)Asb->AtaStatus,
      (UINT32)Asb->AtaError,
      Status
      );
    return EFI_UNSUPPORTED;
  }

  CopyMem (*Buffer, Page, ATA_LOG_PAGE_SIZE);
  return Status;
}
