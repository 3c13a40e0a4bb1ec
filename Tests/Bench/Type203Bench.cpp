// The type 203 search's cost per record examined: GetSmbiosHandlesFromType203
// over 1 to 1,000 type 203 records, none of which names the controller, so
// every record is read, its path text converted and compared. The SMBIOS
// producer finds the record after a handle in constant time (handles are
// consecutive), so what grows with the table is the search's own work.
#include "BenchFirmware.h"
#include "Type203Bench.h"

#include "StorageInventoryDxe.h"
#include "Type203Correlation.h"

#include <OemSmbiosType203.h>
#include <Library/DevicePathLib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Record Index has handle 0x1000 + Index, and GetNextThunk relies on this to get from a handle
// back to an index.
constexpr UINT16  kFirstHandle = 0x1000;

class Type203Table {
public:
  explicit Type203Table (size_t Count)
  {
    for (size_t Index = 0; Index < Count; Index++) {
      char  Text[64];

      // The function number cycles through 0 to 7, so record 9 names Pci(0x1C,0x1). Device 0x1C is
      // never the controller's device 0x2, which rules out a match.
      snprintf (Text, sizeof (Text), "PciRoot(0x0)/Pci(0x1C,0x%zX)/Pci(0x0,0x0)", Index % 8);
      Add ((UINT16)(kFirstHandle + Index), Text);
    }

    mBox.Interface.GetNext = GetNextThunk;
    // The box points back at this object, so a table must stay where it was built: a copy would
    // still lead to the first one.
    mBox.Self              = this;
  }

  EFI_SMBIOS_PROTOCOL *Protocol () { return &mBox.Interface; }
  size_t GetNextCalls () const { return mGetNextCalls; }
  void ResetCalls () { mGetNextCalls = 0; }

private:
  // Interface has to stay the first member: GetNextThunk gets the protocol pointer and casts it
  // back to the box to reach Self.
  struct BOX {
    EFI_SMBIOS_PROTOCOL    Interface;
    Type203Table           *Self;
  };

  // Builds one raw structure: the formatted area, then the strings with a NUL each, then one more
  // zero that closes the set.
  void Add (UINT16 Handle, const std::string &PathText)
  {
    std::vector<UINT8>  S (TYPE203_OFFSET_STRING_AREA, 0);

    S[0] = SMBIOS_TYPE_OEM_DEVICE;
    S[1] = TYPE203_OFFSET_STRING_AREA;
    // Low byte first: handle 0x1005 is stored as 05 10.
    S[2] = (UINT8)Handle;
    S[3] = (UINT8)(Handle >> 8);
    // Together the two bytes are handle 0xFFFE, the same value SearchOnce presets for its handles.
    S[TYPE203_OFFSET_ASSOCIATED_HANDLE]     = 0xFE;
    S[TYPE203_OFFSET_ASSOCIATED_HANDLE + 1] = 0xFF;
    S[TYPE203_OFFSET_DEVICE_KIND]           = TYPE203_DEVICE_KIND_STORAGE;
    S[TYPE203_OFFSET_DEVICE_PATH_STRING]    = 2;    // a designation comes first, as platforms write them
    for (const std::string &String : { std::string ("Onboard device"), PathText }) {
      S.insert (S.end (), String.begin (), String.end ());
      S.push_back (0);
    }

    S.push_back (0);
    mStructures.push_back (std::move (S));
  }

