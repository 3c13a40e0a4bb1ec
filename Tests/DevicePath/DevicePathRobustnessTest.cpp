// Malformed paths and text, sizes, allocation failures, random round trips,
// long inputs and the handle lookup.
#include "DevicePathTestSupport.h"
#include "DevicePathTextBuffer.h"

#include <chrono>
#include <random>

namespace DevicePathTest {
namespace {

const char  kStoragePathText[] = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const char  kStoragePathHex[]  = "02010C00 D041030A 00000000 01010600 021F 03120A00 0000 FFFF 0000";

TEST_F (DevicePathFixture, GetDevicePathSizeCountsTheEndNodeAndRejectsMalformedPaths)
{
  Bytes  Good = WithEnd (Hex (kStoragePathHex));
  EXPECT_EQ (Good.size (), GetDevicePathSize (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Good.data ())));
  EXPECT_EQ (4u, GetDevicePathSize (reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kEnd.data ())));
  EXPECT_EQ (0u, GetDevicePathSize (nullptr));

  // Two instances: the size runs to the end of the entire path.
  Bytes  Two = WithEnd (Hex ("01010600 0000 7F010400 01010600 0001"));
  EXPECT_EQ (Two.size (), GetDevicePathSize (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Two.data ())));

  const char  *Malformed[] = {
    "01010000 0000 7FFF0400",          // node length 0 (would loop for ever)
    "01010300 7FFF0400",               // node length 3
    "01010600 0000 7FFF0800 00000000", // end node of 8 bytes
    "01010600 0000 7F010200 7FFF0400", // instance end of 2 bytes
  };
  for (const char *Case : Malformed) {
    Bytes  Path = Hex (Case);
    Path.resize (Path.size () + 16, 0x7F);   // keep a stray walk inside the buffer
    EXPECT_EQ (0u, GetDevicePathSize (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data ()))) << Case;
  }

  // Bounded: a path that does not end inside its buffer, or a node that runs past it.
  Bytes  Truncated = Hex (kStoragePathHex);
  EXPECT_EQ (0u, GetDevicePathSizeBounded (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Truncated.data ()), Truncated.size ()));
  Bytes  Overrun = Hex ("01010600 0000 7FFF0400");
  EXPECT_EQ (0u, GetDevicePathSizeBounded (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Overrun.data ()), 9));
  EXPECT_EQ (10u, GetDevicePathSizeBounded (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Overrun.data ()), 10));

  // Without a buffer size, a path that has not ended after DEVICE_PATH_SIZE_LIMIT
  // bytes is taken as malformed (and not walked further).
  Bytes  Endless;
  while (Endless.size () < DEVICE_PATH_SIZE_LIMIT) {
    Endless.insert (Endless.end (), { 0x01, 0x07, 0x04, 0x00 });
  }
  Endless.insert (Endless.end (), kEnd.begin (), kEnd.end ());
  EXPECT_EQ (0u, GetDevicePathSize (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Endless.data ())));
  Endless.erase (Endless.begin (), Endless.begin () + 4);
  EXPECT_EQ (DEVICE_PATH_SIZE_LIMIT, GetDevicePathSize (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Endless.data ())));
}

TEST_F (DevicePathFixture, TextStopsAtTheFirstMalformedNode)
{
  struct {
    const char  *Bytes;
    const char  *Text;
  } const  Cases[] = {
    { "02010C00 D041030A 00000000 01010600 021F 03120200 0000 FFFF 0000", "PciRoot(0x0)/Pci(0x1F,0x2)" },  // length 2
    { "02010C00 D041030A 00000000 01014000 021F",                         "PciRoot(0x0)" },                // runs past the buffer
    { "02010C00 D041030A 00000000 0101",                                  "PciRoot(0x0)" },                // header cut short
    { "02010C00 D041030A 00000000 7F010800 00000000 01010600 0000",       "PciRoot(0x0)" },                // instance end of 8
    { "0000",                                                             "" },
  };

  for (const auto &Case : Cases) {
    EXPECT_EQ (Case.Text, ToText (Hex (Case.Bytes)).value_or ("NULL")) << Case.Bytes;
  }

  EXPECT_EQ (nullptr, ConvertDevicePathToText (nullptr, FALSE, TRUE));
  EXPECT_EQ (nullptr, ConvertTextToDevicePath (nullptr));
}

