/*
 * Sets up an in-process platform for each unit test, builds a sample drive, and turns published
 * type 242 structures and listener texts into values that tests can compare. Type242Records passes
 * each matching structure through ReadType242, keeping table order.
 */
#include "SataTestSupport.h"

#include <Library/NorvDebugLib.h>

void
SataUnitTest::SetUp ()
{
  InProcessTest::SetUp ();
  P ().Cmos ().Set (CMOS_DEBUG_LEVEL_SELECTOR, 10);
}

void
SataUnitTest::TearDown ()
{
  InProcessTest::TearDown ();
  // Controllers outlive the base teardown and are destroyed only here.
  mControllers.clear ();
}

Host::AtaController &
SataUnitTest::Controller (std::vector<Host::AtaPort> Ports)
{
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  mControllers.push_back (std::make_unique<Host::AtaController> (P (), std::vector<UINT8> (), std::move (Ports)));
  return *mControllers.back ();
}

Host::AtaDrive
SampleDrive (const std::string &Serial)
{
  Host::AtaDrive  D;

  D.Serial       = Serial;
  D.Model        = "EXAMPLE SSD 100 1TB";
  D.Firmware     = "EXF100AQ";
  // At 512 bytes per sector this is 1000204886016 bytes, the 1000204 MB that records show.
  D.Sectors48    = 1953525168ULL;
  D.Word83       = 0x7400;
  D.SetWwn (0x5002538E40A1B2C3ULL);
  D.FormFactor   = 3;
  D.RotationRate = 1;
  D.Statistics->PowerOnResets = 57;
  D.Statistics->PowerOnHours  = 1234;
  return D;
}

// Offsets count from the structure's first byte, header included; at least 0x2A bytes must be
// present, as no length is checked.
Type242
ReadType242 (const Host::SmbiosStructure &S)
{
  Type242             R;
  const UINT8         *B = S.Bytes.data ();

  R.Bytes         = S.Bytes;
  R.Handle        = S.Handle;
  R.Type203Handle = ReadLe16 (B, 0x04);
  R.DriveType     = B[0x06];
  R.WorldWideName = ReadLe64 (B, 0x07);
  R.CapacityMb    = ReadLe32 (B, 0x0F);
  // The end is exclusive: 0x13 to 0x22, 16 bytes.
  R.PowerOnHours.assign (B + 0x13, B + 0x23);
  R.FormFactor    = B[0x25];
  R.Serial        = S.String (B[0x27]);
  R.Model         = S.String (B[0x28]);
  R.Firmware      = S.String (B[0x29]);
  return R;
}

std::vector<Type242>
Type242Records (Host::Platform &P)
{
  std::vector<Type242>  List;

  for (const auto *S : P.Smbios ().OfType (SMBIOS_TYPE_DRIVE_INFO)) {
    List.push_back (ReadType242 (*S));
  }

  return List;
}

std::vector<std::string>
TextsWith (Host::Platform &P, const std::vector<std::string> &Needles)
{
  std::vector<std::string>  Out;

  for (const auto &T : P.Listener ().Texts ()) {
    for (const auto &N : Needles) {
      if (T.find (N) != std::string::npos) {
        Out.push_back (T);
        // A text matching several needles is listed once.
        break;
      }
    }
  }

  return Out;
}
