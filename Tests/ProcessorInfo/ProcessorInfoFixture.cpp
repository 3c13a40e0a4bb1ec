/*
 * Builds raw SMBIOS structures and caller records as plain bytes, and wraps the emulated platform
 * for the processor driver's tests. Join lays the structures end to end and UseTable publishes the
 * result through entry points. A test calls UseTable, then Run, then Fill, and Values decodes what
 * the service wrote.
 */
#include "ProcessorInfoFixture.h"

#include <Protocol/ProcessorInfoSmm.h>

namespace ProcessorInfoTest {

Bytes
Type4Bytes (const Type4 &T)
{
  // Build adds the 4-byte header, so only 0x2A - 4 = 38 bytes are kept here; the word at 0x28
  // lands at index 0x24.
  Bytes  Formatted (0x2A - 4, 0);

  // Offsets below are from the start of the structure; Formatted starts at 4.
  auto  At = [&] (size_t Offset) -> UINT8 & { return Formatted[Offset - 4]; };

  At (0x04) = 1;                      // socket designation string
  At (0x05) = 3;                      // central processor
  At (0x06) = T.Family;
  At (0x07) = 2;                      // manufacturer string
  WriteLe32 (&At (0x08), 0, T.Signature);
  WriteLe32 (&At (0x0C), 0, 0xBFEBFBFF);
  WriteLe16 (&At (0x12), 0, T.ExternalClock);
  WriteLe16 (&At (0x14), 0, 4000);    // max speed
  WriteLe16 (&At (0x16), 0, T.CurrentSpeed);
  At (0x18) = 0x41;
  WriteLe16 (&At (0x28), 0, T.Family2);
  // With no strings, numbers 1 and 2 would refer to nothing; 0 is how SMBIOS says "no string".
  if (T.Strings.empty ()) {
    At (0x04) = 0;
    At (0x07) = 0;
  }

  return Host::SmbiosTable::Build (4, T.Handle, Formatted, T.Strings);
}

Bytes
Type197Bytes (UINT16 Handle, UINT16 ProcessorHandle, UINT8 Value, UINT8 Socket)
{
  Bytes  Formatted (0x0C - 4, 0);

  WriteLe16 (Formatted.data (), 0, ProcessorHandle);
  Formatted[0x08 - 4] = Value;
  Formatted[0x09 - 4] = Socket;
  Formatted[0x0A - 4] = 0x5A;
  return Host::SmbiosTable::Build (197, Handle, Formatted, {});
}

Bytes
EndBytes ()
{
  // No formatted bytes and no strings: a 4-byte header plus two terminating zeros.
  return Host::SmbiosTable::Build (127, 0xFEFF, {}, {});
}

Bytes
Join (const std::vector<Bytes> &Parts)
{
  Bytes  Out;

  for (const auto &Part : Parts) {
    Out.insert (Out.end (), Part.begin (), Part.end ());
  }

  return Out;
}

Bytes
CallerRecord (UINT8 Socket)
{
  // The 0xEE fill makes bytes the service leaves alone stand out from those it writes.
  Bytes  Record (0x80, 0xEE);

  Record[1] = Socket;
  return Record;
}

// The base must exist before P can bind to its platform, and P is declared before Smm because Smm
// is looked up through it.
ProcessorInfoSmmTest::ProcessorInfoSmmTest ()
  : InProcessTest (TestSupport::PlatformLife::Test),
    P (InProcessTest::P ()),
    Smm (Host::SmmServices::For (P))
{
}

void
ProcessorInfoSmmTest::SetUp ()
{
  InProcessTest::SetUp ();
  P.Cmos ().Set (0xC0, 1);      // DEBUG_ERROR messages pass
}

void
ProcessorInfoSmmTest::UseTable (const Bytes &Table)
{
  Host::SmbiosEntryPointOptions  O;

  O.RawTable = Table;
  Host::InstallSmbiosEntryPoints (P, O);
}

EFI_STATUS
ProcessorInfoSmmTest::Run ()
{
  return P.RunImage ("ProcessorInfoSmm");
}

EFI_STATUS
ProcessorInfoSmmTest::Fill (UINT8 Socket, Bytes &Record, UINT16 &Size)
{
  Record = CallerRecord (Socket);
  Size   = kSizeUntouched;
  return Smm.CallProcessorInfo (Record.data (), &Size);
}

std::vector<UINT32>
ProcessorInfoSmmTest::Values (const Bytes &Record) const
{
  std::vector<UINT32>  Out;

  // Offsets 0x23, 0x27, 0x2B, 0x2F, 0x33 and 0x37, all unaligned, hence the byte-wise read.
  for (size_t Offset = 0x23; Offset <= 0x37; Offset += 4) {
    Out.push_back (ReadLe32 (Record.data (), Offset));
  }

  return Out;
}

size_t
ProcessorInfoSmmTest::LiveSmmBlocksOfSize (UINTN Size) const
{
  size_t  Count = 0;

  for (const auto &B : Smm.Live ()) {
    Count += (B.Size == Size) ? 1 : 0;
  }

  return Count;
}

}  // namespace ProcessorInfoTest
