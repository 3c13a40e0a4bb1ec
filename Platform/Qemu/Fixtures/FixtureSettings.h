/** @file
  Per-boot settings of the test flash image's fixtures, read from QEMU's
  firmware configuration device: one file per setting,
      -fw_cfg name=opt/inventory/<service>,string=absent|present
  where <service> is a fixture's service:
      platformStorage   PLATFORM_STORAGE_PROTOCOL (PlatformStorageFixtureDxe)
      dataExtract       EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL (DataExtractFixtureSmm)
      statusCode        the DXE status-code listener (StatusCodeListenerDxe)
      smmStatusCode     EFI_SMM_STATUS_CODE_PROTOCOL and its listener (StatusCodeListenerSmm)
  A service without a setting is present. Trailing blanks and line ends of a
  value are ignored.
**/
#ifndef FIXTURE_SETTINGS_H_
#define FIXTURE_SETTINGS_H_

#include <Uefi.h>

#define FIXTURE_SETTINGS_PREFIX  "opt/inventory/"

/** TRUE when this boot's settings leave Service out (its setting reads "absent"). **/
BOOLEAN FixtureServiceLeftOut (CONST CHAR8 *Service);

/**
  Prints one SETTING line per setting of this boot that a fixture knows and
  one SETTING-UNKNOWN line per file under opt/inventory/ whose name or value
  no fixture knows (such settings are ignored). One fixture calls it.
**/
VOID FixtureReportSettings (VOID);

#endif
