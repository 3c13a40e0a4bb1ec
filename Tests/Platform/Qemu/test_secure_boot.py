#!/usr/bin/env python3
"""Secure Boot enforced: the example machine booted on the test image with the
runner's --secure-boot (the store with Microsoft's keys enrolled, Debian's
signed shim and grub, the signed kernel) and, side by side, without it.

    test_secure_boot.py --decoder SmbiosDecode [--efi-build-dir DIR] [--out DIR]

Checks:
  - the guest's kernel says Secure Boot is enabled and locks itself down
    (integrity); without --secure-boot it says Secure Boot is disabled and
    lockdown is none;
  - QEMU got the enrolled store and the memory the signed chain needs;
  - the SMBIOS type 242 structures, the decoded records and the boot-time
    processor records are the same as without Secure Boot;
  - under lockdown the runtime SMI client is refused /dev/mem and port I/O
    (EPERM), the kernel names the refusal, and the printed inventory gives it
    as the reason the runtime calls did not happen, while the run succeeds;
    without Secure Boot the client makes its calls.

Exit status 77 (skipped) when QEMU, OVMF's SMM build or its store with keys
enrolled is missing.
"""

import concurrent.futures
import errno
import os
import sys

import firmware_boots as boots
from firmware_boots import SCENARIOS, check
import common
import firmware
import linux_guest
import ovmf_builds
import programs

SCENARIO = os.path.join(SCENARIOS, "qemu-example.json")
ENROLLED_STORE = ovmf_builds.LAYOUTS[1].store_path(enrolled=True)
RUNS = [("secure-boot", ["--secure-boot"]), ("plain", [])]
TYPE_242 = 242


def type242_structures(result):
    return [s for s in result["structures"] if int(s[:2], 16) == TYPE_242]


def check_secure(result, inventory, command):
    secure = result["secureBoot"]
    check(secure["asked"] and secure["enabled"] is True and secure["lockdown"] == "integrity" and
          any("Secure boot enabled" in line for line in secure["kernelSays"]),
          "secure-boot: the guest's Secure Boot state %s" % secure)
    check("-m %d " % firmware.SECURE_BOOT_MEMORY_MIB in command and
          ",unit=1,file=" in command and command.split(",unit=1,file=")[1].split()[0].endswith(
              os.path.basename(ENROLLED_STORE)), "secure-boot: QEMU's command %s" % command)
    runtime = result["runtime"]
    check(runtime["ran"] and runtime["mailbox"] and runtime["mailbox"].get("found") == 1 and
          runtime["access"] == {"devmem": errno.EPERM, "ioperm": errno.EPERM} and not runtime["answers"],
          "secure-boot: the SMI client under lockdown: access %s, answers %s" % (runtime["access"],
                                                                             runtime["answers"]))
    check(any("smi-client" in line and "restricted" in line for line in secure["kernelSays"]),
          "secure-boot: the kernel names no refusal of the SMI client: %s" % secure["kernelSays"])
    reason = "not called: kernel lockdown (integrity, from Secure Boot) refuses a program /dev/mem"
    check(sum(reason in line for line in inventory.splitlines()) == 1,
          "secure-boot: the inventory gives no lockdown reason for the runtime calls:\n" + inventory)
    check("Secure Boot: enabled, as the guest's kernel says" in inventory,
          "secure-boot: the inventory says nothing of Secure Boot:\n" + inventory)


def check_plain(result, inventory):
    secure = result["secureBoot"]
    check(not secure["asked"] and secure["enabled"] is False and secure["lockdown"] == "none",
          "plain: the guest's Secure Boot state %s" % secure)
    check(result["runtime"]["access"] == {"devmem": 0, "ioperm": 0} and result["runtime"]["done"] == {"status": 0},
          "plain: the SMI client %s" % result["runtime"])
    check("Secure Boot:" not in inventory and "not called" not in inventory,
          "plain: the inventory speaks of Secure Boot:\n" + inventory)


def main():
    args = boots.argument_parser("secure-boot", 150).parse_args()
    if boots.skipped():
        return 77
    if not programs.find(ENROLLED_STORE):
        print("SKIPPED: " + programs.missing_text(ENROLLED_STORE))
        return 77
    if not args.decoder:
        print("FAIL: --decoder is required")
        return 1
    try:
        for signed in (False, True):
            linux_guest.prepare(decoder=args.decoder, signed=signed)
    except linux_guest.GuestError as error:
        print("FAIL: " + str(error))
        return 1
    firmware_dir = boots.firmware_dir(args)
    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(RUNS))) as pool:
        done = list(pool.map(lambda run: boots.run([SCENARIO, "--firmware-dir", firmware_dir] + run[1], args.decoder,
                                                   os.path.join(args.out, run[0]), args.timeout), RUNS))
    results = {}
    for (name, _), (status, output, out) in zip(RUNS, done):
        result = boots.read_result(name, status, output, out)
        if result is None:
            continue
        with open(os.path.join(out, "inventory.txt")) as f:
            inventory = f.read()
        if name == "plain":
            check_plain(result, inventory)
        else:
            with open(os.path.join(out, "qemu-command.txt")) as f:
                check_secure(result, inventory, f.read())
        results[name] = result
    if len(results) == 2:
        secure, plain = results["secure-boot"], results["plain"]
        check(type242_structures(secure) == type242_structures(plain) and len(type242_structures(plain)) == 4,
              "the type 242 structures differ with Secure Boot: %s, without: %s" % (type242_structures(secure),
                                                                                   type242_structures(plain)))
        check(secure["type242"] == plain["type242"], "the decoded records differ with Secure Boot")
        check(secure["processor"] == plain["processor"] and secure["processor"],
              "the boot-time processor records differ with Secure Boot")
    return boots.outcome("Secure Boot enforced")


if __name__ == "__main__":
    sys.exit(main())
