/** @file
  An SMM services stand-in for OVMF, which cannot load an SMM image from
  disk: EFI_SMM_BASE2_PROTOCOL whose system table is served by boot services
  (pool and pages through gBS, a protocol database of its own),
  EFI_SMM_ACCESS2_PROTOCOL with one SMRAM range where no memory lies, an SMM
  status-code protocol feeding the harness's capture, and the data-extract
  service that prints each SetRecordString call.
**/
#ifndef SMM_STAND_IN_H_
#define SMM_STAND_IN_H_

#include <Uefi.h>

/** Installs SMM Base 2 and SMM Access 2 in the boot-services database, and the
    status-code and data-extract services in the stand-in's own database. **/
EFI_STATUS SmmStandInInstall (VOID);

/** SmmLocateProtocol of the stand-in's database. **/
EFI_STATUS SmmStandInLocateProtocol (CONST EFI_GUID *Protocol, VOID **Interface);

/** The record the harness passes to the processor service, so that the
    data-extract service can say whether it received that very record. **/
VOID SmmStandInSetCurrentRecord (CONST UINT8 *Record);

#endif
