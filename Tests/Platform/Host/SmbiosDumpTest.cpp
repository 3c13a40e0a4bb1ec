// Dumps of the SMBIOS table as dmidecode reads them.
#include "Emulator.h"
#include "SmbiosDump.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace {

// Builds dumps of an emulated SMBIOS table and checks them in two ways: field by field against the
// entry point layout, and by having dmidecode read them. FillTable gives both tests the same two
// structures, so the expected counts and lengths follow from its records. Sum adds a range of
// bytes modulo 256, and a region whose checksum is right comes to zero. RunDmidecode hands the
// dump over in a temporary file and returns the printed text for the test to search.
UINT8
Sum (const std::vector<UINT8> &B, size_t Start, size_t Length)
{
  UINT8  S = 0;

  for (size_t Index = Start; Index < Start + Length; Index++) {
    S = (UINT8)(S + B[Index]);
  }

  return S;
}

std::string
RunDmidecode (const std::vector<UINT8> &Dump)
{
  char  Path[] = "/tmp/smbios-dump-XXXXXX";
  // mkstemp replaces the X's in Path with a unique name and creates the file. The descriptor is
  // not needed, as the dump is written by path.
  int   Fd     = mkstemp (Path);

  EXPECT_GE (Fd, 0);
  close (Fd);
  EXPECT_TRUE (Host::WriteFile (Path, Dump));

  std::string  Output;
  // Error output is joined to the normal output, so that complaints from the tool are in the
  // returned text too.
  std::string  Command = std::string (DMIDECODE_PATH) + " --from-dump " + Path + " 2>&1";
  FILE         *Pipe   = popen (Command.c_str (), "r");
  char         Line[512];

  while ((Pipe != nullptr) && (fgets (Line, sizeof (Line), Pipe) != nullptr)) {
    Output += Line;
  }

  if (Pipe != nullptr) {
    pclose (Pipe);
  }

  // pclose has waited for the tool to end, so the file is no longer being read when it is removed.
  unlink (Path);
  return Output;
}

void
FillTable (Host::Platform &P)
{
  // These 23 bytes and the 4-byte header make the 27 bytes that dmidecode is expected to report.
  // The first byte is string number 1, the manufacturer.
  P.Smbios ().AddStructure (1, 0x0001,
                            { 1, 2, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                              0xCC, 0xDD, 0xEE, 0xFF, 0x06, 0, 0 },
                            { "Example Systems", "Bench" });
  // A type 242 record with its middle string absent (string number 0).
  P.Smbios ().AddStructure (242, 0x0030, { 0xFE, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2 },
                            { "SN-0001", "FW12" });
}

TEST (SmbiosDump, EntryPointsPointAtTheTableWithRightChecksums)
{
  Host::Platform  P;

  FillTable (P);
  auto  Table = P.Smbios ().TableBytes ();

  auto  Three = Host::BuildSmbiosDump (P.Smbios ());
  // The table starts at 0x20, eight bytes past the end of the 0x18-byte entry point.
  ASSERT_EQ (Three.size (), 0x20 + Table.size ());
  EXPECT_EQ (std::string (Three.begin (), Three.begin () + 5), "_SM3_");
  EXPECT_EQ (Three[6], 0x18);
  EXPECT_EQ (Sum (Three, 0, 0x18), 0);
  EXPECT_EQ (ReadLe32 (Three.data (), 0x0C), Table.size ());
  EXPECT_EQ (ReadLe64 (Three.data (), 0x10), 0x20u);
  EXPECT_TRUE (std::equal (Table.begin (), Table.end (), Three.begin () + 0x20));

  Host::SmbiosDumpOptions  O;
  O.Kind         = Host::SmbiosEntryKind::Smbios2;
  O.MajorVersion = 2;
  O.MinorVersion = 8;
  auto  Two = Host::BuildSmbiosDump (Table, O);
  EXPECT_EQ (std::string (Two.begin (), Two.begin () + 4), "_SM_");
  EXPECT_EQ (std::string (Two.begin () + 0x10, Two.begin () + 0x15), "_DMI_");
  EXPECT_EQ (Sum (Two, 0, 0x1F), 0);
  // The part from 0x10 has a checksum of its own and also lies within the 0x1F bytes summed above,
  // so both sums must come to zero together.
  EXPECT_EQ (Sum (Two, 0x10, 0x0F), 0);
  EXPECT_EQ (ReadLe16 (Two.data (), 0x16), Table.size ());
  EXPECT_EQ (ReadLe32 (Two.data (), 0x18), 0x20u);
  EXPECT_EQ (ReadLe16 (Two.data (), 0x1C), 3u);                // two structures and the end
  EXPECT_EQ (ReadLe16 (Two.data (), 0x08), P.Smbios ().MaxStructureSize ());
  // Version 2.8 packed into one byte, with the major number in the high half.
  EXPECT_EQ (Two[0x1E], 0x28);
}

TEST (SmbiosDump, DmidecodeReadsBothForms)
{
  if (access (DMIDECODE_PATH, X_OK) != 0) {
    GTEST_SKIP () << "dmidecode is not installed";
  }

  Host::Platform  P;

  FillTable (P);
  std::string  Three = RunDmidecode (Host::BuildSmbiosDump (P.Smbios ()));
  EXPECT_NE (Three.find ("SMBIOS 3.2.0 present."), std::string::npos) << Three;
  EXPECT_NE (Three.find ("Handle 0x0001, DMI type 1, 27 bytes"), std::string::npos) << Three;
  EXPECT_NE (Three.find ("Manufacturer: Example Systems"), std::string::npos) << Three;
  EXPECT_NE (Three.find ("Handle 0x0030, DMI type 242, 42 bytes"), std::string::npos) << Three;
  EXPECT_NE (Three.find ("F2 2A 30 00 FE FF 01"), std::string::npos) << Three;
  EXPECT_NE (Three.find ("\t\tSN-0001\n\t\tFW12\n"), std::string::npos) << Three;
  EXPECT_NE (Three.find ("End Of Table"), std::string::npos) << Three;
  EXPECT_EQ (Three.find ("checksum"), std::string::npos) << Three;
  // Leaving off the first letter matches both "Invalid" and "invalid".
  EXPECT_EQ (Three.find ("nvalid"), std::string::npos) << Three;

  std::string  Two = RunDmidecode (Host::BuildSmbiosDump (P.Smbios (), Host::SmbiosEntryKind::Smbios2));
  EXPECT_NE (Two.find ("3 structures occupying"), std::string::npos) << Two;
  EXPECT_NE (Two.find ("SMBIOS 3.2 present."), std::string::npos) << Two;
  EXPECT_NE (Two.find ("Handle 0x0030, DMI type 242, 42 bytes"), std::string::npos) << Two;
}

}  // namespace
