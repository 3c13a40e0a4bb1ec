/** @file
  Scenario section "nvme": the platform's NVMe controllers.

    "nvme": [ {
      "devicePath": "PciRoot(0x0)/Pci(0x3,0x0)",   (null or absent: no device path;
                                                     "hex:..." gives raw bytes)
      "vid": "0x1B4B", "sn": "...", "mn": "...", "fr": "...",
      "ieeeOui": "0x002538", "cmic": 0, "nn": 1,   ("nn" default: number of namespaces)
      "mp": 2500, "mxps": 0,                        (power state 0)
      "ioAlign": 4,
      "smart": { "criticalWarning": 0, "temperature": 310, "availableSpare": 100,
                 "spareThreshold": 10, "percentageUsed": 3,
                 "powerCycles": 42, "powerOnHours": 1234 },     (low 64 bits; "...High" for the rest)
      "namespaces": [ { "nsid": 1, "nsze": 488378646, "ncap": 488378646,
                        "flbas": 0, "lbads": [ 9, 12 ], "eui64": "0x0025385B71B0C4D1" } ],
      "faults":  [ { "command": "identifyController" | "identifyNamespace" | "smartLog" |
                                "getNextNamespace",
                     "status": "EFI_DEVICE_ERROR", "nsid": 1, "call": 1 } ],
                                                    ("shortTransfer": N in place of "status":
                                                     success having moved only N bytes)
      "patches": [ { "command": "identifyController", "nsid": 1, "offset": 4,
                     "bytes": "41 42" } ]              (odd data written over the answer)
    } ]

  Controllers are installed in list order, so LocateHandleBuffer lists them so.
**/
#ifndef HOST_NVME_SCENARIO_H_
#define HOST_NVME_SCENARIO_H_

#include "Core/Platform.h"

#include <nlohmann/json.hpp>

namespace Host {

/** Loads the "nvme" section; throws std::runtime_error naming a malformed entry. **/
void LoadNvmeSection (Platform &Owner, const nlohmann::json &Section, const nlohmann::json &Scenario);

}  // namespace Host

#endif
