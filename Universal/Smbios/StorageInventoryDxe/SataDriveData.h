/** @file
  Drive facts of one SATA drive from its IDENTIFY DEVICE data and the General
  Statistics page of its Device Statistics log.
**/
#ifndef SATA_DRIVE_DATA_H_
#define SATA_DRIVE_DATA_H_

#include <Uefi.h>
#include <DriveInfo.h>
#include <Protocol/AtaPassThru.h>

//
// IDENTIFY DEVICE words read (ACS "IDENTIFY DEVICE data").
//
#define ATA_ID_GENERAL_CONFIG        0     // bit 15 set: not an ATA device
#define ATA_ID_SERIAL_NUMBER         10    // 10 words
#define ATA_ID_FIRMWARE_REVISION     23    // 4 words
#define ATA_ID_MODEL_NUMBER          27    // 20 words
#define ATA_ID_LBA28_SECTORS         60    // 2 words
#define ATA_ID_COMMAND_SET_2         83    // bit 10: 48-bit Address feature set
#define ATA_ID_LBA48_SECTORS         100   // 4 words
#define ATA_ID_SECTOR_SIZE           106   // physical / logical sector size
#define ATA_ID_WORLD_WIDE_NAME       108   // 4 words
#define ATA_ID_LOGICAL_SECTOR_WORDS  117   // 2 words: logical sector size in words
#define ATA_ID_FORM_FACTOR           168
#define ATA_ID_ROTATION_RATE         217

#define ATA_ID_NOT_ATA_DEVICE        BIT15
#define ATA_ID_48BIT_ADDRESS         BIT10
#define ATA_ID_SECTOR_SIZE_VALID     BIT14   // word 106 is valid when bit 14 is set and bit 15 clear
#define ATA_ID_SECTOR_SIZE_INVALID   BIT15
#define ATA_ID_LONG_LOGICAL_SECTOR   BIT12   // logical sector longer than 256 words (words 117-118)
#define ATA_ROTATION_NON_ROTATING    1

//
// General Statistics page byte offsets.
//
#define ATA_DEVSTAT_REVISION         0
#define ATA_DEVSTAT_PAGE_NUMBER      2
#define ATA_DEVSTAT_POWER_ON_RESETS  8
#define ATA_DEVSTAT_POWER_ON_HOURS   16

/**
  Fills the SATA facts of DriveInfo (strings, capacity, world wide name, drive
  kind, form factor, power-on hours) for the drive at (Port,
  PortMultiplierPort) and dumps them. Fields it does not fill keep the
  caller's values.

  @retval EFI_UNSUPPORTED       IDENTIFY DEVICE failed; DriveInfo untouched.
  @retval EFI_OUT_OF_RESOURCES  IdentifySata had no memory (DriveInfo
                                untouched, no message), no log buffer
                                (identify facts already filled), or GetSataLog
                                found no transfer page.
  @return                       Otherwise the status of GetSataLog; on its
                                failure the power-on hours stay as they were.
**/
EFI_STATUS
GetSataDrvData (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *AtaPassThru,
  IN     UINT16                      Port,
  IN     UINT16                      PortMultiplierPort,
  IN OUT DRIVE_INFO                  *DriveInfo
  );

#endif
