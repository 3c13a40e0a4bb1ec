/** @file
  Text to device path, reading the text forms of the UEFI device path text
  representation. Nodes are separated by '/' and instances by ',' outside
  parentheses; a node text "Name(parameters)" whose name is a known node
  name must have well-formed parameters, or the whole conversion fails with
  NULL; any other node text is a file path name. The text is read up to its
  NUL only.
**/
#include <Library/DevicePathLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "DevicePathKnownIds.h"
#include "DevicePathTextBuffer.h"

namespace {

// Turns the text form of a device path into binary nodes in one pass over the characters.
// ConvertTextToDevicePath finds the separators while a NODE_SCAN records where the current node's
// parentheses and commas lie. At each separator AppendNodeText looks the name up in two tables and
// hands the parameter slices to that name's TEXT_TO_NODE function, which reads them and appends
// its node to the shared NODE_BUFFER. Slices point into the caller's text and carry their own
// length, so nothing is copied or NUL-terminated on the way. A FALSE from any step drops the whole
// path.
struct TEXT_SLICE {
  CONST CHAR16  *Chars;
  UINTN         Length;
};

//
// More parameters than any node takes (AcpiAdr takes one per display).
//
#define MAX_NODE_PARAMETERS  64

// The parameters of one node, as slices of the text being converted. Items holds meaningful
// entries below Count; those at Count and above may be unset or left over from an earlier node, so
// readers test the index against Count first.
struct NODE_PARAMETERS {
  TEXT_SLICE  Inner;                           // everything between the parentheses
  TEXT_SLICE  Items[MAX_NODE_PARAMETERS];
  UINTN       Count;
};

// Reads Params and appends one node to Path. FALSE means that a parameter was malformed or that no
// node could be added. Some functions fail after their node has been appended, so the caller has
// to discard Path on FALSE and not go on with it.
typedef BOOLEAN (*TEXT_TO_NODE)(NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params);

//
// ---- Parameter readers ----
//

TEXT_SLICE
Trim (TEXT_SLICE Slice)
{
  // Trimming moves the ends of the slice and leaves the text alone. Blanks are spaces, not tabs.
  // Length is tested before a character is read, so an all-blank slice ends with Length 0.
  while ((Slice.Length > 0) && (Slice.Chars[0] == u' ')) {
    Slice.Chars++;
    Slice.Length--;
  }

  while ((Slice.Length > 0) && (Slice.Chars[Slice.Length - 1] == u' ')) {
    Slice.Length--;
  }

  return Slice;
}

//
// Exact comparison of a node name, no blanks allowed.
//
BOOLEAN
NameIs (TEXT_SLICE Slice, CONST CHAR8 *Name)
{
  UINTN  Index = 0;
  for ( ; Name[Index] != '\0'; Index++) {
    // The cast through UINT8 keeps a CHAR8 above 0x7F from being sign-extended when it is widened.
    // Running out of slice before Name ends is a mismatch, so a mere prefix of Name fails here.
    if ((Index >= Slice.Length) || (Slice.Chars[Index] != (CHAR16)(UINT8)Name[Index])) {
      return FALSE;
    }
  }

  // Name has ended, so the slice must end at the same place: "SASX" does not pass for "SAS".
  return Index == Slice.Length;
}

//
// The Length characters at Chars against a node name known to have Length
// characters.
//
BOOLEAN
NameEquals (CONST CHAR16 *Chars, CONST CHAR8 *Name, UINTN Length)
{
  // Neither string's end is looked for, so the caller must have compared the lengths first, as
  // AppendNodeText does through the length tables.
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Chars[Index] != (CHAR16)(UINT8)Name[Index]) {
      return FALSE;
    }
  }

  return TRUE;
}

// Keyword comparison that tolerates blanks around the word. Case still matters: "sata" is not
// "SATA".
BOOLEAN
SliceIs (TEXT_SLICE Slice, CONST CHAR8 *Word)
{
  return NameIs (Trim (Slice), Word);
}

//
// The value of every ASCII character as a digit: 0..15 for 0-9, a-f and A-F,
// kNotDigit for any other.
//
constexpr UINT8  kNotDigit = 0xFF;

struct DIGIT_VALUES {
  UINT8  Value[128];
};

// Builds the table at compile time, so that a digit costs one lookup at run time. Decimal and hex
// share the table: 'a' gives 10, which ReadNumber refuses as a decimal digit because it is not
// below the base.
constexpr DIGIT_VALUES
MakeDigitValues ()
{
  DIGIT_VALUES  Digits = {};

  for (UINTN Char = 0; Char < 128; Char++) {
    Digits.Value[Char] = kNotDigit;
    if ((Char >= '0') && (Char <= '9')) {
      Digits.Value[Char] = (UINT8)(Char - '0');
    } else if ((Char >= 'a') && (Char <= 'f')) {
      Digits.Value[Char] = (UINT8)(Char - 'a' + 10);
    } else if ((Char >= 'A') && (Char <= 'F')) {
      Digits.Value[Char] = (UINT8)(Char - 'A' + 10);
    }
  }

  return Digits;
}

constexpr DIGIT_VALUES  mDigitValues = MakeDigitValues ();

/** The character's value as a hex digit, or kNotDigit. **/
UINTN
DigitValue (CHAR16 Char)
{
  // The range test keeps characters of 128 and above from indexing past the table. kNotDigit
  // (0xFF) exceeds both bases in use, so a single comparison with the base rejects non-digits as
  // well.
  return (Char < 128) ? mDigitValues.Value[Char] : kNotDigit;
}

// Signed form of DigitValue for callers that combine two digits: they test both for a negative
// value before shifting.
INTN
HexDigitValue (CHAR16 Char)
{
  UINTN  Digit = DigitValue (Char);

  return (Digit == kNotDigit) ? -1 : (INTN)Digit;
}

// Blank is kept apart from Invalid because the callers treat it differently: ParamUintInline lets
// it stand for the default, while ParseUint refuses it.
enum class NUMBER_TEXT {
  Blank,      // nothing but blanks
  Valid,
  Invalid
};

//
// An integer with blanks allowed at either end: "0x" and hex digits, or
// decimal digits; no sign, no overflow, at most Max. Read in one pass; *Value
// is written only for a valid number.
//
__attribute__ ((always_inline)) inline NUMBER_TEXT
ReadNumber (TEXT_SLICE Slice, UINT64 Max, UINT64 *Value)
{
  // Works on pointers into the slice. Every read of *Char is preceded by a test against End, since
  // the slice has no NUL of its own.
  CONST CHAR16  *Char = Slice.Chars;
  CONST CHAR16  *End  = Slice.Chars + Slice.Length;

  while ((Char < End) && (*Char == u' ')) {
    Char++;
  }

  if (Char == End) {
    return NUMBER_TEXT::Blank;
  }

  //
  // 'x' and 'X' are the only characters that give 'x' once bit 5 is set.
  //
  UINT64  Base = 10;
  if ((Char[0] == u'0') && (Char + 1 < End) && ((Char[1] | 0x20) == u'x')) {
    Base  = 16;
    Char += 2;
  }

  //
  // Result * Base + Digit stays at most Max while Result is below Max / Base,
  // or equal to it with Digit at most Max % Base.
  //
  CONST CHAR16  *Digits   = Char;
  // For Max 0xFF in decimal, Limit is 25 and LastDigit is 5. "255" passes, because Result is 25
  // when the digit 5 arrives; "256" fails on its last digit. Testing before the multiplication
  // also keeps Result from wrapping when Max is the largest UINT64.
  UINT64        Limit     = Max / Base;
  UINT64        LastDigit = Max % Base;
  UINT64        Result    = 0;

  for ( ; Char < End; Char++) {
    UINTN  Digit = DigitValue (*Char);
    // The first character that is no digit of this base ends the number. What follows is judged
    // after the loop, where nothing but blanks may remain.
    if (Digit >= Base) {
      break;
    }

    if ((Result > Limit) || ((Result == Limit) && (Digit > LastDigit))) {
      return NUMBER_TEXT::Invalid;
    }

    Result = Result * Base + Digit;
  }

  // No digit was read. This catches "0x" with nothing after it as well as text that does not start
  // with a digit.
  if (Char == Digits) {
    return NUMBER_TEXT::Invalid;
  }

  while ((Char < End) && (*Char == u' ')) {
    Char++;
  }

  // Something other than blanks follows the digits, as in "12 3" or "12h".
  if (Char != End) {
    return NUMBER_TEXT::Invalid;
  }

  *Value = Result;
  return NUMBER_TEXT::Valid;
}

// For places where a number must be present: blank text counts as failure here, and *Value is left
// as it was on any failure.
BOOLEAN
ParseUint (TEXT_SLICE Slice, UINT64 Max, UINT64 *Value)
{
  return ReadNumber (Slice, Max, Value) == NUMBER_TEXT::Valid;
}

// Treats a parameter that was left out and one that holds only blanks alike. The index test comes
// first, which lets callers ask about any index and then use Items[Index] once the answer is
// FALSE.
BOOLEAN
IsEmpty (CONST NODE_PARAMETERS &Params, UINTN Index)
{
  return (Index >= Params.Count) || (Trim (Params.Items[Index]).Length == 0);
}

//
// Parameter Index as an integer; an omitted or empty parameter takes Default.
//
template <typename T>
__attribute__ ((always_inline)) inline BOOLEAN
ParamUintInline (CONST NODE_PARAMETERS &Params, UINTN Index, T *Value, T Default = 0)
{
  // Wide starts as the default and ReadNumber writes it only for a valid number, so omitted and
  // blank parameters both leave the default in place.
  UINT64  Wide = Default;

  if (Index < Params.Count) {
    // The limit is the largest value of T: for UINT8, ~0 is computed as an int and the cast brings
    // it back to 255. The narrowing of Wide below therefore loses no bits.
    NUMBER_TEXT  Form = ReadNumber (Params.Items[Index], (T)~(T)0, &Wide);

    if (Form == NUMBER_TEXT::Invalid) {
      return FALSE;
    }
  }

  *Value = (T)Wide;
  return TRUE;
}

//
// The same out of line, for the nodes that storage controllers' paths do not
// hold; those (PciRoot, Pci), read for every type 203 record, take the inline
// form.
//
template <typename T>
BOOLEAN
ParamUint (CONST NODE_PARAMETERS &Params, UINTN Index, T *Value, T Default = 0)
{
  return ParamUintInline (Params, Index, Value, Default);
}

