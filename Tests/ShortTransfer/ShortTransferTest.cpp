// A producer may report success having moved fewer bytes than the command
// asked for. The inventory then reads zeros where the answer did not reach,
// never what its transfer page held before (fresh emulator pages hold 0xAF):
// one row per command, whole runs of StorageInventoryDxe, the published
// record compared byte for byte with the run without the short transfer.
#include "Emulator.h"
#include "AtaController.h"
#include "NvmeController.h"
#include "Scenario.h"

#include <DriveInfo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

/** The fields of a type 242 record, read from and written to its bytes. **/
struct Record {
  UINT16        Type203Handle = 0;
  UINT8         DriveType     = 0;
  UINT64        WorldWideName = 0;
  UINT32        CapacityMb    = 0;
  UINT64        Hours[2]      = { 0, 0 };
  UINT8         PercentageUsed = 0;
  UINT8         PowerWattage  = 0;
  UINT8         FormFactor    = 0;
  UINT8         HealthStatus  = 0;
  std::string   Strings[3];    // serial, model, firmware revision
};

UINT64
Le (const Bytes &B, size_t Offset, size_t Width)
{
  UINT64  V = 0;

  for (size_t I = 0; I < Width; I++) {
    V |= (UINT64)B.at (Offset + I) << (8 * I);
  }

  return V;
}

void
PutLe (Bytes &B, size_t Offset, size_t Width, UINT64 V)
{
  for (size_t I = 0; I < Width; I++) {
    B[Offset + I] = (UINT8)(V >> (8 * I));
  }
}

Record
Decode (const Host::SmbiosStructure &S)
{
  const Bytes  &B = S.Bytes;
  Record       R;

  R.Type203Handle  = (UINT16)Le (B, 0x04, 2);
  R.DriveType      = B[0x06];
  R.WorldWideName  = Le (B, 0x07, 8);
  R.CapacityMb     = (UINT32)Le (B, 0x0F, 4);
  R.Hours[0]       = Le (B, 0x13, 8);
  R.Hours[1]       = Le (B, 0x1B, 8);
  R.PercentageUsed = B[0x23];
  R.PowerWattage   = B[0x24];
  R.FormFactor     = B[0x25];
  R.HealthStatus   = B[0x26];
  for (size_t I = 0; I < 3; I++) {
    R.Strings[I] = S.String (B[0x27 + I]);
  }

  return R;
}

/** The record's bytes with handle 0: blank strings have number 0 and are left out of the set. **/
Bytes
Encode (const Record &R)
{
  Bytes  B (42, 0);

  B[0] = SMBIOS_TYPE_DRIVE_INFO;
  B[1] = 42;
  PutLe (B, 0x04, 2, R.Type203Handle);
  B[0x06] = R.DriveType;
  PutLe (B, 0x07, 8, R.WorldWideName);
  PutLe (B, 0x0F, 4, R.CapacityMb);
  PutLe (B, 0x13, 8, R.Hours[0]);
  PutLe (B, 0x1B, 8, R.Hours[1]);
  B[0x23] = R.PercentageUsed;
  B[0x24] = R.PowerWattage;
  B[0x25] = R.FormFactor;
  B[0x26] = R.HealthStatus;

  UINT8  Number = 0;

  for (size_t I = 0; I < 3; I++) {
    if (!R.Strings[I].empty ()) {
      B[0x27 + I] = ++Number;
      B.insert (B.end (), R.Strings[I].begin (), R.Strings[I].end ());
      B.push_back (0);
    }
  }

  B.push_back (0);
  if (Number == 0) {
    B.push_back (0);
  }

  return B;
}

