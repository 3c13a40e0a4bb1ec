// Shared helpers of the inventory tests that call its routines in process
// (NVMe and correlation): SMBIOS records the platform publishes for its
// devices, a debug configuration that lets every message through, readers of
// the published records, and the fixture with a fresh platform per test.
#ifndef TEST_SUPPORT_INVENTORY_TEST_SUPPORT_H_
#define TEST_SUPPORT_INVENTORY_TEST_SUPPORT_H_

#include "Emulator.h"
#include "InProcessPlatform.h"
#include "NvmeController.h"
#include "PlatformStorageProvider.h"

#include <DriveInfo.h>
#include <OemSmbiosType203.h>
#include <Library/NorvDebugLib.h>
#include <NorvDebugLibHost.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Bench {

// Levels every test run enables: errors, progress at both levels, module filter.
constexpr UINT32  kAllLevels = DEBUG_ERROR | DEBUG_VERBOSE | DEBUG_INFO | DEBUG_MODULE_FILTER;

/** CMOS debug bytes: custom level selector (9) with Level, module mask 0 with the inventory's bit. **/
inline void
SetDebugCmos (Host::Platform &P, UINT32 Level = kAllLevels)
{
  TestSupport::SetDebugCmos (P, Level, 0x800);
}

/** Formatted area (after the header) of a type 203 record whose path text is string 1. **/
inline std::vector<UINT8>
Type203Formatted (UINT16 Associated, UINT16 Vid, UINT16 Did, UINT8 Kind, UINT8 PathString = 1)
{
  std::vector<UINT8>  F (TYPE203_OFFSET_STRING_AREA - 4, 0);

  auto  Put16 = [&](size_t Offset, UINT16 V) { F[Offset - 4] = (UINT8)V; F[Offset - 3] = (UINT8)(V >> 8); };
  Put16 (TYPE203_OFFSET_ASSOCIATED_HANDLE, Associated);
  Put16 (TYPE203_OFFSET_VENDOR_ID, Vid);
  Put16 (TYPE203_OFFSET_DEVICE_ID, Did);
  F[TYPE203_OFFSET_DEVICE_KIND - 4]        = Kind;
  F[TYPE203_OFFSET_DEVICE_PATH_STRING - 4] = PathString;
  return F;
}

inline UINT16
AddType203 (Host::Platform &P, UINT16 Handle, const std::string &PathText, UINT16 Associated = 0xFFFE,
            UINT8 Kind = 5, UINT16 Vid = 0x8086, UINT16 Did = 0x0953)
{
  //
  // The path text is string 2, as platforms put a designation first.
  //
  std::vector<UINT8>  F = Type203Formatted (Associated, Vid, Did, Kind, 2);

  return P.Smbios ().AddStructure (SMBIOS_TYPE_OEM_DEVICE, Handle, F, { "Onboard device", PathText });
}

/** A system slot record (type 9, SMBIOS 2.6 length 0x11) with SlotType and Slot ID. **/
inline UINT16
AddType9 (Host::Platform &P, UINT16 Handle, UINT8 SlotType, UINT16 SlotId)
{
  std::vector<UINT8>  F (0x11 - 4, 0);

  F[0] = 1;                       // slot designation: string 1
  F[1] = SlotType;
  F[2] = 0x0B;                    // 8x
  F[3] = 0x04;                    // in use
  F[4] = 0x04;                    // long
  F[5] = (UINT8)SlotId;
  F[6] = (UINT8)(SlotId >> 8);
  return P.Smbios ().AddStructure (9, Handle, F, { "Slot " + std::to_string (SlotId) });
}

/** An NVMe drive description with sane defaults. **/
inline Host::NvmeControllerData
Drive (const std::string &Sn = "SN0001", const std::string &Mn = "NVME DRIVE", UINT64 Nsze = 488378646)
{
  Host::NvmeControllerData  D;

  D.Vid     = 0x1B4B;
  D.Sn      = Sn;
  D.Mn      = Mn;
  D.Fr      = "1.0";
  D.IeeeOui = 0x002538;
  D.Cmic    = 0x01;
  D.Mp      = 2500;
  D.Smart.Temperature    = 310;
  D.Smart.PercentageUsed = 3;
  D.Smart.PowerCycles[0] = 42;
  D.Smart.PowerOnHours[0] = 0x1234;
  Host::NvmeNamespace  N;
  N.Nsid  = 1;
  N.Nsze  = Nsze;
  N.Ncap  = Nsze;
  N.Lbads = { 9 };
  D.Namespaces.push_back (N);
  return D;
}

/** The published type 242 structures in table order. **/
inline std::vector<const Host::SmbiosStructure *>
Records (Host::Platform &P)
{
  return P.Smbios ().OfType (SMBIOS_TYPE_DRIVE_INFO);
}

inline UINT16 Le16 (const std::vector<UINT8> &B, size_t O) { return (UINT16)(B[O] | (B[O + 1] << 8)); }
inline UINT32 Le32 (const std::vector<UINT8> &B, size_t O) { return Le16 (B, O) | ((UINT32)Le16 (B, O + 2) << 16); }
inline UINT64 Le64 (const std::vector<UINT8> &B, size_t O) { return Le32 (B, O) | ((UINT64)Le32 (B, O + 4) << 32); }

/** Texts of the debug messages that contain Needle. **/
inline std::vector<std::string>
TextsWith (Host::Platform &P, const std::string &Needle)
{
  std::vector<std::string>  Out;

  for (const auto &T : P.Listener ().Texts ()) {
    if (T.find (Needle) != std::string::npos) {
      Out.push_back (T);
    }
  }

  return Out;
}

/**
  Marks what the inventory keeps by design (published record buffers, the
  identifier texts the provider keeps itself, converted type 203 paths) and
  returns the leak report of what is left; "" when nothing is left.
**/
inline std::string
LeaksBeyondDesign (Host::Platform &P, size_t *ConvertedPaths = nullptr)
{
  // Record buffers stay allocated after Add, whether it succeeded or not.
  for (const auto &Call : P.Smbios ().AddCalls ()) {
    if (P.Memory ().IsLive (Call.Record)) {
      P.Memory ().Keep (Call.Record, "type 242 record buffer handed to Add");
    }
  }

  size_t  Paths = Host::KeepConvertedDevicePaths (P);

  if (ConvertedPaths != nullptr) {
    *ConvertedPaths = Paths;
  }

  P.KeepConfigurationTableBlocks ();
  return P.Memory ().Leaks ().empty () ? "" : P.Memory ().LeakReport ();
}

//
// In-process use of the inventory's routines: a fresh platform for each test,
// with every debug level enabled in its CMOS.
//
class InProcess : public TestSupport::InProcessTest {
protected:
  InProcess () : InProcessTest (TestSupport::PlatformLife::Test) {}

  void SetUp () override
  {
    InProcessTest::SetUp ();
    SetDebugCmos (P ());
  }
};

}  // namespace Bench

#endif