//
// Parameter Index as one of the words (its position is the value) or, when
// AllowNumber, as an integer up to Max.
//
BOOLEAN
ParamKeyword (CONST NODE_PARAMETERS &Params, UINTN Index, CONST CHAR8 *CONST *Words, UINTN WordCount, BOOLEAN AllowNumber, UINT64 Max, UINT64 Default, UINT64 *Value)
{
  if (IsEmpty (Params, Index)) {
    *Value = Default;
    return TRUE;
  }

  for (UINTN Word = 0; Word < WordCount; Word++) {
    // A NULL entry is a value without a word. It keeps the later words at their positions, which
    // are the values stored in the node, so the order of a word table must not change.
    if ((Words[Word] != NULL) && SliceIs (Params.Items[Index], Words[Word])) {
      *Value = Word;
      return TRUE;
    }
  }

  // Words are tried before numbers. Without AllowNumber any other text is an error, and Max is
  // then not looked at.
  return AllowNumber && ParseUint (Params.Items[Index], Max, Value);
}

//
// A compressed EISA ID ("PNP0A03": three letters A..Z and four hex digits)
// or an integer.
//
BOOLEAN
ParseEisaId (TEXT_SLICE Slice, UINT32 *Value)
{
  Slice = Trim (Slice);
  // Seven characters starting with a capital letter are committed to the ID form: a fault further
  // on fails instead of being retried as an integer. No integer is lost, since those start with a
  // digit.
  if ((Slice.Length == 7) && (Slice.Chars[0] >= u'A') && (Slice.Chars[0] <= u'Z')) {
    UINT32  Id = 0;
    for (UINTN Index = 0; Index < 3; Index++) {
      CHAR16  Letter = Slice.Chars[Index];
      if ((Letter < u'A') || (Letter > u'Z')) {
        return FALSE;
      }

      // Each letter takes five bits, 'A' being 1, with the first letter highest. "PNP" gives 16 <<
      // 10 | 14 << 5 | 16 = 0x41D0.
      Id |= (UINT32)(Letter - u'@') << (10 - 5 * Index);
    }

    UINT32  Product = 0;
    for (UINTN Index = 3; Index < 7; Index++) {
      INTN  Digit = HexDigitValue (Slice.Chars[Index]);
      if (Digit < 0) {
        return FALSE;
      }

      // The product digits are gathered first digit highest and then placed above the letters, so
      // "PNP0A03" becomes 0x0A0341D0.
      Product = (Product << 4) | (UINT32)Digit;
    }

    *Value = Id | (Product << 16);
    return TRUE;
  }

  UINT64  Wide;
  if (!ParseUint (Slice, 0xFFFFFFFF, &Wide)) {
    return FALSE;
  }

  *Value = (UINT32)Wide;
  return TRUE;
}

// An empty parameter reads as ID 0. A node that cannot do without the ID has to test IsEmpty
// itself, as TextToAcpi does.
BOOLEAN
ParamEisaId (CONST NODE_PARAMETERS &Params, UINTN Index, UINT32 *Value)
{
  if (IsEmpty (Params, Index)) {
    *Value = 0;
    return TRUE;
  }

  return ParseEisaId (Params.Items[Index], Value);
}

//
// Exactly Count bytes of hex digit pairs, each pair optionally preceded by
// Separator (none before the first).
//
BOOLEAN
ParseHexBytes (TEXT_SLICE Slice, CHAR16 Separator, UINT8 *Bytes, UINTN Count)
{
  Slice = Trim (Slice);
  UINTN  Position = 0;

  // A Separator of 0 means that the pairs follow each other directly. Otherwise it is required
  // before every pair but the first: eight bytes with '-' take 8 * 2 + 7 = 23 characters. Bytes
  // may be partly written when the text turns out to be wrong.
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Index > 0) && (Separator != 0)) {
      if ((Position >= Slice.Length) || (Slice.Chars[Position] != Separator)) {
        return FALSE;
      }

      Position++;
    }

    if (Position + 2 > Slice.Length) {
      return FALSE;
    }

    INTN  High = HexDigitValue (Slice.Chars[Position]);
    INTN  Low  = HexDigitValue (Slice.Chars[Position + 1]);
    if ((High < 0) || (Low < 0)) {
      return FALSE;
    }

    Bytes[Index] = (UINT8)((High << 4) | Low);
    Position    += 2;
  }

  // Surplus characters after the last pair are an error. With Count 0 this accepts nothing but an
  // empty slice.
  return Position == Slice.Length;
}

//
// Bytes of a hex dump (two digits a byte); FALSE for an odd count or a non-hex
// character.
//
BOOLEAN
HexDumpSize (TEXT_SLICE Slice, UINTN *Size)
{
  // Callers use this to size the node before filling it, then pass the same slice to
  // ParseHexBytes, which trims it in the same way. Empty text is a dump of 0 bytes; an "0x" prefix
  // is refused, because 'x' is no hex digit.
  Slice = Trim (Slice);
  if ((Slice.Length % 2) != 0) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < Slice.Length; Index++) {
    if (HexDigitValue (Slice.Chars[Index]) < 0) {
      return FALSE;
    }
  }

  *Size = Slice.Length / 2;
  return TRUE;
}

//
// A GUID in 8-4-4-4-12 hex form, stored in its binary layout.
//
BOOLEAN
ParseGuid (TEXT_SLICE Slice, UINT8 *Guid)
{
  Slice = Trim (Slice);
  // 32 digits and 4 hyphens. This one length test covers every index used below; the last pair is
  // read at 34 and 35.
  if (Slice.Length != 36) {
    return FALSE;
  }

  UINT8  Raw[16];
  UINTN  Byte = 0;
  for (UINTN Index = 0; Index < 36; ) {
    // The groups between hyphens have even digit counts, so a pair never straddles a hyphen and
    // Byte ends at exactly 16.
    if ((Index == 8) || (Index == 13) || (Index == 18) || (Index == 23)) {
      if (Slice.Chars[Index] != u'-') {
        return FALSE;
      }

      Index++;
      continue;
    }

    INTN  High = HexDigitValue (Slice.Chars[Index]);
    INTN  Low  = HexDigitValue (Slice.Chars[Index + 1]);
    if ((High < 0) || (Low < 0)) {
      return FALSE;
    }

    Raw[Byte++] = (UINT8)((High << 4) | Low);
    Index      += 2;
  }

  //
  // The first three groups are little-endian integers in the binary form.
  //
  Guid[0] = Raw[3];
  // Text beginning 01234567-89AB-CDEF is stored as 67 45 23 01 AB 89 EF CD. The last eight bytes
  // keep their text order.
  Guid[1] = Raw[2];
  Guid[2] = Raw[1];
  Guid[3] = Raw[0];
  Guid[4] = Raw[5];
  Guid[5] = Raw[4];
  Guid[6] = Raw[7];
  Guid[7] = Raw[6];
  for (UINTN Index = 8; Index < 16; Index++) {
    Guid[Index] = Raw[Index];
  }

  return TRUE;
}

//
// A string parameter stored as ASCII: printable characters only. Not trimmed.
//
BOOLEAN
IsAsciiText (TEXT_SLICE Slice)
{
  // Callers check this before CopyAscii narrows the characters, so that nothing is lost in the
  // cast. It also keeps a NUL out of strings that are stored NUL-terminated.
  for (UINTN Index = 0; Index < Slice.Length; Index++) {
    if ((Slice.Chars[Index] < 0x20) || (Slice.Chars[Index] > 0x7E)) {
      return FALSE;
    }
  }

  return TRUE;
}

// The raw slice with its blanks, or a slice of length 0 for an omitted parameter, so callers need
// no separate case for optional text.
TEXT_SLICE
ParamText (CONST NODE_PARAMETERS &Params, UINTN Index)
{
  if (Index >= Params.Count) {
    return TEXT_SLICE { u"", 0 };
  }

  return Params.Items[Index];
}

// Writes the characters without a terminating NUL. The caller sizes the node to include one where
// the format wants it, and relies on that byte of the new node being zero already.
VOID
CopyAscii (UINT8 *Destination, TEXT_SLICE Slice)
{
  for (UINTN Index = 0; Index < Slice.Length; Index++) {
    Destination[Index] = (UINT8)Slice.Chars[Index];
  }
}

// Most significant byte first: index 0 takes the value shifted right by 56, index 7 the lowest
// byte.
VOID
WriteBe64 (UINT8 *Destination, UINT64 Value)
{
  for (UINTN Index = 0; Index < 8; Index++) {
    Destination[Index] = (UINT8)(Value >> (56 - 8 * Index));
  }
}

// An upper bound, not an exact count: missing trailing parameters fall to the defaults of their
// readers, while surplus ones make the node invalid.
BOOLEAN
AtMost (CONST NODE_PARAMETERS &Params, UINTN Count)
{
  return Params.Count <= Count;
}

//
// ---- Generic forms ----
//

BOOLEAN
AppendGeneric (NODE_BUFFER &Path, UINT8 Type, CONST NODE_PARAMETERS &Params, UINTN First)
{
  // First is the index of the subtype and the hex data comes right after it. It is 1 for "Path",
  // whose parameter 0 is the type, and 0 for the forms whose name implies the type.
  UINT8  SubType;
  UINTN  DataSize = 0;

  if (!AtMost (Params, First + 2) || IsEmpty (Params, First) || !ParamUint (Params, First, &SubType)) {
    return FALSE;
  }

  // End nodes are added by ConvertTextToDevicePath for ',' and for the end of the text. One
  // written as a generic node would cut the path short for whoever walks it.
  if ((Type == END_DEVICE_PATH_TYPE) && ((SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) || (SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE))) {
    return FALSE;
  }

  TEXT_SLICE  Data = ParamText (Params, First + 1);
  if (!HexDumpSize (Data, &DataSize)) {
    return FALSE;
  }

  // 4 is the size of the node header (type, subtype and 16-bit length). Path(1,1,0A0B) thus makes
  // a 6-byte node.
  UINT8  *Node = Path.AppendNode (Type, SubType, 4 + DataSize);
  return (Node != NULL) && ParseHexBytes (Data, 0, Node + 4, DataSize);
}