// A node whose bytes do not fit its own text form exactly is printed in the
// generic form, and reads back to the same bytes.
TEST_F (DevicePathFixture, NodesThatDoNotFitTheirFormUseTheGenericForm)
{
  struct {
    const char  *Nodes;
    const char  *Text;
  } const  Cases[] = {
    { "01010800 021F 0000",                              "HardwarePath(1,021F0000)" },          // PCI node of 8 bytes
    { "03120800 0000 FFFF",                              "Msg(18,0000FFFF)" },                  // short SATA node
    { "03171400 01000000 0000000000000000 00000000",     "Msg(23,01000000000000000000000000000000)" },
    { "04012A00 01000000 0000000000000000 0000000000000000 00000000000000000000000000000000 01 02", "MediaPath(1,0100000000000000000000000000000000000000000000000000000000000000000000000102)" },
    { "04040800 2F000000",                               "MediaPath(4,2F000000)" },             // "/" as a file name
    { "04040600 0000",                                   "MediaPath(4,0000)" },                 // empty file name
    { "02021000 D041030A 00000000 00000000",             "AcpiPath(2,D041030A0000000000000000)" }, // no strings
    { "030E1300 00000000 00C2010000000000 08 09 01",     "Msg(14,0000000000C2010000000000080901)" }, // parity 9
    { "03131500 0000 0418 0000000000000000 0000 742C00", "Msg(19,0000041800000000000000000000742C00)" }, // name "t,"
  };

  for (const auto &Case : Cases) {
    Bytes  Path = WithEnd (Hex (Case.Nodes));
    EXPECT_EQ (Case.Text, ToText (Path).value_or ("NULL")) << Case.Nodes;
    EXPECT_EQ (ToHex (Path), ToHex (FromText (Case.Text).value_or (Bytes ()))) << Case.Text;
  }
}

TEST_F (DevicePathFixture, MalformedTextOfAKnownNodeGivesNoPath)
{
  const char  *Cases[] = {
    "Pci(0x100,0x0)",                     // Device is 8 bits
    "Pci(0x1F,0x2",                       // no closing parenthesis
    "PciRoot(0x0)/Pci(0x1F,0x2)x",        // text after it
    "Pci(zz,0x1)",
    "Pci(0x,0x1)",
    "Pci(-1,0)",
    "Pci(0x1,0x2,0x3)",                   // one parameter too many
    "Pci(0x1,0x2))",
    "Sata(0x10000,0x0,0x0)",
    "Ctrl(0x100000000)",
    "Ctrl(18446744073709551616)",         // 2^64
    "NVMe(0x1,00-11)",
    "NVMe(0x1,00112233-44-55-66-77)",
    "NVMe(0x1,00-11-22-33-44-55-66-77-88)",
    "VenHw(1234)",
    "VenHw(" "93E34C7E-B50E-11DF-9223-2443DFD7208Z" ")",
    "VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085,ABC)",   // odd hex dump
    "Path(1,2,ZZ)",
    "Path(127,255)",                      // an end node in the middle
    "Path(256,1)",
    "Msg()",
    "HD(1,XYZ,0x0,0x0,0x0)",
    "HD(1,GPT,0x1234,0x0,0x0)",
    "Acpi(PNX0A0Z,0x0)",
    "Acpi(pnp0a03,0x0)",
    "AcpiEx(PNP0A03,0x0,0x0,a\x01,,)",
    "SAS(0x1,0x0,0x0,SAS,Inside,Direct)",
    "SAS(0x1,0x0,0x0,SAS,Internal,Direct,0x0,0x0)",   // drive bay 0
    "SasEx(0x1,0x0,0x0,NoTopology,0x0)",
    "IPv4(192.168.0.256)",
    "IPv4(1.2.3)",
    "IPv6(1::2::3)",
    "Uart(115200,8,X,1)",
    "iSCSI(t,0x0,0x0,MD5)",
    "UartFlowCtrl(Maybe)",
    "VenPcAnsi(1)",
    "SAS(0x1,0x0,0x0,SAS,5,Direct)",      // location is one bit
    "HD(1,3,0x0,0x0,0x0)",                // partition format 3 has no text form
    "UsbHID(0x1,0x2,0x3,0x4,0x5)",
    "UsbIrdaBridge(0x1,0x2,0x3,0x4)",
    "UsbHID(0x1",
  };

  for (const char *Case : Cases) {
    EXPECT_FALSE (FromText (Case).has_value ()) << Case;
  }

  // A parameter list longer than any node takes.
  std::string  Many = "AcpiAdr(";
  for (int I = 0; I < 100; I++) {
    Many += "0x1,";
  }
  Many += "0x1)";
  EXPECT_FALSE (FromText (Many).has_value ());
}

