// The processor information SMM driver over an arbitrary SMBIOS structure
// table and arbitrary entry points: the whole image entry (library
// constructors, the table allocation, FillSnmpVariableData with the table
// length measurement, the walk, type 4 and type 197, the family-name copies,
// the protocol installation), then one call of the installed service.
//
// Input: flags (1 byte), SMBIOS 3 bound cut (2), 32-bit length cut (2),
// caller's socket number (1), then the table bytes.
//   flags bit 0: SMBIOS 3 entry point, bit 1: 32-bit entry point,
//   bit 2: SMBIOS 3 entry without a table, bit 3: 32-bit entry without a
//   table, bit 4: debug messages on, bit 5: no data-extract service.
// The bound of each entry point is the table size less (cut mod size + 1),
// so that it never claims bytes beyond the table; the table ends right
// before an inaccessible page.
#include "FuzzSupport.h"
#include "SmmServices.h"
#include "ProcessorInfoSmm.h"
#include "ProcessorTable.h"

#include <Guid/SmBios.h>
#include <Library/NorvDebugLib.h>
#include <Library/SmmMemoryAllocationLib.h>
#include <NorvDebugLibHost.h>
#include <Protocol/ProcessorInfoSmm.h>
#include <ProcessorInfo.h>

#include <sys/mman.h>

#include <cstring>

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr size_t  kAreaSize = 64 * 1024;

/** kAreaSize bytes below 4 GiB followed by an inaccessible page; made once. **/
UINT8 *
Area ()
{
  static UINT8  *Base = [] {
    void  *P = mmap (nullptr, kAreaSize + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);

    if (P == MAP_FAILED) {
      Fuzz::Fail ("cannot map the table area");
    }

    mprotect (static_cast<UINT8 *>(P) + kAreaSize, 4096, PROT_NONE);
    return static_cast<UINT8 *>(P);
  }();

  return Base;
}

/** SMM services built at one address for every input (the SMM status-code library keeps their protocol). **/
class ScopedSmm {
public:
  explicit ScopedSmm (Host::Platform &P) { mSmm = new (Storage ()) Host::SmmServices (P); }
  ~ScopedSmm () { mSmm->~SmmServices (); }
  Host::SmmServices *operator-> () { return mSmm; }

private:
  static void *Storage ()
  {
    alignas (Host::SmmServices) static unsigned char  Bytes[sizeof (Host::SmmServices)];
    return Bytes;
  }

  Host::SmmServices    *mSmm;
};

