/** @file
  The two ATA commands of the SATA inventory, sent through the controller's
  EFI_ATA_PASS_THRU_PROTOCOL: IDENTIFY DEVICE and READ LOG EXT of the General
  Statistics page of the Device Statistics log.
**/
#ifndef ATA_COMMANDS_H_
#define ATA_COMMANDS_H_

#include <Uefi.h>
#include <Protocol/AtaPassThru.h>

#define ATA_CMD_IDENTIFY_DEVICE  0xEC
#define ATA_CMD_READ_LOG_EXT     0x2F

#define ATA_LOG_DEVICE_STATISTICS   0x04   // log address
#define ATA_DEVSTAT_GENERAL_PAGE    0x01   // General Statistics page

#define ATA_IDENTIFY_DATA_SIZE  512
#define ATA_LOG_PAGE_SIZE       512

// AtaDeviceHead of IDENTIFY DEVICE: bits 7:5 set, bit 4 from the PM port.
#define ATA_DEVICE_HEAD_BASE  0xE0

// 3 seconds in the 100 ns units of the packet's Timeout.
#define ATA_PASS_THRU_TIMEOUT  30000000ULL

// Status register bit 0: the command ended with an error.
#define ATA_STATUS_ERR  BIT0

/**
  Sends IDENTIFY DEVICE to (Port, PortMultiplierPort) through transfer pages
  of its own (data and status block page-aligned) and copies the 512 bytes of
  identify data into IdentifyData, which is zeroed first.

  @retval EFI_SUCCESS           IdentifyData holds the drive's answer.
  @retval EFI_OUT_OF_RESOURCES  No transfer pages; nothing was sent.
  @retval EFI_DEVICE_ERROR      PassThru succeeded but the drive set ERR.
  @return                       The error status of PassThru, unchanged.
**/
EFI_STATUS
IdentifySata (
  IN  EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN  UINT16                      Port,
  IN  UINT16                      PortMultiplierPort,
  OUT VOID                        *IdentifyData
  );

/**
  Reads page 0x01 (General Statistics) of the Device Statistics log (0x04)
  with READ LOG EXT into transfer pages of its own (data and status block
  page-aligned) and copies its 512 bytes into the
  caller's buffer *Buffer (at least 512 bytes; the pointer is not replaced).

  @retval EFI_OUT_OF_RESOURCES  No transfer pages; nothing was sent.
  @retval EFI_UNSUPPORTED       PassThru failed or the drive set ERR; reported,
                                *Buffer untouched.
  @return                       Otherwise the status of PassThru.
**/
EFI_STATUS
GetSataLog (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN     UINT16                      Port,
  IN     UINT16                      PortMultiplierPort,
  IN OUT VOID                        **Buffer
  );

#endif
