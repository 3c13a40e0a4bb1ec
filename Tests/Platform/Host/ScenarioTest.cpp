// Scenario files applied to a platform: core sections and their errors.
#include "Emulator.h"
#include "Scenario.h"

#include <gtest/gtest.h>

namespace {

using Host::operator==;

// Loads scenarios from JSON and checks their effect through the platform itself: the SMBIOS table,
// CMOS bytes, protocol lookups, the fault list and calls that are meant to fail. Malformed
// documents must raise a std::runtime_error whose text names both the place and the problem. The
// last test goes through a file instead of parsed text and expects a missing file to throw as
// well.
TEST (Scenario, LoadsTheCoreSections)
{
  Host::Platform  P;
  auto            Doc = nlohmann::json::parse (R"({
    "name": "unit",
    "smbios": [
      { "type": 9, "handle": "0x0900", "bytes": "01 A5 0d", "strings": ["Slot 1"] },
      { "type": 203, "bytes": [1, 2] },
      { "type": 1, "handle": 7 }
    ],
    "cmos": { "0xC0": 9, "196": "0x40", "0xC7": 32 },
    "services": ["statusCode", "platformStorage"],
    "faults": [
      { "service": "LocateHandleBuffer", "guid": "smbios", "status": "EFI_NOT_FOUND", "count": 1 },
      { "service": "HandleProtocol", "guid": "{D2B2B828-0826-48A7-B3DF-983C006024F0}", "status": "Device Error", "skip": 2 },
      { "allocation": 3 },
      { "smbiosAdd": 1, "status": "0x8000000000000009" }
    ]
  })");

  Host::LoadScenario (P, Doc);

  const auto  &S = P.Smbios ().Structures ();
  ASSERT_EQ (S.size (), 3u);
  // Type 9, then length 7 for the four header bytes plus the three given, then handle 0x0900 with
  // its low byte first. The string follows with its own NUL and the NUL that closes the set.
  EXPECT_EQ (S[0]->Bytes, (std::vector<UINT8> { 9, 7, 0x00, 0x09, 0x01, 0xA5, 0x0D, 'S', 'l', 'o', 't', ' ', '1', 0, 0 }));
  EXPECT_EQ (S[1]->Handle, 0x0000);    // no handle given: the lowest free one
  // Length 6 is the header plus two data bytes. A structure without strings still ends in two
  // NULs.
  EXPECT_EQ (S[1]->Bytes, (std::vector<UINT8> { 203, 6, 0, 0, 1, 2, 0, 0 }));
  EXPECT_EQ (S[2]->Handle, 7);

  EXPECT_EQ (P.Cmos ().Get (0xC0), 9);
  // Offsets may be decimal or hex text: "196" is 0xC4.
  EXPECT_EQ (P.Cmos ().Get (0xC4), 0x40);
  EXPECT_EQ (P.Cmos ().Get (0xC7), 0x20);

  VOID  *Iface;
  // In the list form a named service is left out, so statusCode is not found, while smbios was not
  // named and is still there.
  EXPECT_EQ (P.BootServices ()->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Iface), EFI_NOT_FOUND);
  EXPECT_EQ (P.BootServices ()->LocateProtocol (&gEfiSmbiosProtocolGuid, nullptr, &Iface), EFI_SUCCESS);
  EXPECT_TRUE (P.IsServiceLeftOut ("platformStorage"));

  // Four faults were given, but only the two that name a service are in this list. The allocation
  // and smbiosAdd faults are checked below by the calls they make fail.
  ASSERT_EQ (P.Faults ().size (), 2u);
  EXPECT_EQ (P.Faults ()[0].Service, "LocateHandleBuffer");
  EXPECT_TRUE (*P.Faults ()[0].Guid == gEfiSmbiosProtocolGuid);
  EXPECT_EQ (P.Faults ()[0].Status, EFI_NOT_FOUND);
  EXPECT_EQ (P.Faults ()[0].Count, 1);
  EXPECT_TRUE (*P.Faults ()[1].Guid == gEfiStatusCodeRuntimeProtocolGuid);
  // A status can be given by its printed text, "Device Error", as well as by its EFI_ name.
  EXPECT_EQ (P.Faults ()[1].Status, EFI_DEVICE_ERROR);
  EXPECT_EQ (P.Faults ()[1].Skip, 2);

  // The allocation fault counts from the load: the third attempt fails.
  VOID  *B[3];
  EXPECT_EQ (P.BootServices ()->AllocatePool (EfiBootServicesData, 1, &B[0]), EFI_SUCCESS);
  EXPECT_EQ (P.BootServices ()->AllocatePool (EfiBootServicesData, 1, &B[1]), EFI_SUCCESS);
  EXPECT_EQ (P.BootServices ()->AllocatePool (EfiBootServicesData, 1, &B[2]), EFI_OUT_OF_RESOURCES);

  UINT16  Handle = SMBIOS_HANDLE_PI_RESERVED;
  UINT8   Rec[]  = { 0xF2, 4, 0, 0, 0, 0 };
  // The record is well formed, so the error comes from the fault on the first Add. Its status
  // 0x8000000000000009 is EFI_OUT_OF_RESOURCES with the 64-bit error bit set.
  EXPECT_EQ (P.Smbios ().Protocol ()->Add (P.Smbios ().Protocol (), nullptr, &Handle,
                                           reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Rec)),
             EFI_OUT_OF_RESOURCES);
}