/** Makes the configuration-table entry of Guid point at NULL (a firmware entry without a table). **/
void
NullEntry (Host::Platform &P, const EFI_GUID &Guid)
{
  EFI_SYSTEM_TABLE  *St = P.SystemTable ();

  for (UINTN Index = 0; Index < St->NumberOfTableEntries; Index++) {
    if (Host::operator== (St->ConfigurationTable[Index].VendorGuid, Guid)) {
      St->ConfigurationTable[Index].VendorTable = nullptr;
    }
  }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  Fuzz::Reader  In (Data, Size);
  UINT8         Flags  = In.U8 ();
  UINT16        Cut3   = In.U16 ();
  UINT16        Cut2   = In.U16 ();
  UINT8         Socket = In.U8 ();
  auto          Table  = In.Bytes (kAreaSize);

  //
  // The table ends where the inaccessible page begins.
  //
  UINT8   *Placed = Area () + kAreaSize - Table.size ();
  size_t  TableSize = Table.size ();

  if (!Table.empty ()) {
    memcpy (Placed, Table.data (), TableSize);
  }

  UINT32  MaximumSize = (UINT32)(TableSize - Cut3 % (TableSize + 1));
  UINT16  Length      = (UINT16)std::min<size_t> (0xFFFF, TableSize - Cut2 % (TableSize + 1));

  alignas (8) static UINT8  Ep3[24];
  alignas (8) static UINT8  Ep2[31];

  memset (Ep3, 0, sizeof (Ep3));
  memcpy (Ep3, "_SM3_", 5);
  Ep3[6] = sizeof (Ep3);
  Ep3[7] = 3;
  WriteLe32 (Ep3, 0x0C, MaximumSize);
  WriteLe64 (Ep3, 0x10, (UINT64)(UINTN)Placed);
  memset (Ep2, 0, sizeof (Ep2));
  memcpy (Ep2, "_SM_", 4);
  Ep2[5] = sizeof (Ep2);
  Ep2[6] = 2;
  Ep2[7] = 8;
  memcpy (Ep2 + 0x10, "_DMI_", 5);
  WriteLe16 (Ep2, 0x16, Length);
  WriteLe32 (Ep2, 0x18, (UINT32)(UINTN)Placed);

  Fuzz::ScopedPlatform  P;
  ScopedSmm             Smm (*P);

  Fuzz::SetDebugCmos (*P, (Flags & 0x10) ? 1 : 0, 0, 0);
  NorvDebugLibResetForTest ();
  if (Flags & 0x20) {
    Smm->SetDataExtractInstalled (false);
  }

  bool  Have3 = (Flags & 0x01) != 0;
  bool  Have2 = (Flags & 0x02) != 0;

  if (Have3) {
    P->InstallConfigurationTable (gEfiSmbios3TableGuid, Ep3);
  }

  if (Have2) {
    P->InstallConfigurationTable (gEfiSmbiosTableGuid, Ep2);
  }

  if (Have3 && (Flags & 0x04)) {
    NullEntry (*P, gEfiSmbios3TableGuid);
  }

  if (Have2 && (Flags & 0x08)) {
    NullEntry (*P, gEfiSmbiosTableGuid);
  }

  EFI_STATUS  Status = _ModuleEntryPoint (P->NewHandle (), P->SystemTable ());

  Fuzz::CheckNoApiErrors (*P);
  FUZZ_CHECK (!P->DeadLooped (), "the driver dead-looped");
  FUZZ_CHECK (Smm->OverwrittenBlocks ().empty (), Smm->OverwrittenBlocks ()[0]);

  //
  // The measurement never passes its bound and ends on a structure boundary
  // the walk can reach.
  //
  if (TableSize != 0) {
    UINTN  Measured = MeasureSmbios3Table (Placed, MaximumSize);
    FUZZ_CHECK (Measured <= MaximumSize, "measured " + std::to_string (Measured) + " of " + std::to_string (MaximumSize));
  }

  bool  Usable3 = Have3 && !(Flags & 0x04);

  if (!Usable3 && !Have2) {
    FUZZ_CHECK (Status == EFI_NOT_FOUND, "no entry point gave " + Host::StatusToString (Status));
    //
    // A failed start frees the SMRAM range list and keeps the table.
    //
    for (const auto &B : Smm->Live ()) {
      FUZZ_CHECK (B.Address == (UINTN)mProcessorTable, "SMM pool block of " + std::to_string (B.Size) +
                                                       " bytes left after a failed start");
    }

    return 0;
  }

  Fuzz::Report (*P, "start-up " + Host::StatusToString (Status) + ", speed " +
                     std::to_string (mProcessorTable[0].CurrentSpeed) + ", family " +
                     (mProcessorTable[0].FamilyName ? mProcessorTable[0].FamilyName : "(none)"));
  FUZZ_CHECK (Status == EFI_SUCCESS, "start-up gave " + Host::StatusToString (Status));
  FUZZ_CHECK (mSocketCount == 1, "socket count " + std::to_string (mSocketCount));
  FUZZ_CHECK (Smm->IsLive (mProcessorTable), "processor table not in SMM pool");

  //
  // What stays in SMM pool: the SMRAM ranges of the allocator, the table
  // and the family-name copies; each name ends inside its block.
  //
  size_t  Expected = 2;
  const PROCESSOR_INFO_ENTRY  &Entry = mProcessorTable[0];

  FUZZ_CHECK (Entry.FixedValue == 0 || Entry.FixedValue == PROCESSOR_INFO_FIXED_VALUE, "fixed value");
  if (Entry.FamilyName != nullptr) {
    bool  Found = false;

    for (const auto &B : Smm->Live ()) {
      if (B.Address == (UINTN)Entry.FamilyName) {
        FUZZ_CHECK (memchr (Entry.FamilyName, 0, B.Size) == (const void *)(Entry.FamilyName + B.Size - 1),
                    "family name does not end at the end of its block");
        Found = true;
      }
    }

    FUZZ_CHECK (Found, "family name not an SMM pool block");
    Expected++;
  }

  for (const auto &B : Smm->Live ()) {
    bool  Known = (B.Address == (UINTN)mProcessorTable) || (B.Address == (UINTN)mSmramRanges) ||
                  (B.Address == (UINTN)Entry.FamilyName);
    FUZZ_CHECK (Known, "SMM pool block of " + std::to_string (B.Size) + " bytes left (" + B.Note + ")");
  }

  FUZZ_CHECK (Smm->Live ().size () == Expected, "SMM pool blocks: " + std::to_string (Smm->Live ().size ()));

  //
  // One caller: the service copies the entry and hands the family name on.
  //
  UINT8   Record[0x80];
  UINT16  RecordSize = 0xAAAA;

  memset (Record, 0xEE, sizeof (Record));
  Record[PROCESSOR_RECORD_SOCKET_OFFSET] = Socket;
  Smm->CallProcessorInfo (Record, &RecordSize);
  FUZZ_CHECK (Smm->OverwrittenBlocks ().empty (), Smm->OverwrittenBlocks ()[0]);
  Fuzz::CheckNoApiErrors (*P);

  P->KeepConfigurationTableBlocks ();
  FUZZ_CHECK (P->Memory ().Leaks ().empty (), P->Memory ().LeakReport ());
  return 0;
}