BOOLEAN
TextToPath (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT8  Type;

  if (IsEmpty (Params, 0) || !ParamUint (Params, 0, &Type)) {
    return FALSE;
  }

  return AppendGeneric (Path, Type, Params, 1);
}

BOOLEAN TextToHardwarePath (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGeneric (Path, HARDWARE_DEVICE_PATH, Params, 0); }
BOOLEAN TextToAcpiPath (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGeneric (Path, ACPI_DEVICE_PATH, Params, 0); }
BOOLEAN TextToMsg (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGeneric (Path, MESSAGING_DEVICE_PATH, Params, 0); }
BOOLEAN TextToMediaPath (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGeneric (Path, MEDIA_DEVICE_PATH, Params, 0); }
BOOLEAN TextToBbsPath (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGeneric (Path, BBS_DEVICE_PATH, Params, 0); }

//
// Nodes of FieldCount (at most 2) little-endian fields of type T, one
// parameter each; an omitted parameter is 0.
//
template <typename T>
BOOLEAN
AppendFields (NODE_BUFFER &Path, UINT8 Type, UINT8 SubType, UINTN FieldCount, CONST NODE_PARAMETERS &Params)
{
  T  Fields[2];

  // Refuses a FieldCount that would overrun Fields. The array has to grow with any node that needs
  // a third field.
  if ((FieldCount > ARRAY_SIZE (Fields)) || !AtMost (Params, FieldCount)) {
    return FALSE;
  }

  // All fields are read before the node is appended, so a bad parameter adds nothing to the path.
  for (UINTN Index = 0; Index < FieldCount; Index++) {
    if (!ParamUint (Params, Index, &Fields[Index])) {
      return FALSE;
    }
  }

  UINT8  *Node = Path.AppendNode (Type, SubType, 4 + FieldCount * sizeof (T));
  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < FieldCount; Index++) {
    // The fields lie back to back after the header. Scsi, with two UINT16 fields, is 8 bytes long
    // with its values at offsets 4 and 6.
    UINTN  Offset = 4 + Index * sizeof (T);

    if constexpr (sizeof (T) == 1) {
      Node[Offset] = Fields[Index];
    } else if constexpr (sizeof (T) == 2) {
      WriteLe16 (Node, Offset, Fields[Index]);
    } else {
      WriteLe32 (Node, Offset, Fields[Index]);
    }
  }

  return TRUE;
}

//
// ---- Hardware ----
//

BOOLEAN
TextToPci (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT8  Device, Function;

  if (!AtMost (Params, 2) || !ParamUintInline (Params, 0, &Device) || !ParamUintInline (Params, 1, &Function)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof (PCI_DEVICE_PATH));
  if (Node == NULL) {
    return FALSE;
  }

  // The node stores the function before the device, the reverse of the text: Pci(0x1F,2) puts 2 at
  // offset 4 and 0x1F at offset 5.
  Node[4] = Function;
  Node[5] = Device;
  return TRUE;
}

BOOLEAN TextToPcCard (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT8> (Path, HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 1, Params); }

BOOLEAN
TextToMemoryMapped (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT32  MemoryType;
  UINT64  Start, End;

  if (!AtMost (Params, 3) || !ParamUint (Params, 0, &MemoryType) || !ParamUint (Params, 1, &Start) || !ParamUint (Params, 2, &End)) {
    return FALSE;
  }

  // 24 bytes: the header, the 32-bit memory type at 4 and the two 64-bit addresses at 8 and 16.
  UINT8  *Node = Path.AppendNode (HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe32 (Node, 4, MemoryType);
  WriteLe64 (Node, 8, Start);
  WriteLe64 (Node, 16, End);
  return TRUE;
}

// Shared by the hardware, messaging and media vendor nodes, which differ in type and subtype
// alone. The GUID is required; the hex data after it may be missing.
BOOLEAN
AppendVendor (NODE_BUFFER &Path, UINT8 Type, UINT8 SubType, CONST NODE_PARAMETERS &Params)
{
  UINT8  Guid[16];
  UINTN  DataSize = 0;

  if (!AtMost (Params, 2) || IsEmpty (Params, 0) || !ParseGuid (Params.Items[0], Guid)) {
    return FALSE;
  }

  TEXT_SLICE  Data = ParamText (Params, 1);
  if (!HexDumpSize (Data, &DataSize)) {
    return FALSE;
  }

  // The data starts at 20, after the 4-byte header and the 16-byte GUID.
  UINT8  *Node = Path.AppendNode (Type, SubType, 20 + DataSize);
  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < 16; Index++) {
    Node[4 + Index] = Guid[Index];
  }

  return ParseHexBytes (Data, 0, Node + 20, DataSize);
}

BOOLEAN TextToVenHw (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendVendor (Path, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Params); }
BOOLEAN TextToVenMsg (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendVendor (Path, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Params); }
BOOLEAN TextToVenMedia (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendVendor (Path, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, Params); }

BOOLEAN TextToCtrl (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT32> (Path, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 1, Params); }

BOOLEAN
TextToBmc (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT8   InterfaceType;
  UINT64  BaseAddress;

  if (!AtMost (Params, 2) || !ParamUint (Params, 0, &InterfaceType) || !ParamUint (Params, 1, &BaseAddress)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (HARDWARE_DEVICE_PATH, HW_BMC_DP, 13);
  if (Node == NULL) {
    return FALSE;
  }

  Node[4] = InterfaceType;
  // The address lies at the odd offset 5, directly after the one-byte interface type, which makes
  // the node 4 + 1 + 8 = 13 bytes long.
  WriteLe64 (Node, 5, BaseAddress);
  return TRUE;
}

//
// ---- ACPI ----
//

BOOLEAN
AppendAcpi (NODE_BUFFER &Path, UINT32 Hid, UINT32 Uid)
{
  UINT8  *Node = Path.AppendNode (ACPI_DEVICE_PATH, ACPI_DP, sizeof (ACPI_HID_DEVICE_PATH));
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe32 (Node, 4, Hid);
  WriteLe32 (Node, 8, Uid);
  return TRUE;
}

//
// An expanded ACPI node: numbers, then the HID, UID and CID strings in that
// order, each NUL-terminated.
//
BOOLEAN
AppendAcpiEx (NODE_BUFFER &Path, UINT32 Hid, UINT32 Cid, UINT32 Uid, TEXT_SLICE HidStr, TEXT_SLICE CidStr, TEXT_SLICE UidStr)
{
  // The checks come before the append. The strings are stored NUL-terminated one after the other,
  // so a character outside printable ASCII could not be represented.
  if (!IsAsciiText (HidStr) || !IsAsciiText (CidStr) || !IsAsciiText (UidStr)) {
    return FALSE;
  }

  // 16 bytes of header and numbers, then three strings with one NUL each. With all strings empty
  // the node is 19 bytes long.
  UINTN  Length = 16 + HidStr.Length + 1 + UidStr.Length + 1 + CidStr.Length + 1;
  UINT8  *Node  = Path.AppendNode (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Length);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe32 (Node, 4, Hid);
  // The node keeps the UID ahead of the CID, for the numbers as for the strings, while the
  // arguments of this function and the text have the CID first.
  WriteLe32 (Node, 8, Uid);
  WriteLe32 (Node, 12, Cid);
  // Just the characters are copied. The NULs between and after the strings are the bytes skipped
  // by each "+ 1", so they depend on AppendNode handing out zeroed bytes.
  CopyAscii (Node + 16, HidStr);
  CopyAscii (Node + 16 + HidStr.Length + 1, UidStr);
  CopyAscii (Node + 16 + HidStr.Length + 1 + UidStr.Length + 1, CidStr);
  return TRUE;
}

BOOLEAN
TextToAcpi (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT32  Hid, Uid;

  if (!AtMost (Params, 2) || IsEmpty (Params, 0) || !ParamEisaId (Params, 0, &Hid) || !ParamUint (Params, 1, &Uid)) {
    return FALSE;
  }

  return AppendAcpi (Path, Hid, Uid);
}

//
// Name(UID) of the ACPI nodes with a named hardware ID. PciRoot and PcieRoot
// also take a UID string, which makes an expanded node.
//
BOOLEAN
AppendNamedAcpi (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params, UINT32 Hid, BOOLEAN AllowUidString)
{
  UINT32  Uid;

  if (!AtMost (Params, 1)) {
    return FALSE;
  }

  TEXT_SLICE  Text = Trim (ParamText (Params, 0));
  // The first character decides: a digit means a numeric UID, anything else a UID string. Text
  // such as "0abc" is therefore an error and not a string. An empty parameter takes the numeric
  // way and gives UID 0.
  if (AllowUidString && (Text.Length > 0) && !((Text.Chars[0] >= u'0') && (Text.Chars[0] <= u'9'))) {
    TEXT_SLICE  Empty = { u"", 0 };
    return AppendAcpiEx (Path, Hid, 0, 0, Empty, Empty, Text);
  }

  if (!ParamUintInline (Params, 0, &Uid)) {
    return FALSE;
  }

  return AppendAcpi (Path, Hid, Uid);
}

BOOLEAN TextToPciRoot (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedAcpi (Path, Params, ACPI_PCI_ROOT_HID, TRUE); }
BOOLEAN TextToPcieRoot (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedAcpi (Path, Params, ACPI_PCIE_ROOT_HID, TRUE); }
BOOLEAN TextToFloppy (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedAcpi (Path, Params, ACPI_FLOPPY_HID, FALSE); }
BOOLEAN TextToKeyboard (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedAcpi (Path, Params, ACPI_KEYBOARD_HID, FALSE); }
BOOLEAN TextToSerial (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedAcpi (Path, Params, ACPI_SERIAL_HID, FALSE); }
BOOLEAN TextToParallelPort (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedAcpi (Path, Params, ACPI_PARALLEL_PORT_HID, FALSE); }

BOOLEAN
TextToAcpiEx (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // The optional strings follow the numbers in the order HID, CID, UID. AppendAcpiEx takes them in
  // that order and rearranges them for the node.
  UINT32  Hid, Cid, Uid;

  if (!AtMost (Params, 6) || !ParamEisaId (Params, 0, &Hid) || !ParamEisaId (Params, 1, &Cid) || !ParamUint (Params, 2, &Uid)) {
    return FALSE;
  }

  return AppendAcpiEx (Path, Hid, Cid, Uid, ParamText (Params, 3), ParamText (Params, 4), ParamText (Params, 5));
}

BOOLEAN
TextToAcpiExp (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // Short form of AcpiEx: HID, CID and a UID string. The numeric UID is stored as 0 and the other
  // two strings stay empty.
  UINT32      Hid, Cid;
  TEXT_SLICE  Empty = { u"", 0 };

  if (!AtMost (Params, 3) || !ParamEisaId (Params, 0, &Hid) || !ParamEisaId (Params, 1, &Cid)) {
    return FALSE;
  }

  return AppendAcpiEx (Path, Hid, Cid, 0, Empty, Empty, ParamText (Params, 2));
}

BOOLEAN
TextToAcpiAdr (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  if (IsEmpty (Params, 0)) {
    return FALSE;
  }

  // One 32-bit value per parameter, so three displays make a 4 + 12 = 16-byte node. Count is at
  // most MAX_NODE_PARAMETERS, which bounds the node at 260 bytes.
  UINT8  *Node = Path.AppendNode (ACPI_DEVICE_PATH, ACPI_ADR_DP, 4 + 4 * Params.Count);
  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < Params.Count; Index++) {
    UINT32  Adr;
    // Blank entries are refused here instead of reading as 0. The node has been appended by now;
    // returning FALSE makes the converter release the whole path.
    if (IsEmpty (Params, Index) || !ParamUint (Params, Index, &Adr)) {
      return FALSE;
    }

    WriteLe32 (Node, 4 + 4 * Index, Adr);
  }

  return TRUE;
}

