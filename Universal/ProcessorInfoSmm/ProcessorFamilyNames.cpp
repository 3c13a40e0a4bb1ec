/** @file
  Processor family names: the SMBIOS processor family enumeration as text,
  for the ProcessorFamily byte (0x01-0xFB) and for the ProcessorFamily2 word
  of the values that only it can carry. Unassigned family values name the
  empty string.

  The image holds the names as one pool of NUL-terminated strings with a
  16-bit offset per family value, built at compile time from the lists
  below, so the table needs no pointer and no base relocation per name.
  Every unassigned value shares the pool's one empty string.
**/
#include "ProcessorFamilyNames.h"

// This byte value does not select a slot of the byte table. It sends ProcessorFamilyName to the
// ProcessorFamily2 search instead. It has to stay at or above PROCESSOR_FAMILY_NAME_COUNT, because
// the lookup tests the table range first and a smaller value would be answered from the byte
// table.
#define PROCESSOR_FAMILY_INDICATOR_FAMILY2  0xFE
// Number of slots in the byte table, one more than the highest named value: 0xFB + 1 = 0xFC, or
// 252. The same constant sizes the source list and the offset array, bounds the build loop and
// guards the index in the lookup, so these cannot drift apart.
#define PROCESSOR_FAMILY_NAME_COUNT         0xFC

