// The processor table as the driver builds it from SMBIOS: which entry point
// is used, where the table ends, how structures are stepped over, type 4 and
// type 197, and reads that must stay inside the table.
#include "ProcessorInfoFixture.h"

using namespace ProcessorInfoTest;
using Values6 = std::vector<UINT32>;

namespace {

// OemValue, CurrentSpeed, Stepping, FixedValue, ExternalClock, SocketNumber
Values6
Expect (UINT32 Oem, const Type4 &T, UINT32 Socket)
{
  return { Oem, T.CurrentSpeed, T.Signature & 0xF, 4, T.ExternalClock, Socket };
}

}  // namespace

class ProcessorTableTest : public ProcessorInfoSmmTest {
protected:
  /** Runs the driver and returns the six values of socket 1. **/
  Values6 Socket1 ()
  {
    EXPECT_EQ (Run (), EFI_SUCCESS);
    Bytes   Record;
    UINT16  Size;
    EXPECT_EQ (Fill (1, Record, Size), EFI_SUCCESS);
    EXPECT_TRUE (Smm.OverwrittenBlocks ().empty ()) << Smm.OverwrittenBlocks ()[0];
    return Values (Record);
  }
};

TEST_F (ProcessorTableTest, Smbios3EntryPointIsPreferredOverThe32BitOne)
{
  Type4  Three;
  Type4  Two;

  Three.CurrentSpeed = 3000;
  Two.CurrentSpeed   = 1000;

  struct {
    const char    *Name;
    bool          Smbios3;
    bool          Smbios3Null;
    UINT16        Speed;
  } const  Cases[] = {
    { "both entry points: SMBIOS 3 table", true, false, 3000 },
    { "no SMBIOS 3 entry point: 32-bit table", false, false, 1000 },
    { "SMBIOS 3 entry point NULL: 32-bit table", true, true, 1000 },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Host::Platform             Q;
    Host::SmmServices          &S = Host::SmmServices::For (Q);
    Host::SmbiosEntryPointOptions  O;

    O.RawTable    = Join ({ Type4Bytes (Three), EndBytes () });
    O.RawTable2   = Join ({ Type4Bytes (Two), EndBytes () });
    O.Smbios3     = C.Smbios3;
    O.Smbios3Null = C.Smbios3Null;
    Host::InstallSmbiosEntryPoints (Q, O);

    ASSERT_EQ (Q.RunImage ("ProcessorInfoSmm"), EFI_SUCCESS);
    Bytes   Record = CallerRecord (1);
    UINT16  Size   = 0;
    ASSERT_EQ (S.CallProcessorInfo (Record.data (), &Size), EFI_SUCCESS);
    EXPECT_EQ (ReadLe32 (Record.data (), 0x27), C.Speed);
  }
}

TEST_F (ProcessorTableTest, Smbios3WalkStopsAfterTheEndStructure)
{
  Type4  T;

  // A type 197 after the end structure, still below TableMaximumSize, is not seen.
  UseTable (Join ({ Type4Bytes (T), EndBytes (), Type197Bytes (0xC500, T.Handle, 0x77, 9) }));
  EXPECT_EQ (Socket1 (), Expect (0, T, 1));
}

