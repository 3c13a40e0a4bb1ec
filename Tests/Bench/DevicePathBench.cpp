// Device-path text to binary and back with the kit's built-in conversions,
// per node: a namespace of an NVMe controller behind a root port and a GPT
// partition of a SATA drive on the chipset AHCI controller, four nodes each.
#include "BenchFirmware.h"

#include <Library/DevicePathLib.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const char  *const  kTexts[] = {
  "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/NVMe(0x1,00-25-38-B1-02-C4-D6-E8)",
  "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,3F2504E0-4F89-11D3-9A0C-0305E82C3301,0x800,0x100000)",
};
// Two texts of four nodes each; the end nodes are not counted. It has to follow kTexts, because
// nothing derives it from the texts.
constexpr double  kNodes = 8;

void
PerNode (benchmark::State &State)
{
  // The rate is nodes times iterations over elapsed time, and kInvert turns it into time per node:
  // an iteration of 800 ns shows as 100 ns.
  State.counters["per_node"] = benchmark::Counter (kNodes, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void
DevicePathTextToBinary (benchmark::State &State)
{
  BenchFirmware::Install ();
  std::vector<std::vector<CHAR16>>  Texts;

  // Each text is converted once before the timing starts, so a text the kit rejects ends in an
  // error and not in a figure for a failing call.
  for (const char *T : kTexts) {
    Texts.push_back (BenchFirmware::Wide (T));
    if (ConvertTextToDevicePath (Texts.back ().data ()) == nullptr) {
      State.SkipWithError ("a text did not convert");
      return;
    }
  }

  for (auto _ : State) {
    // FreePool gives nothing back to the arena, so without this the blocks would pile up over the
    // iterations.
    BenchFirmware::Reset ();
    for (const auto &T : Texts) {
      benchmark::DoNotOptimize (ConvertTextToDevicePath (T.data ()));
    }
  }

  PerNode (State);
}

void
DevicePathBinaryToText (benchmark::State &State)
{
  BenchFirmware::Install ();
  std::vector<std::vector<UINT8>>  Paths;

  for (const char *T : kTexts) {
    std::vector<CHAR16>       Text = BenchFirmware::Wide (T);
    EFI_DEVICE_PATH_PROTOCOL  *Path = ConvertTextToDevicePath (Text.data ());

    if (Path == nullptr) {
      State.SkipWithError ("a text did not convert");
      return;
    }

    const UINT8  *Bytes = reinterpret_cast<const UINT8 *>(Path);
    // The copy takes the path, end node included, out of the arena, whose blocks the Reset() in
    // the timed loop forgets.
    Paths.emplace_back (Bytes, Bytes + GetDevicePathSize (Path));
  }

  for (auto _ : State) {
    BenchFirmware::Reset ();
    for (const auto &P : Paths) {
      benchmark::DoNotOptimize (ConvertDevicePathToText (reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(P.data ()),
                                                         FALSE, FALSE));
    }
  }

  PerNode (State);
}

BENCHMARK (DevicePathTextToBinary);
BENCHMARK (DevicePathBinaryToText);

}  // namespace