//
// ---- Messaging ----
//

BOOLEAN
TextToAta (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // Positions are the stored values: Ata(Secondary,Slave,0) writes 1, 1 and LUN 0. Plain numbers
  // up to 0xFF are accepted in place of the words.
  static CONST CHAR8 *CONST  Channels[] = { "Primary", "Secondary" };
  static CONST CHAR8 *CONST  Drives[]   = { "Master", "Slave" };
  UINT64                     Channel, Drive;
  UINT16                     Lun;

  if (!AtMost (Params, 3) ||
      !ParamKeyword (Params, 0, Channels, 2, TRUE, 0xFF, 0, &Channel) ||
      !ParamKeyword (Params, 1, Drives, 2, TRUE, 0xFF, 0, &Drive) ||
      !ParamUint (Params, 2, &Lun))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, 8);
  if (Node == NULL) {
    return FALSE;
  }

  Node[4] = (UINT8)Channel;
  Node[5] = (UINT8)Drive;
  WriteLe16 (Node, 6, Lun);
  return TRUE;
}

BOOLEAN TextToScsi (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT16> (Path, MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 2, Params); }

BOOLEAN
AppendFibre (NODE_BUFFER &Path, UINT8 SubType, BOOLEAN BigEndian, CONST NODE_PARAMETERS &Params)
{
  UINT64  Wwn, Lun;

  if (!AtMost (Params, 2) || !ParamUint (Params, 0, &Wwn) || !ParamUint (Params, 1, &Lun)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, SubType, 24);
  if (Node == NULL) {
    return FALSE;
  }

  // The two Fibre Channel nodes share one layout, with bytes 4 to 7 left unwritten, but differ in
  // byte order: FibreEx keeps both values most significant byte first.
  if (BigEndian) {
    WriteBe64 (Node + 8, Wwn);
    WriteBe64 (Node + 16, Lun);
  } else {
    WriteLe64 (Node, 8, Wwn);
    WriteLe64 (Node, 16, Lun);
  }

  return TRUE;
}

BOOLEAN TextToFibre (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFibre (Path, MSG_FIBRECHANNEL_DP, FALSE, Params); }
BOOLEAN TextToFibreEx (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFibre (Path, MSG_FIBRECHANNELEX_DP, TRUE, Params); }

BOOLEAN
TextToI1394 (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // In spite of its name this is a 64-bit integer and not the hyphenated GUID form; hex digits
  // need the "0x" prefix. It goes to offset 8 and bytes 4 to 7 are not written.
  UINT64  Guid;

  if (!AtMost (Params, 1) || !ParamUint (Params, 0, &Guid)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_1394_DP, 16);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe64 (Node, 8, Guid);
  return TRUE;
}

BOOLEAN TextToUsb (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT8> (Path, MESSAGING_DEVICE_PATH, MSG_USB_DP, 2, Params); }
BOOLEAN TextToUnit (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT8> (Path, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, 1, Params); }
BOOLEAN TextToUfs (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT8> (Path, MESSAGING_DEVICE_PATH, MSG_UFS_DP, 2, Params); }
BOOLEAN TextToSd (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT8> (Path, MESSAGING_DEVICE_PATH, MSG_SD_DP, 1, Params); }
BOOLEAN TextToEmmc (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT8> (Path, MESSAGING_DEVICE_PATH, MSG_EMMC_DP, 1, Params); }

BOOLEAN TextToI2o (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT32> (Path, MESSAGING_DEVICE_PATH, MSG_I2O_DP, 1, Params); }

BOOLEAN
TextToInfiniband (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT32  Flags;
  UINT8   Gid[16];
  UINT64  ServiceId, TargetId, DeviceId;

  // The 16-byte identifier is given in GUID text form and is required. The numbers may be omitted
  // and are then 0.
  if (!AtMost (Params, 5) || !ParamUint (Params, 0, &Flags) || IsEmpty (Params, 1) || !ParseGuid (Params.Items[1], Gid) ||
      !ParamUint (Params, 2, &ServiceId) || !ParamUint (Params, 3, &TargetId) || !ParamUint (Params, 4, &DeviceId))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, 48);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe32 (Node, 4, Flags);
  for (UINTN Index = 0; Index < 16; Index++) {
    Node[8 + Index] = Gid[Index];
  }

  WriteLe64 (Node, 24, ServiceId);
  WriteLe64 (Node, 32, TargetId);
  WriteLe64 (Node, 40, DeviceId);
  return TRUE;
}

// Appends a messaging vendor node of Length bytes and fills in its GUID. Length must be at least
// 20. *NodeOut is set on success alone, and the caller then writes what belongs after the GUID.
BOOLEAN
AppendVendorGuidOnly (NODE_BUFFER &Path, CONST DEVICE_PATH_GUID_BYTES &Guid, UINTN Length, UINT8 **NodeOut)
{
  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Length);
  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < 16; Index++) {
    Node[4 + Index] = Guid.Bytes[Index];
  }

  *NodeOut = Node;
  return TRUE;
}

BOOLEAN
AppendNamedVendor (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params, CONST DEVICE_PATH_GUID_BYTES &Guid)
{
  UINT8  *Node;

  // These nodes consist of nothing but their GUID: empty or blank parentheses are accepted and any
  // real parameter is refused. The size is 4 + 16 = 20 bytes.
  return IsEmpty (Params, 0) && AtMost (Params, 1) && AppendVendorGuidOnly (Path, Guid, 20, &Node);
}

BOOLEAN TextToVenPcAnsi (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedVendor (Path, Params, mPcAnsiGuid); }
BOOLEAN TextToVenVt100 (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedVendor (Path, Params, mVt100Guid); }
BOOLEAN TextToVenVt100Plus (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedVendor (Path, Params, mVt100PlusGuid); }
BOOLEAN TextToVenUtf8 (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedVendor (Path, Params, mVtUtf8Guid); }
BOOLEAN TextToDebugPort (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendNamedVendor (Path, Params, mDebugPortGuid); }

BOOLEAN
TextToUartFlowCtrl (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  static CONST CHAR8 *CONST  Modes[] = { "None", "Hardware", "XonXoff" };
  UINT64                     Mode;
  UINT8                      *Node;

  if (!AtMost (Params, 1) || !ParamKeyword (Params, 0, Modes, 3, FALSE, 0, 0, &Mode) ||
      !AppendVendorGuidOnly (Path, mUartFlowCtrlGuid, 24, &Node))
  {
    return FALSE;
  }

  // The flow control word follows the GUID at offset 20. It is the position in Modes, so XonXoff
  // is stored as 2 and an omitted mode as 0.
  WriteLe32 (Node, 20, (UINT32)Mode);
  return TRUE;
}

//
// The device and topology word of SAS and SAS Ex from parameter First on:
// "NoTopology", an integer (the raw word), or SAS|SATA, Internal|External,
// Direct|Expanded and, when BayPresent, the drive bay (1..256). Consumed is
// set to the number of parameters read.
//
BOOLEAN
ParseSasTopology (CONST NODE_PARAMETERS &Params, UINTN First, BOOLEAN BayPresent, UINT16 *Topology, UINTN *Consumed)
{
  static CONST CHAR8 *CONST  DeviceTypes[] = { "SAS", "SATA" };
  static CONST CHAR8 *CONST  Locations[]   = { "Internal", "External" };
  static CONST CHAR8 *CONST  Connections[] = { "Direct", "Expanded" };

  if (IsEmpty (Params, First) || SliceIs (Params.Items[First], "NoTopology")) {
    *Topology = 0;
    *Consumed = 1;
    return TRUE;
  }

  UINT64  Value;
  // A raw word is tried before the keywords. The texts "SAS" and "SATA" do not parse as numbers,
  // so they fall through to the keyword form.
  if (ParseUint (Params.Items[First], 0xFFFF, &Value)) {
    *Topology = (UINT16)Value;
    *Consumed = 1;
    return TRUE;
  }

  UINT64  DeviceType, Location, Connection;
  if (!ParamKeyword (Params, First, DeviceTypes, 2, FALSE, 0, 0, &DeviceType) ||
      !ParamKeyword (Params, First + 1, Locations, 2, TRUE, 1, 0, &Location) ||
      !ParamKeyword (Params, First + 2, Connections, 2, TRUE, 1, 0, &Connection))
  {
    return FALSE;
  }

  // The device type goes to bit 4, the location to bit 5 and the connection to bit 6. The low bits
  // are 1 without a bay and 2 with one. SATA, External, Expanded and bay 5 give 0x70 | 2 | 4 << 8
  // = 0x472.
  UINT16  Word = (UINT16)((DeviceType << 4) | (Location << 5) | (Connection << 6));
  if (BayPresent) {
    UINT16  Bay;
    // The bay is stored less one in the high byte, so 1..256 becomes 0..255. An omitted bay is
    // refused before ParamUint could turn it into 0.
    if (IsEmpty (Params, First + 3) || !ParamUint (Params, First + 3, &Bay) || (Bay < 1) || (Bay > 256)) {
      return FALSE;
    }

    Word     |= 2 | (UINT16)((Bay - 1) << 8);
    *Consumed = 4;
  } else {
    Word     |= 1;
    *Consumed = 3;
  }

  *Topology = Word;
  return TRUE;
}

