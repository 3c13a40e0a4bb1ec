#!/usr/bin/env python3
"""OVMF built by EDK2 from Debian's edk2 source with NorvPlatformPkg, against the
project's own FFS files and the fvtool-made image.

    test_edk2_ovmf.py --build [--efi-build-dir DIR] [--jobs N]
    test_edk2_ovmf.py --ffs [--efi-build-dir DIR]
    test_edk2_ovmf.py --boots --decoder SmbiosDecode [--efi-build-dir DIR] [--out DIR]

--build runs scripts/edk2_ovmf.py on the efi build's package folder (a ctest
fixture; a second run with the same inputs builds nothing) and prints its time.

--ffs compares, for each of the four modules, the FFS file EDK2's build made
from the package's binary module (FV/Ffs/) with the efi build's own: equal
bytes, or else each difference named (header field, section) and failed
unless it is one of HARMLESS, whose boot --boots shows.

--boots boots the example machine on the EDK2-built image (the four modules
and the package's reference platform code), without and with a boot order
(the ESP only), and on the fvtool-made image of the same files (Debian's
installed OVMF with the efi build's four FFS files and EDK2's files of the
reference code inserted): each boots to Linux from Boot0001, the reference
platform storage service gets every NVMe drive and every drive has its
record (4), the reference SMM consumer gets socket 1's record, and the
EDK2 boots' SMBIOS tables are the fvtool-made image's, byte for byte.
Exit status 77 (skipped) when QEMU or OVMF is missing.
"""

import concurrent.futures
import json
import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "Tests", "Platform", "Qemu"))
import firmware_boots as boots  # noqa: E402
import common  # noqa: E402
from firmware_boots import SCENARIOS, check  # noqa: E402
import test_qemu_inventory as inventory  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "Tools", "fvtool"))
import build as fvbuild  # noqa: E402

BUILD_SCRIPT = os.path.join(ROOT, "scripts", "edk2_ovmf.py")
# (the module's BASE_NAME in EDK2's build, the efi build's FFS file it must equal): the four
# modules of the package's default DSC and FDF lines, with the helper and so the gated inventory.
MODULES = [("StorageInventoryDxe", "StorageInventoryDxe.Gated.ffs"), ("ProcessorInfoSmm", "ProcessorInfoSmm.ffs"),
           ("StorageConnectDxe", "StorageConnectDxe.ffs"), ("StorageConnectSysPrep", "StorageConnectSysPrep.ffs")]
# Differences between EDK2's FFS file and fvtool's that the dispatchers do not see, by name; the
# boots (--boots) show them harmless. With them undone fvtool's file must be EDK2's, byte for byte.
HARMLESS = {
    "attributes": "fvtool sets FFS_ATTRIB_CHECKSUM (0x40) and checks the data; EDK2 sets none",
    "data checksum": "fvtool's sums the data to zero (checked here), EDK2's is the fixed 0xAA of no checksum",
    "header checksum": "follows from the attributes and the data checksum",
    "section order": "the DXE and SMM cores find the PE32 and dependency sections by type; EDK2 puts the "
                     "dependency section first, fvtool the PE32 one",
}
SECTION_NAMES = {0x10: "pe32", 0x13: "dxe-depex", 0x14: "version", 0x15: "ui", 0x1C: "smm-depex"}
SCENARIO = "qemu-example.json"
# The package's reference platform code in the EDK2 image (BASE_NAMEs), each printing its FIXTURE line.
REFERENCE = ["NorvDataExtractSmm", "NorvPlatformStorageDxe", "NorvProcessorInfoConsumerSmm"]
FVTOOL = os.path.join(ROOT, "Tools", "fvtool")
DEBIAN_OVMF = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
DXE_VOLUME = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"


