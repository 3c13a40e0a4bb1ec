// Checks shared by the fuzz targets.
#include "FuzzSupport.h"
#include "NvmeController.h"

#include <DriveInfo.h>
#include <Library/NorvDebugLib.h>

#include <IndustryStandard/SmBios.h>

namespace Fuzz {

// Helpers the fuzz targets call around one input: some prepare state or bytes, the others check
// the platform afterwards. A check that does not hold ends in Fail, which aborts the process, so
// later checks in the same run are not reached. State lives in the Host::Platform passed in, apart
// from the verbose switch, which is read once per process. The debug CMOS bytes must be written
// before the debug library's configuration is reset, as the callers do, so that the next message
// is judged by them.
void
SetDebugCmos (Host::Platform &P, uint8_t Selector, uint32_t Level, uint32_t Mask)
{
  P.Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, Selector);
  P.Cmos ().Set32 (CMOS_DEBUG_CUSTOM_LEVEL, Level);
  P.Cmos ().Set32 (CMOS_DEBUG_MODULE_MASK, Mask);
}

void
CheckSmbiosWalkable (Host::Platform &P)
{
  std::vector<UINT8>  T = P.Smbios ().TableBytes ();
  size_t              Offset = 0;
  bool                SawEnd = false;

  while (Offset < T.size ()) {
    // The loop condition keeps Offset below the size, so the subtraction cannot wrap, and the type
    // and length bytes read next are inside the table.
    FUZZ_CHECK (T.size () - Offset >= 4, "structure header cut at offset " + std::to_string (Offset));
    UINT8  Type   = T[Offset];
    UINT8  Length = T[Offset + 1];

    FUZZ_CHECK (Length >= 4, "formatted length below 4 at offset " + std::to_string (Offset));
    size_t  Cursor = Offset + Length;
    bool    Ended  = false;

    // A structure without strings has its two NULs right after the formatted area: for 7F 04 xx xx
    // 00 00 the search stops at once at 4 and the next offset is 6, the table size. A formatted
    // length reaching past the table skips this loop and fails as an unended string set.
    while (Cursor + 1 < T.size ()) {
      if ((T[Cursor] == 0) && (T[Cursor + 1] == 0)) {
        Ended = true;
        break;
      }

      Cursor++;
    }

    FUZZ_CHECK (Ended, "string set of the structure at offset " + std::to_string (Offset) + " does not end");
    Offset = Cursor + 2;
    if (Type == SMBIOS_TYPE_END_OF_TABLE) {
      SawEnd = true;
      break;
    }
  }

  FUZZ_CHECK (SawEnd, "no end structure");
  FUZZ_CHECK (Offset == T.size (), "bytes after the end structure");
}

size_t
CheckType242Records (Host::Platform &P)
{
  auto  Records = P.Smbios ().OfType (SMBIOS_TYPE_DRIVE_INFO);

  for (const Host::SmbiosStructure *S : Records) {
    const std::vector<UINT8>  &B = S->Bytes;
    std::string               Where = "type 242 handle " + std::to_string (S->Handle);

    FUZZ_CHECK (B.size () <= 255, Where + " is " + std::to_string (B.size ()) + " bytes");
    FUZZ_CHECK (S->Length == sizeof (SMBIOS_TABLE_TYPE242), Where + " formatted length " + std::to_string (S->Length));
    // Together with the exact formatted length above, this keeps the three offsetof reads below
    // inside the record.
    FUZZ_CHECK (B.size () >= (size_t)S->Length + 2, Where + " has no string set");

    std::vector<std::string>  Strings = S->Strings ();
    UINT8                     Numbers[3] = {
      B[offsetof (SMBIOS_TABLE_TYPE242, SerialNumber)],
      B[offsetof (SMBIOS_TABLE_TYPE242, ModelNumber)],
      B[offsetof (SMBIOS_TABLE_TYPE242, FirmwareVersion)],
    };
    size_t  Named = 0;

    // String numbers count from 1 and 0 means no string, so a number equal to the count is still
    // valid. Named counts fields, not distinct strings: numbers 1, 2, 0 need exactly two strings,
    // and two fields sharing a single string would fail.
    for (UINT8 N : Numbers) {
      FUZZ_CHECK (N <= Strings.size (), Where + " names string " + std::to_string (N) + " of " +
                                         std::to_string (Strings.size ()));
      if (N != 0) {
        Named++;
      }
    }

    FUZZ_CHECK (Strings.size () == Named, Where + " carries " + std::to_string (Strings.size ()) +
                                           " strings but names " + std::to_string (Named));
    for (const std::string &Text : Strings) {
      FUZZ_CHECK (!Text.empty (), Where + " has an empty string");
    }
  }

  return Records.size ();
}

void
CheckNoLeaksBeyondDesign (Host::Platform &P)
{
  for (const auto &Call : P.Smbios ().AddCalls ()) {
    // Marking has to come before Leaks is asked; a record already freed is passed over.
    if (P.Memory ().IsLive (Call.Record)) {
      P.Memory ().Keep (Call.Record, "type 242 record buffer handed to Add");
    }
  }

  //
  // Converted type 203 paths, told by the routine that returned them: a
  // command buffer never counts, whatever its size or contents.
  //
  Host::KeepConvertedDevicePaths (P);
  P.KeepConfigurationTableBlocks ();
  FUZZ_CHECK (P.Memory ().Leaks ().empty (), P.Memory ().LeakReport ());
}

void
CheckNoApiErrors (Host::Platform &P)
{
  if (!P.ApiErrors ().empty ()) {
    // All errors are joined first because Fail does not return, and reporting one at a time would
    // hide the rest.
    std::string  All;

    for (const auto &E : P.ApiErrors ()) {
      All += "\n  " + E;
    }

    Fail ("API errors:" + All);
  }
}

void
Report (Host::Platform &P, const std::string &Summary)
{
  static const bool  Verbose = getenv ("FUZZ_VERBOSE") != nullptr;

  if (!Verbose) {
    return;
  }

  fprintf (stderr, "-- %s\n", Summary.c_str ());
  for (const auto &Text : P.Listener ().Texts ()) {
    fprintf (stderr, "   %s", Text.c_str ());
  }
}

std::vector<uint8_t>
NodesFromInput (Reader &In, size_t MaxNodes)
{
  std::vector<uint8_t>  Path;
  // The modulo makes MaxNodes itself reachable: 12 gives 0 to 12 nodes. Input that runs out ends
  // the list earlier, and empty input yields the end node alone.
  size_t                Nodes = In.U8 () % (MaxNodes + 1);

  for (size_t Index = 0; Index < Nodes && !In.Empty (); Index++) {
    uint8_t  Type    = In.U8 ();
    uint8_t  SubType = In.U8 ();

    if (Type == 0x7F) {
      //
      // An end node inside would cut the path short; keep it an instance end.
      //
      SubType = 0x01;
    }

    std::vector<uint8_t>  Body   = In.Blob8 ();
    size_t                Length = 4 + Body.size ();

    Path.push_back (Type);
    Path.push_back (SubType);
    // A body of up to 255 bytes makes Length as large as 259, stored low byte first as 03 01, so
    // the high byte is needed.
    Path.push_back ((uint8_t)Length);
    Path.push_back ((uint8_t)(Length >> 8));
    Path.insert (Path.end (), Body.begin (), Body.end ());
  }

  Path.insert (Path.end (), { 0x7F, 0xFF, 0x04, 0x00 });
  return Path;
}

}  // namespace Fuzz
