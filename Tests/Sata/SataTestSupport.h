// Shared pieces of the SATA tests: the in-process platform of the unit tests,
// drive descriptions, and readers of published type 242 structures.
#ifndef SATA_TEST_SUPPORT_H_
#define SATA_TEST_SUPPORT_H_

#include <AtaController.h>
#include <Emulator.h>
#include <InProcessPlatform.h>

#include <DriveInfo.h>
#include <Library/NorvDebugLib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

/**
  Unit fixture: the module's routines run on the program's platform, reset
  between tests, with every level selected in CMOS (selector 10).
**/
class SataUnitTest : public TestSupport::InProcessTest {
protected:
  void SetUp () override;
  void TearDown () override;

  std::vector<std::string> Texts () { return P ().Listener ().Texts (); }
  /** A controller model that is not installed; its protocol is called directly. **/
  Host::AtaController &Controller (std::vector<Host::AtaPort> Ports);

private:
  std::vector<std::unique_ptr<Host::AtaController>>   mControllers;
};

/** A plain solid-state drive with 48-bit capacity and statistics. **/
Host::AtaDrive SampleDrive (const std::string &Serial = "EXS1000K123456A");

/** The fields of a published type 242 structure. **/
struct Type242 {
  UINT16                  Handle = 0;
  UINT16                  Type203Handle = 0;
  UINT8                   DriveType = 0;
  UINT64                  WorldWideName = 0;
  UINT32                  CapacityMb = 0;
  std::vector<UINT8>      PowerOnHours;     // 16 bytes
  UINT8                   FormFactor = 0;
  std::string             Serial, Model, Firmware;
  std::vector<UINT8>      Bytes;
};

Type242 ReadType242 (const Host::SmbiosStructure &S);
/** Type 242 structures of the table, in table order. **/
std::vector<Type242> Type242Records (Host::Platform &P);

/** Texts of the listener that contain Needle, in order. **/
std::vector<std::string> TextsWith (Host::Platform &P, const std::vector<std::string> &Needles);

#endif
