// Correlation of controller device paths with type 203 records: node
// comparison, bounded reads of malformed paths and short string sets, the
// string lookup and its messages, and the search over the SMBIOS table.
#include "InventoryTestSupport.h"

#include "Type203Correlation.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include <memory>

namespace {

using Bytes = std::vector<UINT8>;

// The result ends with a 4-byte end node, which callers that append further nodes have to cut off
// first.
Bytes
Path (const std::string &Text)
{
  return Host::NvmeDevicePathFromText (Text);
}

// The length field covers the 4-byte header as well as the body and is stored low byte first: an
// 8-byte body gives 0C 00. No end node is added.
Bytes
Node (UINT8 Type, UINT8 SubType, const Bytes &Body)
{
  size_t  Length = 4 + Body.size ();
  Bytes   N      = { Type, SubType, (UINT8)Length, (UINT8)(Length >> 8) };

  N.insert (N.end (), Body.begin (), Body.end ());
  return N;
}

// Lowest byte first: Le (0x0A0341D0, 4) gives D0 41 03 0A. Value bits above Count bytes are
// dropped.
Bytes
Le (UINT64 Value, size_t Count)
{
  Bytes  B (Count);

  for (size_t I = 0; I < Count; I++) {
    B[I] = (UINT8)(Value >> (8 * I));
  }

  return B;
}

// Joins the parts as they are. End nodes are neither added nor removed, so a whole path needs
// kEnd, or a part from Path (), in last place.
Bytes
Cat (std::initializer_list<Bytes> Parts)
{
  Bytes  Out;

  for (const auto &P : Parts) {
    Out.insert (Out.end (), P.begin (), P.end ());
  }

  return Out;
}

// End-of-path node: type 0x7F, subtype 0xFF for the entire path, length 4.
const Bytes  kEnd = { 0x7F, 0xFF, 0x04, 0x00 };

Bytes
AcpiHid (UINT32 Hid, UINT32 Uid)
{
  return Node (ACPI_DEVICE_PATH, ACPI_DP, Cat ({ Le (Hid, 4), Le (Uid, 4) }));
}

// The three numbers (the CID is always 0) come before the strings in the order HID, UID, CID. An
// empty string still takes its one zero byte, so a node without strings is 4 + 12 + 3 = 19 bytes
// long.
Bytes
AcpiEx (UINT32 Hid, UINT32 Uid, const std::string &HidStr, const std::string &UidStr, const std::string &CidStr = "")
{
  Bytes  S;

  for (const auto *Str : { &HidStr, &UidStr, &CidStr }) {
    S.insert (S.end (), Str->begin (), Str->end ());
    S.push_back (0);
  }

  return Node (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Cat ({ Le (Hid, 4), Le (Uid, 4), Le (0, 4), S }));
}

Bytes
Sata (UINT16 Hba, UINT16 Pmp, UINT16 Lun)
{
  return Node (MESSAGING_DEVICE_PATH, MSG_SATA_DP, Cat ({ Le (Hba, 2), Le (Pmp, 2), Le (Lun, 2) }));
}

// A SAS node is a messaging vendor node told apart by its GUID. The layout puts the topology
// before the relative target port, the reverse of the parameter order here.
Bytes
Sas (UINT64 Address, UINT64 Lun, UINT16 Rtp, UINT16 Topology, UINT32 Reserved)
{
  Bytes  Guid (16);

  memcpy (Guid.data (), &gEfiSasDevicePathGuid, 16);
  return Node (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP,
               Cat ({ Guid, Le (Reserved, 4), Le (Address, 8), Le (Lun, 8), Le (Topology, 2), Le (Rtp, 2) }));
}

// With Terminated false the name has no NUL, and only the node's length tells where it ends.
Bytes
Iscsi (UINT16 Protocol, UINT64 Lun, const std::string &Target, bool Terminated = true)
{
  Bytes  Name (Target.begin (), Target.end ());

  if (Terminated) {
    Name.push_back (0);
  }

  return Node (MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, Cat ({ Le (Protocol, 2), Le (0, 2), Le (Lun, 8), Le (1, 2), Name }));
}

// Start 2048 and size 4096 are the same in every node made here; only the partition number and the
// signature vary. The last two bytes mark a GPT partition with a GUID signature.
Bytes
HardDrive (UINT32 Partition, UINT8 SignatureByte)
{
  Bytes  Signature (16, SignatureByte);

  return Node (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP,
               Cat ({ Le (Partition, 4), Le (2048, 8), Le (4096, 8), Signature, { 0x02, 0x02 } }));
}

/** A heap copy of exactly the bytes, so a read past them is caught by AddressSanitizer. **/
struct Exact {
  // A vector may own spare capacity behind its last byte, where an overrun could go unnoticed;
  // this array has none.
  explicit Exact (const Bytes &B) : Size (B.size ()), Data (new UINT8[B.size ()]) { memcpy (Data.get (), B.data (), Size); }
  const EFI_DEVICE_PATH_PROTOCOL *Path () const { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data.get ()); }
  size_t                       Size;
  std::unique_ptr<UINT8[]>     Data;
};

