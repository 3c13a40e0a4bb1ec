// Publication of a drive record as an SMBIOS type 242 structure.
#include "PublicationTestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <SmbiosDump.h>

namespace {

using Bytes = std::vector<UINT8>;

// Adds no NUL, so the expected buffers spell out each terminator themselves.
Bytes
Ascii (const std::string &Text)
{
  return Bytes (Text.begin (), Text.end ());
}

Bytes
Cat (std::initializer_list<Bytes> Parts)
{
  Bytes  Out;

  for (const auto &Part : Parts) {
    Out.insert (Out.end (), Part.begin (), Part.end ());
  }

  return Out;
}

/** A drive with a distinct value in every numeric field. **/
DRIVE_INFO
NumberedDrive (const std::string &Serial, const std::string &Model, const std::string &Firmware)
{
  // Differing values make a swapped, shifted or byte-reversed field show up in the comparison with
  // NumberedFormatted.
  DRIVE_INFO  Info = MakeDriveInfo (Serial, Model, Firmware);

  Info.Type203Handle  = 0xFFFE;
  Info.DriveType      = 4;
  Info.WorldWideName  = 0x5000C500A1B2C3D4ULL;
  Info.CapacityMb     = 960197;
  for (UINT8 Index = 0; Index < 16; Index++) {
    // Gives the bytes A0 to AF, so the copy's order and its full length of 16 can both be seen.
    Info.PowerOnHours[Index] = (UINT8)(0xA0 + Index);
  }

  Info.PercentageUsed = 7;
  Info.PowerWattage   = 25;
  Info.FormFactor     = 3;
  Info.HealthStatus   = 2;
  return Info;
}

// The formatted area of NumberedDrive with string numbers Sn, Mn, Fn.
Bytes
NumberedFormatted (UINT8 Sn, UINT8 Mn, UINT8 Fn)
{
  // Fields are packed and little-endian: 4 + 2 + 1 + 8 + 4 + 16 + 4 + 3 = 42 bytes, which is the
  // 0x2A in the header. The capacity 960197 is 0x000EA6C5 and so appears as C5 A6 0E 00.
  return {
    0xF2, 0x2A, 0x00, 0x00,                           // type 242, length 42, handle 0
    0xFE, 0xFF,                                       // Type203Handle
    0x04,                                             // DriveType
    0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0xC5, 0x00, 0x50,   // WorldWideName
    0xC5, 0xA6, 0x0E, 0x00,                           // CapacityMb 960197
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,   // PowerOnHours
    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0x07, 0x19, 0x03, 0x02,                           // PercentageUsed, PowerWattage, FormFactor, HealthStatus
    Sn, Mn, Fn,
  };
}

class Type242 : public PublicationTest {
protected:
  /** The record buffer handed to the last Add call, as many bytes as its pool block holds. **/
  Bytes AddedBuffer ()
  {
    const auto  &Calls = P ().Smbios ().AddCalls ();

    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the check below returns early.
    EXPECT_FALSE (Calls.empty ());
    if (Calls.empty ()) {
      return {};
    }

    // The pool block tells how much the routine really allocated, including bytes that the
    // structure itself does not count.
    const Host::Block  *Block = P ().Memory ().FindContaining (Calls.back ().Record);

    EXPECT_NE (Block, nullptr);
    if (Block == nullptr) {
      return {};
    }

    EXPECT_EQ (Block->Address, (UINTN)Calls.back ().Record);
    EXPECT_EQ (Block->Type, EfiBootServicesData);
    auto  *Start = static_cast<const UINT8 *>(Calls.back ().Record);

    return Bytes (Start, Start + Block->Size);
  }

