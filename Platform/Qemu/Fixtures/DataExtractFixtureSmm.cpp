/** @file
  DataExtractFixtureSmm: an SMM driver of the test flash image that installs
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL in the SMM protocol database before the
  processor information driver looks for it (its dependency expression puts
  it right before that driver), and reports every SetRecordString call on
  QEMU's debug console with whether the string lies inside SMRAM.

  At its entry it also reports what it sees of the SMM environment: the
  SMRAM map of EFI_SMM_ACCESS2_PROTOCOL, where its own image and its SMM pool
  lie, what InSmm says and which table its entry received.
**/
#include "DataExtractFixture.h"
#include "FixtureDispatchFacts.h"
#include "FixtureSettings.h"
#include "SmramMap.h"

#include "Shared/DataExtractReport.h"
#include "Shared/MarkedLines.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/SmmDriverEntryPoint.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SmmBase2.h>
#include <Protocol/SmmStatusCode.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x948A0648, 0x8633, 0x479D, { 0x97, 0x33, 0x81, 0x8E, 0x69, 0xC6, 0x5F, 0xF9 }
};

STATIC FIXTURE_SMRAM_MAP     mSmram;
STATIC DATA_EXTRACT_FIXTURE  mFixture;

STATIC
EFI_STATUS
EFIAPI
UnexpectedMember (
  VOID
  )
{
  MarkedLinePrint ("EXTRACT-UNEXPECTED");
  return EFI_UNSUPPORTED;
}

/** Records one call in the SMI-time caller's capture (in SMRAM). **/
STATIC
VOID
RecordCall (
  UINTN        RecordClass,
  UINTN        RecordKind,
  UINTN        FieldNumber,
  CONST UINT16 *RecordSize,
  CONST CHAR8  *String,
  BOOLEAN      ThisIsFixture,
  BOOLEAN      RecordIsCurrent,
  BOOLEAN      StringInSmram
  )
{
  DATA_EXTRACT_CAPTURE  *Capture = mFixture.Capture;
  DATA_EXTRACT_CALL     *Call;

  Capture->Count++;
  if (Capture->Count > DATA_EXTRACT_CAPTURE_CALLS) {
    return;
  }

  Call = &Capture->Calls[Capture->Count - 1];
  ZeroMem (Call, sizeof (*Call));
  Call->RecordClass     = RecordClass;
  Call->RecordKind      = RecordKind;
  Call->FieldNumber     = FieldNumber;
  Call->SizeWord        = (RecordSize != NULL) ? *RecordSize : 0;
  Call->ThisIsFixture   = ThisIsFixture;
  Call->RecordIsCurrent = RecordIsCurrent;
  Call->StringPresent   = String != NULL;
  Call->StringInSmram   = StringInSmram;
  if (String != NULL) {
    Call->StringLength = AsciiStrLen (String);
    CopyMem (Call->String, String, (Call->StringLength < sizeof (Call->String)) ? Call->StringLength : sizeof (Call->String) - 1);
  }
}