  static EFI_STATUS EFIAPI GetNextThunk (CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                         EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                         EFI_HANDLE *ProducerHandle)
  {
    Type203Table  *Self = reinterpret_cast<const BOX *>(This)->Self;
    // The reserved handle starts the walk at record 0; any other handle leads to the record after
    // it, so 0x1005 gives 5 + 1 = 6. No loop is needed.
    size_t        Next  = (*SmbiosHandle == SMBIOS_HANDLE_PI_RESERVED) ? 0 : (size_t)(*SmbiosHandle - kFirstHandle) + 1;

    // Counted before the end check, so the closing call that returns EFI_NOT_FOUND counts too.
    Self->mGetNextCalls++;
    if (Next >= Self->mStructures.size ()) {
      return EFI_NOT_FOUND;
    }

    *SmbiosHandle = (EFI_SMBIOS_HANDLE)(kFirstHandle + Next);
    *Record       = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Self->mStructures[Next].data ());
    return EFI_SUCCESS;
  }

  std::vector<std::vector<UINT8>>  mStructures;
  BOX                              mBox {};
  size_t                           mGetNextCalls = 0;
};

/** The controller's path, outside the arena. **/
std::vector<UINT8>
ControllerPath ()
{
  std::vector<CHAR16>       Text = BenchFirmware::Wide ("PciRoot(0x0)/Pci(0x2,0x0)");
  EFI_DEVICE_PATH_PROTOCOL  *Path = ConvertTextToDevicePath (Text.data ());

  if (Path == nullptr) {
    return {};
  }

  // Every SearchOnce resets the arena the conversion allocated from, so the path is copied out
  // with its end node.
  const UINT8  *Bytes = reinterpret_cast<const UINT8 *>(Path);

  return std::vector<UINT8> (Bytes, Bytes + GetDevicePathSize (Path));
}

/** One search; false when it did not examine every record or claimed a match. **/
bool
SearchOnce (Type203Table &Table, const std::vector<UINT8> &Controller, size_t Count)
{
  UINT16   Type203Handle = 0xFFFE;
  UINT16   SlotHandle    = 0xFFFE;
  BOOLEAN  CreateRecord  = FALSE;
  BOOLEAN  Skip          = FALSE;

  Table.ResetCalls ();
  // Resetting before the search and not after it leaves the search's own blocks for Allocations()
  // to report.
  BenchFirmware::Reset ();
  GetSmbiosHandlesFromType203 (Table.Protocol (), reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Controller.data ()),
                               &Type203Handle, &CreateRecord, &Skip, &SlotHandle);
  // A full walk takes one call per record and one that finds the end, so 10 records need 11 calls.
  // A search that stopped early would make fewer.
  return (Table.GetNextCalls () == Count + 1) && (Type203Handle == 0xFFFE);
}

void
Type203Search (benchmark::State &State)
{
  size_t  Count = (size_t)State.range (0);

  BenchFirmware::Install ();
  Type203Table              Table (Count);
  std::vector<UINT8>        Controller = ControllerPath ();

  // The untimed trial run checks the result once. The timed loop repeats the same search on the
  // same input and can ignore what it returns.
  if (Controller.empty () || !SearchOnce (Table, Controller, Count)) {
    State.SkipWithError ("the search did not examine every record");
    return;
  }

  for (auto _ : State) {
    SearchOnce (Table, Controller, Count);
  }

  State.SetComplexityN ((int64_t)Count);
  // Inverted as well, so the figure is time per record: 1 ms for a search over 1,000 records shows
  // as 1 us.
  State.counters["per_record"] = benchmark::Counter ((double)Count,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

BENCHMARK (Type203Search)->Arg (1)->Arg (10)->Arg (100)->Arg (1000)->Complexity (benchmark::oN);

}  // namespace

int
Type203SearchOnce (size_t Count)
{
  BenchFirmware::Install ();
  Type203Table        Table (Count);
  std::vector<UINT8>  Controller = ControllerPath ();

  // The emptiness test comes first so that the search is not run on a path without any node.
  bool  Examined = !Controller.empty () && SearchOnce (Table, Controller, Count);

  if (!Examined) {
    fprintf (stderr, "the search did not examine every record\n");
    return 1;
  }

  printf ("type 203 search over %zu records, %zu pool blocks\n", Count, BenchFirmware::Allocations ());
  return 0;
}
