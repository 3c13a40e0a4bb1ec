// The status-code listener: debug records decoded and formatted, malformed ones kept as such.
#include "Emulator.h"

#include <Library/PrintLib.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Host::operator==;

constexpr UINT32  kDxeDebugValue = EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED;
EFI_GUID          gCaller        = { 0x11BE58FA, 0x466D, 0xEE46, { 0x50, 0xCE, 0xCB, 0x8B, 0x15, 0x9A, 0xB2, 0x40 } };

// EFI_STATUS_CODE_DATA header followed by a debug record: ErrorLevel, twelve slots, format.
std::vector<UINT8>
DebugData (UINT32 Level, const std::vector<UINT64> &Slots, const std::string &Format)
{
  // 20 bytes of header, 100 of fixed record (4 for the level, 12 slots of 8), then the format and
  // its NUL. "%d\n" gives 20 + 100 + 3 + 1 = 124 bytes.
  std::vector<UINT8>  D (20 + 100 + Format.size () + 1, 0);

  WriteLe16 (D.data (), 0, 20);
  // Size leaves out the header: 104 for the 124-byte example. The malformed cases below shift this
  // field or the bytes it covers.
  WriteLe16 (D.data (), 2, (UINT16)(100 + Format.size () + 1));
  memcpy (D.data () + 4, &gEfiStatusCodeDataTypeDebugGuid, sizeof (EFI_GUID));
  WriteLe32 (D.data (), 20, Level);
  // At most twelve slots fit, since 24 + 8 * 12 = 120 is where the format begins. Slots that are
  // not given stay zero.
  for (size_t Index = 0; Index < Slots.size (); Index++) {
    WriteLe64 (D.data (), 24 + 8 * Index, Slots[Index]);
  }

  memcpy (D.data () + 120, Format.c_str (), Format.size () + 1);
  return D;
}

// Looks the protocol up through the boot services, as a module would, so the platform must have
// been built with it installed. Tests that need a null caller or null data call the protocol
// directly instead.
EFI_STATUS
Report (Host::Platform &P, std::vector<UINT8> &Data, UINT32 Type = EFI_DEBUG_CODE)
{
  EFI_STATUS_CODE_PROTOCOL  *Sc = nullptr;

  EXPECT_EQ (P.BootServices ()->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Sc)),
             EFI_SUCCESS);
  return Sc->ReportStatusCode (Type, kDxeDebugValue, 0, &gCaller, reinterpret_cast<EFI_STATUS_CODE_DATA *>(Data.data ()));
}

TEST (Listener, DecodesAndFormatsADebugRecord)
{
  Host::Platform  P;
  const char      *Name = "CreateNvmeRecord";
  const char      *Pad  = "ab";
  // String arguments travel as pointers in the slots, so Name and Pad must still be alive when the
  // record is formatted.
  auto            Data  = DebugData (0x80000000,
                                     { (UINT64)(UINTN)Name, EFI_NOT_FOUND, 0xDEADBEEFFFFFFFFFULL, 0x1122334455667788ULL,
                                       (UINT64)(UINTN)Pad },
                                     "%a: Status = %r, %d items, %lx, [%-4a]\n");

  ASSERT_EQ (Report (P, Data), EFI_SUCCESS);
  ASSERT_EQ (P.Listener ().Records ().size (), 1u);
  const auto  &R = P.Listener ().Records ()[0];
  EXPECT_TRUE (R.Valid) << R.Problem;
  EXPECT_TRUE (R.IsDebug);
  EXPECT_EQ (R.Type, (UINT32)EFI_DEBUG_CODE);
  EXPECT_EQ (R.Value, kDxeDebugValue);
  EXPECT_TRUE (R.HasCallerId);
  EXPECT_TRUE (R.CallerId == gCaller);
  EXPECT_EQ (R.HeaderSize, 20);
  // DataSize covers the record without its 20-byte header.
  EXPECT_EQ (R.DataSize, 100 + R.Format.size () + 1);
  EXPECT_EQ (R.ErrorLevel, 0x80000000u);
  EXPECT_EQ (R.Slots[1], EFI_NOT_FOUND);
  EXPECT_EQ (R.Slots[3], 0x1122334455667788ULL);
  EXPECT_EQ (R.Format, "%a: Status = %r, %d items, %lx, [%-4a]\n");
  // %d uses the low 32 bits of its slot, so 0xDEADBEEFFFFFFFFF prints as -1, while %lx takes all
  // 64. %-4a pads "ab" on the right to four characters.
  EXPECT_EQ (R.Text, "CreateNvmeRecord: Status = Not Found, -1 items, 1122334455667788, [ab  ]\n");
  EXPECT_EQ (P.Listener ().Texts (), (std::vector<std::string> { R.Text }));
}

