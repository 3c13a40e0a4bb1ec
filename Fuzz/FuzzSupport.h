// Shared pieces of the fuzz targets: a reader over the input bytes, a host
// platform that module code in this process can use input after input, and
// the checks that must hold after any input (a walkable SMBIOS table, well
// formed type 242 records, no memory left behind beyond what the design
// keeps, no misuse of a platform service).
//
// The targets link module and kit code directly (no image loading): the
// sanitizer coverage of one process is what libFuzzer needs, and a fresh
// shared object per input would be slow and would pile up loaded modules.
#ifndef FUZZ_SUPPORT_H_
#define FUZZ_SUPPORT_H_

#include "Emulator.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace Fuzz {

/** Reads the input from the front; once it is used up every read gives zeros. **/
class Reader {
public:
  Reader (const uint8_t *Data, size_t Size) : mData (Data), mSize (Size) {}

  bool Empty () const { return mPos >= mSize; }
  size_t Left () const { return Empty () ? 0 : mSize - mPos; }

  uint8_t U8 () { return Empty () ? 0 : mData[mPos++]; }
  uint16_t U16 () { uint16_t L = U8 (); return (uint16_t)(L | (U8 () << 8)); }
  uint32_t U32 () { uint32_t L = U16 (); return L | ((uint32_t)U16 () << 16); }
  uint64_t U64 () { uint64_t L = U32 (); return L | ((uint64_t)U32 () << 32); }
  bool Bit () { return (U8 () & 1) != 0; }

  /** Up to N bytes (fewer at the end of the input). **/
  std::vector<uint8_t> Bytes (size_t N)
  {
    size_t  Take = N < Left () ? N : Left ();
    std::vector<uint8_t>  B (mData + mPos, mData + mPos + Take);

    mPos += Take;
    return B;
  }

  /** A byte count (one byte) and that many bytes. **/
  std::vector<uint8_t> Blob8 () { return Bytes (U8 ()); }
  /** A byte count (two bytes) and that many bytes. **/
  std::vector<uint8_t> Blob16 () { return Bytes (U16 ()); }
  /** A length-prefixed (one byte) text; may hold any byte, NUL included. **/
  std::string Text8 () { auto B = Blob8 (); return std::string (B.begin (), B.end ()); }
  /** Everything that is left. **/
  std::vector<uint8_t> Rest () { return Bytes (Left ()); }

private:
  const uint8_t    *mData;
  size_t           mSize;
  size_t           mPos = 0;
};

/** Prints What and aborts: libFuzzer keeps the input, the regression driver fails. **/
[[noreturn]] inline void
Fail (const std::string &What)
{
  fprintf (stderr, "fuzz check failed: %s\n", What.c_str ());
  fflush (stderr);
  abort ();
}

#define FUZZ_CHECK(Cond, What) \
  do { if (!(Cond)) { ::Fuzz::Fail (std::string (#Cond ": ") + (What)); } } while (0)

/**
  A host platform for one input, always built in the same storage. The kit
  libraries linked into this process keep pointers to services they found
  once (the DXE status-code library keeps the status-code protocol, which
  lives inside the platform object): building every platform at the same
  address keeps those pointers valid from one input to the next, as they
  would be within one boot.
**/
class ScopedPlatform {
public:
  explicit ScopedPlatform (const Host::PlatformOptions &Options = Host::PlatformOptions ())
  {
    mPlatform = new (Storage ()) Host::Platform (Options);
    mPlatform->MakeCurrent ();
    mPlatform->SetApiErrorsFailTests (false);
    mPlatform->Listener ().SetEcho (getenv ("FUZZ_ECHO") != nullptr);
    Host::Platform::ConnectKitHooks ();
  }

  ~ScopedPlatform () { mPlatform->~Platform (); }
  ScopedPlatform (const ScopedPlatform &)            = delete;
  ScopedPlatform &operator= (const ScopedPlatform &) = delete;

  Host::Platform &operator* () { return *mPlatform; }
  Host::Platform *operator-> () { return mPlatform; }

private:
  static void *Storage ()
  {
    alignas (Host::Platform) static unsigned char  Bytes[sizeof (Host::Platform)];
    return Bytes;
  }

  Host::Platform    *mPlatform;
};

/**
  CMOS debug bytes: level selector 9 (custom level) with Level, module mask 0
  with Mask. Level 0 with selector 0 turns every message off.
**/
void SetDebugCmos (Host::Platform &P, uint8_t Selector, uint32_t Level, uint32_t Mask);

/**
  The SMBIOS table of P must stay walkable: every structure has a header, a
  formatted length of at least 4 and a string set ending in a double NUL
  inside the packed table, and the walk ends at the end structure.
**/
void CheckSmbiosWalkable (Host::Platform &P);

/**
  Every published type 242 structure: formatted length 42, at most 255 bytes
  in all, string numbers 0..3 that name strings present in its set, the set
  holding no more strings than the record names, and no empty string.
  Returns how many there are.
**/
size_t CheckType242Records (Host::Platform &P);

/**
  Marks what the inventory keeps by design (type 242 buffers handed to Add,
  converted type 203 paths, NVMe identifier texts taken by the platform
  storage provider, configuration-table blocks) and fails when anything else
  is still allocated.
**/
void CheckNoLeaksBeyondDesign (Host::Platform &P);

/** Fails when module code misused a platform service. **/
void CheckNoApiErrors (Host::Platform &P);

/**
  With FUZZ_VERBOSE set in the environment: prints Summary and the debug
  messages of the run (to look at what a corpus input does).
**/
void Report (Host::Platform &P, const std::string &Summary);

/** A well-formed device path built from the input: nodes of arbitrary type, subtype and body, then an end node. **/
std::vector<uint8_t> NodesFromInput (Reader &In, size_t MaxNodes);

}  // namespace Fuzz

#endif
