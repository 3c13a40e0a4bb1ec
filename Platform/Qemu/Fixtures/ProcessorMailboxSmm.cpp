/** @file
  ProcessorMailboxSmm: an SMM driver of the test flash image through which a
  running operating system calls the processor service with real SMIs.

  At its entry (DXE phase, boot services present) it allocates one page of
  EfiReservedMemoryType memory below 4 GiB as the mailbox, publishes its
  address as an OEM SMBIOS structure (Shared/ProcessorMailbox.h), reads the
  SMRAM map and registers a root SMI handler with the SMM core.

  On every SMI the handler:
    - acts only when the whole mailbox page lies outside every SMRAM range
      and the page starts with the request signature;
    - copies the request header once into SMRAM and decides on that copy
      only; the page is never read again for this request, so the OS cannot
      change a length or command between the check and its use;
    - refuses an unknown command (EFI_UNSUPPORTED) or a record length that
      the service's fixed part does not fit in, or that runs past the page or
      the SMRAM copy (EFI_BAD_BUFFER_SIZE);
    - for a fill request copies the record into SMRAM and calls
      FillProcessorSnmpRecord with that record and a size word in SMRAM,
      while the data-extract fixture records its SetRecordString calls;
    - writes the status, the size word, the record and the calls back, then
      the answer signature last.
  The empty command is answered at once: it is the anchor that the cost of a
  service call is measured against.
**/
#include "DataExtractFixture.h"
#include "FixtureDispatchFacts.h"
#include "SmramMap.h"
#include "Shared/MarkedLines.h"
#include "Shared/ProcessorMailbox.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/SmmDriverEntryPoint.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ProcessorInfoSmm.h>
#include <Protocol/Smbios.h>

EFI_GUID  gEfiCallerIdGuid = {
  0x3B1F6E2A, 0x5C4D, 0x4E8B, { 0x9A, 0x71, 0x2D, 0x6C, 0x0E, 0x84, 0xB3, 0x5F }
};

// Root SMI handler results (PI, volume 4): handled, or not this handler's.
#define MAILBOX_HANDLED      ENCODE_WARNING (1)    // EFI_WARN_INTERRUPT_SOURCE_QUIESCED
#define MAILBOX_NOT_HANDLED  ENCODE_ERROR (0)      // EFI_INTERRUPT_PENDING

STATIC FIXTURE_SMRAM_MAP            mSmram;
STATIC EFI_PHYSICAL_ADDRESS         mMailbox;
STATIC PROCESSOR_INFO_SMM_PROTOCOL  *mService;
STATIC DATA_EXTRACT_FIXTURE         *mExtract;
STATIC UINT32                       mSerial;

//
// Image globals: the SMM core loaded this image into SMRAM, so the request
// copy, the record and the size word handed to the service lie there too.
//
STATIC UINT8                 mRequest[PROCESSOR_MAILBOX_REQUEST_SIZE];
STATIC UINT8                 mRecord[PROCESSOR_MAILBOX_RECORD_MAX];
STATIC UINT16                mSizeWord;
STATIC DATA_EXTRACT_CAPTURE  mCapture;
// The answer's fixed part, from the status up to the request record (which it leaves alone).
STATIC UINT8                 mAnswer[PROCESSOR_MAILBOX_RECORD_IN - PROCESSOR_MAILBOX_STATUS];

static_assert (PROCESSOR_MAILBOX_EXTRACT + PROCESSOR_MAILBOX_EXTRACT_ENTRIES * PROCESSOR_MAILBOX_EXTRACT_STRIDE <=
               PROCESSOR_MAILBOX_RECORD_IN, "the data-extract entries end before the request record");
static_assert (PROCESSOR_MAILBOX_RECORD_OUT + PROCESSOR_MAILBOX_RECORD_MAX <= PROCESSOR_MAILBOX_SIZE,
               "the answer record ends inside the page");

