/** @file
  The TRACE line of the test image's status-code listeners: one marked line
  per debug status code they receive (its fields are listed in Shared/MarkedLines.h).
**/
#ifndef STATUS_CODE_TRACE_H_
#define STATUS_CODE_TRACE_H_

#include <Pi/PiStatusCode.h>

/**
  Prints the TRACE line of one status code received by Listener ("dxe" or
  "smm") when it is a debug code (type EFI_DEBUG_CODE, or debug extended
  data); other codes print nothing. The record is decoded with
  DebugRecordDecode and formatted at once: its string arguments are read
  while the sender waits in its report. Not reentrant: the caller keeps a
  second report from arriving while one is printed.
**/
VOID StatusCodeTracePrint (
  CONST CHAR8                 *Listener,
  EFI_STATUS_CODE_TYPE        CodeType,
  EFI_STATUS_CODE_VALUE       Value,
  UINT32                      Instance,
  CONST EFI_GUID              *CallerId,
  CONST EFI_STATUS_CODE_DATA  *Data
  );

#endif