class Correlation : public Bench::InProcess {
protected:
  /** DevicePathStartsWith with Prefix's size taken without its end node. **/
  bool StartsWith (const Bytes &Full, const Bytes &Prefix)
  {
    Exact  A (Full);
    Exact  B (Prefix);

    // Prefix has to carry its end node, because 4 bytes are taken off its size. For kEnd alone
    // that leaves 0 bytes to compare.
    return DevicePathStartsWith (A.Path (), B.Path (), Prefix.size () - 4) != FALSE;
  }
};

// ---------------------------------------------------------------------------
// Node-for-node prefix comparison
// ---------------------------------------------------------------------------

TEST_F (Correlation, PrefixCases)
{
  // A record's path matches when the controller's path begins with it node for node, so the bridge
  // above the controller matches and a path one node longer does not. An empty prefix matches any
  // path.
  const Bytes  Controller = Path ("PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)");
  struct {
    const char  *Name;
    Bytes       Prefix;
    bool        Match;
  } Cases[] = {
    { "same path", Path ("PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)"), true },
    { "parent bridge", Path ("PciRoot(0x0)/Pci(0x1,0x0)"), true },
    { "one node more", Path ("PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)"), false },
    { "other function", Path ("PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x1)"), false },
    { "other root", Path ("PciRoot(0x1)/Pci(0x1,0x0)"), false },
    { "end node only", kEnd, true },
  };

  for (const auto &C : Cases) {
    EXPECT_EQ (StartsWith (Controller, C.Prefix), C.Match) << C.Name;
  }
}

TEST_F (Correlation, PciRootMatchesExtendedAcpiNodeWithSameHidAndUid)
{
  // 0x0A0341D0 is the HID that PciRoot() stands for. The controller has the plain ACPI node, and
  // the prefixes below have the extended form of it.
  const Bytes  Controller = Cat ({ AcpiHid (0x0A0341D0, 0), Path ("Pci(0x3,0x0)") });

  // The extended nodes have empty strings, so the numbers decide: an equal HID and UID match,
  // while another UID or HID does not.
  EXPECT_TRUE (StartsWith (Controller, Cat ({ AcpiEx (0x0A0341D0, 0, "", ""), kEnd })));
  EXPECT_FALSE (StartsWith (Controller, Cat ({ AcpiEx (0x0A0341D0, 1, "", ""), kEnd })));
  EXPECT_FALSE (StartsWith (Controller, Cat ({ AcpiEx (0x0A0841D0, 0, "", ""), kEnd })));
  // An extended node in the controller's path against a plain one.
  EXPECT_TRUE (StartsWith (Cat ({ AcpiEx (0x0A0341D0, 0, "", ""), kEnd }), Cat ({ AcpiHid (0x0A0341D0, 0), kEnd })));
}

TEST_F (Correlation, ExtendedAcpiStrings)
{
  // HID and UID are judged one by one. Where the strings are there they decide and the numbers are
  // ignored; where they are empty the numbers decide. In the fourth case HID 7 equals 7, and UIDs
  // 1 and 9 do not matter because both nodes say ROOT0.
  struct {
    const char  *Name;
    Bytes       A;
    Bytes       B;
    bool        Match;
  } Cases[] = {
    { "equal HID and UID strings, numbers differ", AcpiEx (1, 1, "PNP0A08", "ROOT0"), AcpiEx (2, 2, "PNP0A08", "ROOT0"), true },
    { "HID strings differ", AcpiEx (1, 1, "PNP0A08", "ROOT0"), AcpiEx (1, 1, "PNP0A03", "ROOT0"), false },
    { "UID strings differ", AcpiEx (1, 1, "PNP0A08", "ROOT0"), AcpiEx (1, 1, "PNP0A08", "ROOT1"), false },
    { "no HID string: number decides", AcpiEx (7, 1, "", "ROOT0"), AcpiEx (7, 9, "", "ROOT0"), true },
    { "no HID string, numbers differ", AcpiEx (7, 1, "", "ROOT0"), AcpiEx (8, 1, "", "ROOT0"), false },
    { "no UID string: number decides", AcpiEx (7, 3, "PNP0A08", ""), AcpiEx (9, 3, "PNP0A08", ""), true },
    { "no UID string, numbers differ", AcpiEx (7, 3, "PNP0A08", ""), AcpiEx (7, 4, "PNP0A08", ""), false },
    { "CID strings are not compared", AcpiEx (1, 1, "A", "B", "C1"), AcpiEx (1, 1, "A", "B", "C2"), true },
    { "B's UID string is a prefix of A's", AcpiEx (1, 1, "A", "ROOT01"), AcpiEx (1, 1, "A", "ROOT0"), false },
  };

  for (const auto &C : Cases) {
    Exact  A (C.A);
    Exact  B (C.B);
    // The nodes are compared directly and have no end node behind them, so only their own length
    // fields bound the reads.
    EXPECT_EQ (CompareAcpiNode (A.Path (), B.Path ()) != FALSE, C.Match) << C.Name;
  }
}