//
// Whether the SAS topology text starting at First holds a drive bay: with
// SAS|SATA, the parameters after Connect number TrailingFixed (the Reserved
// field of SAS, none for SAS Ex) plus one for a bay.
//
BOOLEAN
SasHasBay (CONST NODE_PARAMETERS &Params, UINTN First, UINTN TrailingFixed)
{
  // SAS has a bay from 3 + 3 + 1 + 1 = 8 parameters on, SAS Ex from 7. In a SAS node with seven,
  // the last one is read as Reserved, so a bay requires the Reserved place to be written too, even
  // if blank.
  return Params.Count >= First + 3 + TrailingFixed + 1;
}

BOOLEAN
TextToSas (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT64  Address, Lun;
  UINT16  Rtp, Topology;
  UINT32  Reserved;
  UINTN   Consumed;
  UINT8   *Node;

  // The order of this chain matters. ParseSasTopology sets Consumed, which then locates Reserved
  // and bounds the count: NoTopology allows 5 parameters, the keyword form 7, or 8 with a bay.
  // Appending comes last, once every parameter has been read.
  if (!AtMost (Params, 8) || !ParamUint (Params, 0, &Address) || !ParamUint (Params, 1, &Lun) || !ParamUint (Params, 2, &Rtp) ||
      !ParseSasTopology (Params, 3, SasHasBay (Params, 3, 1), &Topology, &Consumed) ||
      !AtMost (Params, 3 + Consumed + 1) || !ParamUint (Params, 3 + Consumed, &Reserved) ||
      !AppendVendorGuidOnly (Path, mSasGuid, SAS_NODE_SIZE, &Node))
  {
    return FALSE;
  }

  WriteLe32 (Node, 0x14, Reserved);
  WriteLe64 (Node, 0x18, Address);
  WriteLe64 (Node, 0x20, Lun);
  WriteLe16 (Node, 0x28, Topology);
  WriteLe16 (Node, 0x2A, Rtp);
  return TRUE;
}

BOOLEAN
TextToSasEx (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT64  Address, Lun;
  UINT16  Rtp, Topology;
  UINTN   Consumed;

  if (!AtMost (Params, 7) || !ParamUint (Params, 0, &Address) || !ParamUint (Params, 1, &Lun) || !ParamUint (Params, 2, &Rtp) ||
      !ParseSasTopology (Params, 3, SasHasBay (Params, 3, 0), &Topology, &Consumed) || !AtMost (Params, 3 + Consumed))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_SASEX_DP, SASEX_NODE_SIZE);
  if (Node == NULL) {
    return FALSE;
  }

  // Address and LUN are stored most significant byte first here, unlike in the SAS vendor node,
  // while the topology word and the port stay little-endian.
  WriteBe64 (Node + 4, Address);
  WriteBe64 (Node + 12, Lun);
  WriteLe16 (Node, 20, Topology);
  WriteLe16 (Node, 22, Rtp);
  return TRUE;
}

BOOLEAN
TextToMac (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT8  IfType;
  UINTN  Size;

  // The address field has room for 32 bytes. The size limit has to hold before ParseHexBytes
  // writes into the node, or a longer address would run into the interface type at offset 36.
  if (!AtMost (Params, 2) || IsEmpty (Params, 0) || !HexDumpSize (Params.Items[0], &Size) || (Size > 32) ||
      !ParamUint (Params, 1, &IfType))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37);
  if (Node == NULL) {
    return FALSE;
  }

  // The node has a fixed 37 bytes: header, 32 address bytes and the interface type. A 6-byte
  // address leaves the other 26 bytes unwritten.
  Node[36] = IfType;
  return ParseHexBytes (Params.Items[0], 0, Node + 4, Size);
}

//
// "a.b.c.d" with an optional ":port" (only where Port is given).
//
BOOLEAN
ParseIpv4 (TEXT_SLICE Slice, UINT8 *Address, UINT16 *Port)
{
  Slice = Trim (Slice);
  UINTN  Position = 0;

  for (UINTN Part = 0; Part < 4; Part++) {
    if (Part > 0) {
      if ((Position >= Slice.Length) || (Slice.Chars[Position] != u'.')) {
        return FALSE;
      }

      Position++;
    }

    UINTN  Start = Position;
    while ((Position < Slice.Length) && (Slice.Chars[Position] >= u'0') && (Slice.Chars[Position] <= u'9')) {
      Position++;
    }

    UINT64  Value;
    // Start to Position holds decimal digits alone, so neither blanks nor "0x" can occur inside a
    // part. A part without digits is an empty slice, which ParseUint refuses, and a value above
    // 255 fails on the limit.
    if (!ParseUint (TEXT_SLICE { Slice.Chars + Start, Position - Start }, 0xFF, &Value)) {
      return FALSE;
    }

    Address[Part] = (UINT8)Value;
  }

  // Without a Port pointer the ':' is not consumed and the final length test rejects the text.
  // When no port is given *Port is not touched, so callers must set it beforehand.
  if ((Position < Slice.Length) && (Slice.Chars[Position] == u':') && (Port != NULL)) {
    UINT64  Value;
    if (!ParseUint (TEXT_SLICE { Slice.Chars + Position + 1, Slice.Length - Position - 1 }, 0xFFFF, &Value)) {
      return FALSE;
    }

    *Port = (UINT16)Value;
    return TRUE;
  }

  return Position == Slice.Length;
}

BOOLEAN
ParamIpProtocol (CONST NODE_PARAMETERS &Params, UINTN Index, UINT16 *Protocol)
{
  // The two words map to the IP protocol numbers 6 and 17. Anything else must be an integer, and
  // an omitted parameter reads as 0.
  if (!IsEmpty (Params, Index) && SliceIs (Params.Items[Index], "TCP")) {
    *Protocol = 6;
    return TRUE;
  }

  if (!IsEmpty (Params, Index) && SliceIs (Params.Items[Index], "UDP")) {
    *Protocol = 17;
    return TRUE;
  }

  return ParamUint (Params, Index, Protocol);
}

BOOLEAN
TextToIpv4 (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  static CONST CHAR8 *CONST  Types[] = { "DHCP", "Static" };
  // Zeroed because the parsers run only for parameters that are present: omitted addresses and
  // ports go into the node as zeros.
  UINT8                      Remote[4] = {}, Local[4] = {}, Gateway[4] = {}, Mask[4] = {};
  UINT16                     RemotePort = 0, LocalPort = 0, Protocol;
  UINT64                     Static;

  if (!AtMost (Params, 6) || IsEmpty (Params, 0) || !ParseIpv4 (Params.Items[0], Remote, &RemotePort) ||
      !ParamIpProtocol (Params, 1, &Protocol) || !ParamKeyword (Params, 2, Types, 2, FALSE, 0, 0, &Static) ||
      (!IsEmpty (Params, 3) && !ParseIpv4 (Params.Items[3], Local, &LocalPort)) ||
      (!IsEmpty (Params, 4) && !ParseIpv4 (Params.Items[4], Gateway, NULL)) ||
      (!IsEmpty (Params, 5) && !ParseIpv4 (Params.Items[5], Mask, NULL)))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_IPv4_DP, 27);
  if (Node == NULL) {
    return FALSE;
  }

  // The text gives the remote address first, the node the local one. After the addresses come the
  // ports at 12 and 14, the protocol at 16, the address origin at 18, the gateway at 19 and the
  // mask at 23, 27 bytes in all.
  for (UINTN Index = 0; Index < 4; Index++) {
    Node[4 + Index]  = Local[Index];
    Node[8 + Index]  = Remote[Index];
    Node[19 + Index] = Gateway[Index];
    Node[23 + Index] = Mask[Index];
  }

  WriteLe16 (Node, 12, LocalPort);
  WriteLe16 (Node, 14, RemotePort);
  WriteLe16 (Node, 16, Protocol);
  Node[18] = (UINT8)Static;
  return TRUE;
}

//
// Eight groups of up to four hex digits separated by ':', one run of zero
// groups may be written "::".
//
BOOLEAN
ParseIpv6 (TEXT_SLICE Slice, UINT8 *Address)
{
  Slice = Trim (Slice);
  UINT16  Head[8], Tail[8];
  UINTN   HeadCount = 0, TailCount = 0;
  BOOLEAN Gap       = FALSE;
  UINTN   Position  = 0;

  // A leading "::" is taken here because the loop expects every pass to begin with a hex digit. A
  // single leading ':' therefore fails in the loop for want of digits.
  if ((Slice.Length >= 2) && (Slice.Chars[0] == u':') && (Slice.Chars[1] == u':')) {
    Gap      = TRUE;
    Position = 2;
  }

  while (Position < Slice.Length) {
    UINTN   Digits = 0;
    UINT32  Group  = 0;
    while ((Position < Slice.Length) && (HexDigitValue (Slice.Chars[Position]) >= 0)) {
      if (++Digits > 4) {
        return FALSE;
      }

      Group = (Group << 4) | (UINT32)HexDigitValue (Slice.Chars[Position]);
      Position++;
    }

    // The count is tested before a group is stored, which keeps Head and Tail within their eight
    // entries. A third ':' in a row also ends up here, as a group without digits.
    if ((Digits == 0) || (HeadCount + TailCount >= 8)) {
      return FALSE;
    }

    // Groups before the gap fill Head from the left. Those after it go to Tail, because their
    // final place is unknown until the number of groups is.
    if (Gap) {
      Tail[TailCount++] = (UINT16)Group;
    } else {
      Head[HeadCount++] = (UINT16)Group;
    }

    if (Position == Slice.Length) {
      break;
    }

    if (Slice.Chars[Position] != u':') {
      return FALSE;
    }

    Position++;
    if ((Position < Slice.Length) && (Slice.Chars[Position] == u':')) {
      if (Gap) {
        return FALSE;
      }

      Gap = TRUE;
      Position++;
    } else if (Position == Slice.Length) {
      return FALSE;
    }
  }

  // Without a gap all eight groups must be there. With one, seven is the most, so "::" stands for
  // at least one zero group.
  if ((!Gap && (HeadCount != 8)) || (Gap && (HeadCount + TailCount > 7))) {
    return FALSE;
  }

  // Tail is aligned to the end: with two groups before the gap and one after it, groups 0 and 1
  // come from Head, 2 to 6 are zero and group 7 is Tail[0]. Each group is stored high byte first.
  for (UINTN Group = 0; Group < 8; Group++) {
    UINT16  Value = 0;
    if (Group < HeadCount) {
      Value = Head[Group];
    } else if (Group >= 8 - TailCount) {
      Value = Tail[Group - (8 - TailCount)];
    }

    Address[2 * Group]     = (UINT8)(Value >> 8);
    Address[2 * Group + 1] = (UINT8)Value;
  }

  return TRUE;
}