def result_dir(args, quiet=False):
    """The script's result folder for the efi build's package (building what changed)."""
    command = [sys.executable, BUILD_SCRIPT, "--package", os.path.join(boots.efi_build_dir(args), "NorvPlatformPkg")]
    if args.jobs:
        command += ["--jobs", str(args.jobs)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL if quiet else None, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        return None
    return done.stdout.strip().splitlines()[-1]


def sections(body):
    """[(type, bytes)] of an FFS file's sections (4-byte aligned, small headers)."""
    out, offset = [], 0
    while offset + 4 <= len(body):
        size = int.from_bytes(body[offset:offset + 3], "little")
        if size < 4:
            out.append(("malformed at 0x%x" % offset, body[offset:]))
            break
        out.append((body[offset + 3], body[offset + 4:offset + size]))
        offset = (offset + size + 3) & ~3
    return out


def differences(edk2, ours):
    """Each named difference between two FFS files (header fields, then sections)."""
    found = []
    fields = [("name", slice(0, 16)), ("header checksum", slice(16, 17)), ("data checksum", slice(17, 18)),
              ("type", slice(18, 19)), ("attributes", slice(19, 20)), ("size", slice(20, 23)), ("state", slice(23, 24))]
    for name, where in fields:
        if edk2[where] != ours[where]:
            found.append("%s: EDK2 %s, fvtool %s" % (name, edk2[where].hex(), ours[where].hex()))
    a, b = sections(edk2[24:]), sections(ours[24:])
    order_a, order_b = [t for t, _ in a], [t for t, _ in b]
    if order_a != order_b:
        found.append("section order: EDK2 %s, fvtool %s" % ([SECTION_NAMES.get(t, t) for t in order_a],
                                                            [SECTION_NAMES.get(t, t) for t in order_b]))
    mine = dict(b)
    for stype, data in a:
        if stype in mine and mine[stype] != data:
            found.append("%s section: EDK2 %d bytes, fvtool %d bytes" % (SECTION_NAMES.get(stype, stype), len(data),
                                                                        len(mine[stype])))
    return found


def undo_harmless(ours, edk2):
    """fvtool's file OURS with the HARMLESS differences undone: its sections in EDK2's order, no
    checksum attribute (data checksum 0xAA), the header checksum again."""
    by_type = dict(sections(ours[24:]))
    order = [t for t, _ in sections(edk2[24:])]
    if sorted(order) != sorted(by_type):
        return None
    body = fvbuild.join_sections([fvbuild.make_section(t, by_type[t]) for t in order])
    return fvbuild.make_file(ours[:16], ours[18], 0, ours[23], body)


def check_ffs(args):
    result = result_dir(args, quiet=True)
    if not check(result is not None, "scripts/edk2_ovmf.py gave no result (run the --build test first)"):
        return
    for base, ours_name in MODULES:
        edk2_path = os.path.join(result, "ffs", base + ".ffs")
        ours_path = os.path.join(boots.efi_build_dir(args), ours_name)
        if not check(os.path.exists(edk2_path), "%s: EDK2's build made no FFS file (%s)" % (base, edk2_path)):
            continue
        with open(edk2_path, "rb") as f:
            edk2 = f.read()
        with open(ours_path, "rb") as f:
            ours = f.read()
        if edk2 == ours:
            print("%s: EDK2's FFS file and %s are byte-identical (%d bytes)" % (base, ours_name, len(ours)))
            continue
        found = differences(edk2, ours)
        unexplained = [d for d in found if d.split(":")[0] not in HARMLESS]
        for d in found:
            print("%s: %s%s" % (base, d, "" if d in unexplained else " (harmless: %s)" % HARMLESS[d.split(":")[0]]))
        check(not unexplained, "%s: EDK2's FFS file differs from %s: %s" % (base, ours_name, unexplained))
        if ours[19] & 0x40:
            check((sum(ours[24:]) + ours[17]) % 256 == 0,
                  "%s: fvtool's data checksum 0x%02x does not sum the data to zero" % (base, ours[17]))
        check(undo_harmless(ours, edk2) == edk2, "%s: with the harmless differences undone, %s is still not "
              "EDK2's file" % (base, ours_name))


def boot(name, image, order, args):
    with open(os.path.join(SCENARIOS, SCENARIO)) as f:
        scenario = json.load(f)
    path = os.path.join(SCENARIOS, SCENARIO)
    if order is not None:
        scenario["qemu"]["bootOrder"] = order
        os.makedirs(args.out, exist_ok=True)
        path = os.path.join(args.out, name + ".json")
        with open(path, "w") as f:
            json.dump(scenario, f, indent=2)
    status, output, out = boots.run([path, "--firmware-file", image], args.decoder, os.path.join(args.out, name),
                                    args.timeout)
    return scenario, boots.read_result(name, status, output, out)


def fvtool_image(result, args):
    """Debian's installed OVMF with the same files that the EDK2 image holds inserted by fvtool: the
    efi build's four FFS files and the reference platform code's files as EDK2 made them."""
    files = [os.path.join(boots.efi_build_dir(args), ours) for _, ours in MODULES]
    files += [os.path.join(result, "ffs", name + ".ffs") for name in REFERENCE]
    image = os.path.join(args.out, "fvtool-OVMF_CODE.fd")
    os.makedirs(args.out, exist_ok=True)
    done = subprocess.run([sys.executable, FVTOOL, "insert", DEBIAN_OVMF, "--volume", DXE_VOLUME] + files +
                          ["-o", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return image if check(done.returncode == 0, "fvtool insert failed: " + done.stdout.strip()) else None


def check_boots(args):
    result = result_dir(args, quiet=True)
    if not check(result is not None, "scripts/edk2_ovmf.py gave no result (run the --build test first)"):
        return
    fvtool = fvtool_image(result, args)
    if fvtool is None:
        return
    edk2 = os.path.join(result, "OVMF_CODE.fd")
    runs = [("fvtool", fvtool, None), ("edk2", edk2, None), ("edk2-boot-esp", edk2, ["esp"])]
    results = {}
    version = inventory.qemu_version()
    # One guest per processor the test was given (ctest PROCESSORS), side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=common.boot_workers(len(runs))) as pool:
        done = list(pool.map(lambda run: (run[0],) + boot(run[0], run[1], run[2], args), runs))
    for name, scenario, r in done:
        if r is None:
            continue
        results[name] = r
        check(not r["timedOut"] and r["linux"]["end"] and r["linux"]["errors"] == [],
              "%s: Linux readout timedOut=%s %s" % (name, r["timedOut"], r["linux"]))
        started = [b["option"] for b in r["bootOptions"]]
        check(started == ["Boot0001"], "%s: boot options started %s, expected Boot0001" % (name, started))
        # The reference platform storage service makes the NVMe drives' records: every drive has one.
        records, reports, processors, _ = inventory.expected_run(scenario, version)
        inventory.check_records(name, r, records)
        without_this = lambda calls: [{k: v for k, v in c.items() if k != "this"} for c in calls]
        check(without_this(r["storage"]) == without_this(reports), "%s: reference storage reports %s, expected %s"
              % (name, r["storage"], reports))
        check(sorted((f["name"], f["status"]) for f in r["fixtures"]) == sorted((n, 0) for n in REFERENCE),
              "%s: reference code's lines %s" % (name, r["fixtures"]))
        calls = [(p["socket"], p["status"], p["size"]) for p in r["processor"]]
        check(calls == [(1, 0, 0x3B)], "%s: the reference SMM consumer's calls %s, expected socket 1 filled" %
              (name, calls))
        if calls == [(1, 0, 0x3B)]:
            check(r["processor"][0]["decoded"] == processors[0][0], "%s: socket 1 record %s, expected %s" %
                  (name, r["processor"][0]["decoded"], processors[0][0]))
        print("%s: %d type 242 records (%d NVMe), %d storage reports, socket %s from SMM" % (
            name, len(r["type242"]), sum(1 for x in r["type242"] if x["driveType"] == 1), len(r["storage"]),
            [p["socket"] for p in r["processor"]]))
    if "fvtool" in results:
        for name in ("edk2", "edk2-boot-esp"):
            if name in results:
                same = results[name]["structures"] == results["fvtool"]["structures"]
                check(same, "%s: the SMBIOS table differs from the fvtool-made image's" % name)
                if same:
                    print("%s: SMBIOS table byte-identical to the fvtool-made image's (%d structures, %d type 242)"
                          % (name, len(results[name]["structures"]), len(results[name]["type242"])))


def main():
    parser = boots.argument_parser("edk2-runs", 240)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--build", action="store_true", help="build the EDK2 image (scripts/edk2_ovmf.py)")
    mode.add_argument("--ffs", action="store_true", help="compare EDK2's FFS files with the efi build's")
    mode.add_argument("--boots", action="store_true", help="boot the EDK2 image and the fvtool-made one")
    parser.add_argument("--jobs", type=int, help="EDK2 build threads (default: the script's)")
    args = parser.parse_args()
    if args.build:
        start = time.monotonic()
        result = result_dir(args)
        check(result is not None, "scripts/edk2_ovmf.py failed")
        print("EDK2 build: %.0f s" % (time.monotonic() - start))
        return boots.outcome("EDK2 build")
    if args.ffs:
        check_ffs(args)
        return boots.outcome("EDK2 FFS files")
    if boots.skipped():
        return 77
    if not args.decoder:
        parser.error("--boots needs --decoder")
    if not boots.prepare_guest(args.decoder):
        return 1
    check_boots(args)
    return boots.outcome("EDK2-built image boots")


if __name__ == "__main__":
    sys.exit(main())