// How a node's text splits into parameters, and the forms a number takes:
// blanks around it, an empty or blank parameter (its default), decimal with
// a leading zero, an upper-case prefix; parentheses inside the parameters,
// and a node text that closes its parentheses early.
TEST_F (DevicePathFixture, ParameterSplittingAndNumberForms)
{
  std::string  AcpiAdr64 = "AcpiAdr(";
  std::string  AcpiAdr64Nodes = "02030401";
  for (int I = 0; I < 64; I++) {
    AcpiAdr64      += (I > 0 ? ",0x1" : "0x1");
    AcpiAdr64Nodes += " 01000000";
  }
  AcpiAdr64 += ")";

  struct {
    std::string  Text;
    std::string  Nodes;     // without the end node; "NULL" for no path
  } const  Cases[] = {
    { "Pci()",                     "01010600 0000" },
    { "Pci( 0x1F , 0X2 )",         "01010600 021F" },
    { "Pci(,0x2)",                 "01010600 0200" },
    { "Pci(  ,0x2)",               "01010600 0200" },
    { "Pci(0x1,)",                 "01010600 0001" },
    { "Pci(010,0)",                "01010600 000A" },
    { "Pci(255,0)",                "01010600 00FF" },
    { "PciRoot( 0x1 )",            "02010C00 D041030A 01000000" },
    { "Pci(1 2,0)",                "NULL" },
    { "Pci(0x 1,0)",               "NULL" },
    { "Pci(0x1\t,0)",             "NULL" },
    { "Pci((0x1),0)",              "NULL" },
    { "Pci(0x1,(0x2,0x3))",        "NULL" },        // two parameters, the second no number
    { "Pci(1)x(2)",                "NULL" },        // one parameter "1)x(2"
    // The ')' closes the node's parentheses, so the ',' separates instances.
    { "Pci(1),2)",                 "01010600 0001 7F010400 04040A00 3200 2900 0000" },
    // Commas inside parentheses of a parameter do not split it.
    { "File(a(b,c))",              "04041200 6100 2800 6200 2C00 6300 2900 0000" },
    // Not a node name: the whole text is a file name.
    { "Foo(a,b)/Pci(0x1,0x0)",     "04041600 4600 6F00 6F00 2800 6100 2C00 6200 2900 0000 01010600 0001" },
    { AcpiAdr64,                   AcpiAdr64Nodes },
    { AcpiAdr64.substr (0, AcpiAdr64.size () - 1) + ",0x1)", "NULL" },   // 65 parameters
  };

  for (const auto &Case : Cases) {
    std::string  Expected = (Case.Nodes == "NULL") ? "NULL" : ToHex (WithEnd (Hex (Case.Nodes)));
    auto         Path     = FromText (Case.Text);
    EXPECT_EQ (Expected, Path.has_value () ? ToHex (*Path) : "NULL") << Case.Text;
  }
}

// Random nodes: a third with any length and content, a third with the length
// of a known layout and mostly small field values (so that enumerations and
// reserved fields often hold values with a text form), a third built around
// strings (expanded ACPI, iSCSI, file path, URI, BBS) from characters that
// mostly read back.
class RandomNodes {
public:
  explicit RandomNodes (UINT32 Seed) : mRandom (Seed) {}

  Bytes Node ()
  {
    switch (mRandom () % 3) {
      case 0:  return Any ();
      case 1:  return Layout ();
      default: return Strings ();
    }
  }

  UINT32 Next () { return mRandom (); }

private:
  UINT8 Small ()
  {
    UINT32  Pick = mRandom () % 8;
    return (Pick < 4) ? 0 : (Pick < 7) ? (UINT8)(mRandom () % 3) : (UINT8)mRandom ();
  }