BOOLEAN
TextToIpv6 (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  static CONST CHAR8 *CONST  Origins[] = { "Static", "StatelessAutoConfigure", "StatefulAutoConfigure" };
  UINT8                      Remote[16] = {}, Local[16] = {}, Gateway[16] = {};
  UINT16                     Protocol;
  UINT64                     Origin;
  UINT8                      Prefix;

  if (!AtMost (Params, 6) || IsEmpty (Params, 0) || !ParseIpv6 (Params.Items[0], Remote) ||
      !ParamIpProtocol (Params, 1, &Protocol) || !ParamKeyword (Params, 2, Origins, 3, FALSE, 0, 0, &Origin) ||
      (!IsEmpty (Params, 3) && !ParseIpv6 (Params.Items[3], Local)) || !ParamUint (Params, 4, &Prefix) ||
      (!IsEmpty (Params, 5) && !ParseIpv6 (Params.Items[5], Gateway)))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_IPv6_DP, 60);
  if (Node == NULL) {
    return FALSE;
  }

  // Local address at 4, remote at 20 and gateway at 44, which gives 60 bytes. The text has no
  // ports, so bytes 36 to 39 are not written.
  for (UINTN Index = 0; Index < 16; Index++) {
    Node[4 + Index]  = Local[Index];
    Node[20 + Index] = Remote[Index];
    Node[44 + Index] = Gateway[Index];
  }

  WriteLe16 (Node, 40, Protocol);
  Node[42] = (UINT8)Origin;
  Node[43] = Prefix;
  return TRUE;
}

BOOLEAN
TextToUart (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // The stored value is the position and not the number in the text: stop bits "2" are stored as 3
  // and "1.5" as 2. Numbers are disallowed for both lists, so "2" cannot be taken for the value 2.
  // Uart(115200,8,N,1) stores parity 1 and stop bits 1.
  static CONST CHAR8 *CONST  Parity[]   = { "D", "N", "E", "O", "M", "S" };
  static CONST CHAR8 *CONST  StopBits[] = { "D", "1", "1.5", "2" };
  UINT64                     Baud, ParityValue, StopValue;
  UINT8                      DataBits;

  if (!AtMost (Params, 4) || !ParamUint (Params, 0, &Baud) || !ParamUint (Params, 1, &DataBits) ||
      !ParamKeyword (Params, 2, Parity, 6, FALSE, 0, 0, &ParityValue) ||
      !ParamKeyword (Params, 3, StopBits, 4, FALSE, 0, 0, &StopValue))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_UART_DP, 19);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe64 (Node, 8, Baud);
  Node[16] = DataBits;
  Node[17] = (UINT8)ParityValue;
  Node[18] = (UINT8)StopValue;
  return TRUE;
}

BOOLEAN
TextToUsbClass (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT16  VendorId, ProductId;
  UINT8   Class, SubClass, Protocol;

  //
  // An omitted identifier matches any device: 0xFFFF and 0xFF.
  //
  if (!AtMost (Params, 5) || !ParamUint<UINT16> (Params, 0, &VendorId, 0xFFFF) || !ParamUint<UINT16> (Params, 1, &ProductId, 0xFFFF) ||
      !ParamUint<UINT8> (Params, 2, &Class, 0xFF) || !ParamUint<UINT8> (Params, 3, &SubClass, 0xFF) ||
      !ParamUint<UINT8> (Params, 4, &Protocol, 0xFF))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe16 (Node, 4, VendorId);
  WriteLe16 (Node, 6, ProductId);
  Node[8]  = Class;
  Node[9]  = SubClass;
  Node[10] = Protocol;
  return TRUE;
}

//
// UsbHID(VID,PID,SubClass,Protocol) and the other named classes; the names of
// application-specific subclasses take (VID,PID,Protocol).
//
BOOLEAN
TextToNamedUsbClass (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params, CONST USB_NAMED_CLASS &Named)
{
  UINT16  VendorId, ProductId;
  // A negative SubClass in the table says that the text supplies it. The cast value is then
  // replaced below before it is used.
  UINT8   SubClass = (UINT8)Named.SubClass;
  UINT8   Protocol;
  UINTN   Next     = 2;

  if (!AtMost (Params, (Named.SubClass < 0) ? 4 : 3) || !ParamUint<UINT16> (Params, 0, &VendorId, 0xFFFF) ||
      !ParamUint<UINT16> (Params, 1, &ProductId, 0xFFFF))
  {
    return FALSE;
  }

  if (Named.SubClass < 0) {
    // Next moves from 2 to 3 when the subclass is read from the text, so the protocol is the
    // fourth parameter in that form and the third in the other.
    if (!ParamUint<UINT8> (Params, Next++, &SubClass, 0xFF)) {
      return FALSE;
    }
  }

  if (!ParamUint<UINT8> (Params, Next, &Protocol, 0xFF)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe16 (Node, 4, VendorId);
  WriteLe16 (Node, 6, ProductId);
  Node[8]  = Named.Class;
  Node[9]  = SubClass;
  Node[10] = Protocol;
  return TRUE;
}

BOOLEAN
TextToSata (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT16  Hba, Pmp, Lun;

  //
  // An omitted port multiplier port is 0xFFFF: the drive is attached to the
  // HBA port directly.
  //
  if (!AtMost (Params, 3) || !ParamUint<UINT16> (Params, 0, &Hba) || !ParamUint<UINT16> (Params, 1, &Pmp, 0xFFFF) ||
      !ParamUint<UINT16> (Params, 2, &Lun))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof (SATA_DEVICE_PATH));
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe16 (Node, 4, Hba);
  WriteLe16 (Node, 6, Pmp);
  WriteLe16 (Node, 8, Lun);
  return TRUE;
}

BOOLEAN
TextToIscsi (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  static CONST CHAR8 *CONST  Digests[]  = { "None", "CRC32C" };
  // CHAP_BI is at position 0 and is thus also what an omitted parameter gives; it sets no login
  // bits.
  static CONST CHAR8 *CONST  Auth[]     = { "CHAP_BI", "None", "CHAP_UNI" };
  static CONST CHAR8 *CONST  Networks[] = { "TCP" };
  UINT16                     PortalGroup;
  UINT64                     Lun, HeaderDigest, DataDigest, AuthMethod, Network;

  TEXT_SLICE  Name = ParamText (Params, 0);
  if (!AtMost (Params, 7) || !IsAsciiText (Name) || !ParamUint (Params, 1, &PortalGroup) || !ParamUint (Params, 2, &Lun) ||
      !ParamKeyword (Params, 3, Digests, 2, FALSE, 0, 0, &HeaderDigest) ||
      !ParamKeyword (Params, 4, Digests, 2, FALSE, 0, 0, &DataDigest) ||
      !ParamKeyword (Params, 5, Auth, 3, FALSE, 0, 0, &AuthMethod) ||
      !ParamKeyword (Params, 6, Networks, 1, TRUE, 0xFFFF, 0, &Network))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof (ISCSI_DEVICE_PATH) + Name.Length + 1);
  if (Node == NULL) {
    return FALSE;
  }

  // Builds the login options from the keyword positions. A CRC32C header digest, no data digest
  // and authentication None give 0x0002 | 0x0800 = 0x0802.
  UINT16  Login = 0;
  Login |= (HeaderDigest != 0) ? 0x0002 : 0;
  Login |= (DataDigest != 0) ? 0x0008 : 0;
  Login |= (AuthMethod == 1) ? 0x0800 : (AuthMethod == 2) ? 0x1000 : 0;

  WriteLe16 (Node, 4, (UINT16)Network);
  WriteLe16 (Node, 6, Login);
  WriteBe64 (Node + 8, Lun);
  WriteLe16 (Node, 0x10, PortalGroup);
  // The target name comes after the fixed part. The node has one byte more than the name, which is
  // the NUL and is not written here.
  CopyAscii (Node + sizeof (ISCSI_DEVICE_PATH), Name);
  return TRUE;
}

BOOLEAN TextToVlan (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendFields<UINT16> (Path, MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 1, Params); }

BOOLEAN
TextToNvme (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT32  NamespaceId;
  UINT8   Eui[8] = {};

  // The second parameter is eight hex pairs joined by '-', stored in text order from offset 8.
  // When it is omitted the identifier stays zero.
  if (!AtMost (Params, 2) || !ParamUint (Params, 0, &NamespaceId) ||
      (!IsEmpty (Params, 1) && !ParseHexBytes (Params.Items[1], u'-', Eui, 8)))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof (NVME_NAMESPACE_DEVICE_PATH));
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe32 (Node, 4, NamespaceId);
  for (UINTN Index = 0; Index < 8; Index++) {
    Node[8 + Index] = Eui[Index];
  }

  return TRUE;
}

BOOLEAN
TextToUri (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // Takes everything between the parentheses instead of the split parameters, so commas belong to
  // the URI. The slashes in it do not end the node either, since they lie inside parentheses. No
  // NUL is stored: the node length ends the string.
  if (!IsAsciiText (Params.Inner)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_URI_DP, 4 + Params.Inner.Length);
  if (Node == NULL) {
    return FALSE;
  }

  CopyAscii (Node + 4, Params.Inner);
  return TRUE;
}

BOOLEAN
TextToBluetooth (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT8  Address[6];

  // Exactly twelve hex digits without separators, stored in text order.
  if (!AtMost (Params, 1) || IsEmpty (Params, 0) || !ParseHexBytes (Params.Items[0], 0, Address, 6)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, 10);
  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < 6; Index++) {
    Node[4 + Index] = Address[Index];
  }

  return TRUE;
}

