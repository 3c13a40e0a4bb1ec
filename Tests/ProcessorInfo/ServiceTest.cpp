// PROCESSOR_INFO_SMM_PROTOCOL.FillProcessorSnmpRecord: argument checks, the
// record bytes it writes, the size word and the data-extract calls.
#include "ProcessorInfoFixture.h"

#include <Protocol/NorvDataExtractSmm.h>

using namespace ProcessorInfoTest;

// Starts every test with the driver already run over one processor and its type 197. The speed and
// clock words have two different bytes each, so a swapped byte order shows up.
class ServiceTest : public ProcessorInfoSmmTest {
protected:
  void SetUp () override
  {
    // The base call comes first, as it prepares the platform and the CMOS setting. T must be
    // complete before UseTable, which copies its fields into bytes.
    ProcessorInfoSmmTest::SetUp ();
    T.Handle        = 0x0410;
    T.Family        = 0xB3;
    T.Signature     = 0x000806F8;
    T.ExternalClock = 0x1234;
    T.CurrentSpeed  = 0xABCD;
    UseTable (Join ({ Type4Bytes (T), Type197Bytes (0xC500, T.Handle, 0xC7, 0xE5), EndBytes () }));
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on the
    // service being installed.
    ASSERT_EQ (Run (), EFI_SUCCESS);
  }

  Type4  T;
};

// The table gives one usable socket, so 1 is the single valid number and 2 is the first one above
// the count.
TEST_F (ServiceTest, InvalidCallsWriteNothing)
{
  struct {
    const char    *Name;
    bool          NullRecord;
    UINT8         Socket;
    bool          NullSize;
  } const  Cases[] = {
    { "NULL record", true, 1, false },
    { "socket 0", false, 0, false },
    { "socket 0 with NULL size", false, 0, true },
    { "socket above the count", false, 2, false },
    { "socket 255", false, 255, false },
    { "NULL size", false, 1, true },
  };

  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Name);
    Bytes   Record = CallerRecord (C.Socket);
    UINT16  Size   = kSizeUntouched;

    EXPECT_EQ (Smm.CallProcessorInfo (C.NullRecord ? nullptr : Record.data (), C.NullSize ? nullptr : &Size),
               EFI_INVALID_PARAMETER);
    // Compares all 0x80 bytes with a fresh caller record, so a stray write at any offset is
    // caught.
    EXPECT_EQ (Record, CallerRecord (C.Socket));
    EXPECT_EQ (Size, kSizeUntouched);
  }

  // Checked after all the cases: a refused call must stop before any text field is sent.
  EXPECT_TRUE (Smm.DataExtractCalls ().empty ());
}

TEST_F (ServiceTest, RecordGetsTheSixValuesLittleEndianAtOddOffsets)
{
  Bytes   Record;
  UINT16  Size;

  ASSERT_EQ (Fill (1, Record, Size), EFI_SUCCESS);

  // Starting from the caller's record also proves that everything outside 0x23 to 0x3A keeps its
  // old content. Stepping is the low four bits of 0x000806F8, which is 8.
  Bytes  Expected = CallerRecord (1);
  const UINT8  Values[] = {
    0xC7, 0x00, 0x00, 0x00,       // 0x23 OemValue (type 197 byte 8)
    0xCD, 0xAB, 0x00, 0x00,       // 0x27 CurrentSpeed
    0x08, 0x00, 0x00, 0x00,       // 0x2B Stepping
    0x04, 0x00, 0x00, 0x00,       // 0x2F FixedValue
    0x34, 0x12, 0x00, 0x00,       // 0x33 ExternalClock
    0xE5, 0x00, 0x00, 0x00,       // 0x37 SocketNumber (type 197 byte 9)
  };
  std::copy (std::begin (Values), std::end (Values), Expected.begin () + 0x23);
  EXPECT_EQ (Record, Expected);
  // 0x23 plus six values of 4 bytes is 0x3B, one past the last byte written.
  EXPECT_EQ (Size, 0x3B);
}

TEST_F (ServiceTest, TextFieldsGoToTheDataExtractServiceWithAllArguments)
{
  Bytes   Record;
  UINT16  Size;

  ASSERT_EQ (Fill (1, Record, Size), EFI_SUCCESS);
  ASSERT_EQ (Smm.DataExtractCalls ().size (), 2u);

  struct {
    UINTN          Field;
    const char     *Text;
  } const  Expected[] = { { 0x12, "Intel(R) Xeon(R) processor" }, { 0x13, "" } };

  for (size_t Index = 0; Index < 2; Index++) {
    SCOPED_TRACE (Index);
    const auto  &Call = Smm.DataExtractCalls ()[Index];
    EXPECT_EQ (Call.This, Smm.DataExtract ());
    EXPECT_EQ (Call.RecordClass, 5u);
    EXPECT_EQ (Call.RecordKind, 3u);
    EXPECT_EQ (Call.FieldNumber, Expected[Index].Field);
    // Compares addresses, not values: the data-extract service must receive the caller's own size
    // word, not a copy of it.
    EXPECT_EQ (Call.RecordSize, &Size);
    EXPECT_EQ (Call.RecordSizeValue, 0x3B);     // written before the service sees it
    EXPECT_FALSE (Call.StringIsNull);
    EXPECT_EQ (Call.String, Expected[Index].Text);
    EXPECT_EQ (Call.Record, Record.data ());
  }
}

TEST_F (ServiceTest, DataExtractErrorsDoNotReachTheCaller)
{
  // Set after the driver has run, so the error meets the service call itself. Two recorded calls
  // show that the first failure does not hold back the second field.
  Smm.SetDataExtractStatus (EFI_DEVICE_ERROR);

  Bytes   Record;
  UINT16  Size;

  EXPECT_EQ (Fill (1, Record, Size), EFI_SUCCESS);
  EXPECT_EQ (Smm.DataExtractCalls ().size (), 2u);
  EXPECT_EQ (Size, 0x3B);
}

// Uses the base fixture because ServiceTest has already run the driver with family 0xB3 by the
// time a body starts. Family 0x00 has no name, so the lookup gives a null pointer, which must not
// be passed on.
TEST_F (ProcessorInfoSmmTest, MissingFamilyNameSendsTheEmptyString)
{
  Type4  T;

  T.Family = 0x00;
  UseTable (Join ({ Type4Bytes (T), EndBytes () }));
  ASSERT_EQ (Run (), EFI_SUCCESS);

  Bytes   Record;
  UINT16  Size;

  ASSERT_EQ (Fill (1, Record, Size), EFI_SUCCESS);
  ASSERT_EQ (Smm.DataExtractCalls ().size (), 2u);
  EXPECT_EQ (Smm.DataExtractCalls ()[0].FieldNumber, 0x12u);
  EXPECT_FALSE (Smm.DataExtractCalls ()[0].StringIsNull);
  EXPECT_EQ (Smm.DataExtractCalls ()[0].String, "");
}
