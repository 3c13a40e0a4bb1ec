// Text forms of device nodes in both directions: exact node bytes, the text
// printed for them, display-only and no-shortcut forms, accepted variants.
#include "DevicePathTestSupport.h"

namespace DevicePathTest {
namespace {

// 93E34C7E-B50E-11DF-9223-2443DFD72085 in binary GUID layout.
#define G_TEXT  "93E34C7E-B50E-11DF-9223-2443DFD72085"
// The first three GUID fields are stored little-endian and the last eight bytes in text order, so
// 93E34C7E becomes 7E4CE393, B50E becomes 0EB5 and 11DF becomes DF11. Change it together with
// G_TEXT, since the rows pair the two. Both are string literals that join their neighbours at
// compile time, and Hex drops the blanks.
#define G_HEX   "7E4CE393 0EB5 DF11 9223 2443DFD72085"
// The same layout for D487DDB4-008B-11D9-AFDC-001083FFCA4D. These sixteen bytes follow the node
// header in the SAS rows and are what tells them from a VenMsg row, which has the same type and
// subtype (03 0A).
#define SAS_HEX "B4DD87D4 8B00 D911 AFDC 001083FFCA4D"

// Pairs a text with the bytes it stands for. The fields are bare pointers, so a row has to point
// at strings that outlive the test, as literals do. The test of accepted variants uses the same
// struct for texts that are not canonical.
struct NodeCase {
  const char  *Text;    // canonical text (DisplayOnly FALSE, AllowShortcuts TRUE)
  // Each node starts with type, subtype and a little-endian 16-bit length that counts the four
  // header bytes too. In "01010600 021F" the length is 6, then come function 2 and device 0x1F,
  // which the text shows in the opposite order as Pci(0x1F,0x2). A row whose data grows or shrinks
  // needs its length changed as well.
  const char  *Nodes;   // node bytes, end node excluded
};

// Several rows differ in one detail on purpose of comparison. Fibre stores 0x1122334455667788
// little-endian, FibreEx big-endian. USB class FE with subclass 02 prints as UsbIrdaBridge, but
// with subclass 09 it falls back to UsbClass. An ACPI id packs three letters into its low 16 bits,
// so PNP0A03 is 0x0A0341D0, stored as D041030A; 0x80000000 has no letters there and stays a
// number. In the SAS row with topology bytes 72 02, the second byte is the bay less one, printed
// as 0x3.
const NodeCase  kNodeCases[] = {
  // Storage paths as firmware names them.
  { "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)",
    "02010C00 D041030A 00000000  01010600 021F  03120A00 0000 FFFF 0000" },
  { "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-25-38-B1-21-B0-A1-3E)",
    "02010C00 D041030A 00000000  01010600 0001  01010600 0000  03171000 01000000 002538B121B0A13E" },
  // Hardware.
  { "PcCard(0x1)",                                   "01020500 01" },
  { "MemoryMapped(0xB,0xFED00000,0xFED003FF)",       "01031800 0B000000 0000D0FE00000000 FF03D0FE00000000" },
  { "VenHw(" G_TEXT ")",                             "01041400 " G_HEX },
  { "VenHw(" G_TEXT ",0102FF)",                      "01041700 " G_HEX " 0102FF" },
  { "Ctrl(0x1)",                                     "01050800 01000000" },
  { "BMC(0x1,0xCA2)",                                "01060D00 01 A20C000000000000" },
  // ACPI.
  { "PcieRoot(0x1)",                                 "02010C00 D041080A 01000000" },
  { "Floppy(0x0)",                                   "02010C00 D0410406 00000000" },
  { "Keyboard(0x0)",                                 "02010C00 D0410103 00000000" },
  { "Serial(0x1)",                                   "02010C00 D0410105 01000000" },
  { "ParallelPort(0x0)",                             "02010C00 D0410104 00000000" },
  { "Acpi(PNP0C0A,0x1)",                             "02010C00 D0410A0C 01000000" },
  { "Acpi(ABC1234,0x0)",                             "02010C00 43043412 00000000" },
  { "Acpi(0x80000000,0x5)",                          "02010C00 00000080 05000000" },
  { "AcpiEx(PNP0A03,PNP0A08,0x0,ab,,cd)",            "02021700 D041030A 00000000 D041080A 616200 636400 00" },
  { "AcpiEx(0x0,0x0,0x7,,,)",                        "02021300 00000000 07000000 00000000 00 00 00" },
  { "AcpiExp(PNP0A03,PNP0A08,R1)",                   "02021500 D041030A 00000000 D041080A 00 523100 00" },
  { "PciRoot(R1)",                                   "02021500 D041030A 00000000 00000000 00 523100 00" },
  { "AcpiAdr(0x80010100,0x1)",                       "02030C00 00010180 01000000" },
  // Messaging.
  { "Ata(Secondary,Slave,0x0)",                      "03010800 01 01 0000" },
  { "Ata(0x2,Master,0x1)",                           "03010800 02 00 0100" },
  { "Scsi(0x1,0x2)",                                 "03020800 0100 0200" },
  { "Fibre(0x1122334455667788,0x0)",                 "03031800 00000000 8877665544332211 0000000000000000" },
  { "FibreEx(0x1122334455667788,0x1)",               "03151800 00000000 1122334455667788 0000000000000001" },
  { "I1394(0x1234)",                                 "03041000 00000000 3412000000000000" },
  { "USB(0x1,0x0)",                                  "03050600 01 00" },
  { "I2O(0x5)",                                      "03060800 05000000" },
  { "Infiniband(0x1," G_TEXT ",0x2,0x3,0x4)",        "03093000 01000000 " G_HEX " 0200000000000000 0300000000000000 0400000000000000" },
  { "VenMsg(" G_TEXT ")",                            "030A1400 " G_HEX },
  { "VenPcAnsi()",                                   "030A1400 5347C1E0 BEF9 D211 9A0C 0090273FC14D" },
  { "VenVt100()",                                    "030A1400 6560A6DF 19B4 D311 9A2D 0090273FC14D" },
  { "VenVt100Plus()",                                "030A1400 0BC7AE7B E057 764C 8E87 2F9E28088343" },
  { "VenUtf8()",                                     "030A1400 D6A015AD EC8B CF4A A073 D01DE77E2D88" },
  { "DebugPort()",                                   "030A1400 D2E8A4EB 5838 EC41 A281 2647BA9660D0" },
  { "UartFlowCtrl(Hardware)",                        "030A1800 9D9A4937 2F54 894C A026 35DA142094E4 01000000" },
  { "UartFlowCtrl(XonXoff)",                         "030A1800 9D9A4937 2F54 894C A026 35DA142094E4 02000000" },
  { "SAS(0x5000C500AABBCCDD,0x0,0x1,SATA,External,Expanded,0x3,0x0)",
    "030A2C00 " SAS_HEX " 00000000 DDCCBBAA00C50050 0000000000000000 7202 0100" },
  { "SAS(0x1,0x2,0x3,NoTopology,0x0)",
    "030A2C00 " SAS_HEX " 00000000 0100000000000000 0200000000000000 0000 0300" },
  { "SAS(0x1,0x0,0x0,SAS,Internal,Direct,0x5)",
    "030A2C00 " SAS_HEX " 05000000 0100000000000000 0000000000000000 0100 0000" },
  { "SAS(0x1,0x0,0x0,0x83,0x0)",
    "030A2C00 " SAS_HEX " 00000000 0100000000000000 0000000000000000 8300 0000" },
  { "MAC(525400123456,0x1)",                         "030B2500 525400123456 0000000000000000000000000000000000000000000000000000 01" },
  { "IPv4(192.168.0.1:80,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)",
    "030C1B00 C0A80002 C0A80001 0000 5000 0600 01 C0A800FE FFFFFF00" },
  { "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0001,UDP,StatelessAutoConfigure,FE80:0000:0000:0000:0000:0000:0000:0002,0x40,0000:0000:0000:0000:0000:0000:0000:0000)",
    "030D3C00 FE800000000000000000000000000002 20010DB8000000000000000000000001 0000 0000 1100 01 40 00000000000000000000000000000000" },
  { "Uart(115200,8,N,1)",                            "030E1300 00000000 00C2010000000000 08 01 01" },
  { "Uart(0,0,D,1.5)",                               "030E1300 00000000 0000000000000000 00 00 02" },
  { "UsbClass(0x46D,0xC52B,0x4,0x1,0x2)",            "030F0B00 6D04 2BC5 04 01 02" },
  { "UsbHID(0x46D,0xC52B,0x1,0x2)",                  "030F0B00 6D04 2BC5 03 01 02" },
  { "UsbMassStorage(0xFFFF,0xFFFF,0x6,0x50)",        "030F0B00 FFFF FFFF 08 06 50" },
  { "UsbIrdaBridge(0x1,0x2,0x3)",                    "030F0B00 0100 0200 FE 02 03" },
  { "UsbClass(0x1,0x2,0xFE,0x9,0x3)",                "030F0B00 0100 0200 FE 09 03" },
  { "Unit(0x0)",                                     "03110500 00" },
  { "Sata(0x2,0x1,0x0)",                             "03120A00 0200 0100 0000" },
  { "iSCSI(iqn.2001-04.com.example:disk,0x1,0x0,CRC32C,None,CHAP_UNI,TCP)",
    "03132F00 0000 0210 0000000000000000 0100 69716E2E323030312D30342E636F6D2E6578616D706C653A6469736B 00" },
  { "iSCSI(t,0x0,0x102,None,CRC32C,None,0x1)",
    "03131400 0100 0808 0000000000000102 0000 74 00" },
  { "Vlan(100)",                                     "03140600 6400" },
  { "SasEx(0x5000C500AABBCCDD,0x0,0x0,SAS,Internal,Direct)",
    "03161800 5000C500AABBCCDD 0000000000000000 0100 0000" },
  { "SasEx(0x1,0x2,0x3,NoTopology)",                 "03161800 0000000000000001 0000000000000002 0000 0300" },
  { "Uri(http://host/boot.efi)",                     "03181800 687474703A2F2F686F73742F626F6F742E656669" },
  { "UFS(0x0,0x1)",                                  "03190600 00 01" },
  { "SD(0x1)",                                       "031A0500 01" },
  { "Bluetooth(0011223344AA)",                       "031B0A00 0011223344AA" },
  { "eMMC(0x0)",                                     "031D0500 00" },
  { "BluetoothLE(0011223344AA,0x1)",                 "031E0B00 0011223344AA 01" },
  // Media.
  { "HD(1,GPT," G_TEXT ",0x800,0x100000)",           "04012A00 01000000 0008000000000000 0000100000000000 " G_HEX " 02 02" },
  { "HD(2,MBR,0x12345678,0x3F,0x1000)",              "04012A00 02000000 3F00000000000000 0010000000000000 78563412 000000000000000000000000 01 01" },
  { "CDROM(0x1,0x10,0x20)",                          "04021800 01000000 1000000000000000 2000000000000000" },
  { "VenMedia(" G_TEXT ",AB)",                       "04031500 " G_HEX " AB" },
  { "\\EFI\\BOOT\\BOOTX64.EFI",
    "04043000 5C004500460049005C0042004F004F0054005C0042004F004F0054005800360034002E004500460049000000" },
  { "Media(" G_TEXT ")",                             "04051400 " G_HEX },
  { "FvFile(" G_TEXT ")",                            "04061400 " G_HEX },
  { "Fv(" G_TEXT ")",                                "04071400 " G_HEX },
  { "Offset(0x0,0xFFF)",                             "04081800 00000000 0000000000000000 FF0F000000000000" },
  { "RamDisk(0x1000,0x1FFF,0x0," G_TEXT ")",         "04092600 0010000000000000 FF1F000000000000 " G_HEX " 0000" },
  { "BBS(HD,Disk0,0x0)",                             "05010E00 0200 0000 4469736B3000" },
  { "BBS(0x80,,0x1)",                                "05010900 8000 0100 00" },
  // Generic forms.
  { "HardwarePath(7)",                               "01070400" },
  { "AcpiPath(9,01)",                                "02090500 01" },
  { "Msg(99,ABCD)",                                  "03630600 ABCD" },
  { "MediaPath(10,00)",                              "040A0500 00" },
  { "BbsPath(2,FF)",                                 "05020500 FF" },
  { "Path(48,1)",                                    "30010400" },
  { "Path(127,5,00)",                                "7F050500 00" },
  // Instances.
  { "Pci(0x0,0x0),Pci(0x1,0x0)",                     "01010600 0000 7F010400 01010600 0001" },
};

// DevicePathFixture brings the gtest base class and the platform, WithParamInterface brings
// GetParam. SetUp and TearDown run once per row, so each row gets a fresh platform and its own
// leak check.
class NodeTextTest : public DevicePathFixture, public ::testing::WithParamInterface<NodeCase> {};

// Both directions are compared with the table rather than with each other, so a parser and a
// printer that share the same mistake can't cancel it out.
TEST_P (NodeTextTest, TextGivesTheNodeBytesAndTheBytesGiveTheText)
{
  const NodeCase  &Case = GetParam ();
  // FromText returns its bytes with the end node included, so the expected bytes need it too. The
  // same buffer is printed below, where its size is the bound handed to the converter.
  Bytes           Path  = WithEnd (Hex (Case.Nodes));

  // A const char * converts to std::string but not to std::u16string, so this picks the overload
  // that widens the text first.
  auto  Parsed = FromText (Case.Text);
  // Stops here when the conversion gave NULL, because the next line dereferences the optional.
  ASSERT_TRUE (Parsed.has_value ()) << Case.Text;
  EXPECT_EQ (ToHex (Path), ToHex (*Parsed)) << Case.Text;

  // Prints the table's bytes, not the parsed ones, so a parse mismatch reported above does not
  // distort this half of the test.
  auto  Printed = ToText (Path);
  ASSERT_TRUE (Printed.has_value ());
  // Printed holds a std::string, so this compares characters and not pointers.
  EXPECT_EQ (Case.Text, *Printed);
}

// Test names end in the zero-based row index, so a row inserted in the middle of the table
// renumbers those after it. A failure is easier to find by the text in its message than by its
// number.
INSTANTIATE_TEST_SUITE_P (EveryNodeKind, NodeTextTest, ::testing::ValuesIn (kNodeCases));

// Forms printed with DisplayOnly TRUE (AllowShortcuts TRUE): defaults and
// secondary fields are left out.
struct DisplayCase {
  // The bytes come first here, the reverse of NodeCase. Both fields have the same type, so swapped
  // columns would still compile.
  const char  *Nodes;
  const char  *Display;
};

// HD loses its start and size (0x800 and 0x100000), and IPv4 keeps just the remote address and
// port. In AcpiEx a non-empty string replaces its number: "ab" stands in for PNP0A03 and "cd" for
// the UID, while the empty CID string leaves PNP0A08. The last row has nothing to drop and prints
// as in the full form.
const DisplayCase  kDisplayCases[] = {
  { "04012A00 01000000 0008000000000000 0000100000000000 " G_HEX " 02 02", "HD(1,GPT," G_TEXT ")" },
  { "04021800 01000000 1000000000000000 2000000000000000",                 "CDROM(0x1)" },
  { "030C1B00 C0A80002 C0A80001 0000 5000 0600 01 C0A800FE FFFFFF00",      "IPv4(192.168.0.1:80)" },
  { "02021700 D041030A 00000000 D041080A 616200 636400 00",                "AcpiEx(ab,PNP0A08,cd)" },
  { "02021300 D041030A 07000000 00000000 00 00 00",                        "AcpiEx(PNP0A03,0x0,0x7)" },
  { "05010E00 0200 0000 4469736B3000",                                     "BBS(HD,Disk0)" },
  { "02010C00 D041030A 00000000  01010600 021F  03120A00 0000 FFFF 0000",  "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)" },
};

// Checked in one direction only: the short text has lost fields, so it can't give the original
// bytes back.
TEST_F (DevicePathFixture, DisplayOnlyLeavesOutDefaultsAndSecondaryFields)
{
  for (const DisplayCase &Case : kDisplayCases) {
    // The temporary byte vector lives until the end of this statement, which covers the
    // conversion, and ToText returns a string of its own.
    auto  Printed = ToText (WithEnd (Hex (Case.Nodes)), true, true);
    ASSERT_TRUE (Printed.has_value ());
    EXPECT_EQ (Case.Display, *Printed);
  }
}

// Also parses the general form back, which shows that a shortcut is just another spelling of the
// same node bytes.
TEST_F (DevicePathFixture, WithoutShortcutsNamedNodesUseTheirGeneralForm)
{
  // What a shortcut name implied has to appear as an argument: UsbHID becomes UsbClass with class
  // 0x3, and the Uart flow control value turns into the raw data bytes 01000000 after the GUID. A
  // string UID such as R1 still needs the AcpiExp form.
  const DisplayCase  Cases[] = {
    { "02010C00 D041030A 00000000",                             "Acpi(PNP0A03,0x0)" },
    { "02010C00 D0410105 01000000",                             "Acpi(PNP0501,0x1)" },
    { "02021500 D041030A 00000000 00000000 00 523100 00",       "AcpiExp(PNP0A03,0x0,R1)" },
    { "030A1400 5347C1E0 BEF9 D211 9A0C 0090273FC14D",          "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)" },
    { "030A1800 9D9A4937 2F54 894C A026 35DA142094E4 01000000", "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)" },
    { "030F0B00 6D04 2BC5 03 01 02",                            "UsbClass(0x46D,0xC52B,0x3,0x1,0x2)" },
  };

  for (const DisplayCase &Case : Cases) {
    Bytes  Path    = WithEnd (Hex (Case.Nodes));
    // DisplayOnly stays false, since the text must keep its secondary fields for the parse below
    // to restore the same bytes.
    auto   Printed = ToText (Path, false, false);
    ASSERT_TRUE (Printed.has_value ());
    EXPECT_EQ (Case.Display, *Printed);
    auto   Parsed = FromText (*Printed);
    ASSERT_TRUE (Parsed.has_value ());
    EXPECT_EQ (ToHex (Path), ToHex (*Parsed)) << *Printed;
  }
}

// Text that is not the printed form but means the same node.
TEST_F (DevicePathFixture, AcceptsDecimalBlanksAndOmittedOptionalParameters)
{
  // Omitted parameters take defaults that are not always zero: Sata(0x3) gets FFFF as its second
  // value, and UsbHID() gets FFFF for both ids and FF for subclass and protocol. The SasEx bay
  // 0x100 is stored less one as FF, the largest value its byte holds. Empty pieces between slashes
  // add no node.
  const NodeCase  Cases[] = {
    { "PciRoot(0)/Pci(31,2)",                 "02010C00 D041030A 00000000 01010600 021F" },
    { "Pci( 0x1F , 0x2 )",                    "01010600 021F" },
    { "Acpi(0x0A0341D0,0)",                   "02010C00 D041030A 00000000" },
    { "Acpi(PNP0A03)",                        "02010C00 D041030A 00000000" },
    { "Sata(0x3)",                            "03120A00 0300 FFFF 0000" },
    { "UsbHID()",                             "030F0B00 FFFF FFFF 03 FF FF" },
    { "NVMe(0x1)",                            "03171000 01000000 0000000000000000" },
    { "VenHw(93e34c7e-b50e-11df-9223-2443dfd72085)", "01041400 " G_HEX },
    { "File(\\a)",                            "04040A00 5C006100 0000" },
    { "IPv6(2001:DB8::1)",
      "030D3C00 00000000000000000000000000000000 20010DB8000000000000000000000001 0000 0000 0000 00 00 00000000000000000000000000000000" },
    { "SasEx(0x1,0x0,0x0,SATA,External,Direct,0x100)", "03161800 0000000000000001 0000000000000000 32FF 0000" },
    { "//Pci(0x0,0x0)//",                     "01010600 0000" },
  };

  for (const NodeCase &Case : Cases) {
    auto  Parsed = FromText (Case.Text);
    ASSERT_TRUE (Parsed.has_value ()) << Case.Text;
    // Just the bytes are compared, because printing them would give the canonical text and not the
    // variant.
    EXPECT_EQ (ToHex (WithEnd (Hex (Case.Nodes))), ToHex (*Parsed)) << Case.Text;
  }
}

// A node text that names no known node is a file path name.
TEST_F (DevicePathFixture, UnknownNodeTextIsAFilePathName)
{
  auto  Parsed = FromText ("PciRoot(0x0)/Foo(1)");
  ASSERT_TRUE (Parsed.has_value ());
  // The file path node is 0x12 = 18 bytes long: a 4-byte header and seven UTF-16 units, the six of
  // "Foo(1)" and the terminator.
  EXPECT_EQ (ToHex (WithEnd (Hex ("02010C00 D041030A 00000000 04041200 46006F006F002800310029000000"))), ToHex (*Parsed));

  // Not printable as a bare name (it holds parentheses): the generic form.
  auto  Printed = ToText (*Parsed);
  ASSERT_TRUE (Printed.has_value ());
  // The generic form shows the subtype in decimal and then the node's data as hex, the two
  // terminator bytes included.
  EXPECT_EQ ("PciRoot(0x0)/MediaPath(4,46006F006F002800310029000000)", *Printed);

  // Empty text is not a failure: it yields a path made of the end node alone.
  auto  EndOnly = FromText ("");
  ASSERT_TRUE (EndOnly.has_value ());
  EXPECT_EQ (ToHex (kEnd), ToHex (*EndOnly));
  // An end-only path prints as an empty string. The "NULL" fallback keeps that apart from a
  // conversion that returned nothing, which would otherwise look the same.
  EXPECT_EQ ("", ToText (kEnd).value_or ("NULL"));
}

}  // namespace
}  // namespace DevicePathTest