namespace {

//
// Indexed by ProcessorFamily. Slot 0x00 has no name. Read at compile time only.
//
constexpr CONST CHAR8 *kProcessorFamilyNames[PROCESSOR_FAMILY_NAME_COUNT] = {
  NULL,                                                              // 0x00
  "Other",                                                           // 0x01
  "Unknown",                                                         // 0x02
  "8086",                                                            // 0x03
  "80286",                                                           // 0x04
  "Intel386(TM) processor",                                          // 0x05
  "Intel486(TM) processor",                                          // 0x06
  "8087",                                                            // 0x07
  "80287",                                                           // 0x08
  "80387",                                                           // 0x09
  "80487",                                                           // 0x0A
  "Intel(R) Pentium(R) processor",                                   // 0x0B
  "Pentium(R) Pro processor",                                        // 0x0C
  "Pentium(R) II processor",                                         // 0x0D
  "Pentium(R) processor with MMX(TM) technology",                    // 0x0E
  "Intel(R) Celeron(R) processor",                                   // 0x0F
  "Pentium(R) II Xeon(TM) processor",                                // 0x10
  "Pentium(R) III processor",                                        // 0x11
  "M1 Family",                                                       // 0x12
  "M2 Family",                                                       // 0x13
  "Intel(R) Celeron(R) M processor",                                 // 0x14
  "Intel(R) Pentium(R) 4 HT processor",                              // 0x15
  "",                                                                // 0x16
  "",                                                                // 0x17
  "AMD Duron(TM) Processor Family",                                  // 0x18
  "K5 Family",                                                       // 0x19
  "K6 Family",                                                       // 0x1A
  "K6-2",                                                            // 0x1B
  "K6-3",                                                            // 0x1C
  "AMD Athlon(TM) Processor Family",                                 // 0x1D
  "AMD29000 Family",                                                 // 0x1E
  "K6-2+",                                                           // 0x1F
  "Power PC Family",                                                 // 0x20
  "Power PC 601",                                                    // 0x21
  "Power PC 603",                                                    // 0x22
  "Power PC 603+",                                                   // 0x23
  "Power PC 604",                                                    // 0x24
  "Power PC 620",                                                    // 0x25
  "Power PC x704",                                                   // 0x26
  "Power PC 750",                                                    // 0x27
  "Intel(R) Core(TM) Duo processor",                                 // 0x28
  "Intel(R) Core(TM) Duo mobile processor",                          // 0x29
  "Intel(R) Core(TM) Solo mobile processor",                         // 0x2A
  "Intel(R) Atom(TM) processor",                                     // 0x2B
  "Intel(R) Core(TM) M processor",                                   // 0x2C
  "",                                                                // 0x2D
  "",                                                                // 0x2E
  "",                                                                // 0x2F
  "Alpha Family",                                                    // 0x30
  "Alpha 21064",                                                     // 0x31
  "Alpha 21066",                                                     // 0x32
  "Alpha 21164",                                                     // 0x33
  "Alpha 21164PC",                                                   // 0x34
  "Alpha 21164a",                                                    // 0x35
  "Alpha 21264",                                                     // 0x36
  "Alpha 21364",                                                     // 0x37
  "AMD Turion(TM) II Ultra Dual-Core Mobile M Processor Family",     // 0x38
  "AMD Turion(TM) II Dual-Core Mobile M Processor Family",           // 0x39
  "AMD Athlon(TM) II Dual-Core M Processor Family",                  // 0x3A
  "AMD Opteron(TM) 6100 Series Processor",                           // 0x3B
  "AMD Opteron(TM) 4100 Series Processor",                           // 0x3C
  "AMD Opteron(TM) 6200 Series Processor",                           // 0x3D
  "AMD Opteron(TM) 4200 Series Processor",                           // 0x3E
  "AMD FX(TM) Series Processor",                                     // 0x3F
  "MIPS Family",                                                     // 0x40
  "MIPS R4000",                                                      // 0x41
  "MIPS R4200",                                                      // 0x42
  "MIPS R4400",                                                      // 0x43
  "MIPS R4600",                                                      // 0x44
  "MIPS R10000",                                                     // 0x45
  "AMD C-Series Processor",                                          // 0x46
  "AMD E-Series Processor",                                          // 0x47
  "AMD A-Series Processor",                                          // 0x48
  "AMD G-Series Processor",                                          // 0x49
  "AMD Z-Series Processor",                                          // 0x4A
  "AMD R-Series Processor",                                          // 0x4B
  "AMD Opteron(TM) 4300 Series Processor",                           // 0x4C
  "AMD Opteron(TM) 6300 Series Processor",                           // 0x4D
  "AMD Opteron(TM) 3300 Series Processor",                           // 0x4E
  "AMD FirePro(TM) Series Processor",                                // 0x4F
  "SPARC Family",                                                    // 0x50
  "SuperSPARC",                                                      // 0x51
  "microSPARC II",                                                   // 0x52
  "microSPARC IIep",                                                 // 0x53
  "UltraSPARC",                                                      // 0x54
  "UltraSPARC II",                                                   // 0x55
  "UltraSPARC Iii",                                                  // 0x56
  "UltraSPARC III",                                                  // 0x57
  "UltraSPARC IIIi",                                                 // 0x58
  "",                                                                // 0x59
  "",                                                                // 0x5A
  "",                                                                // 0x5B
  "",                                                                // 0x5C
  "",                                                                // 0x5D
  "",                                                                // 0x5E
  "",                                                                // 0x5F
  "68040 Family",                                                    // 0x60
  "68xxx",                                                           // 0x61
  "68000",                                                           // 0x62
  "68010",                                                           // 0x63
  "68020",                                                           // 0x64
  "68030",                                                           // 0x65
  "AMD Athlon(TM) X4 Quad-Core Processor Family",                    // 0x66
  "AMD Opteron(TM) X1000 Series Processor",                          // 0x67
  "AMD Opteron(TM) X2000 Series",                                    // 0x68
  "",                                                                // 0x69
  "",                                                                // 0x6A
  "",                                                                // 0x6B
  "",                                                                // 0x6C
  "",                                                                // 0x6D
  "",                                                                // 0x6E
  "",                                                                // 0x6F
  "Hobbit Family",                                                   // 0x70
  "",                                                                // 0x71
  "",                                                                // 0x72
  "",                                                                // 0x73
  "",                                                                // 0x74
  "",                                                                // 0x75
  "",                                                                // 0x76
  "",                                                                // 0x77
  "Crusoe(TM) TM5000 Family",                                        // 0x78
  "Crusoe(TM) TM3000 Family",                                        // 0x79
  "Efficeon(TM) TM8000 Family",                                      // 0x7A
  "",                                                                // 0x7B
  "",                                                                // 0x7C
  "",                                                                // 0x7D
  "",                                                                // 0x7E
  "",                                                                // 0x7F
  "Weitek",                                                          // 0x80
  "",                                                                // 0x81
  "Itanium(TM) processor",                                           // 0x82
  "AMD Athlon(TM) 64 Processor Family",                              // 0x83
  "AMD Opteron(TM) Processor Family",                                // 0x84
  "AMD Sempron(TM) Processor Family",                                // 0x85
  "AMD Turion(TM) 64 Mobile Technology",                             // 0x86
  "Dual-Core AMD Opteron(TM) Processor Family",                      // 0x87
  "AMD Athlon(TM) 64 X2 Dual-Core Processor Family",                 // 0x88
  "AMD Turion(TM) 64 X2 Mobile Technology",                          // 0x89
  "Quad-Core AMD Opteron(TM) Processor Family",                      // 0x8A
  "Third-Generation AMD Opteron(TM) Processor Family",               // 0x8B
  "AMD Phenom(TM) FX Quad-Core Processor Family",                    // 0x8C
  "AMD Phenom(TM) X4 Quad-Core Processor Family",                    // 0x8D
  "AMD Phenom(TM) X2 Dual-Core Processor Family",                    // 0x8E
  "AMD Athlon(TM) X2 Dual-Core Processor Family",                    // 0x8F
  "PA-RISC Family",                                                  // 0x90
  "PA-RISC 8500",                                                    // 0x91
  "PA-RISC 8000",                                                    // 0x92
  "PA-RISC 7300LC",                                                  // 0x93
  "PA-RISC 7200",                                                    // 0x94
  "PA-RISC 7100LC",                                                  // 0x95
  "PA-RISC 7100",                                                    // 0x96
  "",                                                                // 0x97
  "",                                                                // 0x98
  "",                                                                // 0x99
  "",                                                                // 0x9A
  "",                                                                // 0x9B
  "",                                                                // 0x9C
  "",                                                                // 0x9D
  "",                                                                // 0x9E
  "",                                                                // 0x9F
  "V30 Family",                                                      // 0xA0
  "Quad-Core Intel(R) Xeon(R) processor 3200 Series",                // 0xA1
  "Dual-Core Intel(R) Xeon(R) processor 3000 Series",                // 0xA2
  "Quad-Core Intel(R) Xeon(R) processor 5300 Series",                // 0xA3
  "Dual-Core Intel(R) Xeon(R) processor 5100 Series",                // 0xA4
  "Dual-Core Intel(R) Xeon(R) processor 5000 Series",                // 0xA5
  "Dual-Core Intel(R) Xeon(R) processor LV",                         // 0xA6
  "Dual-Core Intel(R) Xeon(R) processor ULV",                        // 0xA7
  "Dual-Core Intel(R) Xeon(R) processor 7100 Series",                // 0xA8
  "Quad-Core Intel(R) Xeon(R) processor 5400 Series",                // 0xA9
  "Quad-Core Intel(R) Xeon(R) processor",                            // 0xAA
  "Dual-Core Intel(R) Xeon(R) processor 5200 Series",                // 0xAB
  "Dual-Core Intel(R) Xeon(R) processor 7200 Series",                // 0xAC
  "Quad-Core Intel(R) Xeon(R) processor 7300 Series",                // 0xAD
  "Quad-Core Intel(R) Xeon(R) processor 7400 Series",                // 0xAE
  "Multi-Core Intel(R) Xeon(R) processor 7400 Series",               // 0xAF
  "Pentium(R) III Xeon(TM) processor",                               // 0xB0
  "Pentium(R) III Processor with Intel(R) SpeedStep(TM) Technology", // 0xB1
  "Pentium(R) 4 Processor",                                          // 0xB2
  "Intel(R) Xeon(R) processor",                                      // 0xB3
  "AS400 Family",                                                    // 0xB4
  "Intel(R) Xeon(TM) processor MP",                                  // 0xB5
  "AMD Athlon(TM) XP Processor Family",                              // 0xB6
  "AMD Athlon(TM) MP Processor Family",                              // 0xB7
  "Intel(R) Itanium(R) 2 processor",                                 // 0xB8
  "Intel(R) Pentium(R) M processor",                                 // 0xB9
  "Intel(R) Celeron(R) D processor",                                 // 0xBA
  "Intel(R) Pentium(R) D processor",                                 // 0xBB
  "Intel(R) Pentium(R) Processor Extreme Edition",                   // 0xBC
  "Intel(R) Core(TM) Solo Processor",                                // 0xBD
  "",                                                                // 0xBE
  "Intel(R) Core(TM) 2 Duo Processor",                               // 0xBF
  "Intel(R) Core(TM) 2 Solo processor",                              // 0xC0
  "Intel(R) Core(TM) 2 Extreme processor",                           // 0xC1
  "Intel(R) Core(TM) 2 Quad processor",                              // 0xC2
  "Intel(R) Core(TM) 2 Extreme mobile processor",                    // 0xC3
  "Intel(R) Core(TM) 2 Duo mobile processor",                        // 0xC4
  "Intel(R) Core(TM) 2 Solo mobile processor",                       // 0xC5
  "Intel(R) Core(TM) i7 processor",                                  // 0xC6
  "Dual-Core Intel(R) Celeron(R) processor",                         // 0xC7
  "IBM390 Family",                                                   // 0xC8
  "G4",                                                              // 0xC9
  "G5",                                                              // 0xCA
  "ESA/390 G6",                                                      // 0xCB
  "z/Architecture base",                                             // 0xCC
  "Intel(R) Core(TM) i5 processor",                                  // 0xCD
  "Intel(R) Core(TM) i3 processor",                                  // 0xCE
  "",                                                                // 0xCF
  "",                                                                // 0xD0
  "",                                                                // 0xD1
  "VIA C7(TM)-M Processor Family",                                   // 0xD2
  "VIA C7(TM)-D Processor Family",                                   // 0xD3
  "VIA C7(TM) Processor Family",                                     // 0xD4
  "VIA Eden(TM) Processor Family",                                   // 0xD5
  "Multi-Core Intel(R) Xeon(R) processor",                           // 0xD6
  "Dual-Core Intel(R) Xeon(R) processor 3xxx Series",                // 0xD7
  "Quad-Core Intel(R) Xeon(R) processor 3xxx Series",                // 0xD8
  "VIA Nano(TM) Processor Family",                                   // 0xD9
  "Dual-Core Intel(R) Xeon(R) processor 5xxx Series",                // 0xDA
  "Quad-Core Intel(R) Xeon(R) processor 5xxx Series",                // 0xDB
  "",                                                                // 0xDC
  "Dual-Core Intel(R) Xeon(R) processor 7xxx Series",                // 0xDD
  "Quad-Core Intel(R) Xeon(R) processor 7xxx Series",                // 0xDE
  "Multi-Core Intel(R) Xeon(R) processor 7xxx Series",               // 0xDF
  "Multi-Core Intel(R) Xeon(R) processor 3400 Series",               // 0xE0
  "",                                                                // 0xE1
  "",                                                                // 0xE2
  "",                                                                // 0xE3
  "AMD Opteron(TM) 3000 Series Processor",                           // 0xE4
  "AMD Sempron(TM) II Processor",                                    // 0xE5
  "Embedded AMD Opteron(TM) Quad-Core Processor Family",             // 0xE6
  "AMD Phenom(TM) Triple-Core Processor Family",                     // 0xE7
  "AMD Turion(TM) Ultra Dual-Core Mobile Processor Family",          // 0xE8
  "AMD Turion(TM) Dual-Core Mobile Processor Family",                // 0xE9
  "AMD Athlon(TM) Dual-Core Processor Family",                       // 0xEA
  "AMD Sempron(TM) SI Processor Family",                             // 0xEB
  "AMD Phenom(TM) II Processor Family",                              // 0xEC
  "AMD Athlon(TM) II Processor Family",                              // 0xED
  "Six-Core AMD Opteron(TM) Processor Family",                       // 0xEE
  "AMD Sempron(TM) M Processor Family",                              // 0xEF
  "",                                                                // 0xF0
  "",                                                                // 0xF1
  "",                                                                // 0xF2
  "",                                                                // 0xF3
  "",                                                                // 0xF4
  "",                                                                // 0xF5
  "",                                                                // 0xF6
  "",                                                                // 0xF7
  "",                                                                // 0xF8
  "",                                                                // 0xF9
  "i860",                                                            // 0xFA
  "i960",                                                            // 0xFB
};
// Pins the bound to 252 slots. Names are matched to values by position alone and the hex notes
// beside the rows are only comments, so an unassigned value needs its own "" row. Dropping one
// would move every later name down by one family value. A slot left without an initializer would
// be NULL, which the lookup reports as no name rather than as an empty one.
static_assert (ARRAY_SIZE (kProcessorFamilyNames) == 252, "one slot per ProcessorFamily value 0x00-0xFB");

//
// ProcessorFamily2 values with a name, in search order. Read at compile time only.
//
constexpr PROCESSOR_FAMILY2_NAME  kProcessorFamily2Names[] = {
  { 0x0104, "SH-3"            },
  { 0x0105, "SH-4"            },
  { 0x0118, "ARM"             },
  { 0x0119, "StrongARM"       },
  { 0x012C, "6x86"            },
  { 0x012D, "MediaGX"         },
  { 0x012E, "MII"             },
  { 0x0140, "WinChip"         },
  { 0x015E, "DSP"             },
  { 0x01F4, "Video Processor" },
};
// The bound of this array is deduced from its rows, so adding or removing a row changes the count
// and stops the build here until the number is updated as well.
static_assert (ARRAY_SIZE (kProcessorFamily2Names) == 10, "ten Family 2 names");

// Offset value that marks a family without a name, which the lookup turns into NULL. It differs
// from kEmptyName, which is a real offset and yields a pointer to "". The assertion on kPoolSize
// keeps real offsets from ever reaching 0xFFFF.
constexpr UINT16  kNoName       = 0xFFFF;
// Offset 0 works as the empty string because BuildPool zero-fills the pool and places the first
// real name at offset 1, leaving Chars[0] as a lone NUL.
constexpr UINT16  kEmptyName    = 0;      // the pool starts with the shared empty string
// Taken from the list itself, so the two Family 2 arrays in the pool and the loops over them
// follow the list when it grows.
constexpr UINTN   kFamily2Count = ARRAY_SIZE (kProcessorFamily2Names);

// Counts the bytes a name takes in the pool, terminator included: "G4" gives 3 and "" gives 1. It
// is a plain constexpr loop so that it can run while the compiler sizes and fills the pool. Name
// must not be NULL, as the first character is read at once.
constexpr UINTN
NameSize (CONST CHAR8 *Name)
{
  UINTN  Length = 0;

  while (Name[Length] != '\0') {
    Length++;
  }

  // The extra byte is the NUL. PoolSize reserves it and AddName copies it, and both depend on this
  // one definition of a name's size.
  return Length + 1;
}

/** Bytes of the pool: the shared empty string, then every non-empty name with its NUL. **/
constexpr UINTN
PoolSize ()
{
  // Starts at 1 for the shared empty string at offset 0. BuildPool starts its write position at
  // the same value, and the two have to match for the names to fill the array exactly.
  UINTN  Size = 1;

  for (CONST CHAR8 *Name : kProcessorFamilyNames) {
    // NULL is tested before Name[0] is read, since slot 0x00 holds a null pointer. Slots holding
    // "" add nothing because they all refer to the byte already counted. "Other" adds 6, taking
    // the size from 1 to 7. Names are not compared with each other, so equal non-empty names would
    // each be counted, just as AddName would store each of them.
    Size += ((Name != NULL) && (Name[0] != '\0')) ? NameSize (Name) : 0;
  }

  for (CONST PROCESSOR_FAMILY2_NAME &Entry : kProcessorFamily2Names) {
    // Family 2 names are counted without a test for NULL or empty, so each row needs a name. An
    // empty one would add a byte here that AddName never writes, leaving a spare zero at the end
    // of the pool.
    Size += NameSize (Entry.Name);
  }

  return Size;
}

// Being constexpr, the total is computed by the compiler, which is what allows it to be the bound
// of the Chars array.
constexpr UINTN  kPoolSize = PoolSize ();
// Offsets are stored as UINT16 and each one is smaller than the pool size. With the size at most
// 65534, the highest possible offset is 65533, so the cast in AddName loses nothing and no name
// can land on the 0xFFFF mark.
static_assert (kPoolSize < kNoName, "every offset fits 16 bits below the no-name mark");

// The finished table: all text in one character array, with numbers rather than pointers leading
// into it. As it holds no addresses, its contents are the same wherever the image is loaded.
struct FAMILY_NAME_POOL {
  // Sized to the exact byte count from PoolSize. BuildPool runs during constant evaluation, where
  // a write past the end of an array is an error, so storing more than was counted would stop the
  // build instead of overrunning memory.
  CHAR8     Chars[kPoolSize];
  // Indexed directly by the ProcessorFamily byte. An entry is kNoName, 0 for the shared empty
  // string, or the position of the name's first character in Chars.
  UINT16    FamilyOffset[PROCESSOR_FAMILY_NAME_COUNT];    // kNoName: no name
  // Family 2 values in list order, used as search keys. They are too sparse to serve as indexes:
  // the ten values run from 0x0104 to 0x01F4.
  UINT16    Family2[kFamily2Count];
  // Parallel to Family2: entry n is the offset of the name that belongs to the value in
  // Family2[n], so both arrays must be filled with the same index.
  UINT16    Family2Offset[kFamily2Count];
};

/** Appends Name to the pool at *Size and returns its offset; the empty string is shared. **/
constexpr UINT16
AddName (FAMILY_NAME_POOL &Pool, UINTN &Size, CONST CHAR8 *Name)
{
  // An empty name returns before Size is touched, so it takes no space however many slots use it.
  // Name must already be known not to be NULL, because its first character is read here.
  if (Name[0] == '\0') {
    return kEmptyName;
  }

  // The start position is saved before the copy loop moves Size on. With Size at 1, "Other" gets
  // offset 1 and leaves Size at 7, so "Unknown" gets offset 7 and leaves Size at 15, where "8086"
  // begins.
  UINT16  Offset = (UINT16)Size;

  // The bound includes the terminator, so Size ends up one past the NUL. Stopping at the last
  // visible character would let the next name overwrite the terminator's place and run the two
  // strings together. The length is worked out again on each pass, which costs only compile time,
  // as the pool is built by the compiler.
  for (UINTN Index = 0; Index < NameSize (Name); Index++) {
    // Size is a reference to the counter in BuildPool, so each copied byte also moves the position
    // at which the next name will start.
    Pool.Chars[Size++] = Name[Index];
  }

  return Offset;
}

// Fills the pool in a single pass over both lists, with Size as the running write position shared
// by all the AddName calls. It has to store the same names that PoolSize counts, so a change to
// which names are kept, skipped or shared belongs in both functions.
constexpr FAMILY_NAME_POOL
BuildPool ()
{
  // The empty braces zero every member. That supplies the NUL at Chars[0] which kEmptyName relies
  // on and which no later step writes.
  FAMILY_NAME_POOL  Pool = {};
  // Skips offset 0, which is reserved for the empty string. Starting at 0 would put "Other" there,
  // and every unassigned family would then read as "Other".
  UINTN             Size = 1;

  for (UINTN Family = 0; Family < PROCESSOR_FAMILY_NAME_COUNT; Family++) {
    CONST CHAR8  *Name = kProcessorFamilyNames[Family];

    // NULL has to be sorted out first because AddName reads the first character. Slot 0x00 becomes
    // 0xFFFF, slot 0x01 becomes 1, and slot 0x16, which holds "", becomes 0.
    Pool.FamilyOffset[Family] = (Name == NULL) ? kNoName : AddName (Pool, Size, Name);
  }

  // Runs after the byte table and carries on with the same Size, so the Family 2 names follow
  // directly behind "i960" in the pool.
  for (UINTN Index = 0; Index < kFamily2Count; Index++) {
    // The value is copied next to its offset so that the lookup needs only the pool and never goes
    // back to the source list with its name pointers.
    Pool.Family2[Index]       = kProcessorFamily2Names[Index].Family2;
    Pool.Family2Offset[Index] = AddName (Pool, Size, kProcessorFamily2Names[Index].Name);
  }

  // Returned by value into a constexpr object, so the whole construction happens in the compiler
  // and no start-up code has to fill the table.
  return Pool;
}

// The one object the lookup reads at run time. It is constant and has static storage duration, so
// a pointer into Chars stays valid for as long as the image is loaded.
constexpr FAMILY_NAME_POOL  mFamilyNamePool = BuildPool ();

} // namespace