/** The data-extract calls of the last service call, into the answer. **/
STATIC
VOID
AnswerExtractCalls (
  VOID
  )
{
  WriteLe16 (mAnswer, PROCESSOR_MAILBOX_EXTRACT_COUNT - PROCESSOR_MAILBOX_STATUS, (UINT16)mCapture.Count);
  for (UINTN Index = 0; Index < mCapture.Count && Index < PROCESSOR_MAILBOX_EXTRACT_ENTRIES; Index++) {
    CONST DATA_EXTRACT_CALL  *Call  = &mCapture.Calls[Index];
    UINT8                    *Entry = mAnswer + PROCESSOR_MAILBOX_EXTRACT - PROCESSOR_MAILBOX_STATUS +
                                      Index * PROCESSOR_MAILBOX_EXTRACT_STRIDE;

    WriteLe32 (Entry, PROCESSOR_MAILBOX_EXTRACT_FIELD, (UINT32)Call->FieldNumber);
    WriteLe16 (Entry, PROCESSOR_MAILBOX_EXTRACT_SIZE, Call->SizeWord);
    Entry[PROCESSOR_MAILBOX_EXTRACT_IN_SMRAM] = Call->StringInSmram ? 1 : 0;
    Entry[PROCESSOR_MAILBOX_EXTRACT_CALLER]   = Call->RecordIsCurrent ? 1 : 0;
    Entry[PROCESSOR_MAILBOX_EXTRACT_PRESENT]  = Call->StringPresent ? 1 : 0;
    Entry[PROCESSOR_MAILBOX_EXTRACT_CLASS]    = (UINT8)Call->RecordClass;
    Entry[PROCESSOR_MAILBOX_EXTRACT_KIND]     = (UINT8)Call->RecordKind;
    Entry[PROCESSOR_MAILBOX_EXTRACT_THIS]     = Call->ThisIsFixture ? 1 : 0;
    WriteLe16 (Entry, PROCESSOR_MAILBOX_EXTRACT_LENGTH,
               (UINT16)((Call->StringLength > 0xFFFF) ? 0xFFFF : Call->StringLength));
    static_assert (DATA_EXTRACT_CAPTURE_TEXT == PROCESSOR_MAILBOX_EXTRACT_TEXT_MAX, "string copies of one size");
    CopyMem (Entry + PROCESSOR_MAILBOX_EXTRACT_STRING, Call->String, PROCESSOR_MAILBOX_EXTRACT_TEXT_MAX);
  }
}

/** Calls the service on the request record in SMRAM; returns its status, or why the request was refused. **/
STATIC
EFI_STATUS
FillRecord (
  CONST UINT8  *Page,
  UINT32       Length
  )
{
  EFI_STATUS  Status;

  //
  // The length decides how much of the page is read: checked on the SMRAM
  // copy of the header before any record byte is read.
  //
  if ((Length < PROCESSOR_MAILBOX_RECORD_MIN) || (Length > PROCESSOR_MAILBOX_RECORD_MAX) ||
      (Length > PROCESSOR_MAILBOX_SIZE - PROCESSOR_MAILBOX_RECORD_IN))
  {
    return EFI_BAD_BUFFER_SIZE;
  }

  if (mService == NULL) {
    return EFI_NOT_FOUND;
  }

  ZeroMem (mRecord, sizeof (mRecord));
  CopyMem (mRecord, Page + PROCESSOR_MAILBOX_RECORD_IN, Length);
  CopyMem (&mSizeWord, mRequest + PROCESSOR_MAILBOX_SIZE_IN, sizeof (mSizeWord));
  ZeroMem (&mCapture, sizeof (mCapture));
  if (mExtract != NULL) {
    mExtract->CurrentRecord = mRecord;
    mExtract->Capture       = &mCapture;
  }

  Status = mService->FillProcessorSnmpRecord (mService, mRecord, &mSizeWord);
  if (mExtract != NULL) {
    mExtract->Capture       = NULL;
    mExtract->CurrentRecord = NULL;
  }

  WriteLe16 (mAnswer, PROCESSOR_MAILBOX_SIZE_OUT - PROCESSOR_MAILBOX_STATUS, mSizeWord);
  WriteLe64 (mAnswer, PROCESSOR_MAILBOX_RECORD_PLACE - PROCESSOR_MAILBOX_STATUS, (UINTN)mRecord);
  mAnswer[PROCESSOR_MAILBOX_RECORD_SMRAM - PROCESSOR_MAILBOX_STATUS] =
    (FixtureSmramContains (&mSmram, (UINT64)(UINTN)mRecord, sizeof (mRecord)) &&
     FixtureSmramContains (&mSmram, (UINT64)(UINTN)&mSizeWord, sizeof (mSizeWord))) ? 1 : 0;
  AnswerExtractCalls ();
  return Status;
}

STATIC
EFI_STATUS
EFIAPI
MailboxSmiHandler (
  EFI_HANDLE  DispatchHandle,
  CONST VOID  *Context,
  VOID        *CommBuffer,
  UINTN       *CommBufferSize
  )
{
  UINT8       *Page;
  UINT32      Command;
  UINT32      Length;
  EFI_STATUS  Status;
  BOOLEAN     Filled = FALSE;

  if ((mMailbox == 0) || !FixtureSmramOutside (&mSmram, mMailbox, PROCESSOR_MAILBOX_SIZE)) {
    return MAILBOX_NOT_HANDLED;
  }

  Page = reinterpret_cast<UINT8 *>((UINTN)mMailbox);
  CopyMem (mRequest, Page, sizeof (mRequest));
  if (ReadLe32 (mRequest, PROCESSOR_MAILBOX_SIGNATURE) != PROCESSOR_MAILBOX_REQUEST_SIGNATURE) {
    return MAILBOX_NOT_HANDLED;
  }

  Command = ReadLe32 (mRequest, PROCESSOR_MAILBOX_COMMAND);
  Length  = ReadLe32 (mRequest, PROCESSOR_MAILBOX_LENGTH);
  ZeroMem (mAnswer, sizeof (mAnswer));
  switch (Command) {
    case PROCESSOR_MAILBOX_COMMAND_EMPTY:
      Status = EFI_SUCCESS;
      break;
    case PROCESSOR_MAILBOX_COMMAND_FILL:
      Status = FillRecord (Page, Length);
      Filled = (Status != EFI_BAD_BUFFER_SIZE) && (Status != EFI_NOT_FOUND);
      break;
    default:
      Status = EFI_UNSUPPORTED;
      break;
  }

  mSerial++;
  WriteLe64 (mAnswer, 0, Status);
  WriteLe32 (mAnswer, PROCESSOR_MAILBOX_SERIAL - PROCESSOR_MAILBOX_STATUS, mSerial);
  CopyMem (Page + PROCESSOR_MAILBOX_STATUS, mAnswer, sizeof (mAnswer));
  if (Filled) {
    CopyMem (Page + PROCESSOR_MAILBOX_RECORD_OUT, mRecord, Length);
  }

  //
  // Everything of the answer is in the page before the signature says so.
  //
  __atomic_thread_fence (__ATOMIC_SEQ_CST);
  WriteLe32 (Page, PROCESSOR_MAILBOX_SIGNATURE, (UINT32)PROCESSOR_MAILBOX_ANSWER_SIGNATURE);
  return MAILBOX_HANDLED;
}