STATIC
EFI_STATUS
EFIAPI
SetRecordString (
  EFI_NORV_DATA_EXTRACT_SMM_PROTOCOL  *This,
  UINTN                               RecordClass,
  UINTN                               RecordKind,
  UINTN                               FieldNumber,
  UINT16                              *RecordSize,
  CONST CHAR8                         *String,
  UINT8                               *Record
  )
{
  BOOLEAN  StringInSmram = (String != NULL) &&
                           FixtureSmramContains (&mSmram, (UINT64)(UINTN)String, AsciiStrLen (String) + 1);

  if (mFixture.Capture != NULL) {
    RecordCall (RecordClass, RecordKind, FieldNumber, RecordSize, String, This == &mFixture.Protocol,
                (Record != NULL) && (Record == mFixture.CurrentRecord), StringInSmram);
    return EFI_SUCCESS;
  }

  DataExtractReportCall (
    This == &mFixture.Protocol,
    RecordClass,
    RecordKind,
    FieldNumber,
    RecordSize,
    String,
    Record,
    mFixture.CurrentRecord,
    StringInSmram ? " smram=1" : " smram=0"
    );
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
DataExtractFixtureEntry (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SMM_BASE2_PROTOCOL  *Base2  = NULL;
  BOOLEAN                 InSmm   = FALSE;
  VOID                    *Pool   = NULL;
  EFI_HANDLE              Handle  = NULL;
  EFI_STATUS              MapStatus;
  EFI_STATUS              Status;

  MapStatus = FixtureSmramMapRead (&mSmram);
  if (!EFI_ERROR (gBS->LocateProtocol (&gEfiSmmBase2ProtocolGuid, NULL, (VOID **)&Base2))) {
    Base2->InSmm (Base2, &InSmm);
  }

  gSmst->SmmAllocatePool (EfiRuntimeServicesData, 64, &Pool);

  //
  // Filled here: the image runs no dynamic initializers.
  //
  mFixture.Protocol.Reserved0       = reinterpret_cast<VOID *>(UnexpectedMember);
  mFixture.Protocol.Reserved1       = reinterpret_cast<VOID *>(UnexpectedMember);
  mFixture.Protocol.SetRecordString = SetRecordString;
  mFixture.Signature                = DATA_EXTRACT_FIXTURE_SIGNATURE;
  mFixture.CurrentRecord            = NULL;
  mFixture.Capture                  = NULL;
  //
  // Left out by this boot's settings: the processor driver then runs without
  // the service, as on a platform that has none.
  //
  BOOLEAN  LeftOut = FixtureServiceLeftOut ("dataExtract");

  Status = EFI_SUCCESS;
  if (!LeftOut) {
    Status = gSmst->SmmInstallProtocolInterface (
                      &Handle,
                      &gEfiNorvDataExtractSmmProtocolGuid,
                      EFI_NATIVE_INTERFACE,
                      &mFixture.Protocol
                      );
  }

  FixturePrintServiceStart ("DataExtractFixtureSmm", Status, LeftOut ? "absent" : "installed");
  FixturePrintDispatchFacts ("DataExtractFixtureSmm");
  MarkedLinePrint (FIXTURE_SMM_FACT "map=0x%lx ranges=%lu", MapStatus, (UINT64)mSmram.Count);
  for (UINTN Index = 0; Index < mSmram.Count; Index++) {
    MarkedLinePrint (
      FIXTURE_SMM_FACT "range=%lu start=0x%lx cpuStart=0x%lx size=0x%lx state=0x%lx",
      (UINT64)Index,
      mSmram.Ranges[Index].PhysicalStart,
      mSmram.Ranges[Index].CpuStart,
      mSmram.Ranges[Index].PhysicalSize,
      mSmram.Ranges[Index].RegionState
      );
  }

  MarkedLinePrint (
    FIXTURE_SMM_FACT "inSmm=%u image=0x%lx imageInSmram=%u pool=0x%lx poolInSmram=%u",
    (UINT32)InSmm,
    (UINT64)(UINTN)&mFixture,
    (UINT32)FixtureSmramContains (&mSmram, (UINT64)(UINTN)&mFixture, sizeof (mFixture)),
    (UINT64)(UINTN)Pool,
    (UINT32)((Pool != NULL) && FixtureSmramContains (&mSmram, (UINT64)(UINTN)Pool, 64))
    );
  VOID  *StatusCode = NULL;

  MarkedLinePrint (
    FIXTURE_SMM_FACT "smmStatusCode=0x%lx",
    gSmst->SmmLocateProtocol (&gEfiSmmStatusCodeProtocolGuid, NULL, &StatusCode)
    );
  MarkedLinePrint (
    FIXTURE_SMM_FACT "systemTable=0x%lx signature=0x%lx isGst=%u bootServices=%u smst=0x%lx imageHandle=0x%lx",
    (UINT64)(UINTN)SystemTable,
    (SystemTable != NULL) ? SystemTable->Hdr.Signature : 0,
    (UINT32)(SystemTable == gST),
    (UINT32)((SystemTable != NULL) && (SystemTable->BootServices != NULL)),
    (UINT64)(UINTN)gSmst,
    (UINT64)(UINTN)ImageHandle
    );
  if (Pool != NULL) {
    gSmst->SmmFreePool (Pool);
  }

  return Status;
}

extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = DataExtractFixtureEntry;
