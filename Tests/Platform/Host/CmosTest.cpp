// CMOS behind its two index/data port pairs, as module code sees it through port I/O.
#include "Emulator.h"

#include <gtest/gtest.h>

namespace {

TEST (Cmos, BanksDecodeTheirIndexAndLogEveryAccess)
{
  Host::Platform  P;

  // Set and Get address the bytes by their full offset and bypass the ports, so they don't show up
  // in the access log compared below.
  P.Cmos ().Set (0xC0, 0x11);
  P.Cmos ().Set (0x40, 0x22);
  P.Cmos ().Set32 (0xC4, 0x20000040);
  // Set32 stores the low byte first: 0x20000040 at 0xC4 puts 0x40 there and 0x20 at 0xC7.
  EXPECT_EQ (P.Cmos ().Get (0xC7), 0x20);

  EXPECT_EQ (P.IoRead8 (0x72), 0xAA);          // index ports start at a telltale value
  EXPECT_EQ (P.IoRead8 (0x70), 0x0D);
  P.IoWrite8 (0x72, 0xC0);
  EXPECT_EQ (P.IoRead8 (0x73), 0x11);
  P.IoWrite8 (0x72, 0x40);                     // the upper bank decodes the low 7 bits
  EXPECT_EQ (P.IoRead8 (0x73), 0x11);
  EXPECT_EQ (P.IoRead8 (0x72), 0x40);
  P.IoWrite8 (0x70, 0x80 | 0x40);              // bit 7 of 0x70 is the NMI mask
  EXPECT_EQ (P.IoRead8 (0x71), 0x22);
  P.IoWrite8 (0x72, 0xC4);
  // The byte goes to the upper bank alone; 0x44, the same low seven bits in the lower bank, must
  // stay 0.
  P.IoWrite8 (0x73, 0x99);
  EXPECT_EQ (P.Cmos ().Get (0xC4), 0x99);
  EXPECT_EQ (P.Cmos ().Get (0x44), 0x00);

  // The log holds raw port values, so the masked index write appears as 0xC0 and not as 0x40.
  const std::vector<std::tuple<UINT16, bool, UINT8>>  Expected = {
    { 0x72, false, 0xAA }, { 0x70, false, 0x0D }, { 0x72, true, 0xC0 }, { 0x73, false, 0x11 },
    { 0x72, true, 0x40 },  { 0x73, false, 0x11 }, { 0x72, false, 0x40 }, { 0x70, true, 0xC0 },
    { 0x71, false, 0x22 }, { 0x72, true, 0xC4 },  { 0x73, true, 0x99 },
  };
  const auto  &Log = P.Cmos ().Accesses ();
  ASSERT_EQ (Log.size (), Expected.size ());
  for (size_t Index = 0; Index < Log.size (); Index++) {
    EXPECT_EQ (std::make_tuple (Log[Index].Port, Log[Index].Write, Log[Index].Value), Expected[Index]) << Index;
  }

  // Reads are counted by decoded offset: indexes 0xC0 and 0x40 on port 0x72 both reach 0xC0, hence
  // 2. The write to 0xC4 doesn't count.
  EXPECT_EQ (P.Cmos ().DataReads (0xC0), 2u);
  EXPECT_EQ (P.Cmos ().DataReads (0x40), 1u);
  EXPECT_EQ (P.Cmos ().DataReads (0xC4), 0u);
}

TEST (Cmos, OtherPortsGoToDeviceHandlersOrReadAllOnes)
{
  Host::Platform        P;
  std::vector<UINT8>    Written;

  EXPECT_EQ (P.IoRead8 (0x80), 0xFF);
  P.SetIoHandler (0x80, [] (UINT16) { return (UINT8)0x5C; }, [&] (UINT16, UINT8 V) { Written.push_back (V); });
  EXPECT_EQ (P.IoRead8 (0x80), 0x5C);
  P.IoWrite8 (0x80, 0x01);
  EXPECT_EQ (Written, (std::vector<UINT8> { 0x01 }));
  EXPECT_TRUE (P.Cmos ().Accesses ().empty ());
}

}  // namespace
