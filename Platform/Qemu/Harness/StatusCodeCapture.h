/** @file
  Captures the debug status codes of the two inventory modules: from the DXE
  status-code router (EFI_RSC_HANDLER_PROTOCOL) for the boot-services driver
  and from the SMM stand-in's status-code protocol for the SMM driver.
**/
#ifndef STATUS_CODE_CAPTURE_H_
#define STATUS_CODE_CAPTURE_H_

#include <Pi/PiStatusCode.h>

/** Registers with the firmware's status-code router. Returns its status. **/
EFI_STATUS StatusCodeCaptureStart (VOID);

/**
  Takes one status code. Codes whose caller is not one of the two modules are
  only counted. A debug record is checked and formatted at once (its string
  arguments may not outlive the call). Safe at any TPL: no allocation.
**/
VOID StatusCodeCaptureRecord (
  EFI_STATUS_CODE_TYPE   CodeType,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  CONST EFI_GUID         *CallerId,
  CONST EFI_STATUS_CODE_DATA *Data
  );

/** Prints the records captured since the last call, one MSG line each. **/
VOID StatusCodeCaptureFlush (VOID);

/** Prints the totals: every code seen, the modules' codes, codes dropped. **/
VOID StatusCodeCaptureSummary (VOID);

#endif
