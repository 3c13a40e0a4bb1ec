// The SMM scenario sections: "smm", "dataExtract" and "smbiosEntryPoints".
#include "Smm/SmmSections.h"
#include "Smm/SmmServices.h"
#include "Scenario/Values.h"

#include <Guid/SmBios.h>

namespace Host {

namespace {

// The SMM services' GUIDs by name, for the "faults" section.
const bool  mGuidsRegistered = (RegisterScenarioGuid ("smmBase2", gEfiSmmBase2ProtocolGuid),
                                RegisterScenarioGuid ("smmAccess2", gEfiSmmAccess2ProtocolGuid),
                                RegisterScenarioGuid ("smmStatusCode", gEfiSmmStatusCodeProtocolGuid),
                                RegisterScenarioGuid ("dataExtract", gEfiNorvDataExtractSmmProtocolGuid), true);

bool
Flag (const nlohmann::json &Section, const char *Key, bool Default, const std::string &What)
{
  if (!Section.contains (Key)) {
    return Default;
  }

  if (!Section[Key].is_boolean ()) {
    ScenarioBad (What + "." + Key, "must be true or false");
  }

  return Section[Key].get<bool> ();
}

/** A machine with SMM services gets both SMBIOS entry points unless the scenario describes them. **/
void
DefaultEntryPoints (Platform &P, const nlohmann::json &Scenario)
{
  if (!Scenario.contains ("smbiosEntryPoints") && (P.ConfigurationTable (gEfiSmbios3TableGuid) == nullptr) &&
      (P.ConfigurationTable (gEfiSmbiosTableGuid) == nullptr))
  {
    InstallSmbiosEntryPoints (P);
  }
}

}  // namespace

//
// "smm": { "smmBase2": true, "smmAccess2": true, "statusCode": true,
//          "smstNull": false, "failAllocation": N, "smramPhysicalOffset": N }
// ("smramPhysicalOffset": the SMRAM range's PhysicalStart lies N bytes above
// its CpuStart.)
// Every key is optional; the SMM services exist once the section is there.
// Without a "smbiosEntryPoints" section both entry points are installed over
// the scenario's structures (by this section or by "dataExtract").
//
void
LoadSmmSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  if (!Section.is_object ()) {
    ScenarioBad ("smm", "must be an object");
  }

  for (const auto &[Key, Value] : Section.items ()) {
    if ((Key != "smmBase2") && (Key != "smmAccess2") && (Key != "statusCode") && (Key != "smstNull") &&
        (Key != "failAllocation") && (Key != "smramPhysicalOffset") && (Key != "comment"))
    {
      ScenarioBad ("smm." + Key, "unknown key");
    }
  }

  SmmServices  &S = SmmServices::For (P);

  S.SetSmmBase2Installed (Flag (Section, "smmBase2", true, "smm"));
  S.SetSmmAccess2Installed (Flag (Section, "smmAccess2", true, "smm"));
  S.SetSmmStatusCodeInstalled (Flag (Section, "statusCode", true, "smm"));
  S.SetSmstLocationNull (Flag (Section, "smstNull", false, "smm"));
  if (Section.contains ("failAllocation")) {
    S.FailAllocationNumber (ScenarioNumber (Section["failAllocation"], "smm.failAllocation"));
  }

  if (Section.contains ("smramPhysicalOffset")) {
    S.SetSmramPhysicalOffset (ScenarioNumber (Section["smramPhysicalOffset"], "smm.smramPhysicalOffset"));
  }

  DefaultEntryPoints (P, Scenario);
}

//
// "dataExtract": { "installed": true, "status": "EFI_SUCCESS" }
//
void
LoadDataExtractSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  if (!Section.is_object ()) {
    ScenarioBad ("dataExtract", "must be an object");
  }

  for (const auto &[Key, Value] : Section.items ()) {
    if ((Key != "installed") && (Key != "status") && (Key != "comment")) {
      ScenarioBad ("dataExtract." + Key, "unknown key");
    }
  }

  SmmServices  &S = SmmServices::For (P);

  S.SetDataExtractInstalled (Flag (Section, "installed", true, "dataExtract"));
  if (Section.contains ("status")) {
    S.SetDataExtractStatus (ScenarioStatus (Section["status"], "dataExtract.status"));
  }

  DefaultEntryPoints (P, Scenario);
}

//
// "smbiosEntryPoints": { "smbios3": true, "smbios2": true, "smbios3Null": false,
//   "smbios2Null": false, "rawTable": "hex", "rawTable2": "hex", "tableMaximumSize": N,
//   "tableLength": N }. Installed after the "smbios" structures are in place.
//
void
LoadSmbiosEntryPointsSection (Platform &P, const nlohmann::json &Section, const nlohmann::json &Scenario)
{
  if (!Section.is_object ()) {
    ScenarioBad ("smbiosEntryPoints", "must be an object");
  }

  SmbiosEntryPointOptions  O;

  for (const auto &[Key, Value] : Section.items ()) {
    std::string  What = "smbiosEntryPoints." + Key;
    bool         IsFlag = (Key == "smbios3") || (Key == "smbios2") || (Key == "smbios3Null") || (Key == "smbios2Null");

    if (IsFlag && !Value.is_boolean ()) {
      ScenarioBad (What, "must be true or false");
    }

    if (Key == "smbios3") {
      O.Smbios3 = Value.get<bool> ();
    } else if (Key == "smbios2") {
      O.Smbios2 = Value.get<bool> ();
    } else if (Key == "smbios3Null") {
      O.Smbios3Null = Value.get<bool> ();
    } else if (Key == "smbios2Null") {
      O.Smbios2Null = Value.get<bool> ();
    } else if (Key == "rawTable") {
      O.RawTable = ScenarioBytes (Value, What);
    } else if (Key == "rawTable2") {
      O.RawTable2 = ScenarioBytes (Value, What);
    } else if (Key == "tableMaximumSize") {
      O.TableMaximumSize = (UINT32)ScenarioNumber (Value, What);
    } else if (Key == "tableLength") {
      O.TableLength = (UINT16)ScenarioNumber (Value, What);
    } else if (Key != "comment") {
      ScenarioBad (What, "unknown key");
    }
  }

  InstallSmbiosEntryPoints (P, O);
}

}  // namespace Host
