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
Beside them, a domain whose guest cannot power off within its time-out, in a
result folder whose path holds a blank and a ';' (one word to virsh's parser,
not two commands): the run ends with the firmware form's time-out line and
result.json (timedOut), and no process of the domain is left.

Exit status 77 (skipped) when QEMU, OVMF's SMM build or libvirt's client or
QEMU driver is missing.
"""

import concurrent.futures
import json
import os
import signal
import sys
import xml.etree.ElementTree as ET

import firmware_boots as boots
from firmware_boots import SCENARIOS, check
import common
import libvirt_domain
import test_firmware_boot as firmware_boot
import test_qemu_inventory as inventory

RUNS = [("example-test", "qemu-example.json", "test"), ("example-product", "qemu-example.json", "product")]
# The run that its time-out ends (the guest is still in OVMF then), in a folder virsh must take as one word.
TIMED_OUT_RUN, TIMED_OUT_FOLDER, TIMED_OUT_SECONDS = "timed-out", "timed out; x", 3


def domain_processes(name):
    """The pids of the processes whose command line names domain NAME (its QEMU: -name guest=NAME,...)."""
    pids = []
    for pid in (p for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if ("guest=%s," % name).encode() in f.read():
                    pids.append(int(pid))
        except OSError:
            pass
    return pids


def check_timed_out(status, output, out):
    """The time-out's run: exit status 1 with the firmware form's line, result.json written, nothing left."""
    check(status == 1 and "the guest did not power off within %d s" % TIMED_OUT_SECONDS in output,
          "%s: exit status %d: %s" % (TIMED_OUT_RUN, status, output.strip()[-600:]))
    definition = os.path.join(out, "domain.xml")
    if os.path.exists(definition):
        name = ET.parse(definition).getroot().findtext("name")
        left = domain_processes(name)
        check(left == [], "%s: processes of domain %s left behind: %s" % (TIMED_OUT_RUN, name, left))
        for pid in left:   # the run's own leftovers, ended so that a failed check does not leave them running
            os.kill(pid, signal.SIGKILL)
    result_path = os.path.join(out, "result.json")
    if not check(os.path.exists(result_path) and os.path.exists(definition),
                 "%s: no result.json or domain.xml in %s" % (TIMED_OUT_RUN, out)):
        return
    with open(result_path) as f:
        result = json.load(f)
    check(result["form"] == "libvirt" and result["timedOut"] is True and result["libvirt"]["eventTimedOut"] is True,
          "%s: form %s, timedOut %s, libvirt %s" % (TIMED_OUT_RUN, result["form"], result["timedOut"],
                                                    result["libvirt"]))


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

    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(RUNS) + 1)) as pool:
        timed_out = pool.submit(boots.run, ["--libvirt", os.path.join(SCENARIOS, "qemu-example.json"), "--image",
                                            "product", "--firmware-dir", folder], args.decoder,
                                os.path.join(args.out, TIMED_OUT_FOLDER), TIMED_OUT_SECONDS)
        done = list(pool.map(run, RUNS))
        timed_out = timed_out.result()
    print("== %s (a %d s time-out, the result folder %r)" % (TIMED_OUT_RUN, TIMED_OUT_SECONDS, TIMED_OUT_FOLDER),
          flush=True)
    check_timed_out(*timed_out)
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
