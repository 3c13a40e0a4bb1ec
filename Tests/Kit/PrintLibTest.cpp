// The print formatter: directives, flags, argument slots and output bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Library/PrintLib.h>

namespace {

const char      kAbc[]  = "abc";
// %s and %S read 16-bit characters and %a reads 8-bit ones, hence the two strings.
const char16_t  kWide[] = u"wide";
// {9A4E9246-D553-11D5-87E2-00062945C3B9} in its in-memory form.
const EFI_GUID  kGuid = { 0x9A4E9246, 0xD553, 0x11D5, { 0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9 } };
// EFI_TIME: Year 2026, Month 12, Day 22, 17:04:59.
const UINT8     kTime[16] = { 0xEA, 0x07, 12, 22, 17, 4, 59, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

// Slots are plain 64-bit integers, so a pointer argument travels as its address and what it points
// to must outlive the format call.
UINT64 Ptr (const void *P) { return (UINT64)(UINTN)P; }

// Formats into a buffer that has one extra '#' byte behind the size the formatter is told, then
// checks that this byte survived and that the returned count equals the length of the text. Every
// case that goes through here thus tests bounds and count as well as the text. BufferSize must be
// at least 1, because strlen needs the NUL that the formatter writes.
std::string
FormatSlots (const char *Format, const std::vector<UINT64> &Slots, UINTN BufferSize = 256)
{
  std::vector<char>  Buffer (BufferSize + 1, '#');
  UINTN              Count = AsciiBSPrintBounded (Buffer.data (), BufferSize, Format, Slots.data (), Slots.size ());

  EXPECT_EQ ('#', Buffer[BufferSize]) << "wrote past BufferSize for " << Format;
  EXPECT_EQ (Count, strlen (Buffer.data ())) << Format;
  return std::string (Buffer.data ());
}

// One format string, the raw argument slots it draws from in order, and the exact text it must
// give.
struct SLOT_CASE {
  const char             *Format;
  std::vector<UINT64>    Slots;
  const char             *Expected;
};

// Slots are used strictly in order, and a '*' takes one before the value does: "[%-*.*a]" with 6,
// 2 and "abc" cuts the string to "ab", then pads it on the right to six. A negative '*' width
// means left-justified, so -4 gives "[abc ]". In "%q%d" the unknown conversion prints its letter
// and leaves the 3 for %d.
TEST (PrintLib, DirectivesOverSlots)
{
  // Precision sets the minimum digits and width pads the result: "%6.3x" of 0xA becomes "00a",
  // then three spaces go in front. With the '0' flag the sign counts towards the width and stays
  // ahead of the zeros, so "%05d" of -42 is "-0042", while '-' overrides '0'. The year bytes 0xEA,
  // 0x07 are little-endian 0x07EA, which is 2026, and %t leaves out the seconds.
  const SLOT_CASE  Cases[] = {
    // Strings, width, precision, '*'.
    { "%a",          { Ptr (kAbc) },              "abc"                                  },
    { "[%5a]",       { Ptr (kAbc) },              "[  abc]"                              },
    { "[%-5a]",      { Ptr (kAbc) },              "[abc  ]"                              },
    { "[%.2a]",      { Ptr (kAbc) },              "[ab]"                                 },
    { "[%*a]",       { 5, Ptr (kAbc) },           "[  abc]"                              },
    { "[%-*.*a]",    { 6, 2, Ptr (kAbc) },        "[ab    ]"                             },
    { "[%*a]",       { (UINT64)-4, Ptr (kAbc) },  "[abc ]"                               },
    { "%a|%s",       { 0, 0 },                    "<null string>|<null string>"          },
    { "%s %S",       { Ptr (kWide), Ptr (kWide) }, "wide wide"                           },
    { "%c%3c",       { 'A', 'B' },                "A  B"                                 },
    // 32-bit directives read only the low four bytes of the slot.
    { "%d",          { 0x12345678FFFFFFFFULL },   "-1"                                   },
    { "%u",          { 0xAAAAAAAAFFFFFFFFULL },   "4294967295"                           },
    { "%x",          { 0xDEADBEEF00000ABCULL },   "abc"                                  },
    { "%X",          { 0xDEADBEEF00000ABCULL },   "ABC"                                  },
    { "%ld",         { 0xFFFFFFFFFFFFFFFFULL },   "-1"                                   },
    { "%Ld",         { 0x8000000000000000ULL },   "-9223372036854775808"                 },
    { "%lu",         { 0xFFFFFFFFFFFFFFFFULL },   "18446744073709551615"                 },
    { "%lx",         { 0x123456789ABCDEF0ULL },   "123456789abcdef0"                     },
    { "%lX",         { 0x123456789ABCDEF0ULL },   "123456789ABCDEF0"                     },
    { "%d",          { 0x80000000 },              "-2147483648"                          },
    // Flags.
    { "%04x",        { 0x8086 },                  "8086"                                 },
    { "%04x",        { 0x1F },                    "001f"                                 },
    { "%08X",        { 0xBEEF },                  "0000BEEF"                             },
    { "[%-6d]",      { 42 },                      "[42    ]"                             },
    { "[%-06d]",     { 42 },                      "[42    ]"                             },
    { "%+d %+d",     { 5, (UINT64)-5 },           "+5 -5"                                },
    { "[% d]",       { 5 },                       "[ 5]"                                 },
    { "%05d",        { (UINT64)-42 },             "-0042"                                },
    { "%,d",         { 1234567 },                 "1,234,567"                            },
    { "%,ld",        { 1000000000000ULL },        "1,000,000,000,000"                    },
    { "%,d",         { 999 },                     "999"                                  },
    { "%.4d|%6.3x",  { 7, 0xA },                  "0007|   00a"                          },
    { "[%*d]",       { 4, 9 },                    "[   9]"                                },
    // Pointers: 64 bits, sixteen upper-case digits.
    { "%p",          { 0x1234 },                  "0000000000001234"                     },
    { "0x%p",        { 0xFFFFFFFF00000000ULL },   "0xFFFFFFFF00000000"                   },
    // GUID and time.
    { "%g",          { Ptr (&kGuid) },            "9A4E9246-D553-11D5-87E2-00062945C3B9" },
    { "%g",          { 0 },                       "<null guid>"                          },
    { "%t",          { Ptr (kTime) },             "12/22/2026  17:04"                    },
    // Status names, unknown values as hex.
    { "%r",          { EFI_NOT_FOUND },           "Not Found"                            },
    { "[%-12r]",     { EFI_SUCCESS },             "[Success     ]"                       },
    { "%r",          { 0x8000000000000064ULL },   "8000000000000064"                     },
    { "%r",          { 0x64 },                    "64"                                   },
    // '%%' and unknown conversions take no slot; a directive cut by the NUL ends the output.
    { "%%%d",        { 7 },                       "%7"                                   },
    { "%q%d",        { 3 },                       "q3"                                   },
    { "abc%",        { 1 },                       "abc"                                  },
    { "abc%-5",      { 1 },                       "abc"                                  },
    { "%",           {},                          ""                                     },
    { "",            {},                          ""                                     },
    // Slots beyond the list read as 0 and nothing past it is read.
    { "%d %a %x %p", { 5 },                       "5 <null string> 0 0000000000000000"   },
  };

  for (const SLOT_CASE &Case : Cases) {
    // FormatSlots returns a std::string, so this compares text and not pointers.
    EXPECT_EQ (Case.Expected, FormatSlots (Case.Format, Case.Slots)) << "format \"" << Case.Format << "\"";
  }
}

// Checks each name twice, by direct lookup and through %r. Spelling and letter case are part of
// the expectation, as in "Time out" and "Media changed".
TEST (PrintLib, EveryStatusHasItsName)
{
  const struct {
    EFI_STATUS    Status;
    const char    *Name;
  } Names[] = {
    { EFI_SUCCESS, "Success" }, { EFI_LOAD_ERROR, "Load Error" }, { EFI_INVALID_PARAMETER, "Invalid Parameter" },
    { EFI_UNSUPPORTED, "Unsupported" }, { EFI_BAD_BUFFER_SIZE, "Bad Buffer Size" },
    { EFI_BUFFER_TOO_SMALL, "Buffer Too Small" }, { EFI_NOT_READY, "Not Ready" }, { EFI_DEVICE_ERROR, "Device Error" },
    { EFI_WRITE_PROTECTED, "Write Protected" }, { EFI_OUT_OF_RESOURCES, "Out of Resources" },
    { EFI_VOLUME_CORRUPTED, "Volume Corrupt" }, { EFI_VOLUME_FULL, "Volume Full" }, { EFI_NO_MEDIA, "No Media" },
    { EFI_MEDIA_CHANGED, "Media changed" }, { EFI_NOT_FOUND, "Not Found" }, { EFI_ACCESS_DENIED, "Access Denied" },
    { EFI_NO_RESPONSE, "No Response" }, { EFI_NO_MAPPING, "No mapping" }, { EFI_TIMEOUT, "Time out" },
    { EFI_NOT_STARTED, "Not started" }, { EFI_ALREADY_STARTED, "Already started" }, { EFI_ABORTED, "Aborted" },
    { EFI_ICMP_ERROR, "ICMP Error" }, { EFI_TFTP_ERROR, "TFTP Error" }, { EFI_PROTOCOL_ERROR, "Protocol Error" },
    { EFI_INCOMPATIBLE_VERSION, "Incompatible Version" }, { EFI_SECURITY_VIOLATION, "Security Violation" },
    { EFI_CRC_ERROR, "CRC Error" }, { EFI_END_OF_MEDIA, "End of Media" }, { EFI_END_OF_FILE, "End of File" },
    { EFI_INVALID_LANGUAGE, "Invalid Language" }, { EFI_COMPROMISED_DATA, "Compromised Data" },
    { EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph" }, { EFI_WARN_DELETE_FAILURE, "Warning Delete Failure" },
    { EFI_WARN_WRITE_FAILURE, "Warning Write Failure" }, { EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small" },
    { EFI_WARN_STALE_DATA, "Warning Stale Data" },
  };

  for (const auto &Entry : Names) {
    // A missing name ends the test at this entry.
    ASSERT_NE (nullptr, EfiStatusName (Entry.Status));
    EXPECT_STREQ (Entry.Name, EfiStatusName (Entry.Status));
    EXPECT_EQ (Entry.Name, FormatSlots ("%r", { Entry.Status }));
  }

  // Error 29 lies in the gap between EFI_END_OF_MEDIA (28) and EFI_END_OF_FILE (31), and warning 6
  // comes right after EFI_WARN_STALE_DATA (5). Both must give null, not a neighbour's name.
  EXPECT_EQ (nullptr, EfiStatusName (ENCODE_ERROR (29)));
  EXPECT_EQ (nullptr, EfiStatusName (ENCODE_WARNING (6)));
}

TEST (PrintLib, OutputIsBoundedAndTerminated)
{
  // Truncation at BufferSize: BufferSize - 1 characters and the NUL.
  EXPECT_EQ ("abcd", FormatSlots ("abcdefgh", {}, 5));
  // The cut may fall inside an expanded argument: three bytes hold "ab" and the NUL.
  EXPECT_EQ ("ab", FormatSlots ("%a", { Ptr ("abcdef") }, 3));
  // The full field is four spaces and the digit. Only its first two characters fit, so the digit
  // is lost and the padding is not shortened to save it.
  EXPECT_EQ ("  ", FormatSlots ("%5d", { 1 }, 3));
  // A single byte has room for the NUL alone.
  EXPECT_EQ ("", FormatSlots ("abc", {}, 1));

  // Widths and precisions far beyond the buffer neither overflow nor spin.
  EXPECT_EQ (std::string (15, ' '), FormatSlots ("%2147483647d", { 1 }, 16));
  // This width has more digits than a 64-bit integer can hold. If it wrapped to a small number,
  // letters of "abc" could show up among the spaces.
  EXPECT_EQ (std::string (15, ' '), FormatSlots ("%99999999999999999999999a", { Ptr (kAbc) }, 16));
  // 4294967295 is -1 when held as a signed 32-bit value, yet it must still act as a huge precision
  // and fill the buffer with zeros.
  EXPECT_EQ (std::string (15, '0'), FormatSlots ("%.4294967295d", { 1 }, 16));
  // The same limit with the width taken from a slot, here the largest positive 32-bit value.
  EXPECT_EQ (std::string (15, ' '), FormatSlots ("%*d", { 0x7FFFFFFF, 1 }, 16));

  // A zero-sized or NULL buffer is not touched.
  char  Untouched = '#';

  // Size 0 differs from size 1 above: there is no room even for the NUL, so the byte must keep its
  // '#'.
  EXPECT_EQ (0u, AsciiSPrint (&Untouched, 0, "abc"));
  EXPECT_EQ ('#', Untouched);
  EXPECT_EQ (0u, AsciiSPrint (nullptr, 10, "abc"));

  // A NULL format gives an empty string.
  char  Buffer[4] = "xyz";

  // The buffer starts as "xyz", so an empty result proves that a NUL was written. A null slot list
  // is accepted with a count of 0.
  EXPECT_EQ (0u, AsciiBSPrintBounded (Buffer, sizeof (Buffer), nullptr, nullptr, 0));
  EXPECT_STREQ ("", Buffer);
}

TEST (PrintLib, BoundedReadsNoSlotBeyondTheList)
{
  // Exactly as many slots as given, on the heap so that a read past them is seen by ASan.
  auto  *Slots = new UINT64[2] { 1, 2 };

  // The vector copy also holds exactly two elements, so the last two directives must print 0
  // without reading it.
  EXPECT_EQ ("1 2 0 0", FormatSlots ("%d %d %d %d", std::vector<UINT64> (Slots, Slots + 2)));

  char   Buffer[64];
  // The '*' asks for a slot too: after 1 and 2 the list is used up, so "%*d" gets width 0 and
  // value 0, and %lx prints 0. That makes "1 2 0 0", seven characters.
  UINTN  Count = AsciiBSPrintBounded (Buffer, sizeof (Buffer), "%d %d %*d %lx", Slots, 2);

  EXPECT_STREQ ("1 2 0 0", Buffer);
  EXPECT_EQ (7u, Count);
  delete[] Slots;

  // An unbounded BASE_LIST reads one slot per argument in order.
  UINTN  List[] = { 0xFFFFFFFF, 3, Ptr (kAbc), EFI_NOT_READY };

  // No count is passed here, so List must supply every slot the format uses: 0xFFFFFFFF reads as
  // -1 through %d, 3 is the width for "abc", and the status is the last.
  AsciiBSPrint (Buffer, sizeof (Buffer), "%d|%*a|%r", List);
  EXPECT_STREQ ("-1|abc|Not Ready", Buffer);
}

// Here the arguments are real variadic ones, so each must have the type its directive reads. The
// casts give %ld a 64-bit value and %p a pointer.
TEST (PrintLib, VaListArguments)
{
  char  Buffer[128];

  // 4000000000 is above the signed 32-bit maximum, so %u must not print it as negative. "%-*a"
  // takes 4 and "ab" to make "ab  ", and the closing %% takes nothing.
  UINTN  Count = AsciiSPrint (Buffer, sizeof (Buffer), "%a: %d %u %x %ld %lx %c %r %p|%-*a|%%",
                              "Fn", -1, 4000000000U, 0xBEEF, (INT64)-5, 0x1122334455667788ULL, 'Z',
                              EFI_UNSUPPORTED, (void *)0xABC, 4, "ab");

  EXPECT_STREQ ("Fn: -1 4000000000 beef -5 1122334455667788 Z Unsupported 0000000000000ABC|ab  |%", Buffer);
  EXPECT_EQ (strlen (Buffer), Count);

  // %g takes the address of the GUID, not the structure itself.
  AsciiSPrint (Buffer, sizeof (Buffer), "%g %s", &kGuid, kWide);
  EXPECT_STREQ ("9A4E9246-D553-11D5-87E2-00062945C3B9 wide", Buffer);
}

// The format is 8-bit text while the output is 16-bit, so %a arguments are widened and %s
// arguments are already in the output's form.
TEST (PrintLib, UnicodeOutputFromAsciiFormat)
{
  char16_t  Buffer[32];

  UINTN  Count = UnicodeSPrintAsciiFormat (Buffer, sizeof (Buffer), "Pci(0x%x,0x%x)/%a/%s", 0x1C, 4, "Ata", u"Nv");

  EXPECT_EQ (std::u16string (u"Pci(0x1c,0x4)/Ata/Nv"), std::u16string (Buffer));
  // The count is in characters without the NUL, although the size passed in is in bytes.
  EXPECT_EQ (20u, Count);

  // BufferSize counts bytes: 8 bytes hold three characters and the NUL.
  char16_t  Small[8];

  // The '#' fill makes an overrun visible: Small has eight elements, but the call below may use
  // only the first four, so Small[4] must stay as it is.
  std::fill (std::begin (Small), std::end (Small), u'#');
  EXPECT_EQ (3u, UnicodeSPrintAsciiFormat (Small, 8, "abcdef"));
  EXPECT_EQ (std::u16string (u"abc"), std::u16string (Small));
  EXPECT_EQ (u'#', Small[4]);
  // One byte cannot hold a 16-bit NUL, so nothing is written and the 'a' from the call before
  // remains.
  EXPECT_EQ (0u, UnicodeSPrintAsciiFormat (Small, 1, "abc"));
  EXPECT_EQ (u'a', Small[0]);
}

} // namespace
