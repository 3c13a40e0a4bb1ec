/*
 * Puts the emulated platform and the library into a known state and checks the fields that debug
 * records share. SetUp applies a default configuration, and a test may call Configure again
 * midway. Configure resets the library after writing the CMOS bytes, so the next level query loads
 * the new values.
 */
#include "DebugLibTestSupport.h"

#include <NorvDebugLibHost.h>

// {5B1E0C42-7D3A-4F60-9C1B-2A4D6E8F0A13}
EFI_GUID  gEfiCallerIdGuid = { 0x5B1E0C42, 0x7D3A, 0x4F60, { 0x9C, 0x1B, 0x2A, 0x4D, 0x6E, 0x8F, 0x0A, 0x13 } };

void
DebugLibTest::SetUp ()
{
  InProcessTest::SetUp ();
  Configure (DebugCmos {});
}

void
DebugLibTest::Configure (const DebugCmos &Cmos)
{
  auto  &C = P ().Cmos ();

  // The counter is wider than a byte because a UINT8 would wrap from 0xFF to 0 and never end the
  // loop.
  for (unsigned Offset = 0x80; Offset <= 0xFF; Offset++) {
    C.Set ((UINT8)Offset, 0);
  }

  C.Set (CMOS_DEBUG_LEVEL_SELECTOR, Cmos.Selector);
  C.Set32 (CMOS_DEBUG_CUSTOM_LEVEL, Cmos.CustomLevel);
  for (unsigned Index = 0; Index < 4; Index++) {
    C.Set32 ((UINT8)(CMOS_DEBUG_MODULE_MASK + 4 * Index), Cmos.ModuleMasks[Index]);
  }

  C.ClearAccesses ();
  P ().Listener ().Clear ();
  NorvDebugLibResetForTest ();
}

void
DebugLibTest::ExpectDebugRecord (const Host::StatusCodeRecord &R)
{
  EXPECT_EQ (R.Type, 0x00000003u);
  EXPECT_EQ (R.Value, 0x03050000u);
  EXPECT_EQ (R.Instance, 0u);
  ASSERT_TRUE (R.HasCallerId);
  EXPECT_EQ (Host::GuidToString (R.CallerId), Host::GuidToString (gEfiCallerIdGuid));
  EXPECT_EQ (Host::GuidToString (R.DataType), "9A4E9246-D553-11D5-87E2-00062945C3B9");
  EXPECT_EQ (R.HeaderSize, 20u);
  // The extra 101 bytes are the 4-byte level, twelve 8-byte slots and the NUL after the format: 4
  // + 96 + 1.
  EXPECT_EQ (R.DataSize, R.Format.size () + 101);
  EXPECT_TRUE (R.IsDebug);
  EXPECT_TRUE (R.Valid) << R.Problem;
}
