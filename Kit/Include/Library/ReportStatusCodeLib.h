#ifndef KIT_REPORT_STATUS_CODE_LIB_H_
#define KIT_REPORT_STATUS_CODE_LIB_H_

#include <Pi/PiStatusCode.h>

/**
  Reports a status code with extended data. A NULL CallerId reports the
  module's gEfiCallerIdGuid. The DXE instance looks up the status-code runtime
  protocol on first use (and again at every report while it is missing); the
  SMM instance does the same with the SMM status-code protocol. Returns
  EFI_UNSUPPORTED while the service is missing.
**/
EFI_STATUS ReportStatusCodeEx (
  EFI_STATUS_CODE_TYPE   Type,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  CONST EFI_GUID         *CallerId OPTIONAL,
  CONST EFI_GUID         *ExtendedDataGuid OPTIONAL,
  CONST VOID             *ExtendedData OPTIONAL,
  UINTN                  ExtendedDataSize
  );

/** The module's own GUID; each module defines it. **/
extern EFI_GUID  gEfiCallerIdGuid;

#endif