/** Adds the OEM structure that tells the OS where the mailbox is. **/
STATIC
EFI_STATUS
PublishMailbox (
  VOID
  )
{
  EFI_SMBIOS_PROTOCOL  *Smbios = NULL;
  EFI_SMBIOS_HANDLE    Handle  = 0xFFFE;
  UINT8                Structure[PROCESSOR_MAILBOX_SMBIOS_LENGTH + 2];
  EFI_STATUS           Status;

  Status = gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (Structure, sizeof (Structure));
  Structure[0] = PROCESSOR_MAILBOX_SMBIOS_TYPE;
  Structure[1] = PROCESSOR_MAILBOX_SMBIOS_LENGTH;
  WriteLe32 (Structure, 4, (UINT32)PROCESSOR_MAILBOX_SMBIOS_SIGNATURE);
  WriteLe64 (Structure, 8, mMailbox);
  WriteLe32 (Structure, 0x10, (UINT32)PROCESSOR_MAILBOX_SIZE);
  Structure[0x14] = PROCESSOR_MAILBOX_APM_VALUE;
  return Smbios->Add (Smbios, NULL, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Structure));
}

STATIC
EFI_STATUS
EFIAPI
ProcessorMailboxEntry (
  EFI_HANDLE        ImageHandle,
  EFI_SYSTEM_TABLE  *SystemTable
  )
{
  VOID        *Extract       = NULL;
  EFI_HANDLE  DispatchHandle = NULL;
  EFI_STATUS  MapStatus;
  EFI_STATUS  Status;
  EFI_STATUS  SmbiosStatus   = EFI_NOT_STARTED;

  mService = NULL;
  mExtract = NULL;
  mMailbox = 0;
  mSerial  = 0;
  if (EFI_ERROR (gSmst->SmmLocateProtocol (&gProcessorInfoSmmProtocolGuid, NULL, (VOID **)&mService))) {
    mService = NULL;
  }

  if (!EFI_ERROR (gSmst->SmmLocateProtocol (&gEfiNorvDataExtractSmmProtocolGuid, NULL, &Extract)) &&
      (static_cast<DATA_EXTRACT_FIXTURE *>(Extract)->Signature == DATA_EXTRACT_FIXTURE_SIGNATURE))
  {
    mExtract = static_cast<DATA_EXTRACT_FIXTURE *>(Extract);
  }

  MapStatus = FixtureSmramMapRead (&mSmram);
  mMailbox  = 0xFFFFFFFF;
  Status    = gBS->AllocatePages (AllocateMaxAddress, EfiReservedMemoryType, 1, &mMailbox);
  if (EFI_ERROR (Status)) {
    mMailbox = 0;
  } else {
    ZeroMem (reinterpret_cast<VOID *>((UINTN)mMailbox), PROCESSOR_MAILBOX_SIZE);
    SmbiosStatus = PublishMailbox ();
    if (!EFI_ERROR (SmbiosStatus)) {
      Status = gSmst->SmiHandlerRegister (MailboxSmiHandler, NULL, &DispatchHandle);
    } else {
      Status = SmbiosStatus;
    }
  }

  FixturePrintStart ("ProcessorMailboxSmm", Status);
  MarkedLinePrint (
    "MAILBOX address=0x%lx outsideSmram=%u smbios=0x%lx map=0x%lx ranges=%lu service=%u extract=%u",
    mMailbox,
    (UINT32)((mMailbox != 0) && FixtureSmramOutside (&mSmram, mMailbox, PROCESSOR_MAILBOX_SIZE)),
    SmbiosStatus,
    MapStatus,
    (UINT64)mSmram.Count,
    (UINT32)(mService != NULL),
    (UINT32)(mExtract != NULL)
    );
  return Status;
}

extern CONST EFI_IMAGE_ENTRY_POINT  gSmmDriverModuleEntryPoint = ProcessorMailboxEntry;
