/** @file
  The processor table: one PROCESSOR_INFO_ENTRY per socket, filled from the
  SMBIOS type 4 structures and the OEM type 197 structures that name them.
**/
#ifndef PROCESSOR_TABLE_H_
#define PROCESSOR_TABLE_H_

#include <Uefi.h>

/**
  Finds the SMBIOS structure table (the SMBIOS 3 entry point first, else the
  32-bit one) and fills mProcessorTable from it. mSocketCount and a zeroed
  mProcessorTable must be in place. Returns EFI_SUCCESS once the table has
  been walked, or the status of the 32-bit entry point lookup when neither
  entry point gives a table (EFI_SUCCESS when that lookup gave NULL; the
  table then stays zero-filled).
**/
EFI_STATUS FillSnmpVariableData (VOID);

/**
  Length of an SMBIOS 3 structure table at Table bounded by MaximumSize:
  whole structures up to and including the end structure (type 127), or up
  to the last structure that ends inside the bound. No byte at or past
  Table + MaximumSize is read.
**/
UINTN MeasureSmbios3Table (CONST UINT8 *Table, UINTN MaximumSize);

#endif