  static void Header (Bytes &Node, UINT8 Type, UINT8 SubType)
  {
    Node.insert (Node.begin (), { Type, SubType, 0, 0 });
    Node[2] = (UINT8)Node.size ();
    Node[3] = (UINT8)(Node.size () >> 8);
  }

  Bytes Any ()
  {
    static const UINT8  Types[] = { 1, 2, 3, 4, 5, 0x30, 0x7F };
    UINT8               Type    = Types[mRandom () % sizeof (Types)];
    UINT8               SubType = (UINT8)(mRandom () % 0x20);
    if ((Type == 0x7F) && ((SubType == 0x01) || (SubType == 0x1F))) {
      SubType = 0x02;   // not an end node
    }

    Bytes  Data (mRandom () % 60);
    for (UINT8 &B : Data) {
      B = (mRandom () % 2) ? Small () : (UINT8)mRandom ();
    }

    Header (Data, Type, SubType);
    return Data;
  }

  Bytes Layout ()
  {
    static const UINT8  Layouts[][3] = {
      { 1, 1, 6 },  { 1, 2, 5 },  { 1, 3, 24 }, { 1, 4, 20 }, { 1, 5, 8 },  { 1, 6, 13 }, { 2, 1, 12 }, { 2, 3, 12 },
      { 3, 1, 8 },  { 3, 2, 8 },  { 3, 3, 24 }, { 3, 4, 16 }, { 3, 5, 6 },  { 3, 6, 8 },  { 3, 9, 48 }, { 3, 10, 20 },
      { 3, 11, 37 }, { 3, 12, 27 }, { 3, 13, 60 }, { 3, 14, 19 }, { 3, 15, 11 }, { 3, 17, 5 }, { 3, 18, 10 }, { 3, 20, 6 },
      { 3, 21, 24 }, { 3, 22, 24 }, { 3, 23, 16 }, { 3, 25, 6 }, { 3, 26, 5 }, { 3, 27, 10 }, { 3, 29, 5 }, { 3, 30, 11 },
      { 4, 1, 42 }, { 4, 2, 24 }, { 4, 3, 22 }, { 4, 5, 20 }, { 4, 6, 20 }, { 4, 7, 20 }, { 4, 8, 24 }, { 4, 9, 38 },
    };
    static const char  *VendorGuids[] = {
      "5347C1E0BEF9D2119A0C0090273FC14D", "9D9A49372F54894CA02635DA142094E4", "B4DD87D48B00D911AFDC001083FFCA4D",
      "D2E8A4EB5838EC41A2812647BA9660D0",
    };

    const UINT8  *Pick = Layouts[mRandom () % (sizeof (Layouts) / sizeof (Layouts[0]))];
    Bytes        Data (Pick[2] - 4);
    for (UINT8 &B : Data) {
      B = Small ();
    }

    if ((Pick[0] == 3) && (Pick[1] == 10)) {
      // Vendor messaging node with a GUID of its own text form.
      Bytes  Guid = Hex (VendorGuids[mRandom () % 4]);
      size_t Size = (mRandom () % 2) ? 40 : (Guid[0] == 0x9D) ? 20 : 16;
      Data.resize (Size);
      std::copy (Guid.begin (), Guid.end (), Data.begin ());
    }

    if ((Pick[0] == 4) && (Pick[1] == 1) && (mRandom () % 2)) {
      Data[36] = Data[37] = (UINT8)(1 + mRandom () % 2);   // signature type and partition format agree
    }

    Header (Data, Pick[0], Pick[1]);
    return Data;
  }

  std::string Text ()
  {
    static const char  Safe[]   = "abcXYZ019 .:-_\\";
    static const char  Unsafe[] = ",()/\x01\x7F";
    std::string        Out;
    size_t             Length = mRandom () % 8;
    for (size_t I = 0; I < Length; I++) {
      Out += (mRandom () % 12 == 0) ? Unsafe[mRandom () % (sizeof (Unsafe) - 1)] : Safe[mRandom () % (sizeof (Safe) - 1)];
    }

    return Out;
  }

  static void Append (Bytes &Node, const std::string &Text, bool Nul = true)
  {
    Node.insert (Node.end (), Text.begin (), Text.end ());
    if (Nul) {
      Node.push_back (0);
    }
  }

