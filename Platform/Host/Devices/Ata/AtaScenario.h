/** @file
  The "ata" section of a scenario: SATA controllers with their ports, port
  multipliers and drives.

  "ata": [
    { "devicePath": "PciRoot(0x0)/Pci(0x1F,0x2)",   (absent: no device path on the handle)
      "ioAlign": 0, "nullInterface": false, "repeatsDirectDrive": false,
      "ports": [
        { "port": 0, "drive": { <drive> } },          (directly attached: PM port 0xFFFF)
        { "port": 1, "multiplier": [ { <drive> }, ... ] },   (PM ports 0, 1, ... or "pmp" per drive)
        { "port": 2 } ] } ]                            (a port without a device)

  <drive>: "serial", "model", "firmware" (text, blank padded), "word0",
  "sectors28" (words 60-61), "sectors48" (words 100-103; sets word 83 bit 10
  unless "word83" is given), "word83", "wwn" (a 64-bit number, word 108 the
  most significant, or [w108, w109, w110, w111]), "formFactor" (word 168),
  "rotationRate" (word 217), "words" ({ "200": "0x1234" } raw words),
  "statistics" (false: READ LOG EXT aborted; or { "revision", "page",
  "powerOnResets", "powerOnResetsFlags", "powerOnHours", "powerOnHoursFlags" }),
  "identifyFault" / "logFault" ({ "status": "EFI_DEVICE_ERROR", "err": true,
  "error": 4 }: PassThru status, ERR in the status block, error byte; or
  { "shortTransfer": 0 }: success having moved only that many bytes).
**/
#ifndef HOST_ATA_SCENARIO_H_
#define HOST_ATA_SCENARIO_H_

#include "Devices/Ata/AtaController.h"

#include <nlohmann/json.hpp>

namespace Host {

/** Adds the controllers of an "ata" section to Platform (AddAtaController). **/
void LoadAtaSection (Platform &Platform, const nlohmann::json &Section, const nlohmann::json &Scenario);

/** One drive description of the section. Throws std::runtime_error naming What. **/
AtaDrive AtaDriveFromJson (const nlohmann::json &Drive, const std::string &What);

}  // namespace Host

#endif
