// The scenario sections of the SMM pieces ("smm", "dataExtract",
// "smbiosEntryPoints") as RunScenario uses them.
#include "ProcessorInfoFixture.h"
#include "Scenario.h"

#include <Protocol/ProcessorInfoSmm.h>

using namespace ProcessorInfoTest;

namespace {

// Gives a machine with one processor and a type 197 naming it. The "bytes" strings begin after the
// structure header, so the type 197's "0004" is handle 0x0400 in little-endian order, 2A is its
// byte 8 (OemValue) and 03 its byte 9 (socket number).
nlohmann::json
Machine (const nlohmann::json &Extra)
{
  nlohmann::json  J = {
    { "smbios", nlohmann::json::array ({
        { { "type", 4 }, { "handle", "0x0400" },
          { "bytes", "01 03 B3 02 F2060300FFFBEBBF 00 8C 6400 A00F 6009 41 01 FFFF FFFF FFFF 00 00 00 08 08 10 FC00 B300" },
          { "strings", { "CPU0", "Maker" } } },
        { { "type", 197 }, { "handle", "0x0C50" }, { "bytes", "0004 0000 2A 03 0000" } } }) },
    { "cmos", { { "0xC0", 1 } } },
  };

  // Whole top-level sections are replaced, not merged: an Extra with its own "cmos" would drop the
  // 0xC0 setting.
  for (const auto &[Key, Value] : Extra.items ()) {
    J[Key] = Value;
  }

  return J;
}

}  // namespace

// Messages counts the texts that reached the listener. Leaving out data extract yields one, and
// leaving out the SMM status code service as well brings that back to none while the driver still
// succeeds.
TEST (SmmScenarioSections, SectionsShapeTheMachine)
{
  struct {
    const char        *Name;
    nlohmann::json    Extra;
    EFI_STATUS        Status;
    bool              DeadLoop;
    size_t            Messages;
    UINT32            Socket;     // record SocketNumber, 0 when no protocol
  } const  Cases[] = {
    { "smm alone: entry points over the structures", { { "smm", nlohmann::json::object () } }, EFI_SUCCESS, false, 0, 3 },
    { "no SMM Base 2", { { "smm", { { "smmBase2", false } } } }, EFI_ABORTED, true, 0, 0 },
    { "data extract left out", { { "dataExtract", { { "installed", false } } } }, EFI_SUCCESS, false, 1, 3 },
    // The services list, as a QEMU scenario names the fixtures it leaves out.
    { "data extract in the services list", { { "smm", nlohmann::json::object () }, { "dataExtract", nlohmann::json::object () },
                                             { "services", { "dataExtract" } } }, EFI_SUCCESS, false, 1, 3 },
    { "SMM status code in the services list: the error is lost",
      { { "dataExtract", { { "installed", false } } }, { "services", { "smmStatusCode" } } }, EFI_SUCCESS, false, 0, 3 },
    { "no entry points", { { "smm", nlohmann::json::object () },
                           { "smbiosEntryPoints", { { "smbios3", false }, { "smbios2", false } } } },
      EFI_NOT_FOUND, false, 1, 0 },
    { "raw 32-bit table only", { { "smm", nlohmann::json::object () },
                                 { "smbiosEntryPoints", { { "smbios3", false }, { "rawTable", "7F04FFFE0000" } } } },
      EFI_SUCCESS, false, 0, 0 },
    { "SMRAM's PhysicalStart 4 GiB above its CpuStart", { { "smm", { { "smramPhysicalOffset", "0x100000000" } } } },
      EFI_SUCCESS, false, 0, 3 },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Host::Platform  Q;

    Host::LoadScenario (Q, Machine (C.Extra));
    // Find, unlike For in the fixture, is expected to meet services that loading the scenario has
    // already set up. That includes the cases whose Extra has a "dataExtract" section but no
    // "smm".
    Host::SmmServices  *S = Host::SmmServices::Find (Q);
    ASSERT_NE (S, nullptr);
    EXPECT_EQ (Q.RunImage ("ProcessorInfoSmm"), C.Status);
    EXPECT_EQ (Q.DeadLooped (), C.DeadLoop);
    EXPECT_EQ (Q.Listener ().Texts ().size (), C.Messages);

    Bytes   Record = CallerRecord (1);
    UINT16  Size   = 0;
    // Socket 0 covers two outcomes. Either the driver failed and there is no protocol to call, or
    // it ran over a table holding just an end structure. In the second case socket 1 is still
    // accepted, but FixedValue reads 0 where a filled entry has 4.
    if (C.Socket == 0) {
      if (S->Locate (gProcessorInfoSmmProtocolGuid) != nullptr) {
        ASSERT_EQ (S->CallProcessorInfo (Record.data (), &Size), EFI_SUCCESS);
        EXPECT_EQ (ReadLe32 (Record.data (), 0x2F), 0u);     // empty table
      }
    } else {
      ASSERT_EQ (S->CallProcessorInfo (Record.data (), &Size), EFI_SUCCESS);
      // The request is for socket 1, yet the record reports 3, because the type 197 overrides the
      // number the entry got from its position.
      EXPECT_EQ (ReadLe32 (Record.data (), 0x37), C.Socket);
      EXPECT_EQ (ReadLe32 (Record.data (), 0x23), 0x2Au);
    }
  }
}

TEST (SmmScenarioSections, MalformedSectionsAreRefused)
{
  // In order: an unknown key, a string where a boolean belongs, a word where a number belongs, an
  // unknown status name, and a digit that is not hexadecimal.
  const nlohmann::json  Bad[] = {
    { { "smm", { { "smmBase3", true } } } },
    { { "smm", { { "smmBase2", "yes" } } } },
    { { "smm", { { "smramPhysicalOffset", "above" } } } },
    { { "dataExtract", { { "status", "not a status" } } } },
    { { "smbiosEntryPoints", { { "rawTable", "0G" } } } },
  };

  for (const auto &J : Bad) {
    SCOPED_TRACE (J.dump ());
    Host::Platform  Q;
    // The type matters: the JSON library's own exceptions do not derive from std::runtime_error,
    // so one escaping from LoadScenario would fail this check.
    EXPECT_THROW (Host::LoadScenario (Q, Machine (J)), std::runtime_error);
  }
}