  /** The structure the table now holds under the handle of the last Add. **/
  const Host::SmbiosStructure *Published ()
  {
    const auto  &Calls = P ().Smbios ().AddCalls ();

    // Looks under the assigned handle, because the requested one need not be the one the structure
    // ends up with. Null when nothing was added or the table has no such structure.
    return Calls.empty () ? nullptr : P ().Smbios ().Find (Calls.back ().AssignedHandle);
  }
};

TEST_F (Type242, FullWidthStringsGiveA115ByteRecord)
{
  const std::string  Serial (20, 'S');
  const std::string  Model = "MODEL-0123456789-ABCDEFGHIJKLMNOPQRSTUVW";
  const std::string  Firmware = "FW123456";

  ASSERT_EQ (Model.size (), 40u);
  DRIVE_INFO  Info = NumberedDrive (Serial, Model, Firmware);

  ASSERT_EQ (AddType242Record (Smbios (), &Info), EFI_SUCCESS);

  // 42 formatted bytes, then 20 + 1, 40 + 1 and 8 + 1 for the strings, the NUL that ends the set
  // and one spare byte: 115.
  Bytes  Expected = Cat ({ NumberedFormatted (1, 2, 3), Ascii (Serial), { 0 }, Ascii (Model), { 0 }, Ascii (Firmware),
                           { 0 }, { 0 }, { 0 } });
  Bytes  Buffer   = AddedBuffer ();

  ASSERT_EQ (Buffer.size (), 115u);
  EXPECT_EQ (Buffer, Expected);
  EXPECT_EQ (Buffer[112], 0);    // the firmware string's NUL
  EXPECT_EQ (Buffer[113], 0);    // the NUL that ends the set
  EXPECT_EQ (Buffer[114], 0);    // the spare byte
  // The last firmware character, '6': the firmware starts at 42 + 21 + 41 = 104, and its eighth
  // character is at 111.
  EXPECT_EQ (Buffer[111], 0x36);

  const auto  *S = Published ();

  ASSERT_NE (S, nullptr);
  EXPECT_EQ (S->Type, 242);
  // The length field covers the formatted area alone, without the strings.
  EXPECT_EQ (S->Length, 42);
  EXPECT_EQ (S->Strings (), std::vector<std::string> ({ Serial, Model, Firmware }));
  EXPECT_EQ (P ().Smbios ().AddCalls ().back ().RequestedHandle, 0xFFFE);
  EXPECT_TRUE (Texts ().empty ());
}

TEST_F (Type242, ShortStringsAreCopiedOneAfterTheOther)
{
  DRIVE_INFO  Info = NumberedDrive ("ABC", "MODEL", "1.0");

  ASSERT_EQ (AddType242Record (Smbios (), &Info), EFI_SUCCESS);

  Bytes  Buffer = AddedBuffer ();

  // 42 + 4 + 6 + 4 for the formatted area and the three terminated strings, plus the final NUL and
  // the spare byte.
  ASSERT_EQ (Buffer.size (), 58u);
  EXPECT_EQ (Bytes (Buffer.begin (), Buffer.begin () + 42), NumberedFormatted (1, 2, 3));
  EXPECT_EQ (Bytes (Buffer.begin () + 0x2A, Buffer.end ()),
             Bytes ({ 'A', 'B', 'C', 0, 'M', 'O', 'D', 'E', 'L', 0, '1', '.', '0', 0, 0, 0 }));
  ASSERT_NE (Published (), nullptr);
  // One less than the buffer, as the spare byte does not become part of the published structure.
  EXPECT_EQ (Published ()->Bytes.size (), 57u);
}

TEST_F (Type242, ZeroNumericFieldsPublishZeroBytes)
{
  DRIVE_INFO  Info = MakeDriveInfo ("SN1", "M", "F");

  ASSERT_EQ (AddType242Record (Smbios (), &Info), EFI_SUCCESS);

  Bytes  Buffer = AddedBuffer ();

  ASSERT_GE (Buffer.size (), 42u);
  // The numeric fields run from offset 4 up to the string numbers at 0x27, which is 0x23 = 35
  // bytes.
  EXPECT_EQ (Bytes (Buffer.begin () + 4, Buffer.begin () + 0x27), Bytes (0x23, 0));
}

// Empty string fields: string number 0 and no place in the set; the table
// stays walkable and every field names its own text.
struct EmptyCase {
  const char    *Name;
  const char    *Serial;
  const char    *Model;
  const char    *Firmware;
  // Expected string numbers of serial, model and firmware, in that order; 0 stands for a field
  // without text.
  UINT8         Numbers[3];
  size_t        BufferSize;
};

// GoogleTest finds this overload by the type of its argument and prints the case name instead of
// the raw bytes of the structure.
void
PrintTo (const EmptyCase &C, std::ostream *Os)
{
  *Os << C.Name;
}

class EmptyStrings : public Type242, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P (EmptyStrings, AreLeftOutOfTheSetAndNumberedZero)
{
  const EmptyCase  &C = GetParam ();