// Turns the two SMBIOS family fields into a name. ProcessorFamily2 counts only when the byte is
// 0xFE: (0x03, any value) gives "8086", (0xFE, 0x0118) gives "ARM", and (0xFE, 0x0003) gives NULL
// because the word is looked up only in the Family 2 list. Callers must handle both NULL, meaning
// no name, and "", which unassigned byte values such as 0x16 return. The text lies in the constant
// pool and must not be changed or freed.
CONST CHAR8 *
ProcessorFamilyName (
  UINT8   ProcessorFamily,
  UINT16  ProcessorFamily2
  )
{
  // Starting from the no-name mark covers every path that finds nothing: the bytes 0xFC, 0xFD and
  // 0xFF, which enter neither branch, and a Family 2 search that ends without a match.
  UINT16  Offset = kNoName;

  // This is also the bounds check for the array access below: 0xFB is the last valid index and
  // 0xFC already falls outside.
  if (ProcessorFamily < PROCESSOR_FAMILY_NAME_COUNT) {
    // May itself load kNoName, as it does for 0x00, or 0 for an unassigned value. The final return
    // tells these two apart.
    Offset = mFamilyNamePool.FamilyOffset[ProcessorFamily];
  } else if (ProcessorFamily == PROCESSOR_FAMILY_INDICATOR_FAMILY2) {
    // A linear search is enough for ten entries and puts no sorting requirement on the list.
    for (UINTN Index = 0; Index < kFamily2Count; Index++) {
      if (mFamilyNamePool.Family2[Index] == ProcessorFamily2) {
        // The index of the matching value also selects its offset, because BuildPool filled both
        // arrays in step. For 0x0118 the match is at index 2, whose offset leads to "ARM".
        Offset = mFamilyNamePool.Family2Offset[Index];
        // The first match wins, so if a value were listed twice, the earlier row would supply the
        // name.
        break;
      }
    }
  }

  //
  // No name: 0x00, 0xFC, 0xFD, 0xFF and unnamed Family 2 values.
  //
  return (Offset == kNoName) ? NULL : &mFamilyNamePool.Chars[Offset];
}
