// Unit tests of the publication routines link the module's code directly and
// run on the program's platform (Tests/Support), reset between tests. Each
// test starts with an empty SMBIOS table, only DEBUG_ERROR enabled in CMOS,
// and an empty listener.
#ifndef PUBLICATION_TEST_SUPPORT_H_
#define PUBLICATION_TEST_SUPPORT_H_

#include <InProcessPlatform.h>

#include <gtest/gtest.h>

#include <DriveInfo.h>
#include <Type242Record.h>
#include <StorageInventoryDxe.h>

#include <string>
#include <vector>

/** The module's caller GUID, as every status-code record must carry it. **/
constexpr const char  *kModuleGuid = "11BE58FA-466D-EE46-50CE-CB8B159AB240";
constexpr const char  *kDebugDataGuid = "9A4E9246-D553-11D5-87E2-00062945C3B9";

/** One structure found by walking a packed SMBIOS table. **/
struct WalkedStructure {
  UINT8                       Type = 0;
  UINT16                      Handle = 0;
  std::vector<UINT8>          Formatted;    // header included
  std::vector<std::string>    Strings;
  size_t                      Size = 0;     // formatted area + string set
};

/**
  Walks Table as an SMBIOS consumer does: formatted length from the header,
  then the string set up to its double NUL, up to the end structure (type
  127). Returns false (and Problem) when a structure runs past the table or a
  set holds an empty string.
**/
bool WalkSmbiosTable (const std::vector<UINT8> &Table, std::vector<WalkedStructure> *Out, std::string *Problem);

class PublicationTest : public TestSupport::InProcessTest {
protected:
  void SetUp () override;
  void TearDown () override;

  /** The SMBIOS protocol of the platform, as the entry hands it to the publication. **/
  EFI_SMBIOS_PROTOCOL *Smbios () { return P ().Smbios ().Protocol (); }
  std::vector<std::string> Texts () { return P ().Listener ().Texts (); }

  /**
    Allocation attempts since SetUp that were not the status-code library's
    own buffers (one per report, freed again at once).
  **/
  UINT64 AllocationsBesidesReports () const;

  UINT64    mAllocationsAtStart = 0;
  size_t    mAddCallsAtStart    = 0;
};

/** A DRIVE_INFO with the three strings set and every other byte zero. **/
DRIVE_INFO MakeDriveInfo (const std::string &Serial, const std::string &Model, const std::string &Firmware);

#endif