BOOLEAN
TextToBluetoothLe (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT8  Address[6];
  UINT8  AddressType;

  if (!AtMost (Params, 2) || IsEmpty (Params, 0) || !ParseHexBytes (Params.Items[0], 0, Address, 6) ||
      !ParamUint (Params, 1, &AddressType))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, 11);
  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < 6; Index++) {
    Node[4 + Index] = Address[Index];
  }

  Node[10] = AddressType;
  return TRUE;
}

//
// ---- Media ----
//

BOOLEAN
TextToHd (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // NULL holds position 0, so MBR is 1 and GPT is 2. The numbers 1 and 2 are accepted as well; 0
  // passes the keyword reader and is refused by the Format test below.
  static CONST CHAR8 *CONST  Formats[] = { NULL, "MBR", "GPT" };
  UINT32                     Partition;
  UINT64                     Format, Start, Size;
  UINT8                      Signature[16] = {};

  if (!AtMost (Params, 5) || !ParamUint (Params, 0, &Partition) || IsEmpty (Params, 1) ||
      !ParamKeyword (Params, 1, Formats, 3, TRUE, 2, 0, &Format) || (Format == 0) ||
      !ParamUint (Params, 3, &Start) || !ParamUint (Params, 4, &Size))
  {
    return FALSE;
  }

  // The format decides how parameter 2 is read, which is why it comes after the others. An MBR
  // signature is an integer that fills the first 4 of the 16 bytes and may be omitted; GPT
  // requires a GUID.
  if (Format == 1) {
    UINT32  MbrSignature;
    if (!ParamUint (Params, 2, &MbrSignature)) {
      return FALSE;
    }

    WriteLe32 (Signature, 0, MbrSignature);
  } else if (IsEmpty (Params, 2) || !ParseGuid (Params.Items[2], Signature)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof (HARDDRIVE_DEVICE_PATH));
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe32 (Node, 4, Partition);
  WriteLe64 (Node, 8, Start);
  WriteLe64 (Node, 16, Size);
  for (UINTN Index = 0; Index < 16; Index++) {
    Node[24 + Index] = Signature[Index];
  }

  // One value serves both the partition format at 40 and the signature type at 41, since the two
  // use the same numbers here: 1 for MBR, 2 for GPT.
  Node[40] = (UINT8)Format;
  Node[41] = (UINT8)Format;
  return TRUE;
}

BOOLEAN
TextToCdrom (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT32  Entry;
  UINT64  Start, Size;

  if (!AtMost (Params, 3) || !ParamUint (Params, 0, &Entry) || !ParamUint (Params, 1, &Start) || !ParamUint (Params, 2, &Size)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe32 (Node, 4, Entry);
  WriteLe64 (Node, 8, Start);
  WriteLe64 (Node, 16, Size);
  return TRUE;
}

//
// A file path node holding Name and its NUL.
//
BOOLEAN
AppendFilePath (NODE_BUFFER &Path, TEXT_SLICE Name)
{
  // Keeps the node length within its 16-bit field. The longest accepted name has 32764 characters,
  // which makes 4 + 2 * 32765 = 65534 bytes.
  if (Name.Length > (0xFFFF - 6) / 2) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 4 + 2 * (Name.Length + 1));
  if (Node == NULL) {
    return FALSE;
  }

  // The final CHAR16 is counted in the node size but not written, so the name's NUL depends on the
  // new node being zeroed.
  for (UINTN Index = 0; Index < Name.Length; Index++) {
    WriteLe16 (Node, 4 + 2 * Index, Name.Chars[Index]);
  }

  return TRUE;
}

BOOLEAN
TextToFile (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // The inner text is used whole, commas included. File(...) is also the way to name a file whose
  // own name reads like a known node.
  return AppendFilePath (Path, Params.Inner);
}

// Shared by the media nodes whose content is a single GUID: a 4-byte header and 16 bytes. The GUID
// is required.
BOOLEAN
AppendGuidNode (NODE_BUFFER &Path, UINT8 SubType, CONST NODE_PARAMETERS &Params)
{
  UINT8  Guid[16];

  if (!AtMost (Params, 1) || IsEmpty (Params, 0) || !ParseGuid (Params.Items[0], Guid)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MEDIA_DEVICE_PATH, SubType, 20);
  if (Node == NULL) {
    return FALSE;
  }

  for (UINTN Index = 0; Index < 16; Index++) {
    Node[4 + Index] = Guid[Index];
  }

  return TRUE;
}

BOOLEAN TextToMedia (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGuidNode (Path, MEDIA_PROTOCOL_DP, Params); }
BOOLEAN TextToFvFile (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGuidNode (Path, MEDIA_PIWG_FW_FILE_DP, Params); }
BOOLEAN TextToFv (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params) { return AppendGuidNode (Path, MEDIA_PIWG_FW_VOL_DP, Params); }

BOOLEAN
TextToOffset (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT64  Start, End;

  if (!AtMost (Params, 2) || !ParamUint (Params, 0, &Start) || !ParamUint (Params, 1, &End)) {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24);
  if (Node == NULL) {
    return FALSE;
  }

  // The range starts at offset 8; the four bytes after the header are not written.
  WriteLe64 (Node, 8, Start);
  WriteLe64 (Node, 16, End);
  return TRUE;
}

BOOLEAN
TextToRamDisk (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  UINT64  Start, End;
  UINT16  Instance;
  UINT8   Guid[16];

  if (!AtMost (Params, 4) || !ParamUint (Params, 0, &Start) || !ParamUint (Params, 1, &End) || !ParamUint (Params, 2, &Instance) ||
      IsEmpty (Params, 3) || !ParseGuid (Params.Items[3], Guid))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, 38);
  if (Node == NULL) {
    return FALSE;
  }

  // Start and End follow the header without padding. The GUID, last in the text, comes before the
  // instance number in the node: 20 to 35, then 36, for a total of 38 bytes.
  WriteLe64 (Node, 4, Start);
  WriteLe64 (Node, 12, End);
  for (UINTN Index = 0; Index < 16; Index++) {
    Node[20 + Index] = Guid[Index];
  }

  WriteLe16 (Node, 36, Instance);
  return TRUE;
}

//
// ---- BBS (legacy boot device) ----
//

BOOLEAN
TextToBbs (NODE_BUFFER &Path, CONST NODE_PARAMETERS &Params)
{
  // Position 0 has no word, so Floppy is 1 and Network is 6. Other device types can be given as a
  // number up to 0xFFFF.
  static CONST CHAR8 *CONST  Types[] = { NULL, "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network" };
  UINT64                     Type;
  UINT16                     Flags;

  TEXT_SLICE  Id = ParamText (Params, 1);
  if (!AtMost (Params, 3) || IsEmpty (Params, 0) || !ParamKeyword (Params, 0, Types, ARRAY_SIZE (Types), TRUE, 0xFFFF, 0, &Type) ||
      !IsAsciiText (Id) || !ParamUint (Params, 2, &Flags))
  {
    return FALSE;
  }

  UINT8  *Node = Path.AppendNode (BBS_DEVICE_PATH, BBS_BBS_DP, 8 + Id.Length + 1);
  if (Node == NULL) {
    return FALSE;
  }

  WriteLe16 (Node, 4, (UINT16)Type);
  WriteLe16 (Node, 6, Flags);
  CopyAscii (Node + 8, Id);
  return TRUE;
}

// Pairs a node name, matched with exact case, with the function that reads its parameters. A new
// node type needs its function and one line in the table; the name lengths are derived from it.
struct TEXT_TO_NODE_ENTRY {
  CONST CHAR8   *Name;
  TEXT_TO_NODE  Function;
};

constexpr TEXT_TO_NODE_ENTRY  mTextToNode[] = {
  // The nodes of storage controllers' paths first: names are unique, so the
  // order decides only how soon a lookup ends.
  { "PciRoot",      TextToPciRoot      },
  { "Pci",          TextToPci          },
  { "NVMe",         TextToNvme         },
  { "Sata",         TextToSata         },
  { "HD",           TextToHd           },
  { "PcieRoot",     TextToPcieRoot     },
  { "Path",         TextToPath         },
  { "HardwarePath", TextToHardwarePath },
  { "AcpiPath",     TextToAcpiPath     },
  { "Msg",          TextToMsg          },
  { "MediaPath",    TextToMediaPath    },
  { "BbsPath",      TextToBbsPath      },
  { "PcCard",       TextToPcCard       },
  { "MemoryMapped", TextToMemoryMapped },
  { "VenHw",        TextToVenHw        },
  { "Ctrl",         TextToCtrl         },
  { "BMC",          TextToBmc          },
  { "Acpi",         TextToAcpi         },
  { "Floppy",       TextToFloppy       },
  { "Keyboard",     TextToKeyboard     },
  { "Serial",       TextToSerial       },
  { "ParallelPort", TextToParallelPort },
  { "AcpiEx",       TextToAcpiEx       },
  { "AcpiExp",      TextToAcpiExp      },
  { "AcpiAdr",      TextToAcpiAdr      },
  { "Ata",          TextToAta          },
  { "Scsi",         TextToScsi         },
  { "Fibre",        TextToFibre        },
  { "FibreEx",      TextToFibreEx      },
  { "I1394",        TextToI1394        },
  { "USB",          TextToUsb          },
  { "I2O",          TextToI2o          },
  { "Infiniband",   TextToInfiniband   },
  { "VenMsg",       TextToVenMsg       },
  { "VenPcAnsi",    TextToVenPcAnsi    },
  { "VenVt100",     TextToVenVt100     },
  { "VenVt100Plus", TextToVenVt100Plus },
  { "VenUtf8",      TextToVenUtf8      },
  { "DebugPort",    TextToDebugPort    },
  { "UartFlowCtrl", TextToUartFlowCtrl },
  { "SAS",          TextToSas          },
  { "SasEx",        TextToSasEx        },
  { "MAC",          TextToMac          },
  { "IPv4",         TextToIpv4         },
  { "IPv6",         TextToIpv6         },
  { "Uart",         TextToUart         },
  { "UsbClass",     TextToUsbClass     },
  { "Unit",         TextToUnit         },
  { "iSCSI",        TextToIscsi        },
  { "Vlan",         TextToVlan         },
  { "Uri",          TextToUri          },
  { "UFS",          TextToUfs          },
  { "SD",           TextToSd           },
  { "eMMC",         TextToEmmc         },
  { "Bluetooth",    TextToBluetooth    },
  { "BluetoothLE",  TextToBluetoothLe  },
  { "CDROM",        TextToCdrom        },
  { "VenMedia",     TextToVenMedia     },
  { "File",         TextToFile         },
  { "Media",        TextToMedia        },
  { "FvFile",       TextToFvFile       },
  { "Fv",           TextToFv           },
  { "Offset",       TextToOffset       },
  { "RamDisk",      TextToRamDisk      },
  { "BBS",          TextToBbs          },
};

