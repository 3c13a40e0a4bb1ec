// SMBIOS 3 and 32-bit entry points over a packed table below 4 GiB.
#include "Smm/SmbiosEntryPoints.h"

#include <Guid/SmBios.h>
#include <IndustryStandard/SmBios.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Host {

namespace {

/** Size bytes below 4 GiB that end right before a PROT_NONE page. Never unmapped: tables outlive runs. **/
UINT8 *
GuardedLowArea (size_t Size)
{
  // Rounds up to whole pages: with 4096-byte pages, 4097 bytes take two.
  size_t  Pages = (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;

  if (Pages == 0) {
    Pages = 1;
  }

  // The extra page becomes the guard. MAP_32BIT keeps the mapping low enough for the 32-bit entry
  // point's address field.
  size_t  Total = (Pages + 1) * EFI_PAGE_SIZE;
  void    *P    = mmap (nullptr, Total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);

  if (P == MAP_FAILED) {
    fprintf (stderr, "host emulator: cannot map an SMBIOS table below 4 GiB\n");
    abort ();
  }

  UINT8  *Base = static_cast<UINT8 *>(P);

  mprotect (Base + Pages * EFI_PAGE_SIZE, EFI_PAGE_SIZE, PROT_NONE);
  // Counting back from the guard page puts the slack in front: 0x20 bytes in one page start at
  // Base + 0xFE0 and end at Base + 0x1000.
  return Base + Pages * EFI_PAGE_SIZE - Size;
}

// Returns the byte that brings the sum to zero modulo 256: a sum of 0xF0 gives 0x10. The checksum
// field lies within the summed bytes, so it must still be zero when this is called.
UINT8
Checksum (const UINT8 *Bytes, size_t Size)
{
  UINT8  Sum = 0;

  for (size_t Index = 0; Index < Size; Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }

  return (UINT8)(0 - Sum);
}

// Copies the table to the start of a guarded area and leaves zeros behind it up to AreaSize.
const UINT8 *
PlaceTable (const std::vector<UINT8> &Bytes, size_t AreaSize)
{
  UINT8  *Area = GuardedLowArea (AreaSize);

  memset (Area, 0, AreaSize);
  memcpy (Area, Bytes.data (), std::min (Bytes.size (), AreaSize));
  return Area;
}

/**
  Makes the configuration-table entry of Guid carry a NULL table, as a
  firmware whose entry has no table. Written into the system table's array
  after the installs: installing NULL would remove the entry instead.
**/
void
NullEntry (Platform &P, const EFI_GUID &Guid)
{
  EFI_SYSTEM_TABLE  *St = P.SystemTable ();

  for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
    if (KitGuidEqual (&St->ConfigurationTable[Index].VendorGuid, &Guid)) {
      St->ConfigurationTable[Index].VendorTable = nullptr;
    }
  }
}

}  // namespace

// Places the tables first, because the entry points store their addresses, then fills, checksums
// and installs each requested entry point. One that is not requested stays null in the result.
SmbiosEntryPoints
InstallSmbiosEntryPoints (Platform &P, const SmbiosEntryPointOptions &Options)
{
  SmbiosEntryPoints     Out;
  std::vector<UINT8>    Bytes  = Options.RawTable ? *Options.RawTable : P.Smbios ().TableBytes ();
  std::vector<UINT8>    Bytes2 = Options.RawTable2 ? *Options.RawTable2 : Bytes;
  // The area covers the largest size given, so a TableMaximumSize of 0x200 over a 0x80-byte table
  // yields 0x200 readable bytes. TableLength counts here only while both entry points share this
  // table.
  size_t                Area   = std::max<size_t> (
                                   { Bytes.size (), (size_t)Options.TableMaximumSize.value_or (0),
                                     Options.RawTable2 ? 0 : (size_t)Options.TableLength.value_or (0) });

  Out.Table     = PlaceTable (Bytes, Area);
  Out.TableSize = Area;
  if (Options.RawTable2) {
    size_t  Area2 = std::max<size_t> (Bytes2.size (), (size_t)Options.TableLength.value_or (0));
    Out.Table2     = PlaceTable (Bytes2, Area2);
    Out.Table2Size = Area2;
  } else {
    Out.Table2     = Out.Table;
    Out.Table2Size = Out.TableSize;
  }

  size_t  MaxStructure = P.Smbios ().MaxStructureSize ();
  // Both entry points share one area of 24 + 1 + 31 = 56 bytes: the SMBIOS 3 one at offset 0, the
  // 32-bit one at offset 25, ending at the guard page.
  UINT8   *Eps         = GuardedLowArea (sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT) + sizeof (SMBIOS_TABLE_ENTRY_POINT) + 1);

  if (Options.Smbios3) {
    UINT8  *Ep = Eps;

    memset (Ep, 0, sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT));
    memcpy (Ep, "_SM3_", 5);
    Ep[0x06] = sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT);
    Ep[0x07] = 3;
    Ep[0x08] = 2;
    Ep[0x0A] = 1;
    WriteLe32 (Ep, 0x0C, Options.TableMaximumSize.value_or ((UINT32)Bytes.size ()));
    WriteLe64 (Ep, 0x10, (UINT64)(UINTN)Out.Table);
    Ep[0x05] = Checksum (Ep, sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT));
    Out.Smbios3 = Ep;
    P.InstallConfigurationTable (gEfiSmbios3TableGuid, Ep);
  }

  if (Options.Smbios2) {
    UINT8  *Ep = Eps + sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT) + 1;

    memset (Ep, 0, sizeof (SMBIOS_TABLE_ENTRY_POINT));
    memcpy (Ep, "_SM_", 4);
    Ep[0x05] = sizeof (SMBIOS_TABLE_ENTRY_POINT);
    Ep[0x06] = 2;
    Ep[0x07] = 8;
    WriteLe16 (Ep, 0x08, (UINT16)std::min<size_t> (MaxStructure, 0xFFFF));
    memcpy (Ep + 0x10, "_DMI_", 5);
    // The length field has 16 bits, so a default taken from the table size is capped at 0xFFFF.
    WriteLe16 (Ep, 0x16, Options.TableLength.value_or ((UINT16)std::min<size_t> (Bytes2.size (), 0xFFFF)));
    WriteLe32 (Ep, 0x18, (UINT32)(UINTN)Out.Table2);
    WriteLe16 (Ep, 0x1C, (UINT16)P.Smbios ().Structures ().size ());
    Ep[0x1E] = 0x28;
    // The "_DMI_" part's checksum covers offsets 0x10 to 0x1E and must be stored first, because
    // the checksum at offset 4 covers this byte too.
    Ep[0x15] = Checksum (Ep + 0x10, 0x0F);
    Ep[0x04] = Checksum (Ep, sizeof (SMBIOS_TABLE_ENTRY_POINT));
    Out.Smbios2 = Ep;
    P.InstallConfigurationTable (gEfiSmbiosTableGuid, Ep);
  }

  // By now both installs are done. The result still holds the entry point's address, although its
  // configuration-table entry becomes NULL.
  if (Options.Smbios3 && Options.Smbios3Null) {
    NullEntry (P, gEfiSmbios3TableGuid);
  }

  if (Options.Smbios2 && Options.Smbios2Null) {
    NullEntry (P, gEfiSmbiosTableGuid);
  }

  return Out;
}

}  // namespace Host