// One drive of each kind, with a value in every field the commands supply.
const char  *kNvmeMachine = R"JSON({
  "smbios": [
    { "type": 9, "handle": "0x0901", "bytes": "01 20 0B 04 04 0100 0C 01 0000 01 00", "strings": [ "U2_BAY1" ] },
    { "type": 203, "handle": "0x0CB1",
      "bytes": "0109 0000 CDAB 1050 0000000000000000000000 05 00000000 01 0000000000000000000000",
      "strings": [ "PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)" ] } ],
  "nvme": [ { "devicePath": "PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)", "vid": "0xABCD",
              "sn": "EXU2A0000001", "mn": "EXAMPLE NVME U.2", "fr": "EX1.2.0", "ieeeOui": "0x00A0B1", "cmic": 1,
              "mp": 2500,
              "smart": { "criticalWarning": 1, "percentageUsed": 2, "powerOnHours": 9120, "powerOnHoursHigh": 7 },
              "namespaces": [ { "nsid": 1, "nsze": 7501476528, "lbads": [ 9 ] } ] } ],
  "platformStorage": {} })JSON";

const char  *kSataMachine = R"JSON({
  "ata": [ { "devicePath": "PciRoot(0x0)/Pci(0x1F,0x2)", "ports": [ { "port": 0, "drive": {
    "serial": "EXS2000R712345K", "model": "EXAMPLE SSD 200 1TB", "firmware": "EXF200AQ", "sectors48": 1953525168,
    "wwn": "0x5002538F42A1B2C3", "formFactor": 3, "rotationRate": 1,
    "statistics": { "powerOnResets": 112, "powerOnHours": 70000 } } } ] } ] })JSON";

struct ShortTransferCase {
  const char                        *Name;
  const char                        *Machine;
  const char                        *Fault;        // JSON merged into the drive's description
  UINT32                            Moved;         // bytes the command moves
  std::function<void (Record &)>    Unfilled;      // what the record loses against the full answer
};

void
PrintTo (const ShortTransferCase &C, std::ostream *Os)
{
  *Os << C.Name;
}

/** The machine with Fault merged into its one drive (or controller), or without it. **/
nlohmann::json
Machine (const ShortTransferCase &C, bool WithFault)
{
  nlohmann::json  J = nlohmann::json::parse (C.Machine);

  if (WithFault) {
    nlohmann::json  &Target = J.contains ("nvme") ? J["nvme"][0] : J["ata"][0]["ports"][0]["drive"];
    Target.update (nlohmann::json::parse (C.Fault));
  }

  return J;
}

struct InventoryRun {
  std::vector<Bytes>    Records;      // handle bytes cleared
  std::vector<Record>   Fields;
  bool                  ShortTransferSeen = false;
};

InventoryRun
RunInventory (const ShortTransferCase &C, bool WithFault)
{
  Host::Platform  P;
  InventoryRun    R;

  Host::LoadScenario (P, Machine (C, WithFault));
  EXPECT_EQ (P.RunImage ("StorageInventoryDxe"), EFI_SUCCESS);
  EXPECT_FALSE (P.DeadLooped ());
  for (const auto *S : P.Smbios ().OfType (SMBIOS_TYPE_DRIVE_INFO)) {
    Bytes  B = S->Bytes;

    B[2] = B[3] = 0;
    R.Records.push_back (B);
    R.Fields.push_back (Decode (*S));
  }

  for (auto *Nvme : Host::NvmeControllers (P)) {
    for (const auto &Pk : Nvme->Packets ()) {
      R.ShortTransferSeen |= (Pk.Status == EFI_SUCCESS) && (Pk.BytesTransferred == C.Moved);
    }
  }

  for (auto *Ata : Host::AtaControllers (P)) {
    for (const auto &Pk : Ata->Packets ()) {
      R.ShortTransferSeen |= (Pk.Status == EFI_SUCCESS) && (Pk.InTransferLengthReturned == C.Moved);
    }
  }

  return R;
}

class ShortTransferTest : public ::testing::TestWithParam<ShortTransferCase> {};

}  // namespace