  Bytes Strings ()
  {
    Bytes  Node;
    switch (mRandom () % 5) {
      case 0: {   // expanded ACPI
        static const char  *Ids[] = { "D041030A", "D041080A", "00000000", "43043412" };
        Node = Hex (std::string (Ids[mRandom () % 4]) + ((mRandom () % 2) ? "00000000" : "05000000") + Ids[mRandom () % 4]);
        for (int I = 0; I < 3; I++) {
          Append (Node, (mRandom () % 2) ? Text () : "");
        }

        Header (Node, 2, 2);
        break;
      }
      case 1: {   // iSCSI
        static const UINT16  Logins[] = { 0, 0x0002, 0x0008, 0x0800, 0x1000, 0x100A, 0x1800, 0x0004 };
        UINT16               Login    = Logins[mRandom () % 8];
        Node = { Small (), 0, (UINT8)Login, (UINT8)(Login >> 8) };
        for (int I = 0; I < 10; I++) {
          Node.push_back (Small ());
        }

        Append (Node, Text ());
        Header (Node, 3, 0x13);
        break;
      }
      case 2: {   // file path
        std::string  Name = Text ();
        for (char C : Name) {
          Node.push_back ((UINT8)C);
          Node.push_back ((mRandom () % 16 == 0) ? 0x30 : 0);
        }

        Node.push_back (0);
        Node.push_back (0);
        Header (Node, 4, 4);
        break;
      }
      case 3:     // URI
        Append (Node, Text (), false);
        Header (Node, 3, 0x18);
        break;
      default:    // BBS
        Node = { Small (), 0, Small (), 0 };
        Append (Node, Text ());
        Header (Node, 5, 1);
        break;
    }

    return Node;
  }

  std::mt19937  mRandom;
};

// Any well-formed path converts to text and back to the same bytes.
TEST_F (DevicePathFixture, RandomPathsRoundTripExactly)
{
  RandomNodes  Random (20261222);

  for (int Round = 0; Round < 6000; Round++) {
    if (Round % 250 == 0) {
      Renew ();
    }

    Bytes  Path;
    int    Nodes = 1 + (int)(Random.Next () % 5);
    for (int N = 0; N < Nodes; N++) {
      if (Random.Next () % 8 == 0) {
        Path.insert (Path.end (), { 0x7F, 0x01, 0x04, 0x00 });
      }

      Bytes  Node = Random.Node ();
      Path.insert (Path.end (), Node.begin (), Node.end ());
    }

    Path = WithEnd (Path);
    for (bool Shortcuts : { true, false }) {
      auto  Text = ToWideText (Path, false, Shortcuts);
      ASSERT_TRUE (Text.has_value ());
      auto  Back = FromText (*Text);
      ASSERT_TRUE (Back.has_value ()) << Narrow (Text->c_str ());
      ASSERT_EQ (ToHex (Path), ToHex (*Back)) << Narrow (Text->c_str ());
    }
  }
}

// Arbitrary bytes and arbitrary text never make either direction read or
// write outside its input (the sanitizer build checks), loop or leak.
TEST_F (DevicePathFixture, ArbitraryInputIsHandled)
{
  std::mt19937  Random (7);
  const char16_t  Alphabet[] = u"Pci()Sata0x1F,/\\-:.ABCDEFpnp0A03 HDGPTMBR\x01\xFFFF";

  for (int Round = 0; Round < 3000; Round++) {
    if (Round % 250 == 0) {
      Renew ();
    }

    Bytes  Data (1 + Random () % 80);
    for (UINT8 &B : Data) {
      B = (Random () % 3 == 0) ? (UINT8)(Random () % 8) : (UINT8)Random ();
    }

    auto  Text = ToText (Data, Random () % 2, Random () % 2);
    ASSERT_TRUE (Text.has_value ());

    std::u16string  Input;
    size_t          Length = Random () % 60;
    for (size_t I = 0; I < Length; I++) {
      Input += Alphabet[Random () % (sizeof (Alphabet) / sizeof (Alphabet[0]) - 1)];
    }

    FromText (Input);
  }
}

