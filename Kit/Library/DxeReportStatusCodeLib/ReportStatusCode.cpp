/** @file
  Status-code reporting for DXE drivers, through the status-code runtime
  protocol. The protocol is looked up on the first report and kept; while it
  is missing each report fails with EFI_UNSUPPORTED and the lookup is tried
  again at the next one.
**/
#include <Library/ReportStatusCodeLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/StatusCode.h>

//
// Extended data without a GUID of its own is typed as status-code specific
// data, {335984BD-E805-409A-B8F8-D27ECE5FF7A6}.
//
STATIC CONST EFI_GUID  mStatusCodeSpecificDataGuid = { 0x335984BD, 0xE805, 0x409A, { 0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6 } };

//
// Size of the on-stack buffer used at raised TPL or when pool is short; a
// debug record (at most 204 bytes) and its header always fit.
//
#define STATUS_CODE_LOCAL_BUFFER_SIZE  256

STATIC EFI_STATUS_CODE_PROTOCOL  *mStatusCodeProtocol = NULL;

/** The current TPL, found by raising to TPL_HIGH_LEVEL and restoring. **/
STATIC EFI_TPL
CurrentTpl (
  VOID
  )
{
  EFI_TPL  Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);

  gBS->RestoreTPL (Tpl);
  return Tpl;
}

/**
  Reports a status code with extended data: the EFI_STATUS_CODE_DATA header
  (HeaderSize 20, Size ExtendedDataSize, Type ExtendedDataGuid) followed by
  the data, in one buffer. A NULL CallerId reports gEfiCallerIdGuid.

  Returns the status-code service's status; EFI_UNSUPPORTED while the service
  is missing; EFI_INVALID_PARAMETER when ExtendedData and ExtendedDataSize
  disagree or the data exceeds a 16-bit size; EFI_OUT_OF_RESOURCES when the
  data fits neither pool nor the local buffer.
**/
EFI_STATUS
ReportStatusCodeEx (
  EFI_STATUS_CODE_TYPE   Type,
  EFI_STATUS_CODE_VALUE  Value,
  UINT32                 Instance,
  CONST EFI_GUID         *CallerId OPTIONAL,
  CONST EFI_GUID         *ExtendedDataGuid OPTIONAL,
  CONST VOID             *ExtendedData OPTIONAL,
  UINTN                  ExtendedDataSize
  )
{
  if (((ExtendedData == NULL) != (ExtendedDataSize == 0)) || (ExtendedDataSize > 0xFFFF)) {
    return EFI_INVALID_PARAMETER;
  }

  if (gBS == NULL) {
    return EFI_UNSUPPORTED;
  }

  //
  // Boot services that allocate or search may only be used up to TPL_NOTIFY.
  //
  BOOLEAN  PoolAllowed = (BOOLEAN)(CurrentTpl () <= TPL_NOTIFY);

  if (mStatusCodeProtocol == NULL) {
    VOID  *Interface;

    if (!PoolAllowed || EFI_ERROR (LocateProtocolInterface (gBS, &gEfiStatusCodeRuntimeProtocolGuid, &Interface))) {
      return EFI_UNSUPPORTED;
    }

    mStatusCodeProtocol = static_cast<EFI_STATUS_CODE_PROTOCOL *>(Interface);
  }

  UINTN  TotalSize = sizeof (EFI_STATUS_CODE_DATA) + ExtendedDataSize;
  UINT8  *Buffer   = NULL;
  BOOLEAN  FromPool = FALSE;

  alignas (8) UINT8  LocalBuffer[STATUS_CODE_LOCAL_BUFFER_SIZE];

  if (PoolAllowed) {
    VOID  *Pool = NULL;

    if (!EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, TotalSize, &Pool)) && (Pool != NULL)) {
      Buffer   = static_cast<UINT8 *>(Pool);
      FromPool = TRUE;
    }
  }

  if (Buffer == NULL) {
    if (TotalSize > sizeof (LocalBuffer)) {
      return EFI_OUT_OF_RESOURCES;
    }

    Buffer = LocalBuffer;
  }

  EFI_STATUS_CODE_DATA  Header;

  Header.HeaderSize = sizeof (EFI_STATUS_CODE_DATA);
  Header.Size       = (UINT16)ExtendedDataSize;
  CopyGuid (&Header.Type, (ExtendedDataGuid != NULL) ? ExtendedDataGuid : &mStatusCodeSpecificDataGuid);
  CopyMem (Buffer, &Header, sizeof (Header));
  if (ExtendedDataSize != 0) {
    CopyMem (Buffer + sizeof (Header), ExtendedData, ExtendedDataSize);
  }

  EFI_STATUS  Status = mStatusCodeProtocol->ReportStatusCode (
                                              Type,
                                              Value,
                                              Instance,
                                              const_cast<EFI_GUID *>((CallerId != NULL) ? CallerId : &gEfiCallerIdGuid),
                                              reinterpret_cast<EFI_STATUS_CODE_DATA *>(Buffer)
                                              );

  if (FromPool) {
    gBS->FreePool (Buffer);
  }

  return Status;
}