TEST (Scenario, ServicesAsAnObject)
{
  Host::Platform  P;

  // In the object form the boolean says whether the service is present, so false removes it,
  // whereas in the list form naming it does.
  Host::LoadScenario (P, nlohmann::json::parse (R"({ "services": { "smbios": false, "statusCode": true } })"));
  EXPECT_TRUE (P.HandlesWith (gEfiSmbiosProtocolGuid).empty ());
  EXPECT_EQ (P.HandlesWith (gEfiStatusCodeRuntimeProtocolGuid).size (), 1u);
}

TEST (Scenario, MalformedScenariosNameTheirFault)
{
  struct Case {
    const char  *Json;
    const char  *Message;
  };
  const Case  Cases[] = {
    { R"({ "smbois": [] })", "smbois: unknown section" },
    { R"({ "smbios": [ { "type": 1, "bytes": "0g" } ] })", "smbios[0].bytes: not a hex digit" },
    { R"({ "smbios": [ { "type": 1, "bytes": "012" } ] })", "smbios[0].bytes: odd number of hex digits" },
    { R"({ "smbios": [ { "type": 1, "handle": 1 }, { "type": 2, "handle": 1 } ] })", "smbios[1]: SMBIOS handle 0x0001 is already in the table" },
    { R"({ "smbios": [ { "type": 1, "strings": ["a", ""] } ] })", "smbios[0]: an SMBIOS string set holds no empty string" },
    { R"({ "smbios": [ { "type": 300 } ] })", "smbios[0]: type or handle out of range" },
    { R"({ "smbios": { "type": 1 } })", "smbios: must be a list of structures" },
    { R"({ "cmos": { "0x100": 1 } })", "cmos[0x100]: offset and value must fit in a byte" },
    { R"({ "cmos": { "0xC0": -1 } })", "cmos[0xC0]: must not be negative" },
    { R"({ "faults": [ { "service": "LocateProtocol", "status": "EFI_MAYBE" } ] })", "faults[0].status: not a status" },
    { R"({ "faults": [ { "service": "LocateProtocol", "guid": "nvmeish", "status": 1 } ] })", "faults[0].guid: not a GUID" },
    { R"({ "faults": [ { "what": 1 } ] })", "faults[0]: needs \"service\", \"allocation\" or \"smbiosAdd\"" },
    { R"({ "services": "smbios" })", "services: must be a list of names or an object of booleans" },
  };

  for (const auto &C : Cases) {
    // A platform per case keeps structures from a partly loaded scenario out of the next one,
    // where a handle such as 0x0001 would already be taken.
    Host::Platform  P;
    try {
      Host::LoadScenario (P, nlohmann::json::parse (C.Json));
      ADD_FAILURE () << "accepted: " << C.Json;
    } catch (const std::runtime_error &E) {
      // Only part of the text is compared, so the message may hold more than the place and the
      // reason listed in the case.
      EXPECT_NE (std::string (E.what ()).find (C.Message), std::string::npos) << C.Json << " -> " << E.what ();
    }
  }
}

TEST (Scenario, TheExampleMachineLoads)
{
  Host::Platform  P;

  Host::LoadScenarioFile (P, SCENARIO_DIR "/example.json");
  EXPECT_GE (P.Smbios ().Structures ().size (), 2u);
  EXPECT_EQ (P.Cmos ().Get (0xC0), 10);
  EXPECT_THROW (Host::LoadScenarioFile (P, SCENARIO_DIR "/no-such-file.json"), std::runtime_error);
}

}  // namespace