TEST (Listener, KeepsMalformedRecordsAsInvalid)
{
  // Spoil damages one thing in an otherwise good record, and Problem is a part of the reason the
  // listener must then give.
  struct Case {
    const char                                      *Name;
    std::function<void (std::vector<UINT8> &)>     Spoil;
    const char                                      *Problem;
  };
  // The good record has Size 104. Setting 103 cuts off the NUL, 105 with a byte added puts one
  // more after it, and 60 is below the 100 bytes of the fixed part.
  const Case  Cases[] = {
    { "HeaderSize 18", [] (auto &D) { WriteLe16 (D.data (), 0, 18); }, "HeaderSize is 18, not 20" },
    { "Size without the NUL", [] (auto &D) { WriteLe16 (D.data (), 2, ReadLe16 (D.data (), 2) - 1); },
      "format string not NUL-terminated within Size" },
    { "Size one byte long", [] (auto &D) { D.push_back (0); WriteLe16 (D.data (), 2, ReadLe16 (D.data (), 2) + 1); },
      "is not the record length" },
    { "Size below a record", [] (auto &D) { WriteLe16 (D.data (), 2, 60); }, "leaves no room for a format string" },
    { "format not terminated", [] (auto &D) { D.back () = 'x'; }, "format string not NUL-terminated within Size" },
    { "not debug data", [] (auto &D) { D[4] ^= 1; }, "debug code whose data is not debug data" },
  };

  for (const auto &C : Cases) {
    // A new platform for each case keeps Records ()[0] the record of that case.
    Host::Platform  P;
    auto            Data = DebugData (0x40, { 7 }, "%d\n");

    C.Spoil (Data);
    // The caller gets success even for a malformed record; the damage shows only in what the
    // listener stored.
    ASSERT_EQ (Report (P, Data), EFI_SUCCESS) << C.Name;
    ASSERT_EQ (P.Listener ().Records ().size (), 1u) << C.Name;
    const auto  &R = P.Listener ().Records ()[0];
    EXPECT_FALSE (R.Valid) << C.Name;
    EXPECT_NE (R.Problem.find (C.Problem), std::string::npos) << C.Name << ": " << R.Problem;
    // A record that can't be decoded has no text and is left out of Texts, so a search of the
    // output can't match it.
    EXPECT_TRUE (R.Text.empty ()) << C.Name;
    EXPECT_TRUE (P.Listener ().Texts ().empty ()) << C.Name;
  }
}

TEST (Listener, SizeIsNotTrustedPastThePoolBlock)
{
  Host::Platform  P;
  auto            Data = DebugData (0x40, {}, "Hello\n");
  VOID            *Block;

  // The data sits in a tracked pool block of its exact size, 20 + 100 + 6 + 1 = 127 bytes, which
  // gives the listener a real end to check Size against.
  ASSERT_EQ (P.Memory ().AllocatePool (EfiBootServicesData, Data.size (), &Block), EFI_SUCCESS);
  WriteLe16 (Data.data (), 2, 200);   // claims more than the block holds
  memcpy (Block, Data.data (), Data.size ());

  EFI_STATUS_CODE_PROTOCOL  *Sc = P.Listener ().Protocol ();
  ASSERT_EQ (Sc->ReportStatusCode (EFI_DEBUG_CODE, kDxeDebugValue, 0, nullptr, static_cast<EFI_STATUS_CODE_DATA *>(Block)),
             EFI_SUCCESS);
  const auto  &R = P.Listener ().Records ()[0];
  EXPECT_FALSE (R.Valid);
  EXPECT_NE (R.Problem.find ("runs past the end of the data's pool block"), std::string::npos) << R.Problem;
  EXPECT_FALSE (R.HasCallerId);
  // What is kept stops at the end of the block: 107 bytes, not the 200 that Size claims.
  EXPECT_EQ (R.Data.size (), Data.size () - 20);
}

TEST (Listener, OtherStatusCodesAreKeptUndecoded)
{
  Host::Platform            P;
  EFI_STATUS_CODE_PROTOCOL  *Sc = P.Listener ().Protocol ();

  // A progress code may come without data and is no problem. The debug code after it is kept as
  // well, but with a problem noted, and neither counts as a debug record.
  ASSERT_EQ (Sc->ReportStatusCode (EFI_PROGRESS_CODE, 0x01020304, 2, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ (Sc->ReportStatusCode (EFI_DEBUG_CODE, kDxeDebugValue, 0, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ (P.Listener ().Records ().size (), 2u);
  EXPECT_FALSE (P.Listener ().Records ()[0].IsDebug);
  EXPECT_EQ (P.Listener ().Records ()[0].Instance, 2u);
  EXPECT_TRUE (P.Listener ().Records ()[0].Problem.empty ());
  EXPECT_EQ (P.Listener ().Records ()[1].Problem, "debug code without data");
  EXPECT_TRUE (P.Listener ().DebugRecords ().empty ());

  // The injected fault fails one report, and that report must not be stored: the count stays at 2.
  P.InjectFault ("ReportStatusCode", EFI_DEVICE_ERROR, nullptr, 1);
  EXPECT_EQ (Sc->ReportStatusCode (EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ (P.Listener ().Records ().size (), 2u);
}

TEST (Listener, ProtocolCanBeLeftOut)
{
  Host::PlatformOptions  O;

  // Has to be set before the platform is constructed, because the options are passed to its
  // constructor.
  O.InstallStatusCodeProtocol = false;
  Host::Platform  P (O);
  VOID            *Iface;

  EXPECT_EQ (P.BootServices ()->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &Iface), EFI_NOT_FOUND);
}

}  // namespace

namespace {

// Code that caches the protocol pointer may go on using it after its platform is gone. The call
// then reaches the platform that is current, so the text turns up in Second.
TEST (Listener, AKeptProtocolPointerOutlivesItsPlatform)
{
  EFI_STATUS_CODE_PROTOCOL  *Kept;
  {
    Host::Platform  First;
    Kept = First.Listener ().Protocol ();
  }

  Host::Platform  Second;
  auto            Data = DebugData (0x40, {}, "after\n");

  ASSERT_EQ (Kept->ReportStatusCode (EFI_DEBUG_CODE, kDxeDebugValue, 0, nullptr,
                                     reinterpret_cast<EFI_STATUS_CODE_DATA *>(Data.data ())),
             EFI_SUCCESS);
  EXPECT_EQ (Second.Listener ().Texts (), (std::vector<std::string> { "after\n" }));
}

}  // namespace
