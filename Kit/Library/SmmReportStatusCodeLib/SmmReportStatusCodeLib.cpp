/** @file
  ReportStatusCodeLib for SMM drivers: each report goes to the SMM status-code
  protocol, found in the SMM protocol database on first use and kept. The
  EFI_STATUS_CODE_DATA header and the extended data are put into one SMM pool
  buffer, which is freed once the report has been made.
**/
#include <Library/ReportStatusCodeLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ProtocolLookup.h>
#include <Protocol/SmmStatusCode.h>

//
// Extended data of no particular kind is typed as status-code specific data,
// {335984BD-E805-409A-B8F8-D27ECE5FF7A6}, as in the DXE instance.
//
static CONST EFI_GUID  mStatusCodeSpecificDataGuid = {
  0x335984BD, 0xE805, 0x409A, { 0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6 }
};

static EFI_SMM_STATUS_CODE_PROTOCOL  *mSmmStatusCode = NULL;

/** The SMM status-code protocol, looked up while it has not been found. NULL while missing. **/
static EFI_SMM_STATUS_CODE_PROTOCOL *
SmmStatusCodeProtocol (
  VOID
  )
{
  EFI_SMM_STATUS_CODE_PROTOCOL  *Protocol;

  if (mSmmStatusCode != NULL) {
    return mSmmStatusCode;
  }

  if ((gSmst == NULL) ||
      EFI_ERROR (SmmLocateProtocolInterface (gSmst, &gEfiSmmStatusCodeProtocolGuid, (VOID **)&Protocol)))
  {
    return NULL;
  }

  mSmmStatusCode = Protocol;
  return mSmmStatusCode;
}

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
  EFI_SMM_STATUS_CODE_PROTOCOL  *Protocol;
  EFI_STATUS_CODE_DATA          *Data = NULL;
  EFI_STATUS                    Status;

  if ((ExtendedData == NULL) && (ExtendedDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // The header's Size is 16 bits wide.
  //
  if (ExtendedDataSize > 0xFFFF - sizeof (EFI_STATUS_CODE_DATA)) {
    return EFI_INVALID_PARAMETER;
  }

  Protocol = SmmStatusCodeProtocol ();
  if (Protocol == NULL) {
    return EFI_UNSUPPORTED;
  }

  Status = gSmst->SmmAllocatePool (
                    EfiRuntimeServicesData,
                    sizeof (EFI_STATUS_CODE_DATA) + ExtendedDataSize,
                    (VOID **)&Data
                    );
  if (EFI_ERROR (Status) || (Data == NULL)) {
    return EFI_OUT_OF_RESOURCES;
  }

  ON_SCOPE_EXIT {
    gSmst->SmmFreePool (Data);
  };

  Data->HeaderSize = (UINT16)sizeof (EFI_STATUS_CODE_DATA);
  Data->Size       = (UINT16)ExtendedDataSize;
  CopyGuid (&Data->Type, (ExtendedDataGuid != NULL) ? ExtendedDataGuid : &mStatusCodeSpecificDataGuid);
  if (ExtendedDataSize != 0) {
    CopyMem (Data + 1, ExtendedData, ExtendedDataSize);
  }

  return Protocol->ReportStatusCode (
                     Protocol,
                     Type,
                     Value,
                     Instance,
                     (CallerId != NULL) ? CallerId : &gEfiCallerIdGuid,
                     Data
                     );
}
