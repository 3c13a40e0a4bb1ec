// The emulated SMBIOS producer: Add checks and handle assignment, GetNext walks.
#include "Emulator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<UINT8>;

// A structure in a pool block of exactly its own size, as module code hands it to Add.
struct PoolRecord {
  Host::Platform  &P;
  UINT8           *Data = nullptr;

  // The block gets exactly B.size () bytes, with no slack. The cases with an unended string set or
  // an overlong formatted area depend on that, since the end of the block is what shows them to be
  // wrong.
  PoolRecord (Host::Platform &Platform, const Bytes &B) : P (Platform)
  {
    VOID  *Buffer = nullptr;
    EXPECT_EQ (P.Memory ().AllocatePool (EfiBootServicesData, B.size (), &Buffer), EFI_SUCCESS);
    Data = static_cast<UINT8 *>(Buffer);
    memcpy (Data, B.data (), B.size ());
  }

  EFI_SMBIOS_TABLE_HEADER *Header () { return reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Data); }
};

// Copies B into a pool block and passes it to the protocol's Add without a producer handle. Handle
// works both ways: SMBIOS_HANDLE_PI_RESERVED asks for a free handle, which is written back on
// success, while another value asks for that very handle.
EFI_STATUS
Add (Host::Platform &P, const Bytes &B, UINT16 *Handle)
{
  PoolRecord  R (P, B);

  return P.Smbios ().Protocol ()->Add (P.Smbios ().Protocol (), nullptr, Handle, R.Header ());
}

TEST (SmbiosAdd, ChecksStructuresLikeARealProducer)
{
  struct Case {
    const char    *Name;
    Bytes         Structure;
    EFI_STATUS    Expected;
  };
  // Byte 1 is the length of the formatted area and must cover at least the 4-byte header. The
  // string set starts right after that area and ends with an extra NUL. In "two strings" the
  // length 5 puts the set at offset 5: 'a', NUL, 'b', 'c', NUL, then the closing NUL.
  const Case  Cases[] = {
    { "no strings",                 { 0x80, 5, 0, 0, 0x11, 0, 0 },                         EFI_SUCCESS },
    { "two strings",                { 0x80, 5, 0, 0, 0x11, 'a', 0, 'b', 'c', 0, 0 },       EFI_SUCCESS },
    { "header only",                { 0x80, 4, 0, 0, 0, 0 },                               EFI_SUCCESS },
    { "formatted length 3",         { 0x80, 3, 0, 0, 0, 0 },                               EFI_INVALID_PARAMETER },
    { "formatted length 0",         { 0x80, 0, 0, 0, 0, 0 },                               EFI_INVALID_PARAMETER },
    { "empty string first",         { 0x80, 4, 0, 0, 0, 'a', 0, 0 },                       EFI_INVALID_PARAMETER },
    { "set not ended in its block", { 0x80, 4, 0, 0, 'a', 0, 'b', 0 },                     EFI_INVALID_PARAMETER },
    { "formatted area past block",  { 0x80, 40, 0, 0, 0, 0 },                              EFI_INVALID_PARAMETER },
    { "single NUL after area",      { 0x80, 4, 0, 0, 0 },                                  EFI_INVALID_PARAMETER },
  };

  for (const auto &C : Cases) {
    // A new platform per case lets the checks below expect exactly one Add call and at most one
    // structure.
    Host::Platform  P;
    UINT16          Handle = SMBIOS_HANDLE_PI_RESERVED;

    EXPECT_EQ (Add (P, C.Structure, &Handle), C.Expected) << C.Name;
    EXPECT_EQ (P.Smbios ().Structures ().size (), C.Expected == EFI_SUCCESS ? 1u : 0u) << C.Name;
    ASSERT_EQ (P.Smbios ().AddCalls ().size (), 1u);
    // A refused call is logged as well, with a text in Problem, which stays empty for an accepted
    // one.
    EXPECT_EQ (P.Smbios ().AddCalls ()[0].Problem.empty (), C.Expected == EFI_SUCCESS) << C.Name;
  }
}

TEST (SmbiosAdd, NullArgumentsAreRefused)
{
  Host::Platform       P;
  EFI_SMBIOS_PROTOCOL  *S      = P.Smbios ().Protocol ();
  UINT16               Handle  = SMBIOS_HANDLE_PI_RESERVED;
  UINT8                Rec[]   = { 0x80, 4, 0, 0, 0, 0 };

  EXPECT_EQ (S->Add (S, nullptr, nullptr, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Rec)), EFI_INVALID_PARAMETER);
  EXPECT_EQ (S->Add (S, nullptr, &Handle, nullptr), EFI_INVALID_PARAMETER);
  // A refused call must leave the caller's handle as it was.
  EXPECT_EQ (Handle, SMBIOS_HANDLE_PI_RESERVED);
  EXPECT_TRUE (P.Smbios ().Structures ().empty ());
}