TEST_F (Correlation, AcpiStringsAreReadOnlyInsideTheirNodes)
{
  // A's HID string has no NUL before its node ends; B's UID string runs to its node's end.
  Bytes  A = Node (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Cat ({ Le (1, 4), Le (1, 4), Le (0, 4), { 'P', 'N', 'P' } }));
  // The UID string is the single byte X, with no NUL before the node ends.
  Bytes  B = Node (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Cat ({ Le (1, 4), Le (1, 4), Le (0, 4), { 'P', 'N', 'P', 0, 'X' } }));
  // The numbers equal those of A and B, so only the strings can keep the nodes apart. The UID
  // string XY begins with the X that B ends on.
  Bytes  C = AcpiEx (1, 1, "PNP", "XY");
  // 4 header bytes and 4 of body make 8, while HID and UID need 12.
  Bytes  Short = Node (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Le (1, 4));   // shorter than HID and UID

  Exact  EA (A), EB (B), EC (C), ES (Short);
  // A's string runs out after PNP, at the place where C has its NUL. Reaching the node's end must
  // not count as that NUL.
  EXPECT_FALSE (CompareAcpiNode (EA.Path (), EC.Path ()));
  EXPECT_FALSE (CompareAcpiNode (EC.Path (), EB.Path ()));
  // The short node is tried on both sides, since each argument needs its own length check.
  EXPECT_FALSE (CompareAcpiNode (EC.Path (), ES.Path ()));
  EXPECT_FALSE (CompareAcpiNode (ES.Path (), EC.Path ()));
}

TEST_F (Correlation, MessagingNodes)
{
  // The base for the SAS cases. Each of them changes a single field, except the first, which
  // changes both the topology and the reserved field and still has to match.
  Bytes  SasA = Sas (0x5000C500AABBCCDD, 0, 1, 0x0001, 0);
  // 0xFFFF and 0x7FFF differ in bit 15 alone, so those SATA nodes match, while port multiplier
  // ports 1 and 2 do not. Vendor nodes filled with 0x11 do not carry the SAS GUID and are compared
  // as plain bytes; bodies of 20 and 21 bytes differ by their length already.
  struct {
    const char  *Name;
    Bytes       A;
    Bytes       B;
    bool        Match;
  } Cases[] = {
    { "SATA port multiplier bit 15 is ignored", Sata (2, 0xFFFF, 0), Sata (2, 0x7FFF, 0), true },
    { "SATA port multiplier ports differ", Sata (2, 0x0001, 0), Sata (2, 0x0002, 0), false },
    { "SATA HBA ports differ", Sata (1, 0xFFFF, 0), Sata (2, 0xFFFF, 0), false },
    { "SATA LUNs differ", Sata (1, 0xFFFF, 0), Sata (1, 0xFFFF, 1), false },
    { "SAS: topology and reserved are not compared", SasA, Sas (0x5000C500AABBCCDD, 0, 1, 0x0022, 7), true },
    { "SAS addresses differ", SasA, Sas (0x5000C500AABBCCDE, 0, 1, 0x0001, 0), false },
    { "SAS LUNs differ", SasA, Sas (0x5000C500AABBCCDD, 1, 1, 0x0001, 0), false },
    { "SAS relative target ports differ", SasA, Sas (0x5000C500AABBCCDD, 0, 2, 0x0001, 0), false },
    { "iSCSI equal", Iscsi (0, 0, "iqn.2026-01.test:disk"), Iscsi (0, 0, "iqn.2026-01.test:disk"), true },
    { "iSCSI target names differ", Iscsi (0, 0, "iqn.2026-01.test:disk"), Iscsi (0, 0, "iqn.2026-01.test:disc"), false },
    { "iSCSI name lengths differ", Iscsi (0, 0, "iqn.a"), Iscsi (0, 0, "iqn.ab"), false },
    { "iSCSI LUNs differ", Iscsi (0, 0, "iqn.a"), Iscsi (0, 5, "iqn.a"), false },
    { "iSCSI name ends with its node", Iscsi (0, 0, "iqn.a", false), Iscsi (0, 0, "iqn.a", false), true },
    { "other vendor nodes byte for byte",
      Node (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Bytes (20, 0x11)), Node (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Bytes (20, 0x11)), true },
    { "other vendor nodes differ",
      Node (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Bytes (20, 0x11)), Node (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Bytes (21, 0x11)), false },
  };

  for (const auto &C : Cases) {
    Exact  A (C.A);
    Exact  B (C.B);
    // As with the ACPI nodes, nothing follows either node in its allocation, so reading past an
    // unterminated iSCSI name would be caught.
    EXPECT_EQ (CompareMessagingNode (A.Path (), B.Path ()) != FALSE, C.Match) << C.Name;
  }
}