TEST_F (ProcessorTableTest, EntryPointBoundsDecideWhichStructuresAreWalked)
{
  // Type 4, type 197 naming it, end structure. The SMBIOS 3 bound is only an
  // upper bound: a structure ending exactly on it counts, one past it does
  // not. The 32-bit length is taken as it stands, the end structure does not
  // end that walk.
  Type4        T;
  const Bytes  Four  = Type4Bytes (T);
  const Bytes  Oem   = Type197Bytes (0xC500, T.Handle, 0x66, 7);
  const UINT32 Whole = (UINT32)(Four.size () + Oem.size () + EndBytes ().size ());

  struct {
    const char    *Name;
    bool          Smbios3;
    Bytes         Table;
    UINT32        Bound;
    Values6       Expected;
  } const  Cases[] = {
    { "SMBIOS 3 bound right after the type 4", true, Join ({ Four, Oem, EndBytes () }), (UINT32)Four.size (),
      Expect (0, T, 1) },
    { "SMBIOS 3 bound one byte into the type 197", true, Join ({ Four, Oem, EndBytes () }),
      (UINT32)Four.size () + 1, Expect (0, T, 1) },
    { "SMBIOS 3 bound right after the type 197", true, Join ({ Four, Oem, EndBytes () }),
      (UINT32)(Four.size () + Oem.size ()), Expect (0x66, T, 7) },
    { "32-bit length right after the type 4", false, Join ({ Four, Oem, EndBytes () }), (UINT32)Four.size (),
      Expect (0, T, 1) },
    { "32-bit length covers a type 197 behind the end structure", false, Join ({ Four, EndBytes (), Oem }), Whole,
      Expect (0x66, T, 7) },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Host::Platform                 Q;
    Host::SmmServices              &S = Host::SmmServices::For (Q);
    Host::SmbiosEntryPointOptions  O;

    O.RawTable = C.Table;
    O.Smbios3  = C.Smbios3;
    if (C.Smbios3) {
      O.TableMaximumSize = C.Bound;
    } else {
      O.TableLength = (UINT16)C.Bound;
    }

    Host::InstallSmbiosEntryPoints (Q, O);
    ASSERT_EQ (Q.RunImage ("ProcessorInfoSmm"), EFI_SUCCESS);
    Bytes   Record = CallerRecord (1);
    UINT16  Size   = 0;
    ASSERT_EQ (S.CallProcessorInfo (Record.data (), &Size), EFI_SUCCESS);
    EXPECT_EQ (Values (Record), C.Expected);
  }
}

TEST_F (ProcessorTableTest, StructuresAreSteppedOverToTheType197ThatFollows)
{
  // A type 197 right behind the type 4 is only found when the type 4 (and
  // what lies between) is stepped over exactly.
  struct {
    const char                  *Name;
    std::vector<std::string>    Strings;
    Bytes                       Between;
  } const  Cases[] = {
    { "type 4 without strings (length + 2)", {}, {} },
    { "type 4 with strings", { "Socket 0", "Maker" }, {} },
    { "an empty first string before the set", {}, { 0x01, 0x04, 0x00, 0x01, 0x00, 0x00 } },
    { "another structure between", { "A" }, Host::SmbiosTable::Build (0x80, 0x8000, { 1, 2, 3 }, { "x", "yy" }) },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Host::Platform             Q;
    Host::SmmServices          &S = Host::SmmServices::For (Q);
    Type4                      T;
    Host::SmbiosEntryPointOptions  O;

    T.Strings = C.Strings;
    Bytes  Four = Type4Bytes (T);
    if (C.Strings.empty ()) {
      ASSERT_EQ (Four.size (), 0x2Au + 2);
    }

    O.RawTable = Join ({ Four, C.Between, Type197Bytes (0xC500, T.Handle, 0x66, 7), EndBytes () });
    Host::InstallSmbiosEntryPoints (Q, O);
    ASSERT_EQ (Q.RunImage ("ProcessorInfoSmm"), EFI_SUCCESS);
    Bytes   Record = CallerRecord (1);
    UINT16  Size   = 0;
    ASSERT_EQ (S.CallProcessorInfo (Record.data (), &Size), EFI_SUCCESS);
    EXPECT_EQ (Values (Record), Expect (0x66, T, 7));
  }
}

TEST_F (ProcessorTableTest, Type197CountsOnlyAfterItsType4)
{
  Type4  T;

  T.Handle = 0x0401;
  UseTable (Join ({ Type197Bytes (0xC500, T.Handle, 0x66, 7), Type4Bytes (T), EndBytes () }));
  EXPECT_EQ (Socket1 (), Expect (0, T, 1));
}

TEST_F (ProcessorTableTest, Type197NamingAnotherHandleChangesNothing)
{
  Type4  T;

  UseTable (Join ({ Type4Bytes (T), Type197Bytes (0xC500, 0x0999, 0x66, 7), EndBytes () }));
  EXPECT_EQ (Socket1 (), Expect (0, T, 1));
}

TEST_F (ProcessorTableTest, WithoutType197TheEntryKeepsPositionAndZero)
{
  Type4  T;

  UseTable (Join ({ Type4Bytes (T), EndBytes () }));
  EXPECT_EQ (Socket1 (), Expect (0, T, 1));
}