  // A structure before and after, so a wrong length shows in the walk.
  P ().Smbios ().AddStructure (1, 0x0001, Bytes (23, 0), { "Maker" });
  DRIVE_INFO  Info = NumberedDrive (C.Serial, C.Model, C.Firmware);

  ASSERT_EQ (AddType242Record (Smbios (), &Info), EFI_SUCCESS);
  P ().Smbios ().AddStructure (4, 0x0400, Bytes (0x2C, 0), { "Socket" });

  Bytes  Buffer = AddedBuffer ();

  EXPECT_EQ (Buffer.size (), C.BufferSize);
  EXPECT_EQ (Buffer.back (), 0);
  EXPECT_EQ (Bytes (Buffer.begin (), Buffer.begin () + 42), NumberedFormatted (C.Numbers[0], C.Numbers[1], C.Numbers[2]));

  std::vector<WalkedStructure>  Walk;
  std::string                   Problem;

  ASSERT_TRUE (WalkSmbiosTable (P ().Smbios ().TableBytes (), &Walk, &Problem)) << Problem;
  // The type 1 structure, the drive record, the type 4 structure and the end structure. A record
  // with a wrong length would shift or break what follows it.
  ASSERT_EQ (Walk.size (), 4u);
  EXPECT_EQ (Walk[0].Strings, std::vector<std::string> ({ "Maker" }));
  EXPECT_EQ (Walk[2].Type, 4);
  EXPECT_EQ (Walk[2].Strings, std::vector<std::string> ({ "Socket" }));
  EXPECT_EQ (Walk[3].Type, SMBIOS_TYPE_END_OF_TABLE);

  const WalkedStructure  &R = Walk[1];
  const char             *Texts[3] = { C.Serial, C.Model, C.Firmware };

