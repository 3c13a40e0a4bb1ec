#!/usr/bin/env python3
"""Which block device each record is, as SmbiosDecode pairs them inside the
booted Linux guest (the live table and the guest's own sysfs).

    test_guest_devices.py --decoder SmbiosDecode [--efi-build-dir DIR] [--out DIR]

Boots the example machine and the second machine on the test image, side by
side, and checks against what the guest's sysfs says of each device (the
serial attributes /init printed beside the decoder's output) and against the
scenario's QEMU devices:
  - the generic kernel's AHCI and NVMe modules loaded, and the decoder saw
    every NVMe controller and SATA disk sysfs shows, with its serial;
  - every record of the table names a device of its kind whose sysfs serial
    is the record's serial, and no device is named twice;
  - the devices that no record describes are exactly the scenario's drives
    the inventory leaves out;
  - each device sits at the PCI address the scenario gives its controller,
    and a record's type 203 device path names that address;
  - the main job's table names each record's device and each device without
    a record.

Exit status 77 (skipped) when qemu-system-x86_64 or OVMF's SMM build is missing.
"""

import concurrent.futures
import json
import os
import re
import sys

import firmware_boots as boots
from firmware_boots import SCENARIOS, check
import common

RUNS = ["qemu-example.json", "qemu-second.json"]
# q35's own AHCI controller, where the scenario's "ide" SATA drives sit.
Q35_AHCI = "0000:00:1f.2"


def pci_address(addr):
    """A scenario's bus=pcie.0,addr= value as Linux names the device (function 0)."""
    return "0000:00:%02x.0" % int(addr, 0)


def scenario_devices(scenario):
    """{serial: (kind, PCI address)} of the scenario's QEMU drives."""
    machine = scenario["qemu"]
    out = {c["serial"]: ("nvme", pci_address(c["addr"])) for c in machine.get("nvme", [])}
    controllers = {c["id"]: pci_address(c["addr"]) for c in machine.get("ahci", [])}
    for drive in machine.get("sata", []):
        controller = drive.get("controller", "ide")
        out[drive["serial"]] = ("sata", Q35_AHCI if controller == "ide" else controllers[controller])
    return out


def check_pairing(name, result, scenario):
    linux = result["linux"]
    check(linux["modules"] is not None and linux["modules"]["count"] > 0 and linux["modules"]["failed"] == [],
          "%s: kernel modules %s" % (name, linux["modules"]))
    devices = result["devices"]
    if not check(linux["devicesStatus"] == 0 and devices is not None and "blockDevices" in devices,
                 "%s: SmbiosDecode in the guest: exit status %s, output %s" % (name, linux["devicesStatus"], devices)):
        return
    sysfs = linux["sysfsSerials"]
    expected = scenario_devices(scenario)

    # The decoder saw what sysfs shows, and sysfs shows the scenario's drives.
    seen = {b["device"]: b for b in devices["blockDevices"]}
    check(sorted(seen) == sorted(sysfs), "%s: the decoder saw %s, sysfs shows %s" % (name, sorted(seen), sorted(sysfs)))
    check(sorted(sysfs.values()) == sorted(expected), "%s: sysfs serials %s, the scenario's drives %s" %
          (name, sorted(sysfs.values()), sorted(expected)))
    for device, b in seen.items():
        want = expected.get(sysfs.get(device))
        check(b["serial"] == sysfs.get(device) and want is not None and (b["kind"], b["pciAddress"]) == want,
              "%s: %s read as serial %r, %s at %s; sysfs serial %r, the scenario has %s" %
              (name, device, b["serial"], b["kind"], b["pciAddress"], sysfs.get(device), want))

    # Every record of the table Linux read names the device that carries its serial.
    guest = {int(d["handle"], 16): d for d in devices["drives"]}
    check(sorted(guest) == sorted(r["handle"] for r in result["type242"]),
          "%s: the guest's decoder lists records %s, the table holds %s" %
          (name, sorted(guest), [r["handle"] for r in result["type242"]]))
    named = []
    for record in result["type242"]:
        d = guest.get(record["handle"], {})
        device = d.get("device")
        named.append(device)
        kind = "/dev/nvme" if record["driveType"] == 1 else "/dev/sd"
        check(device is not None and device.startswith(kind) and sysfs.get(device) == record["serialNumber"],
              "%s: record 0x%04x (serial %r) names %s (%s), whose sysfs serial is %r" %
              (name, record["handle"], record["serialNumber"], device, d.get("noDeviceReason"), sysfs.get(device)))
        path = (record["type203"] or {}).get("devicePath")
        if device in seen and path and path.startswith("PciRoot("):
            check(d["recordPciAddress"] == seen[device]["pciAddress"],
                  "%s: record 0x%04x: its type 203 path %s names %s, its device sits at %s" %
                  (name, record["handle"], path, d["recordPciAddress"], seen[device]["pciAddress"]))
    check(len(set(named)) == len(named), "%s: a device named by two records: %s" % (name, named))

    # Each device's disks as /proc/diskstats (and node-exporter's device label) names them: a SATA disk
    # itself, an NVMe controller's namespaces (nvme0n1, also under native multipath).
    for b in devices["blockDevices"]:
        own = b["device"][len("/dev/"):]
        pattern = r"^%s$" % own if b["kind"] == "sata" else r"^nvme\d+n\d+$"
        check(b["disks"] and all(re.match(pattern, disk) for disk in b["disks"]),
              "%s: %s has the disks %s" % (name, b["device"], b["disks"]))

    # The devices no record describes: the scenario's drives the inventory left out.
    left_out = sorted(s for s in expected if s not in {r["serialNumber"] for r in result["type242"]})
    without = sorted(b["serial"] for b in devices["blockDevices"] if b["recordHandle"] is None)
    check(left_out and without == left_out, "%s: devices without a record %s, the drives left out %s" %
          (name, without, left_out))

    # The main job's table: each record with its device, each device without a record.
    with open(os.path.join(result["out"], "inventory.txt")) as f:
        table = f.read()
    for record in result["type242"]:
        device = guest.get(record["handle"], {}).get("device")
        line = "record 0x%04x %-20s %s (by " % (record["handle"], record["serialNumber"], device)
        check(device is not None and line in table, "%s: the main job's table does not name record 0x%04x's device %s" %
              (name, record["handle"], device))
    for b in devices["blockDevices"]:
        if b["recordHandle"] is None:
            check("  %s (%s, serial %s, " % (b["device"], b["kind"], b["serial"]) in table and "): no record" in table,
                  "%s: the main job's table does not name %s as a device without a record" % (name, b["device"]))


def main():
    args, firmware_dir, stop = boots.start_guest_boots(boots.argument_parser("guest-devices", 120))
    if stop is not None:
        return stop

    def boot(scenario_file):
        out = os.path.join(args.out, os.path.splitext(scenario_file)[0])
        return boots.run([os.path.join(SCENARIOS, scenario_file), "--firmware-dir", firmware_dir], args.decoder, out,
                         args.timeout)

    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(RUNS))) as pool:
        done = list(pool.map(boot, RUNS))
    for scenario_file, (status, output, out) in zip(RUNS, done):
        print("== %s" % scenario_file, flush=True)
        result = boots.read_result(scenario_file, status, output, out)
        if result is None:
            continue
        result["out"] = out
        with open(os.path.join(SCENARIOS, scenario_file)) as f:
            check_pairing(scenario_file, result, json.load(f))
    return boots.outcome("Block devices in the guest")


if __name__ == "__main__":
    sys.exit(main())