TEST_F (ProcessorTableTest, SteppingIsTheLowFourBitsOfTheSignature)
{
  Type4  T;

  T.Signature = 0x00050612;
  UseTable (Join ({ Type4Bytes (T), EndBytes () }));
  EXPECT_EQ (Socket1 ()[2], 2u);
}

TEST_F (ProcessorTableTest, Type4BeyondTheSocketCountIsLeftOut)
{
  Type4  First;
  Type4  Second;

  Second.Handle       = 0x0401;
  Second.CurrentSpeed = 1234;
  Second.Family       = 0x02;
  UseTable (Join ({ Type4Bytes (First), Type4Bytes (Second), Type197Bytes (0xC500, Second.Handle, 0x66, 7),
                    EndBytes () }));
  EXPECT_EQ (Socket1 (), Expect (0, First, 1));

  // One family-name copy (the first socket's): the second type 4 filled nothing.
  EXPECT_EQ (LiveSmmBlocksOfSize (sizeof ("Intel(R) Xeon(R) processor")), 1u);
  EXPECT_EQ (LiveSmmBlocksOfSize (sizeof ("Unknown")), 0u);
}

TEST_F (ProcessorTableTest, ReadsStayInsideTheTable)
{
  // Each table ends right before an inaccessible page: a read past its end
  // faults. None of these structures is complete inside its table, so none
  // fills the entry (FixedValue stays 0).
  Type4  T;
  Bytes  Four = Type4Bytes (T);

  struct {
    const char    *Name;
    Bytes         Table;
    bool          Smbios3;
  } const  Cases[] = {
    { "SMBIOS 3: string set runs to the bound", Bytes (Four.begin (), Four.end () - 2), true },
    { "SMBIOS 3: formatted area cut by the bound", Bytes (Four.begin (), Four.begin () + 0x10), true },
    { "SMBIOS 3: a lone header byte", Bytes { 4 }, true },
    { "32-bit: length cuts the formatted area", Bytes (Four.begin (), Four.begin () + 0x14), false },
    { "32-bit: length cuts before ProcessorFamily2 of a 0xFE type 4", {}, false },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Host::Platform             Q;
    Host::SmmServices          &S = Host::SmmServices::For (Q);
    Host::SmbiosEntryPointOptions  O;

    O.RawTable = C.Table;
    if (C.Table.empty ()) {
      Type4  Wide = T;
      Wide.Family = 0xFE;
      Bytes  W    = Type4Bytes (Wide);
      O.RawTable  = Bytes (W.begin (), W.begin () + 0x28);
    }

    O.Smbios3 = C.Smbios3;
    Host::InstallSmbiosEntryPoints (Q, O);
    ASSERT_EQ (Q.RunImage ("ProcessorInfoSmm"), EFI_SUCCESS);
    Bytes   Record = CallerRecord (1);
    UINT16  Size   = 0;
    ASSERT_EQ (S.CallProcessorInfo (Record.data (), &Size), EFI_SUCCESS);
    EXPECT_EQ (Values (Record), (Values6 { 0, 0, 0, 0, 0, 0 }));
  }
}

TEST_F (ProcessorTableTest, StringSetBeyondTheStringLimitEndsTheWalk)
{
  // A structure with 65535 strings: the walk gives up on it at the table's
  // end. Stopping after 65534 strings and going on would take the last
  // string for a structure header and then find the type 197 behind the set.
  Type4                     T;
  std::vector<std::string>  Many (65535, "a");
  Bytes                     Crowded = Host::SmbiosTable::Build (0x80, 0x8000, {}, Many);

  UseTable (Join ({ Type4Bytes (T), Crowded, Type197Bytes (0xC500, T.Handle, 0x66, 7), EndBytes () }));
  EXPECT_EQ (Socket1 (), Expect (0, T, 1));
}

TEST_F (ProcessorTableTest, FamilyNameCopyLivesInSmmPool)
{
  Type4  T;

  T.Family  = 0xFE;
  T.Family2 = 0x0118;
  UseTable (Join ({ Type4Bytes (T), EndBytes () }));
  Socket1 ();
  ASSERT_EQ (Smm.DataExtractCalls ().size (), 2u);
  const auto  &Name = Smm.DataExtractCalls ()[0];
  EXPECT_EQ (Name.String, "ARM");
  EXPECT_TRUE (Smm.IsLive (Name.StringPointer));
  EXPECT_EQ (LiveSmmBlocksOfSize (4), 1u);
}
