// A platform with SMM services, SMBIOS structures for the processor driver,
// and helpers to run the driver and call its service.
#ifndef PROCESSOR_INFO_FIXTURE_H_
#define PROCESSOR_INFO_FIXTURE_H_

#include "Emulator.h"
#include "InProcessPlatform.h"
#include "SmbiosEntryPoints.h"
#include "SmmServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ProcessorInfoTest {

using Bytes = std::vector<UINT8>;

/** Fields of one type 4 structure. **/
struct Type4 {
  UINT16                      Handle        = 0x0400;
  UINT8                       Family        = 0xB3;
  UINT32                      Signature     = 0x000306F2;
  UINT16                      ExternalClock = 100;
  UINT16                      CurrentSpeed  = 2400;
  UINT16                      Family2       = 0x00B3;
  std::vector<std::string>    Strings       = { "CPU0", "Vendor" };
};

/** A whole type 4 structure (formatted length 0x2A). **/
Bytes Type4Bytes (const Type4 &T);
/** A whole OEM type 197 structure naming ProcessorHandle (formatted length 0x0C, no strings). **/
Bytes Type197Bytes (UINT16 Handle, UINT16 ProcessorHandle, UINT8 Value, UINT8 Socket);
/** The end-of-table structure. **/
Bytes EndBytes ();
Bytes Join (const std::vector<Bytes> &Parts);

/** The management record a caller hands in: 0x80 bytes of 0xEE with the socket number at 1. **/
Bytes CallerRecord (UINT8 Socket);

constexpr UINT16  kSizeUntouched = 0xAAAA;

/**
  A fresh platform for each test (Tests/Support), with SMM services and only
  DEBUG_ERROR selected in CMOS; the driver runs as its module image.
**/
class ProcessorInfoSmmTest : public TestSupport::InProcessTest {
protected:
  ProcessorInfoSmmTest ();

  void SetUp () override;

  /** Installs entry points over Table (both, SMBIOS 3 bound = table size). **/
  void UseTable (const Bytes &Table);
  /** Runs the driver image; expects EFI_SUCCESS unless told otherwise. **/
  EFI_STATUS Run ();
  /** Calls the installed service for Socket; fills Record and Size. **/
  EFI_STATUS Fill (UINT8 Socket, Bytes &Record, UINT16 &Size);
  /** The six values the service wrote (0x23 ... 0x37). **/
  std::vector<UINT32> Values (const Bytes &Record) const;
  /** Live SMM blocks of a given size. **/
  size_t LiveSmmBlocksOfSize (UINTN Size) const;

  Host::Platform      &P;
  Host::SmmServices   &Smm;
};

}  // namespace ProcessorInfoTest

#endif
