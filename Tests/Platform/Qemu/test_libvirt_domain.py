#!/usr/bin/env python3
"""The flash images inside a real libvirt domain, as a virtual-machine manager
defines one, run by the runner's libvirt form (libvirt's embedded QEMU driver,
one virsh process, no daemon): libvirt always gives a boot order (here
<boot dev='hd'/>, bootindex=1 on the ESP), and the inventory must still run.

    test_libvirt_domain.py --decoder SmbiosDecode [--efi-build-dir DIR] [--out DIR]

Runs, side by side, the example machine as a domain on
  - OVMF_CODE_TEST.fd: every type 242 record of the machine in the table
    Linux read (every field, the guest's dmidecode agreeing), the platform
    storage reports and the SMM probe's calls, as in the firmware-image boot;
  - OVMF_CODE.fd: the SATA drives' records and no NVMe record.
For both: Linux booted the ESP where libvirt placed it (behind a root port)
and nothing else, every injected structure reached it, and the QEMU command
line libvirt built gives the ESP bootindex=1 and the NVMe controllers their
own pcie.0 addresses.

Exit status 77 (skipped) when QEMU, OVMF's SMM build or libvirt's client or
QEMU driver is missing.
"""

import concurrent.futures
import json
import os
import sys

import firmware_boots as boots
from firmware_boots import SCENARIOS, check
import common
import libvirt_domain
import test_firmware_boot as firmware_boot
import test_qemu_inventory as inventory

RUNS = [("example-test", "qemu-example.json", "test"), ("example-product", "qemu-example.json", "product")]


def check_domain_command(name, out, scenario):
    """What libvirt made of the domain: bootindex=1 on the ESP's virtio disk, each NVMe controller on pcie.0
    at its own address, and the domain stopped because the guest powered off."""
    with open(os.path.join(out, "qemu-command.txt")) as f:
        command = f.read()
    check('"driver":"virtio-blk-pci"' in command and '"id":"virtio-disk0","bootindex":1' in command,
          "%s: libvirt's command line gives the ESP no bootindex=1: %s" % (name, command[:300]))
    for controller in scenario["qemu"]["nvme"]:
        wanted = "nvme,id=%s,serial=%s,bus=pcie.0,addr=%s" % (controller["id"], controller["serial"], controller["addr"])
        check(wanted in command, "%s: no %s on libvirt's command line" % (name, wanted))


def main():
    parser = boots.argument_parser("libvirt", 120)
    args = parser.parse_args()
    missing = libvirt_domain.libvirt_missing_tools()
    if missing:
        print("SKIPPED: the libvirt form needs " + ", ".join(missing))
        return 77
    if not args.decoder:
        parser.error("--decoder is required")
    folder = boots.firmware_dir(args)
    if not boots.prepare_guest():
        return 1
    version = inventory.qemu_version()

    def run(entry):
        name, scenario_file, image = entry
        return boots.run(["--libvirt", os.path.join(SCENARIOS, scenario_file), "--image", image, "--firmware-dir",
                          folder], args.decoder, os.path.join(args.out, name), args.timeout)

    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(RUNS))) as pool:
        done = list(pool.map(run, RUNS))
    for (name, scenario_file, image), (status, output, out) in zip(RUNS, done):
        print("== %s (%s on %s, libvirt domain)" % (name, scenario_file, image), flush=True)
        result = boots.read_result(name, status, output, out)
        if result is None:
            continue
        with open(os.path.join(SCENARIOS, scenario_file)) as f:
            scenario = json.load(f)
        check(result["form"] == "libvirt" and result["libvirt"]["events"][:1] == ["Shutdown Finished after guest "
                                                                                 "request"],
              "%s: form %s, lifecycle events %s" % (name, result["form"], result.get("libvirt")))
        firmware_boot.check_boot(name, result, result["espDevicePath"])
        check(result["espDevicePath"] != firmware_boot.ESP_PATH,
              "%s: the ESP at %s, not behind a root port as libvirt places a virtio disk" %
              (name, result["espDevicePath"]))
        firmware_boot.check_structures_kept(name, result, scenario)
        inventory.check_dump(name, out, result, None, result["smbiosEntryPoint"]["major"])
        check_domain_command(name, out, scenario)
        if image == "test":
            firmware_boot.check_test_image(name, result, scenario, version)
        else:
            firmware_boot.check_product_image(name, result, scenario, version)
        print("   %d drive records, %d storage reports, %.1f s in the domain" %
              (len(result["type242"]), len(result["storage"]), result["elapsedSeconds"]), flush=True)
    return boots.outcome("libvirt domains")


if __name__ == "__main__":
    sys.exit(main())