TEST_P (ShortTransferTest, WhatTheAnswerDidNotReachReadsAsZeros)
{
  const auto  &C   = GetParam ();
  InventoryRun  Full = RunInventory (C, false);

  ASSERT_EQ (Full.Records.size (), 1u);
  ASSERT_EQ (Encode (Full.Fields[0]), Full.Records[0]) << "the record reader reads every byte";
  ASSERT_FALSE (Full.ShortTransferSeen);

  InventoryRun  Short = RunInventory (C, true);

  EXPECT_TRUE (Short.ShortTransferSeen) << "the command moved " << C.Moved << " bytes and succeeded";
  ASSERT_EQ (Short.Records.size (), 1u) << "success is decided by the status alone";

  Record  Expected = Full.Fields[0];

  C.Unfilled (Expected);
  ASSERT_NE (Encode (Expected), Full.Records[0]) << "the command supplies something the row takes away";
  EXPECT_EQ (Short.Records[0], Encode (Expected));
  EXPECT_EQ (std::count (Short.Records[0].begin (), Short.Records[0].end (), 0xAF), 0) << "no stale page byte";
}

INSTANTIATE_TEST_SUITE_P (
  EveryCommand,
  ShortTransferTest,
  ::testing::Values (
    // Identify Controller: strings, the IEEE OUI and CMIC (world wide name) and
    // power state 0 (watts) are all zero.
    ShortTransferCase { "IdentifyControllerNothing", kNvmeMachine,
                        R"({ "faults": [ { "command": "identifyController", "shortTransfer": 0 } ] })", 0,
                        [](Record &R) {
                          R.Strings[0] = R.Strings[1] = R.Strings[2] = "";
                          R.WorldWideName = 0;
                          R.PowerWattage  = 0;
                        } },
    // Identify Namespace: no size, no capacity.
    ShortTransferCase { "IdentifyNamespaceNothing", kNvmeMachine,
                        R"({ "faults": [ { "command": "identifyNamespace", "shortTransfer": 0 } ] })", 0,
                        [](Record &R) { R.CapacityMb = 0; } },
    // SMART / Health log: no warning, nothing used, no hours.
    ShortTransferCase { "SmartLogNothing", kNvmeMachine,
                        R"({ "faults": [ { "command": "smartLog", "shortTransfer": 0 } ] })", 0,
                        [](Record &R) {
                          R.HealthStatus   = 0;
                          R.PercentageUsed = 0;
                          R.Hours[0] = R.Hours[1] = 0;
                        } },
    // The first 128 bytes of the log: warning and percentage used arrive,
    // the power-on hours at byte 128 do not.
    ShortTransferCase { "SmartLogUpToItsHours", kNvmeMachine,
                        R"({ "faults": [ { "command": "smartLog", "shortTransfer": 128 } ] })", 128,
                        [](Record &R) { R.Hours[0] = R.Hours[1] = 0; } },
    // IDENTIFY DEVICE: no strings, name, capacity or form factor; rotation
    // rate 0 (not reported) gives drive type 2.
    ShortTransferCase { "IdentifyDeviceNothing", kSataMachine, R"({ "identifyFault": { "shortTransfer": 0 } })", 0,
                        [](Record &R) {
                          R.Strings[0] = R.Strings[1] = R.Strings[2] = "";
                          R.WorldWideName = 0;
                          R.CapacityMb    = 0;
                          R.FormFactor    = 0;
                          R.DriveType     = DRIVE_TYPE_SATA_ROTATING;
                        } },
    // READ LOG EXT: no power-on hours.
    ShortTransferCase { "ReadLogExtNothing", kSataMachine, R"({ "logFault": { "shortTransfer": 0 } })", 0,
                        [](Record &R) { R.Hours[0] = R.Hours[1] = 0; } },
    // The first 16 bytes of the page: the Power-on Hours statistic at byte 16
    // does not arrive.
    ShortTransferCase { "ReadLogExtUpToItsHours", kSataMachine, R"({ "logFault": { "shortTransfer": 16 } })", 16,
                        [](Record &R) { R.Hours[0] = R.Hours[1] = 0; } }
    ),
  [](const auto &Info) { return std::string (Info.param.Name); });