TEST_F (DevicePathFixture, EveryAllocationFailureGivesNullAndLeaksNothing)
{
  // A path long enough that both buffers grow several times.
  std::string  Text;
  for (int I = 0; I < 40; I++) {
    Text += (I > 0 ? "/" : "");
    Text += "VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085,00112233445566778899)";
  }

  UINT64  Before = mPlatform->Memory ().AllocationCount ();
  auto    Path   = FromText (Text);
  ASSERT_TRUE (Path.has_value ());
  UINT64  ParseAllocations = mPlatform->Memory ().AllocationCount () - Before;
  ASSERT_GT (ParseAllocations, 2u);

  Before = mPlatform->Memory ().AllocationCount ();
  ASSERT_EQ (Text, ToText (*Path).value_or ("NULL"));
  UINT64  PrintAllocations = mPlatform->Memory ().AllocationCount () - Before;
  ASSERT_GT (PrintAllocations, 2u);

  for (UINT64 N = 1; N <= ParseAllocations; N++) {
    mPlatform->Memory ().FailAllocationNumber (N);
    EXPECT_EQ (nullptr, ConvertTextToDevicePath (Wide (Text).c_str ())) << "failing allocation " << N;
    EXPECT_TRUE (mPlatform->Memory ().Leaks ().empty ()) << mPlatform->Memory ().LeakReport ();
  }

  for (UINT64 N = 1; N <= PrintAllocations; N++) {
    mPlatform->Memory ().FailAllocationNumber (N);
    EXPECT_EQ (nullptr, ConvertDevicePathToText (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path->data ()), FALSE, TRUE))
      << "failing allocation " << N;
    EXPECT_TRUE (mPlatform->Memory ().Leaks ().empty ()) << mPlatform->Memory ().LeakReport ();
  }

  mPlatform->Memory ().FailAllocationNumber (0);
}

TEST_F (DevicePathFixture, LongInputsConvertInLinearTime)
{
  std::string  Text;
  const int    Nodes = 20000;
  for (int I = 0; I < Nodes; I++) {
    Text += (I > 0 ? "/" : "");
    Text += "Pci(0x1F,0x2)";
  }

  auto  Start = std::chrono::steady_clock::now ();
  auto  Path  = FromText (Text);
  ASSERT_TRUE (Path.has_value ());
  EXPECT_EQ ((size_t)Nodes * 6 + 4, Path->size ());
  EXPECT_EQ (Text, ToText (*Path).value_or ("NULL"));

  // A single long hex dump (a 64 KiB-sized node).
  std::string  Dump = "VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085," + std::string (2 * (0xFFFF - 20), 'A') + ")";
  auto         Big  = FromText (Dump);
  ASSERT_TRUE (Big.has_value ());
  EXPECT_EQ (Dump, ToText (*Big).value_or ("NULL"));
  EXPECT_FALSE (FromText ("VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085," + std::string (2 * (0xFFFF - 19), 'A') + ")").has_value ());

  EXPECT_LT (std::chrono::steady_clock::now () - Start, std::chrono::seconds (10));

  // Text with no NUL within the longest text form is refused without reading
  // past that many characters (the sanitizer build checks the bound).
  std::vector<CHAR16>  Unterminated (DEVICE_PATH_TEXT_LIMIT + 1, u'a');
  EXPECT_EQ (nullptr, ConvertTextToDevicePath (Unterminated.data ()));
}

TEST_F (DevicePathFixture, DevicePathFromHandleReturnsTheInstalledPath)
{
  Bytes       Path   = WithEnd (Hex (kStoragePathHex));
  EFI_HANDLE  With   = mPlatform->InstallProtocolOnNewHandle (gEfiDevicePathProtocolGuid, Path.data ());
  EFI_HANDLE  Without = mPlatform->NewHandle ();

  EXPECT_EQ (reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data ()), DevicePathFromHandle (With));
  EXPECT_EQ (nullptr, DevicePathFromHandle (Without));
  EXPECT_EQ (kStoragePathText, ToText (Path).value_or ("NULL"));

  mPlatform->InjectFault ("HandleProtocol", EFI_DEVICE_ERROR, &gEfiDevicePathProtocolGuid);
  EXPECT_EQ (nullptr, DevicePathFromHandle (With));
}

}  // namespace
}  // namespace DevicePathTest

