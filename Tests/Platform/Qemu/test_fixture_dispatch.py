#!/usr/bin/env python3
"""When OVMF's dispatchers start the modules, seen from the test image's
fixtures with no operating system at all.

    test_fixture_dispatch.py --firmware-dir DIR [--work DIR]

Boots OVMF_CODE_TEST.fd (the SMM build with both modules and the fixtures)
on each QEMU machine scenario, with no boot disk, and ends QEMU once the boot
manager has given up on its boot options (the inventory driver has long
returned by then). From the fixtures' lines on the debug console it checks
what the dependency expressions are there for:
  - the storage inventory driver is held back until the boot manager has
    connected every controller: right before it (PlatformStorageFixtureDxe,
    dispatched BEFORE it) every NVMe controller of the machine and every
    AHCI controller (the chipset's included) has its pass-thru instance, and
    DXE SMM Ready To Lock is already installed;
  - the processor driver runs while the SMM core still dispatches, with the
    SMBIOS table already holding QEMU's type 4 and the platform's type 197
    records: right before it (DataExtractFixtureSmm) the published table has
    as many of each as the scenario gives QEMU;
  - inside SMM the processor driver's environment is real SMM: InSmm, its
    image and its SMM pool inside an SMRAM range of SMM Access 2, and the
    UEFI system table as the entry's SystemTable.
Exit status 77 (skipped) when qemu-system-x86_64, OVMF or the image is missing.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "Tools", "qemu_run"))
import common  # noqa: E402
import flash  # noqa: E402
import machine  # noqa: E402

SCENARIOS = ["qemu-example.json", "qemu-second.json"]
VARS = flash.SMM_VARS
MARKER = "@@INV "
# The boot options have all been tried: the shell's start-up countdown (Debian 12's builds), or the
# boot manager's last line in a build without the shell (Debian 13's Secure Boot builds).
BOOT_OPTIONS_DONE = (b"startup.nsh", b"No bootable option or device was found")
UEFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249  # "IBI SYST"

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def fields(line):
    return dict(word.split("=", 1) for word in line.split()[1:] if "=" in word)


def boot(image, scenario_file, work, timeout):
    """The fixtures' marked lines, in order, as (kind, fields) pairs."""
    with open(os.path.join(ROOT, "Tests", "Scenarios", scenario_file)) as f:
        scenario = json.load(f)
    os.makedirs(work, exist_ok=True)
    serial, debugcon = (os.path.join(work, n) for n in ("serial.log", "debugcon.log"))
    for path in (serial, debugcon):
        if os.path.exists(path):
            os.remove(path)
    paired = flash.pair(image)
    command = machine.machine_options(scenario, smm=paired.smm) + flash.flash_options(paired, work) + [
        "-serial", "file:" + serial,
        "-global", "isa-debugcon.iobase=0x402", "-debugcon", "file:" + debugcon,
    ] + machine.machine_devices(scenario, work)
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + timeout
    done = False
    while time.time() < deadline and qemu.poll() is None:
        if os.path.exists(serial) and any(m in open(serial, "rb").read() for m in BOOT_OPTIONS_DONE):
            done = True
            break
        time.sleep(0.5)
    qemu.kill()
    _, errors = qemu.communicate()
    check(done, "%s: the boot manager did not finish its boot options within %d s (QEMU: %s); console in %s"
          % (scenario_file, timeout, errors.decode(errors="replace").strip(), serial))
    lines = []
    if os.path.exists(debugcon):
        for line in open(debugcon, encoding="latin-1").read().splitlines():
            if line.startswith(MARKER):
                body = line[len(MARKER):]
                lines.append((body.split(" ", 1)[0], fields(body)))
    return scenario, lines


def one(kind, lines, name, what):
    found = [f for k, f in lines if k == kind and f.get("name") == name]
    check(len(found) == 1, "%s: %d %s lines of %s, expected 1" % (what, len(found), kind, name))
    return found[0] if found else {}