TEST_F (Correlation, HardDriveNodesCompareOnlyTheirSignature)
{
  Bytes  Disk = Path ("PciRoot(0x0)/Pci(0x1F,0x2)");

  // The hard drive node has to follow the SATA controller's node directly. With the end node left
  // in, the path would stop before it.
  Disk.resize (Disk.size () - 4);   // without its end node
  // Partitions 1 and 2 with the same signature match, so the partition number is not looked at.
  EXPECT_TRUE (StartsWith (Cat ({ Disk, HardDrive (1, 0xAB), kEnd }), Cat ({ Disk, HardDrive (2, 0xAB), kEnd })));
  // The partition number is the same and only the signature differs, which is enough to refuse the
  // match.
  EXPECT_FALSE (StartsWith (Cat ({ Disk, HardDrive (1, 0xAB), kEnd }), Cat ({ Disk, HardDrive (1, 0xAC), kEnd })));
  // A hard drive node against a media node of another kind.
  EXPECT_FALSE (StartsWith (Cat ({ Disk, HardDrive (1, 0xAB), kEnd }),
                            Cat ({ Disk, Node (MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, Bytes (20, 0)), kEnd })));
}

TEST_F (Correlation, MalformedNodesEndTheComparisonWithoutMatch)
{
  // The same node PciRoot(0x0) converts to, so the first nodes agree and the comparison gets as
  // far as the malformed second one.
  const Bytes  Root = AcpiHid (0x0A0341D0, 0);
  // A sound Pci(0x0,0x0) node is 1, 1, 6, 0, 0, 0. The malformed ones differ from it in the length
  // byte alone, so only the length check can refuse them. Lengths 0 and 3 are below the 4-byte
  // header; 0x40 claims 64 bytes where 10 are left, end node included.
  struct {
    const char  *Name;
    Bytes       Full;
    Bytes       Prefix;
  } Cases[] = {
    // A zero-length node would never advance the walk.
    { "zero length in the device path", Cat ({ Root, Bytes { 1, 1, 0, 0, 0, 0 }, kEnd }), Path ("PciRoot(0x0)/Pci(0x0,0x0)") },
    { "zero length in the prefix", Path ("PciRoot(0x0)/Pci(0x0,0x0)"), Cat ({ Root, Bytes { 1, 1, 0, 0, 0, 0 }, kEnd }) },
    { "length 3 in the device path", Cat ({ Root, Bytes { 1, 1, 3, 0, 0, 0 }, kEnd }), Path ("PciRoot(0x0)/Pci(0x0,0x0)") },
    // A node whose length runs past the end of its path.
    { "node past the prefix", Path ("PciRoot(0x0)/Pci(0x0,0x0)"), Cat ({ Root, Bytes { 1, 1, 0x40, 0, 0, 0 }, kEnd }) },
  };

  for (const auto &C : Cases) {
    EXPECT_FALSE (StartsWith (C.Full, C.Prefix)) << C.Name;
  }
}

TEST_F (Correlation, ShorterDevicePathDoesNotMatch)
{
  // The device path is at its end node while the prefix still has a Pci node to match.
  EXPECT_FALSE (StartsWith (Path ("PciRoot(0x0)"), Path ("PciRoot(0x0)/Pci(0x1,0x0)")));
}

// ---------------------------------------------------------------------------
// String lookup
// ---------------------------------------------------------------------------

struct StringSet {
  // The set owns its bytes, so the pointer from Start () is good only as long as the set lives.
  explicit StringSet (const Bytes &B) : Area (B) {}
  Exact Area;
  const CHAR8 *Start () const { return reinterpret_cast<const CHAR8 *>(Area.Data.get ()); }
};

TEST_F (Correlation, StructureSizeEndsAtTheFirstDoubleZero)
{
  // Each structure sits at the very end of its own allocation, so a read past
  // its terminating pair of zero bytes is caught by the sanitizer build.
  struct {
    // The scan for the two zeros starts behind the formatted area, and a length below 4 counts as
    // 4: the second case is 6 bytes, although its first pair of zeros comes earlier. Strings of
    // odd and even length put the closing pair at odd and even offsets, so a scan in steps of two
    // would miss some.
    const char  *Name;
    Bytes       Structure;
  } Cases[] = {
    { "no strings", { 0xCB, 4, 0, 0, 0, 0 } },
    { "header length below the header", { 0xCB, 1, 0, 0, 0, 0 } },
    { "formatted byte zero before the set", { 0xCB, 5, 0, 0, 0, 'a', 0, 0 } },
    { "one odd string", { 0xCB, 4, 0, 0, 'a', 'b', 'c', 0, 0 } },
    { "one even string", { 0xCB, 4, 0, 0, 'a', 'b', 0, 0 } },
    { "two strings", { 0xCB, 4, 0, 0, 'a', 0, 'b', 'c', 0, 0 } },
    { "one-character strings", { 0xCB, 4, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0 } },
    { "odd formatted area", { 0xCB, 5, 0, 0, 7, 'x', 'y', 0, 'z', 0, 0 } },
  };

  for (const auto &C : Cases) {
    Exact  S (C.Structure);

    // The size includes the formatted area and both closing zeros, so it has to equal the whole
    // allocation.
    EXPECT_EQ (SmbiosStructureSize (reinterpret_cast<const SMBIOS_STRUCTURE *>(S.Data.get ())), C.Structure.size ())
      << C.Name;
  }
}