// The largest index, which no accepted text reaches, so it cannot be confused with the position of
// a real parenthesis.
constexpr UINTN  kNoOpen = ~(UINTN)0;

//
// What the separator scan learns of one node's text on its way: where its
// first '(' lies, and the commas after it that split the parameters (those
// outside every '(' opened after the first one; a ')' with none open closes
// nothing).
//
struct NODE_SCAN {
  UINTN            Open;        // the first '(', kNoOpen while none is seen
  UINTN            Depth;       // '(' open after the first one
  UINTN            Splits;      // commas that split parameters
  UINTN            ItemStart;   // where the parameter being read starts
  // Items is filled as the commas go by; Inner and Count are set by Parameters and are not valid
  // before it has returned TRUE.
  NODE_PARAMETERS  Params;

  // Resetting Open is enough. The first '(' of a node sets the other counters, and a comma is
  // reported only inside parentheses, thus after that '('.
  VOID
  Begin ()
  {
    Open = kNoOpen;
  }

  VOID
  OpenParenthesis (UINTN Index)
  {
    if (Open == kNoOpen) {
      Open      = Index;
      Depth     = 0;
      Splits    = 0;
      ItemStart = Index + 1;
    } else {
      // Any later '(' counts as nested, even one that follows the closing of the first. The commas
      // inside it do not split parameters.
      Depth++;
    }
  }

  VOID
  CloseParenthesis ()
  {
    // The ')' that matches the first '(' finds Depth at 0 and changes nothing. Whether the text
    // ends with a ')' is checked later, in Parameters.
    if ((Open != kNoOpen) && (Depth > 0)) {
      Depth--;
    }
  }

  /** A comma inside parentheses (so after the first '('). **/
  VOID
  Comma (CONST CHAR16 *Text, UINTN Index)
  {
    if (Depth > 0) {
      return;
    }

    // Commas beyond the array are still counted, so that Parameters can refuse the node instead of
    // dropping parameters unnoticed.
    if (Splits < MAX_NODE_PARAMETERS) {
      Params.Items[Splits] = TEXT_SLICE { Text + ItemStart, Index - ItemStart };
    }

    Splits++;
    ItemStart = Index + 1;
  }

  //
  // The parameters of the node text of Text that ends at End: everything
  // between the first '(' and the ')' the text must end with. The end of
  // that text ends the last parameter; an empty inside has none.
  //
  BOOLEAN
  Parameters (CONST CHAR16 *Text, UINTN End)
  {
    // Up to 63 splits are allowed, because the last parameter still needs Items[63]. End lies
    // beyond the '(' at Open, so Text[End - 1] belongs to this node. The split limit holds even
    // for nodes that read Inner alone.
    if ((Text[End - 1] != u')') || (Splits >= MAX_NODE_PARAMETERS)) {
      return FALSE;
    }

    // In "Pci(2,0)" Open is 3 and End is 8, so Inner starts at 4 with length 3. The comma stored
    // "2" and set ItemStart to 6, and the last item gets length 8 - 1 - 6 = 1.
    Params.Inner = TEXT_SLICE { Text + Open + 1, End - Open - 2 };
    if (Params.Inner.Length == 0) {
      Params.Count = 0;
      return TRUE;
    }

    Params.Items[Splits] = TEXT_SLICE { Text + ItemStart, End - 1 - ItemStart };
    Params.Count         = Splits + 1;
    return TRUE;
  }
};

//
// The length of every name of a node table, worked out at compile time, so
// that a lookup compares full names only where the lengths agree.
//
template <UINTN N>
struct NAME_LENGTHS {
  UINT8  Value[N];
};

// The length is kept in a UINT8, so the names in a table must be shorter than 256 characters.
template <typename ENTRY, UINTN N>
constexpr NAME_LENGTHS<N>
NameLengths (CONST ENTRY (&Table)[N])
{
  NAME_LENGTHS<N>  Lengths = {};

  for (UINTN Index = 0; Index < N; Index++) {
    UINTN  Length = 0;
    while (Table[Index].Name[Length] != '\0') {
      Length++;
    }

    Lengths.Value[Index] = (UINT8)Length;
  }

  return Lengths;
}

// These run parallel to the node tables: entry Index of one belongs to entry Index of the other.
constexpr auto  mTextToNodeLengths      = NameLengths (mTextToNode);
constexpr auto  mUsbNamedClassesLengths = NameLengths (mUsbNamedClasses);

//
// The node text of Text from Start to End, as Scan read it: Name(parameters)
// of a known node, else a file path name.
//
BOOLEAN
AppendNodeText (NODE_BUFFER &Path, CONST CHAR16 *Text, UINTN Start, UINTN End, NODE_SCAN &Scan)
{
  TEXT_SLICE  Node = { Text + Start, End - Start };

  // A text without parentheses is a file name even if it spells a known node: "Pci" alone names a
  // file.
  if (Scan.Open == kNoOpen) {
    return AppendFilePath (Path, Node);
  }

  // The name is taken as it stands, untrimmed, so a blank before it or before the '(' turns the
  // text into a file name.
  UINTN  NameLength = Scan.Open - Start;

  for (UINTN Index = 0; Index < ARRAY_SIZE (mTextToNode); Index++) {
    if ((mTextToNodeLengths.Value[Index] == NameLength) && NameEquals (Node.Chars, mTextToNode[Index].Name, NameLength)) {
      // Once the name matches there is no way back to a file path: bad parameters return FALSE and
      // end the conversion.
      return Scan.Parameters (Text, End) && mTextToNode[Index].Function (Path, Scan.Params);
    }
  }

  // Searched after the main table, so a name present in both would be taken from the main one. All
  // these names share one function, which gets class and subclass from the matching entry.
  for (UINTN Index = 0; Index < ARRAY_SIZE (mUsbNamedClasses); Index++) {
    CONST USB_NAMED_CLASS  &Named = mUsbNamedClasses[Index];

    if ((mUsbNamedClassesLengths.Value[Index] == NameLength) && NameEquals (Node.Chars, Named.Name, NameLength)) {
      return Scan.Parameters (Text, End) && TextToNamedUsbClass (Path, Scan.Params, Named);
    }
  }

  return AppendFilePath (Path, Node);
}

} // namespace

/** A pool device path for the text form, or NULL. The caller frees it. **/
EFI_DEVICE_PATH_PROTOCOL *
ConvertTextToDevicePath (CONST CHAR16 *TextDevicePath)
{
  if (TextDevicePath == NULL) {
    return NULL;
  }

  UINTN  TextLength = 0;
  while (TextDevicePath[TextLength] != 0) {
    // A text of exactly DEVICE_PATH_TEXT_LIMIT characters is still accepted. The count stops at
    // the limit, so an overlong text is not read to its end.
    if (++TextLength > DEVICE_PATH_TEXT_LIMIT) {
      return NULL;
    }
  }

  NODE_BUFFER  Path  = {};
  // Counts the open parentheses of the whole text to tell separators from node content. It differs
  // from Scan.Depth, which leaves out the first '(' of the node.
  UINTN        Depth = 0;
  UINTN        Start = 0;
  NODE_SCAN    Scan;

  Scan.Begin ();

  // For "PciRoot(0)/Pci(2,0)" the '/' at index 10 ends the node text 0..9 and Start becomes 11.
  // The second node has no separator after it and is added after the loop.
  for (UINTN Index = 0; Index < TextLength; Index++) {
    CHAR16  Char = TextDevicePath[Index];

    //
    // '(' ')' ',' and '/' all lie at or below '/'; letters and digits above.
    //
    if (Char > u'/') {
      continue;
    }

    //
    // A node's first '(' lies outside parentheses: none opens before it.
    //
    if (Char == u'(') {
      Scan.OpenParenthesis (Index);
      Depth++;
      continue;
    }

    if (Char == u')') {
      Scan.CloseParenthesis ();
      // A ')' with nothing open is left as ordinary text. Without this test Depth would wrap and
      // no later separator would be recognised.
      if (Depth > 0) {
        Depth--;
      }

      continue;
    }

    if ((Char == u',') && (Depth > 0)) {
      Scan.Comma (TextDevicePath, Index);
      continue;
    }

    // Drops separators inside parentheses and the other low characters, such as blanks, '-' and
    // '.', which are plain node text.
    if ((Depth > 0) || ((Char != u'/') && (Char != u','))) {
      continue;
    }

    //
    // An empty node text (two separators in a row) adds no node.
    //
    if ((Index > Start) && !AppendNodeText (Path, TextDevicePath, Start, Index, Scan)) {
      Path.Release ();
      return NULL;
    }

    // The comma ends an instance, so its end node has to follow the node just added. It is
    // appended even when the text before the comma was empty.
    if ((Char == u',') && (Path.AppendNode (END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4) == NULL)) {
      Path.Release ();
      return NULL;
    }

    // Both resets belong together: the offsets in Scan refer to the node that begins at Start.
    Start = Index + 1;
    Scan.Begin ();
  }

  //
  // The end of the text ends the last node, inside parentheses or not.
  //
  if ((TextLength > Start) && !AppendNodeText (Path, TextDevicePath, Start, TextLength, Scan)) {
    Path.Release ();
    return NULL;
  }

  // Added for every text, so an empty text converts to a path that consists of this end node
  // alone.
  if (Path.AppendNode (END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4) == NULL) {
    Path.Release ();
    return NULL;
  }

  //
  // The caller gets a pool block of the path's own size: callers keep some
  // converted paths for the rest of boot.
  //
  UINT8  *Result = static_cast<UINT8 *>(AllocatePool (Path.Size));
  // A failed allocation leaves Result NULL, which is returned as the failure value after the work
  // buffer has been released.
  if (Result != NULL) {
    CopyMem (Result, Path.Bytes, Path.Size);
  }

  // Released after the copy, on success and on failure alike. Every earlier return that follows
  // the first append releases Path as well.
  Path.Release ();
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Result);
}