  ASSERT_EQ (R.Type, 242);
  // The walk does not see the spare byte at the end of the buffer.
  EXPECT_EQ (R.Size, C.BufferSize - 1);
  for (int Field = 0; Field < 3; Field++) {
    SCOPED_TRACE (Field);
    UINT8  Number = R.Formatted[0x27 + Field];

    if (Texts[Field][0] == '\0') {
      EXPECT_EQ (Number, 0);
    } else {
      ASSERT_GE (Number, 1);
      // String numbers count from 1, so both bounds have to hold before Number - 1 can be used as
      // an index.
      ASSERT_LE (Number, R.Strings.size ());
      EXPECT_EQ (R.Strings[Number - 1], Texts[Field]);
    }
  }
}

// In the sizes, 44 is the 42 formatted bytes, the NUL that ends the set and the spare byte.
// "NoSerial" adds "MODEL" with its NUL, 6, and "FW1" with its NUL, 4, giving 54. "NoStrings" has
// 45 because an empty set still takes two NULs.
INSTANTIATE_TEST_SUITE_P (
  Mend,
  EmptyStrings,
  ::testing::Values (
    EmptyCase { "NoSerial", "", "MODEL", "FW1", { 0, 1, 2 }, 44 + 6 + 4 },
    EmptyCase { "NoModel", "SN", "", "FW", { 1, 0, 2 }, 44 + 3 + 3 },
    EmptyCase { "NoFirmware", "SN", "M", "", { 1, 2, 0 }, 44 + 3 + 2 },
    EmptyCase { "OnlyFirmware", "", "", "F", { 0, 0, 1 }, 44 + 2 },
    EmptyCase { "NoStrings", "", "", "", { 0, 0, 0 }, 45 },
    EmptyCase { "AllStrings", "S", "M", "F", { 1, 2, 3 }, 44 + 6 }),
  [] (const ::testing::TestParamInfo<EmptyCase> &Info) { return std::string (Info.param.Name); });

TEST_F (Type242, NoStringsGiveAnEmptySetOfTwoNuls)
{
  DRIVE_INFO  Info = MakeDriveInfo ("", "", "");

  ASSERT_EQ (AddType242Record (Smbios (), &Info), EFI_SUCCESS);

  Bytes  Buffer = AddedBuffer ();

  ASSERT_EQ (Buffer.size (), 45u);
  EXPECT_EQ (Bytes (Buffer.begin () + 42, Buffer.end ()), Bytes ({ 0, 0, 0 }));
  ASSERT_NE (Published (), nullptr);
  EXPECT_EQ (Published ()->Bytes.size (), 44u);
}

// dmidecode reads the table the records end up in.
TEST_F (Type242, DmidecodeReadsTheTableWithEmptyFields)
{
  // The tool is optional on a build machine, so its absence skips the test rather than failing it.
  if (system ("command -v dmidecode >/dev/null 2>&1") != 0) {
    GTEST_SKIP () << "dmidecode is not installed";
  }

  DRIVE_INFO  First  = NumberedDrive ("", "MODEL-A", "FW-A");
  DRIVE_INFO  Second = NumberedDrive ("SN-B", "", "");
  DRIVE_INFO  Third  = NumberedDrive ("SN-C", "MODEL-C", "FW-C");

  ASSERT_EQ (AddType242Record (Smbios (), &First), EFI_SUCCESS);
  ASSERT_EQ (AddType242Record (Smbios (), &Second), EFI_SUCCESS);
  ASSERT_EQ (AddType242Record (Smbios (), &Third), EFI_SUCCESS);

  char  Path[] = "/tmp/type242-dump-XXXXXX";
  int   Fd     = mkstemp (Path);

  ASSERT_GE (Fd, 0);
  // mkstemp serves to reserve a unique name; the dump is then written through the path, so the
  // descriptor is not needed.
  close (Fd);
  ASSERT_TRUE (Host::WriteFile (Path, Host::BuildSmbiosDump (P ().Smbios ())));

  // -u prints the undecoded bytes and strings, and -t 242 limits the output to the drive records.
  // Standard error is merged in so that the searches for complaints at the end cover it too.
  std::string  Command = std::string ("dmidecode --from-dump ") + Path + " -u -t 242 2>&1";
  FILE         *Pipe   = popen (Command.c_str (), "r");

  ASSERT_NE (Pipe, nullptr);
  std::string  Output;
  char         Chunk[512];

  while (fgets (Chunk, sizeof (Chunk), Pipe) != nullptr) {
    Output += Chunk;
  }

  pclose (Pipe);
  // Removed before the output is checked, so a failed assertion below does not leave the dump
  // behind.
  unlink (Path);

  // Each record once, in table order, with its own strings and numbers.
  struct Shown {
    std::vector<std::string>    Strings;
    std::string                 LastDataLine;
  };
  std::vector<Shown>  Records;
  std::istringstream  Lines (Output);
  std::string         Line;
  bool                InStrings = false;
  bool                InData    = false;

  while (std::getline (Lines, Line)) {
    if (Line.rfind ("Handle 0x", 0) == 0) {
      EXPECT_NE (Line.find ("DMI type 242, 42 bytes"), std::string::npos) << Line;
      Records.push_back ({});
      // Both flags are cleared so that lines of the new record are not credited to the section
      // that ended the previous one.
      InStrings = InData = false;
    } else if (Records.empty ()) {
      continue;
    } else if (Line == "\tHeader and Data:") {
      InData = true;
    } else if (Line == "\tStrings:") {
      InStrings = true;
      InData    = false;
    } else if (Line.rfind ("\t\t", 0) == 0) {
      std::string  Text = Line.substr (2);
      // Strings may be printed as hex bytes as well as text, and the hex lines have to be passed
      // over. A text of nothing but hex digits and blanks would be dropped too; each string used
      // here has some other character.
      bool         Hex  = !Text.empty () && Text.find_first_not_of ("0123456789ABCDEF ") == std::string::npos;

      if (InData) {
        // Overwritten by each data line, so the last one remains. At 16 bytes a line, 42 bytes
        // leave 10 on the third: the end of PowerOnHours from AD on, the four single-byte fields
        // and the three string numbers.
        Records.back ().LastDataLine = Text;
      } else if (InStrings && !Hex) {
        Records.back ().Strings.push_back (Text);
      }
    }
  }

  ASSERT_EQ (Records.size (), 3u) << Output;
  EXPECT_EQ (Records[0].Strings, std::vector<std::string> ({ "MODEL-A", "FW-A" }));
  EXPECT_EQ (Records[0].LastDataLine, "AD AE AF 07 19 03 02 00 01 02");
  EXPECT_EQ (Records[1].Strings, std::vector<std::string> ({ "SN-B" }));
  EXPECT_EQ (Records[1].LastDataLine, "AD AE AF 07 19 03 02 01 00 00");
  EXPECT_EQ (Records[2].Strings, std::vector<std::string> ({ "SN-C", "MODEL-C", "FW-C" }));
  EXPECT_EQ (Records[2].LastDataLine, "AD AE AF 07 19 03 02 01 02 03");
  EXPECT_EQ (Output.find ("Invalid"), std::string::npos) << Output;
  EXPECT_EQ (Output.find ("Wrong"), std::string::npos) << Output;
}

TEST_F (Type242, NullDriveInfoIsRefusedWithoutAllocating)
{
  EXPECT_EQ (AddType242Record (Smbios (), nullptr), EFI_INVALID_PARAMETER);

  EXPECT_EQ (Texts (), std::vector<std::string> ({ "AddType242Record: SATA Drive Info parameter is NULL!\n" }));
  EXPECT_EQ (P ().Listener ().Records ()[0].ErrorLevel, DEBUG_ERROR);
  // The error message itself allocates a buffer, so the plain allocation count would not be zero
  // here.
  EXPECT_EQ (AllocationsBesidesReports (), 0u);
  EXPECT_EQ (P ().Smbios ().AddCalls ().size (), mAddCallsAtStart);
}

// Strings that do not end inside their fields run on into the bytes that
// follow the record; the measured record must then stay within 255 bytes.
struct OVERSIZED_DRIVE {
  DRIVE_INFO    Info;
  // Takes up the overrun of the unterminated strings. Its zero bytes behind the T characters are
  // what finally ends all three strings.
  CHAR8         Tail[64];
};

OVERSIZED_DRIVE
UnterminatedDrive (size_t TailCharacters)
{
  OVERSIZED_DRIVE  D;

  memset (&D, 0, sizeof (D));
  // Each field is filled to its last byte, leaving no NUL. The serial thus reads on through model,
  // firmware and tail: 21 + 41 + 9 = 71 characters plus the tail.
  memset (D.Info.SerialNumberStr, 'S', sizeof (D.Info.SerialNumberStr));
  memset (D.Info.ModelNumberStr, 'M', sizeof (D.Info.ModelNumberStr));
  memset (D.Info.FwVersionStr, 'F', sizeof (D.Info.FwVersionStr));
  memset (D.Tail, 'T', TailCharacters);
  return D;
}

TEST_F (Type242, RecordOf255BytesIsAcceptedAndLargerIsRefused)
{
  // Serial 71 + T, model 50 + T, firmware 9 + T characters: 177 + 3T bytes.
  OVERSIZED_DRIVE  Largest = UnterminatedDrive (26);

  ASSERT_EQ (AddType242Record (Smbios (), &Largest.Info), EFI_SUCCESS);
  EXPECT_EQ (AddedBuffer ().size (), 255u);

  P ().Listener ().Clear ();
  // The baselines move past the accepted record, so the checks below measure the refused one
  // alone.
  mAllocationsAtStart = P ().Memory ().AllocationCount ();
  mAddCallsAtStart    = P ().Smbios ().AddCalls ().size ();
  OVERSIZED_DRIVE  TooLarge = UnterminatedDrive (27);

  EXPECT_EQ (AddType242Record (Smbios (), &TooLarge.Info), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ (Texts (), std::vector<std::string> ({ "AddType242Record: Record size is 258 which is greater than 256 bytes.\n" }));
  EXPECT_EQ (AllocationsBesidesReports (), 0u);
  EXPECT_EQ (P ().Smbios ().AddCalls ().size (), mAddCallsAtStart);
  // The structure from the first, accepted call; the refused one must not have reached the table.
  EXPECT_EQ (P ().Smbios ().Structures ().size (), 1u);
}

TEST_F (Type242, AllocationFailureIsReported)
{
  DRIVE_INFO  Info = MakeDriveInfo ("SN", "MODEL", "FW");

  // The first allocation after this point is the record buffer, as no message has been sent yet.
  P ().Memory ().FailAllocationNumber (1);
  EXPECT_EQ (AddType242Record (Smbios (), &Info), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Texts (), std::vector<std::string> ({ "AddType242Record: Memory Allocation Failed. \n" }));
  EXPECT_EQ (P ().Smbios ().AddCalls ().size (), mAddCallsAtStart);
  EXPECT_TRUE (P ().Smbios ().Structures ().empty ());
}

TEST_F (Type242, AddFailureIsPassedThroughAndTheBufferKept)
{
  DRIVE_INFO  Info = MakeDriveInfo ("SN", "MODEL", "FW");
  // Kept to show at the end that the routine leaves the caller's record unchanged.
  DRIVE_INFO  Copy = Info;

  P ().Smbios ().FailAdd (1, EFI_ALREADY_STARTED);
  EXPECT_EQ (AddType242Record (Smbios (), &Info), EFI_ALREADY_STARTED);

  EXPECT_EQ (Texts (), std::vector<std::string> ({ "AddType242Record: Smbios->Add failed! Status = Already started\n" }));
  ASSERT_EQ (P ().Smbios ().AddCalls ().size (), mAddCallsAtStart + 1);
  // The buffer is not freed even though Add refused it, so its address is still valid to inspect.
  EXPECT_TRUE (P ().Memory ().IsLive (P ().Smbios ().AddCalls ().back ().Record));
  EXPECT_TRUE (P ().Smbios ().Structures ().empty ());
  EXPECT_EQ (memcmp (&Info, &Copy, sizeof (Info)), 0);
}

TEST_F (Type242, EachDriveGetsItsOwnHandle)
{
  DRIVE_INFO  Info = MakeDriveInfo ("SN", "MODEL", "FW");

  // Occupies handle 0, the value the record buffer carries in its header, so a record published
  // without a handle of its own would collide with it.
  P ().Smbios ().AddStructure (1, 0x0000, Bytes (23, 0), { "Maker" });
  ASSERT_EQ (AddType242Record (Smbios (), &Info), EFI_SUCCESS);
  ASSERT_EQ (AddType242Record (Smbios (), &Info), EFI_SUCCESS);

  auto  Records = P ().Smbios ().OfType (242);

  ASSERT_EQ (Records.size (), 2u);
  EXPECT_NE (Records[0]->Handle, 0x0000);
  EXPECT_NE (Records[0]->Handle, Records[1]->Handle);
}

}  // namespace