TEST_F (Correlation, StringLookupReturnsTheWidenedString)
{
  // 11 bytes: "first" with its NUL, "Pci" with its NUL, and the zero that closes the set.
  StringSet  Set (Bytes { 'f', 'i', 'r', 's', 't', 0, 'P', 'c', 'i', 0, 0 });
  CHAR16     *String = nullptr;

  // String numbers start at 1, so 2 is "Pci" and not the string behind it.
  ASSERT_EQ (GetSmbiosStringByIndex (Set.Start (), Set.Area.Size, 2, &String), EFI_SUCCESS);
  ASSERT_NE (String, nullptr);
  EXPECT_EQ (std::u16string (String), u"Pci");
  EXPECT_EQ (P ().Memory ().FindContaining (String)->Size, 8u);   // (3 + 1) UCS-2 characters
  EXPECT_EQ (P ().Listener ().Texts (), std::vector<std::string> ({ "GetSmbiosStringByIndex: SmbiosString = Pci\n" }));
  // The widened copy comes from the pool and belongs to the caller.
  FreePool (String);
}

TEST_F (Correlation, StringLookupFailures)
{
  // In the first case string 3 is asked of a set of two. The message gives the last string's index
  // counted from 0, which is 1, and its size with the NUL: "cde" takes 4 bytes.
  struct {
    const char  *Name;
    Bytes       Set;
    UINT8       Index;
    std::string Message;
  } Cases[] = {
    { "index past the set", { 'a', 'b', 0, 'c', 'd', 'e', 0, 0 }, 3,
      "GetSmbiosStringByIndex: Error getting Associated second debug statement- index = 1 strsize =4\n" },
    { "empty set", { 0, 0 }, 1,
      "GetSmbiosStringByIndex: Error getting Associated second debug statement- index = 0 strsize =1\n" },
    // The structure ends inside the string: nothing past it is read.
    { "set cut short by the structure's end", { 'a', 'b', 'c' }, 1,
      "GetSmbiosStringByIndex: Error getting Associated second debug statement- index = 0 strsize =4\n" },
    { "no area at all", {}, 2,
      "GetSmbiosStringByIndex: Error getting Associated second debug statement- index = 1 strsize =1\n" },
  };

  for (const auto &C : Cases) {
    // The listener collects messages across cases, and each case expects exactly one.
    P ().Listener ().Clear ();
    // The case without an area still needs an address to pass. It gets one byte, but the size
    // given to the lookup below is C.Set.size (), which stays 0.
    Bytes      Copy = C.Set.empty () ? Bytes { 0 } : C.Set;
    StringSet  Set (Copy);
    // Any value other than null will do: it shows that a failed lookup sets the pointer to null
    // itself.
    CHAR16     *String = reinterpret_cast<CHAR16 *>(0x1);

    EXPECT_EQ (GetSmbiosStringByIndex (Set.Start (), C.Set.size (), C.Index, &String), EFI_INVALID_PARAMETER) << C.Name;
    EXPECT_EQ (String, nullptr) << C.Name;
    EXPECT_EQ (P ().Listener ().Texts (), std::vector<std::string> ({ C.Message })) << C.Name;
  }

  P ().Listener ().Clear ();
  StringSet  Set (Bytes { 'a', 0, 0 });
  // Without a place for the result the lookup is refused before it writes any message, even though
  // string 1 exists.
  EXPECT_EQ (GetSmbiosStringByIndex (Set.Start (), 3, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE (P ().Listener ().Texts ().empty ());
}

TEST_F (Correlation, StringLookupAllocationFailure)
{
  StringSet  Set (Bytes { 'a', 0, 0 });
  CHAR16     *String = nullptr;

  // The first allocation is the widened copy. The message with the text comes after it, so none is
  // expected here.
  P ().Memory ().FailAllocationNumber (1);
  EXPECT_EQ (GetSmbiosStringByIndex (Set.Start (), 3, 1, &String), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (String, nullptr);
  EXPECT_TRUE (P ().Listener ().Texts ().empty ());
}

// ---------------------------------------------------------------------------
// The search over the SMBIOS table
// ---------------------------------------------------------------------------

struct Outputs {
  // 0xFFFE stands for no handle. The search leaves its outputs alone when nothing matches, so the
  // presets have to survive.
  UINT16   Type203Handle  = 0xFFFE;
  BOOLEAN  CreateRecord   = 0x55;    // neither TRUE nor FALSE: shows whether it was written
  BOOLEAN  SkipController = FALSE;
  UINT16   SlotHandle     = 0xFFFE;
};

class Search : public Correlation {
protected:
  // Every call starts from fresh presets. The controller's path sits in an allocation of its exact
  // size, so the search's reads of it are bounded too.
  Outputs Run (const std::string &ControllerPath)
  {
    Bytes    Full = Path (ControllerPath);
    Exact    A (Full);
    Outputs  O;

    GetSmbiosHandlesFromType203 (P ().Smbios ().Protocol (), A.Path (), &O.Type203Handle, &O.CreateRecord, &O.SkipController, &O.SlotHandle);
    return O;
  }
};

TEST_F (Search, MatchReturnsTheRecordsHandlesAndMessages)
{
  Bench::AddType9 (P (), 0x0900, 0x20, 3);
  // The first record names another device and another slot handle. Results taken from it would
  // show up as 0x0901.
  Bench::AddType203 (P (), 0xCB00, "PciRoot(0x0)/Pci(0x2,0x0)", 0x0901);
  Bench::AddType203 (P (), 0xCB01, "PciRoot(0x0)/Pci(0x3,0x0)", 0x0900, 8);

  Outputs  O = Run ("PciRoot(0x0)/Pci(0x3,0x0)");

  EXPECT_EQ (O.Type203Handle, 0xCB01);
  EXPECT_EQ (O.SlotHandle, 0x0900);
  EXPECT_EQ (O.CreateRecord, TRUE);
  EXPECT_EQ (O.SkipController, FALSE);
  // Two messages for each record read, in table order, then one for the match. The first record's
  // pair shows that it was read and passed over.
  EXPECT_EQ (P ().Listener ().Texts (), std::vector<std::string> ({
    "GetSmbiosStringByIndex: SmbiosString = PciRoot(0x0)/Pci(0x2,0x0)\n",
    "GetSmbiosHandlesFromType203: Device Path string  = PciRoot(0x0)/Pci(0x2,0x0)\n",
    "GetSmbiosStringByIndex: SmbiosString = PciRoot(0x0)/Pci(0x3,0x0)\n",
    "GetSmbiosHandlesFromType203: Device Path string  = PciRoot(0x0)/Pci(0x3,0x0)\n",
    "GetSmbiosHandlesFromType203: Found matching SMBIOS type 203 record, SMBIOS handle = 0xcb01\n",
  }));
}

TEST_F (Search, FirstOfTwoMatchingRecordsWins)
{
  // The first record names only the bridge above the controller and the second the controller
  // itself. Table order decides, not the longer match, and the kinds 8 and 5 let CreateRecord show
  // which record was used.
  Bench::AddType203 (P (), 0xCB10, "PciRoot(0x0)/Pci(0x1,0x0)", 0x0910, 8);
  Bench::AddType203 (P (), 0xCB11, "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)", 0x0911, 5);

  Outputs  O = Run ("PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)");

  EXPECT_EQ (O.Type203Handle, 0xCB10);
  EXPECT_EQ (O.SlotHandle, 0x0910);
  EXPECT_EQ (O.CreateRecord, TRUE);
}

TEST_F (Search, DeviceKindAndSkipDecisions)
{
  // Kind 8 asks for a record whatever the IDs are. With kind 5 none is created, and the controller
  // is skipped only when vendor and device both fit: 0x1B4B:0x9230 and 0x8086:0x2241 each have one
  // half right and are not skipped.
  struct {
    const char  *Name;
    UINT8       Kind;
    UINT16      Vid, Did;
    BOOLEAN     Create, Skip;
  } Cases[] = {
    { "kind 8", 8, 0x1B4B, 0x2241, TRUE, FALSE },
    { "kind 5, 0x1B4B:0x2241", 5, 0x1B4B, 0x2241, FALSE, TRUE },
    { "kind 5, other device", 5, 0x1B4B, 0x9230, FALSE, FALSE },
    { "kind 5, other vendor", 5, 0x8086, 0x2241, FALSE, FALSE },
  };

  for (const auto &C : Cases) {
    // The cases share one handle and one path. A record left from the case before would be found
    // first.
    P ().Smbios ().Remove (0xCB20);
    Bench::AddType203 (P (), 0xCB20, "PciRoot(0x0)/Pci(0x4,0x0)", 0x0920, C.Kind, C.Vid, C.Did);
    Outputs  O = Run ("PciRoot(0x0)/Pci(0x4,0x0)");
    EXPECT_EQ (O.Type203Handle, 0xCB20) << C.Name;
    EXPECT_EQ (O.CreateRecord, C.Create) << C.Name;
    EXPECT_EQ (O.SkipController, C.Skip) << C.Name;
  }
}

TEST_F (Search, NoMatchKeepsThePresets)
{
  // The record names a device below the controller. Its path is one node longer than the
  // controller's, so it cannot be a prefix of it.
  Bench::AddType203 (P (), 0xCB30, "PciRoot(0x0)/Pci(0x5,0x0)/Pci(0x0,0x0)", 0x0930, 8);

  Outputs  O = Run ("PciRoot(0x0)/Pci(0x5,0x0)");

  EXPECT_EQ (O.Type203Handle, 0xFFFE);
  EXPECT_EQ (O.SlotHandle, 0xFFFE);
  // Still 0x55: without a match the flag is not even set to FALSE.
  EXPECT_EQ (O.CreateRecord, 0x55);
  EXPECT_EQ (O.SkipController, FALSE);
  EXPECT_EQ (Bench::TextsWith (P (), "No matching"),
             std::vector<std::string> ({ "GetSmbiosHandlesFromType203: No matching SMBIOS type 203 record found\n" }));
}

TEST_F (Search, UnreadablePathStringEndsTheSearch)
{
  // String numbers start at 1, so 0 names no string, and 3 is past a set of two. Both sets contain
  // the matching path, which shows that the number is obeyed and the strings are not searched.
  struct {
    const char  *Name;
    UINT8       StringNumber;
    std::vector<std::string>  Strings;
  } Cases[] = {
    { "string number 0", 0, { "PciRoot(0x0)/Pci(0x6,0x0)" } },
    { "string number past the set", 3, { "Onboard", "PciRoot(0x0)/Pci(0x6,0x0)" } },
  };

  for (const auto &C : Cases) {
    // Both records go before each case, so that the unreadable one is added first and stands ahead
    // of the matching one.
    P ().Smbios ().Remove (0xCB40);
    P ().Smbios ().Remove (0xCB41);
    P ().Listener ().Clear ();
    P ().Smbios ().AddStructure (SMBIOS_TYPE_OEM_DEVICE, 0xCB40, Bench::Type203Formatted (0x0940, 0, 0, 8, C.StringNumber),
                                 C.Strings);
    // A later record that would match is not examined.
    Bench::AddType203 (P (), 0xCB41, "PciRoot(0x0)/Pci(0x6,0x0)", 0x0941, 8);

    Outputs  O = Run ("PciRoot(0x0)/Pci(0x6,0x0)");
    EXPECT_EQ (O.Type203Handle, 0xFFFE) << C.Name;
    EXPECT_EQ (O.SlotHandle, 0xFFFE) << C.Name;
    auto  Errors = Bench::TextsWith (P (), "Failed to get Type 203");
    EXPECT_EQ (Errors, std::vector<std::string> (
                         { "GetSmbiosHandlesFromType203: Failed to get Type 203 Device Path String.  Status = Invalid Parameter\n" }))
      << C.Name;
    // Giving up on an unreadable string is a different ending from reaching the end of the table,
    // so this message must be missing.
    EXPECT_TRUE (Bench::TextsWith (P (), "No matching").empty ()) << C.Name;
  }
}

TEST_F (Search, RecordTooShortForItsFieldsHasNoPathString)
{
  // Formatted area of 0x10 bytes: the string number at 0x1C and the set at 0x28
  // would lie in (or past) the string set. Nothing is taken from there.
  P ().Smbios ().AddStructure (SMBIOS_TYPE_OEM_DEVICE, 0xCB50, Bytes (0x0C, 0x01), {});
  // This record would match, but the search ends at the short one before it, as with any
  // unreadable path string.
  Bench::AddType203 (P (), 0xCB51, "PciRoot(0x0)/Pci(0x7,0x0)", 0x0951, 8);

  Outputs  O = Run ("PciRoot(0x0)/Pci(0x7,0x0)");

  EXPECT_EQ (O.Type203Handle, 0xFFFE);
  EXPECT_EQ (Bench::TextsWith (P (), "Failed to get Type 203").size (), 1u);
}

TEST_F (Search, FailedConversionSkipsTheRecordAndTheSearchGoesOn)
{
  // Both records name the same path, so the second can win only if the first one's conversion
  // failed. The kinds differ to make that visible in CreateRecord as well.
  Bench::AddType203 (P (), 0xCB60, "PciRoot(0x0)/Pci(0x8,0x0)", 0x0960, 5);
  Bench::AddType203 (P (), 0xCB61, "PciRoot(0x0)/Pci(0x8,0x0)", 0x0961, 8);

  // With messages off (their delivery allocates too), allocation 1 is the
  // UCS-2 copy of the first record's text and 2 the conversion's first.
  Bench::SetDebugCmos (P (), 0);
  NorvDebugLibResetForTest ();
  P ().Memory ().FailAllocationNumber (2);

  Outputs  O = Run ("PciRoot(0x0)/Pci(0x8,0x0)");

  // Checked first: if the planned failure had not happened, the results below would say nothing
  // about a failed conversion.
  ASSERT_EQ (P ().Memory ().FailedAllocations (), 1u);
  EXPECT_EQ (O.Type203Handle, 0xCB61);
  EXPECT_EQ (O.SlotHandle, 0x0961);
  EXPECT_EQ (O.CreateRecord, TRUE);
}

TEST_F (Search, NamespacePathIsCutBeforeTheNamespacesController)
{
  // The record names a namespace: its path is cut before the controller's
  // node, so it describes the bridge above the controller.
  Bench::AddType203 (P (), 0xCB70, "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", 0x0970, 5);

  // Cut down to PciRoot(0x0)/Pci(0x1,0x0), the record's path is a prefix of this controller's
  // path.
  EXPECT_EQ (Run ("PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)").Type203Handle, 0xCB70);
  // A controller behind another bridge does not match, so the cut leaves the bridge's own node in
  // place.
  EXPECT_EQ (Run ("PciRoot(0x0)/Pci(0x2,0x0)/Pci(0x0,0x0)").Type203Handle, 0xFFFE);
}

TEST_F (Search, NamespaceNodeFirstLeavesAnEmptyPath)
{
  // Nothing stands before the namespace node, so the cut leaves only an end node. An empty prefix
  // fits every path, which is why a controller the record does not name gets its handle.
  Bench::AddType203 (P (), 0xCB80, "NVMe(0x1,00-00-00-00-00-00-00-00)", 0x0980, 5);

  EXPECT_EQ (Run ("PciRoot(0x0)/Pci(0x9,0x0)").Type203Handle, 0xCB80);
}

TEST_F (Search, ConvertedPathsStayAllocatedAndNothingElseDoes)
{
  Bench::AddType203 (P (), 0xCB90, "PciRoot(0x0)/Pci(0xA,0x0)", 0x0990, 5);
  // A long file-path node converts to a path of more than 512 bytes.
  Bench::AddType203 (P (), 0xCB92, "PciRoot(0x0)/Pci(0xC,0x0)/File(" + std::string (300, 'f') + ")", 0x0992, 5);
  // Added last although its handle lies between the other two: the search goes in the order of
  // adding, so all three paths are converted before the match ends it.
  Bench::AddType203 (P (), 0xCB91, "PciRoot(0x0)/Pci(0xB,0x0)", 0x0991, 5);

  // Taken after the records are in place, so that only the search's own blocks make a difference.
  size_t  Before = P ().Memory ().Live ().size ();

  EXPECT_EQ (Run ("PciRoot(0x0)/Pci(0xB,0x0)").Type203Handle, 0xCB91);

  size_t  Paths = 0;
  EXPECT_EQ (Bench::LeaksBeyondDesign (P (), &Paths), "");
  // One converted path per record examined, the two that did not match included.
  EXPECT_EQ (Paths, 3u);
  // Exactly three blocks more than before: the widened copies of the path texts have been freed
  // again.
  EXPECT_EQ (P ().Memory ().Live ().size (), Before + 3);
}

}  // namespace

namespace {

TEST_F (Search, KeptPathsAreTheBlocksTheConversionReturnedWhateverTheirSize)
{
  // With a 242-character file-path node (490 bytes) the path converts into a
  // pool block of 512 bytes, the size of a command buffer.
  Bench::AddType203 (P (), 0xCBA0, "PciRoot(0x0)/Pci(0xD,0x0)/File(" + std::string (242, 'f') + ")", 0x09A0, 5);
  // A block of that size holding a well-formed path (an end node), made by
  // other code and never freed, is a leak however much it looks like a path.
  UINT8  *Lookalike = static_cast<UINT8 *>(AllocatePool (512));
  ASSERT_NE (Lookalike, nullptr);
  memcpy (Lookalike, "\x7F\xFF\x04\x00", 4);

  EXPECT_EQ (Run ("PciRoot(0x0)/Pci(0xE,0x0)").Type203Handle, 0xFFFE);

  size_t  Paths  = 0;
  auto    Report = Bench::LeaksBeyondDesign (P (), &Paths);
  EXPECT_EQ (Paths, 1u);
  const Host::Block  *Kept = nullptr;
  for (const auto &B : P ().Memory ().Live ()) {
    if (B.Kept && (B.Origin == "ConvertTextToDevicePath")) {
      Kept = &B;
      EXPECT_EQ (B.Size, 512u);
    }
  }

  EXPECT_NE (Kept, nullptr);
  ASSERT_EQ (P ().Memory ().Leaks ().size (), 1u) << Report;
  EXPECT_EQ (P ().Memory ().Leaks ()[0].Address, (UINTN)Lookalike);
  FreePool (Lookalike);
}

}  // namespace