def verify(scenario_file, scenario, lines):
    machine = scenario.get("qemu", {})
    kinds = [k for k, _ in lines]
    for name in ("PlatformStorageFixtureDxe", "DataExtractFixtureSmm", "ProcessorInfoProbeSmm"):
        check(one("FIXTURE", lines, name, scenario_file).get("status") == "0x0",
              "%s: %s did not start with EFI_SUCCESS" % (scenario_file, name))
    check(not [k for k in kinds if "UNEXPECTED" in k], "%s: a member nobody should call was called" % scenario_file)

    storage = one("DISPATCH", lines, "PlatformStorageFixtureDxe", scenario_file)
    nvme, ahci = len(machine.get("nvme", [])), len(machine.get("ahci", [])) + 1
    check(storage.get("nvmePassThru") == str(nvme) and storage.get("ataPassThru") == str(ahci),
          "%s: the inventory driver was dispatched with %s NVMe and %s ATA pass-thru instances, the machine has "
          "%d and %d" % (scenario_file, storage.get("nvmePassThru"), storage.get("ataPassThru"), nvme, ahci))
    check(storage.get("readyToLock") == "1",
          "%s: the inventory driver was dispatched before the boot manager's DXE SMM Ready To Lock" % scenario_file)
    start = [i for i, (k, f) in enumerate(lines) if k == "FIXTURE" and f.get("name") == "PlatformStorageFixtureDxe"]
    reports = [i for i, (k, _) in enumerate(lines) if k == "STORAGE"]
    check(reports and start and start[0] < reports[0],
          "%s: no platform storage report after the provider started" % scenario_file)

    processor = one("DISPATCH", lines, "DataExtractFixtureSmm", scenario_file)
    types = [common.number(e["type"]) for e in scenario.get("smbios", [])]
    check(processor.get("type4") == str(types.count(4)) and processor.get("type197") == str(types.count(197)),
          "%s: the processor driver was dispatched with %s type 4 and %s type 197 records in the table, the "
          "platform adds %d and %d" % (scenario_file, processor.get("type4"), processor.get("type197"),
                                       types.count(4), types.count(197)))
    check(processor.get("readyToLock") == "0" and processor.get("nvmePassThru") == "0",
          "%s: the processor driver was not dispatched during the DXE dispatcher's first run" % scenario_file)

    facts = {}
    for kind, f in lines:
        if kind == "SMM-FACT":
            facts.update(f)
    check(facts.get("inSmm") == "1" and facts.get("imageInSmram") == "1" and facts.get("poolInSmram") == "1",
          "%s: SMM driver not inside SMRAM: %s" % (scenario_file, facts))
    check(int(facts.get("signature", "0"), 16) == UEFI_SYSTEM_TABLE_SIGNATURE and facts.get("isGst") == "1",
          "%s: the SMM driver's entry did not receive the UEFI system table: %s" % (scenario_file, facts))
    calls = [f for k, f in lines if k == "EXTRACT"]
    check(calls and all(c.get("smram") == "1" and c.get("record") == "caller" for c in calls),
          "%s: data-extract calls not all with the probe's record and a string in SMRAM: %s" % (scenario_file, calls))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--firmware-dir", required=True, help="folder of OVMF_CODE_TEST.fd (the firmware target's)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "fixture-dispatch"))
    parser.add_argument("--timeout", type=int, default=150)
    args = parser.parse_args(argv)
    image = os.path.join(args.firmware_dir, "OVMF_CODE_TEST.fd")
    missing = [p for p in (image, VARS) if not os.path.exists(p)]
    if shutil.which(common.QEMU) is None:
        missing.append(common.QEMU)
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        return 77
    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(SCENARIOS))) as pool:
        runs = {s: pool.submit(boot, image, s, os.path.join(args.work, os.path.splitext(s)[0]), args.timeout)
                for s in SCENARIOS}
        for scenario_file, run in runs.items():
            verify(scenario_file, *run.result())
    for text in failures:
        print("FAIL: " + text)
    print("%d failure(s)" % len(failures) if failures else "ok: %s" % ", ".join(SCENARIOS))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