TEST (SmbiosAdd, AssignsTheLowestFreeHandleAndRefusesOneInUse)
{
  Host::Platform  P;

  // Handles 0 and 2 are taken, so the first assignment fills the gap at 1 and the second goes on
  // to 3.
  P.Smbios ().AddStructure (0, 0x0000, { 0 }, {});
  P.Smbios ().AddStructure (1, 0x0002, { 0 }, {});

  UINT16  Handle = SMBIOS_HANDLE_PI_RESERVED;
  Bytes   Record = { 0xF2, 5, 0x34, 0x12, 0x07, 'S', 'N', 0, 0 };

  ASSERT_EQ (Add (P, Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ (Handle, 0x0001);
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ (Add (P, Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ (Handle, 0x0003);

  // The copy in the table carries the assigned handle, not the caller's field.
  const auto  *S = P.Smbios ().Find (0x0001);
  ASSERT_NE (S, nullptr);
  // The caller's 0x34, 0x12 in the handle field has become 0x0001, low byte first.
  EXPECT_EQ (S->Bytes, (Bytes { 0xF2, 5, 0x01, 0x00, 0x07, 'S', 'N', 0, 0 }));
  EXPECT_EQ (S->Strings (), (std::vector<std::string> { "SN" }));

  Handle = 0x0002;
  EXPECT_EQ (Add (P, Record, &Handle), EFI_ALREADY_STARTED);
  EXPECT_EQ (Handle, 0x0002);
  // Unlike SMBIOS_HANDLE_PI_RESERVED, 0xFFFF does not ask for a free handle and is refused.
  Handle = 0xFFFF;
  EXPECT_EQ (Add (P, Record, &Handle), EFI_INVALID_PARAMETER);
  Handle = 0x0100;
  EXPECT_EQ (Add (P, Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ (Handle, 0x0100);
  // Two structures from the setup and three accepted Adds; the two refused ones left nothing
  // behind.
  EXPECT_EQ (P.Smbios ().Structures ().size (), 5u);
}

TEST (SmbiosAdd, CopiesTheRecordAndRecordsTheCaller)
{
  Host::Platform  P;
  PoolRecord      R (P, { 0xF2, 5, 0, 0, 0x07, 'A', 0, 0 });
  UINT16          Handle   = SMBIOS_HANDLE_PI_RESERVED;
  EFI_HANDLE      Producer = P.NewHandle ();

  ASSERT_EQ (P.Smbios ().Protocol ()->Add (P.Smbios ().Protocol (), Producer, &Handle, R.Header ()), EFI_SUCCESS);
  // Byte 4 is formatted data and byte 5 the first character of the string. Neither change may
  // reach the table.
  R.Data[4] = 0x99;
  R.Data[5] = 'Z';
  const auto  &S = *P.Smbios ().Structures ()[0];
  EXPECT_EQ (S.Bytes[4], 0x07);
  EXPECT_EQ (S.String (1), "A");
  EXPECT_EQ (S.Producer, Producer);
  // The call log keeps the address the caller passed, not that of the table's copy.
  EXPECT_EQ (P.Smbios ().AddCalls ()[0].Record, R.Data);
  EXPECT_EQ (P.Smbios ().AddCalls ()[0].AssignedHandle, Handle);
}

TEST (SmbiosAdd, FailAddHitsTheNthCallOnly)
{
  Host::Platform  P;
  Bytes           Record = { 0xF2, 4, 0, 0, 0, 0 };
  UINT16          Handle;

  // The count starts here: the first Add passes, the second fails, and the third passes again
  // because the fault has been used up.
  P.Smbios ().FailAdd (2, EFI_OUT_OF_RESOURCES);
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ (Add (P, Record, &Handle), EFI_SUCCESS);
  // The successful Add stored its assigned handle here. Without the reset the next call would ask
  // for a handle already in use.
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ (Add (P, Record, &Handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Handle, SMBIOS_HANDLE_PI_RESERVED);
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  EXPECT_EQ (Add (P, Record, &Handle), EFI_SUCCESS);
  EXPECT_EQ (P.Smbios ().Structures ().size (), 2u);

  // With 0 the fault is not used up by one call, so the three Adds below fail alike.
  P.Smbios ().FailAdd (0, EFI_DEVICE_ERROR);
  for (int Index = 0; Index < 3; Index++) {
    Handle = SMBIOS_HANDLE_PI_RESERVED;
    EXPECT_EQ (Add (P, Record, &Handle), EFI_DEVICE_ERROR);
  }

  EXPECT_EQ (P.Smbios ().Structures ().size (), 2u);
}

TEST (SmbiosGetNext, WalksInTableOrderWithATypeFilter)
{
  Host::Platform  P;

  P.Smbios ().AddStructure (203, 0x0010, { 1, 2 }, { "PciRoot(0x0)" });
  P.Smbios ().AddStructure (9, 0x0005, { 0 }, { "Slot 1" });
  P.Smbios ().AddStructure (203, 0x0003, { 3, 4 }, {});

  EFI_SMBIOS_PROTOCOL      *S = P.Smbios ().Protocol ();
  EFI_SMBIOS_HANDLE        Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  std::vector<UINT16>      Seen;

  // Handle is both the cursor and the result. SMBIOS_HANDLE_PI_RESERVED starts the walk, and each
  // successful call moves it on to the structure returned. The failing call at the end sets it
  // back, which lets the filtered walk below start without a reset.
  while (S->GetNext (S, &Handle, nullptr, &Record, nullptr) == EFI_SUCCESS) {
    EXPECT_EQ (Record->Handle, Handle);
    Seen.push_back (Handle);
  }

  // The order is that of adding, not of handle value.
  EXPECT_EQ (Seen, (std::vector<UINT16> { 0x0010, 0x0005, 0x0003 }));
  EXPECT_EQ (Handle, SMBIOS_HANDLE_PI_RESERVED);

  EFI_SMBIOS_TYPE  Type = 203;
  Seen.clear ();
  while (S->GetNext (S, &Handle, &Type, &Record, nullptr) == EFI_SUCCESS) {
    EXPECT_EQ (Record->Type, 203);
    Seen.push_back (Handle);
  }

  EXPECT_EQ (Seen, (std::vector<UINT16> { 0x0010, 0x0003 }));

  // The record is the table's copy: header, formatted area and strings in place.
  Handle = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ (S->GetNext (S, &Handle, nullptr, &Record, nullptr), EFI_SUCCESS);
  // Offset 6 skips the 4-byte header and two data bytes. The literal has 12 characters, the
  // written NUL and the implicit one, so the 14 bytes compared include both NULs that end the set.
  EXPECT_EQ (memcmp (reinterpret_cast<UINT8 *>(Record) + 6, "PciRoot(0x0)\0", 14), 0);

  // A cursor that matches no structure gives EFI_NOT_FOUND and does not restart the walk.
  Handle = 0x0777;
  EXPECT_EQ (S->GetNext (S, &Handle, nullptr, &Record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (S->GetNext (S, nullptr, nullptr, &Record, nullptr), EFI_INVALID_PARAMETER);
}

TEST (SmbiosTable, TableBytesEndWithAnEndStructure)
{
  Host::Platform  P;

  P.Smbios ().AddStructure (1, 0x0001, { 1 }, { "X" });
  // The first eight bytes are the structure added above, with its string and closing NUL. The rest
  // is the end structure: type 127, length 4, handle 0xFEFF and two NULs.
  EXPECT_EQ (P.Smbios ().TableBytes (), (Bytes { 1, 5, 1, 0, 1, 'X', 0, 0, 127, 4, 0xFF, 0xFE, 0, 0 }));
  // The size counts the strings and their NULs, not just the formatted length of 5.
  EXPECT_EQ (P.Smbios ().MaxStructureSize (), 8u);
}

TEST (SmbiosTable, AddStructureRefusesWhatAddRefuses)
{
  Host::Platform  P;

  P.Smbios ().AddStructure (1, 0x0001, {}, {});
  EXPECT_THROW (P.Smbios ().AddStructure (1, 0x0001, {}, {}), std::invalid_argument);
  EXPECT_THROW (P.Smbios ().AddStructure (Bytes { 1, 3, 2, 0, 0, 0 }), std::invalid_argument);
  // A 4-byte area and two NULs make six bytes, so the seventh lies past the end of the structure
  // and is refused.
  EXPECT_THROW (P.Smbios ().AddStructure (Bytes { 1, 4, 2, 0, 0, 0, 0 }), std::invalid_argument);
  EXPECT_THROW (P.Smbios ().AddStructure (1, 0x0002, {}, { "" }), std::invalid_argument);
  // Handle 0x0000 is still the lowest free one, as 0x0001 is the only handle in use.
  EXPECT_EQ (P.Smbios ().AddStructure (1, SMBIOS_HANDLE_PI_RESERVED, {}, {}), 0x0000);
}

TEST (SmbiosTable, ProtocolCanBeLeftOut)
{
  Host::PlatformOptions  O;

  O.InstallSmbiosProtocol = false;
  Host::Platform  P (O);
  // Starts out non-null so that the check below can tell that the failed lookup cleared it.
  VOID            *Iface = reinterpret_cast<VOID *>(1);

  EXPECT_EQ (P.BootServices ()->LocateProtocol (&gEfiSmbiosProtocolGuid, nullptr, &Iface), EFI_NOT_FOUND);
  EXPECT_EQ (Iface, nullptr);
  P.SetSmbiosProtocolInstalled (true);
  EXPECT_EQ (P.BootServices ()->LocateProtocol (&gEfiSmbiosProtocolGuid, nullptr, &Iface), EFI_SUCCESS);
  EXPECT_EQ (Iface, P.Smbios ().Protocol ());
}

}  // namespace
