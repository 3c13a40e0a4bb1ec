#!/usr/bin/env python3
"""The integrator's page tried as written: both modules inserted into each OVMF
build that the installed ovmf ships by the page's own fvtool insert commands,
each image booted to Linux by the runner (--firmware-file, which pairs the
image with its variable store and SMM as the page's QEMU lines do), and the
records checked against the counts the page promises.

    test_own_ovmf.py --decoder SmbiosDecode [--efi-build-dir DIR] [--out DIR] [--ovmf-dir DIR]

The builds are those of Tools/qemu_run/ovmf_builds.py: Debian 12 ships
OVMF_CODE.fd, OVMF_CODE.secboot.fd, OVMF_CODE_4M.fd and
OVMF_CODE_4M.secboot.fd; Debian 13 the two 4 MB ones and
OVMF_CODE_4M.secboot.strictnx.fd. The test names the builds it covers and
those it skips for being absent. --ovmf-dir takes the builds and their
stores from another folder (an unpacked ovmf package of another release) in
place of /usr/share/OVMF, and boots each with that folder's store (--vars).

The page's commands insert both modules with the storage connect helper (the
inventory's gated file and the helper's driver and application). Per build
(docs/integration.md, "Try it on your own OVMF"):
  - OVMF_CODE.secboot.fd (2 MB, SMM), OVMF_CODE_4M.fd (4 MB, no SMM) and
    OVMF_CODE_4M.secboot.strictnx.fd (4 MB, SMM) with the storage fixture
    added: every record of the example machine;
  - OVMF_CODE.fd (2 MB, no SMM) and OVMF_CODE_4M.secboot.fd (4 MB, SMM) with
    the modules only: the SATA drives' records, no NVMe record;
    OVMF_CODE_4M.secboot.fd with a boot order (the ESP's bootindex), which
    the helper makes no different;
  - every image also gets the processor probe: on the SMM builds it reads
    socket 1's record from ProcessorInfoSmm in SMM; on the SMM-less builds
    fvtool warns that both SMM files will never be dispatched, the image
    holds no SMM core, no SMM fixture starts (nor, so, ProcessorInfoSmm),
    and the boot reaches Linux as the stock one does.
Each insert command must print its file lines, the volume line and the
output line. Every boot's machine carries the structures the page spells out
as bytes (its type 4, 197, 9 and 203 files, read from the page's text in
place of the example machine's of the same handles), so the records checked
are those the page's own bytes give. Two guests at most run side by side.

Exit status 77 (skipped) when QEMU, every one of the builds or a present
build's store is missing.
"""

import concurrent.futures
import json
import os
import re
import shlex
import struct
import subprocess
import sys

import firmware_boots as boots
from firmware_boots import ROOT, SCENARIOS, check
import common
import flash
import ovmf_builds
import test_qemu_inventory as inventory
sys.path.insert(0, os.path.join(ROOT, "Tests", "Docs"))
from test_quoted_commands import page_structures  # noqa: E402

PAGE = os.path.join(ROOT, "docs", "integration.md")
SECTION = "## Try it on your own OVMF"
SCENARIO = "qemu-example.json"
STORAGE_FIXTURE = "PlatformStorageFixtureDxe"
PROBE = "ProcessorInfoProbeSmm"
SMM_FILES = ["ProcessorInfoSmm", PROBE]
# The builds that get the storage fixture besides the probe, and the one booted with a boot order (a build
# both releases ship).
WITH_STORAGE = ("OVMF_CODE.secboot.fd", "OVMF_CODE_4M.fd", "OVMF_CODE_4M.secboot.strictnx.fd")
WITH_BOOT_ORDER = "OVMF_CODE_4M.secboot.fd"
BUILDS = list(ovmf_builds.BUILDS)
OVMF_DIR = ovmf_builds.OVMF_DIR
DRIVE_TYPE_NVME = 1


def page_section():
    with open(PAGE) as f:
        text = f.read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end >= 0 else len(text)]


def structure_entry(data):
    """A scenario's smbios entry for one whole structure DATA (header, formatted area, strings)."""
    length = data[1]
    strings = [] if data[length:length + 2] == b"\0\0" else data[length:].split(b"\0")[:-2]
    return {"type": data[0], "handle": "0x%04X" % struct.unpack_from("<H", data, 2)[0],
            "bytes": data[4:length].hex(), "strings": [t.decode("ascii") for t in strings]}


def with_page_structures(scenario, text):
    """SCENARIO with each SMBIOS structure the page TEXT spells out as bytes in place of its structure of the
    same handle; None, with a failed check, when the page's files are not five structures of the machine."""
    entries = [structure_entry(data) for data in page_structures(text).values()]
    handles = {int(e["handle"], 16): e for e in scenario["smbios"]}
    replaced = {int(e["handle"], 16): e for e in entries}
    if not check(len(replaced) >= 5 and set(replaced) <= set(handles),
                 "the page's structure files have handles %s, the example machine %s" %
                 (sorted(map(hex, replaced)), sorted(map(hex, handles)))):
        return None
    return dict(scenario, smbios=[replaced.get(int(e["handle"], 16), e) for e in scenario["smbios"]])


def insert_commands(section):
    """Debian code image name -> the words of the section's fvtool insert command for it."""
    commands = {}
    for line in section.splitlines():
        if line.startswith("    python3 Tools/fvtool insert "):
            words = shlex.split(line)
            commands[os.path.basename(words[3])] = words
    return commands


def promised_counts(section):
    """(records with the modules only, records with the storage fixture too) from the section's table."""
    rows = re.findall(r"^\| (the modules[^|]*) \| (\d+):", section, re.M)
    counts = {STORAGE_FIXTURE in inserted: int(count) for inserted, count in rows}
    return counts.get(False), counts.get(True)


def inserted_names(words, extra):
    """The user-interface names of the files an insert command inserts, in order (a module's UI name is its
    own in each of its FFS files), the fixtures EXTRA after them."""
    return [os.path.basename(w)[:-len(".ffs")].split(".")[0] for w in words if w.endswith(".ffs")] + extra


def insert(words, efi_dir, out, extra, ovmf_dir):
    """Runs the page's insert command with the build's FFS files, the fixtures EXTRA after the others, Debian's
    image taken from OVMF_DIR and the output in OUT; (exit status, stdout, stderr, image)."""
    image = os.path.join(out, words[words.index("-o") + 1])
    files = [os.path.join(efi_dir, w[len("build/efi/"):]) if w.startswith("build/efi/") else
             os.path.join(ovmf_dir, w[len(OVMF_DIR) + 1:]) if w.startswith(OVMF_DIR + "/") else w for w in words]
    files[files.index("-o"):files.index("-o")] = [os.path.join(efi_dir, name + ".ffs") for name in extra]
    files[files.index("-o") + 1] = image
    done = subprocess.run([sys.executable] + files[1:], cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    return done.returncode, done.stdout, done.stderr, image


def check_insert(name, status, stdout, stderr, names, smm):
    """The insert's lines: one per file in its order, the volume, the output; the SMM warnings where no SMM
    core is."""
    lines = stdout.splitlines()
    check(status == 0, "%s: fvtool insert exit status %d: %s" % (name, status, stderr.strip()))
    check([re.sub(r'.* name "([^"]*)"$', r"\1", l) for l in lines[:-2]] == names and
          all(l.startswith("inserted file lzma@") for l in lines[:-2]), "%s: insert printed %s" % (name, lines))
    check(len(lines) >= 2 and lines[-2].startswith("into volume 7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1 at ")
          and " free 0x" in lines[-2] and lines[-1].startswith("wrote "), "%s: insert printed %s" % (name, lines))
    warned = re.findall(r'^fvtool: warning: file \S+ "(\w+)" \(type smm\) goes into an image with no SMM core', stderr,
                        re.M)
    check(warned == ([] if smm else [n for n in names if n in SMM_FILES]) and
          len(stderr.splitlines()) == len(warned), "%s: insert warned %r" % (name, stderr))


def check_boot(name, status, output, out, smm, storage, records, counts, scenario):
    result = boots.read_result(name, status, output, out)
    if result is None:
        return
    check(result["linux"]["end"] and result["linux"]["kernel"], "%s: Linux %s" % (name, result["linux"]))
    expected = records if storage else [r for r in records if r["driveType"] != DRIVE_TYPE_NVME]
    check(len(expected) == counts[storage], "%s: the page promises %d records, the example machine gives %d" %
          (name, counts[storage], len(expected)))
    inventory.check_records(name, result, expected)
    started = sorted(f["name"] for f in result["fixtures"])
    check(started == sorted(([PROBE] if smm else []) + ([STORAGE_FIXTURE] if storage else [])),
          "%s: fixtures started %s" % (name, started))
    socket1 = [p for p in result["processor"] if p["socket"] == 1]
    if smm:
        _, _, processors, _ = inventory.expected_run(scenario, inventory.qemu_version())
        check(len(socket1) == 1 and socket1[0]["status"] == 0 and
              socket1[0]["decoded"]["currentSpeed"] == processors[0][0]["currentSpeed"],
              "%s: the probe's socket 1 record %s" % (name, socket1))
    else:
        check(result["processor"] == [] and result["extract"] == [],
              "%s: an SMM driver ran in an image without SMM: %s" % (name, result["processor"]))


def main():
    parser = boots.argument_parser("own-ovmf", 150, decoder_required=True)
    parser.add_argument("--ovmf-dir", default=OVMF_DIR,
                        help="the OVMF builds and their stores (default %s); another folder's builds boot with "
                             "that folder's store" % OVMF_DIR)
    args = parser.parse_args()
    ovmf_dir = os.path.abspath(args.ovmf_dir)
    present, absent = ovmf_builds.shipped(ovmf_dir)
    if boots.skipped():
        return 77
    stores = {}
    for build in present:
        layout = ovmf_builds.layout_of_code(os.path.getsize(os.path.join(ovmf_dir, build)))
        check(layout is not None, "%s: no flash layout has its size" % build)
        if layout:
            stores[build] = layout.store_path(folder=ovmf_dir)
    missing = sorted(set(p for p in stores.values() if not os.path.exists(p)))
    if not present or missing:
        print("SKIPPED: %s in %s" % ("missing " + ", ".join(missing) if missing else "none of " + ", ".join(BUILDS),
                                     ovmf_dir))
        return 77
    print("covers: %s" % ", ".join(present))
    print("skips, absent from %s: %s" % (ovmf_dir, ", ".join(absent) or "none"))
    efi_dir = boots.efi_build_dir(args)
    section = page_section()
    commands = insert_commands(section)
    counts = promised_counts(section)
    check(sorted(commands) == sorted(BUILDS), "the page's insert commands are for %s" % sorted(commands))
    check(None not in counts, "the page's record counts: %s" % (counts,))
    if boots.FAILURES or not boots.prepare_guest():
        return boots.outcome("own OVMF")
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(SCENARIOS, SCENARIO)) as f:
        scenario = json.load(f)
    records, _, _, _ = inventory.expected_run(scenario, inventory.qemu_version())
    runs = []
    for build in present:
        smm = flash.pair(os.path.join(ovmf_dir, build), stores[build]).smm
        storage = build in WITH_STORAGE
        extra = ([STORAGE_FIXTURE] if storage else []) + [PROBE]
        status, stdout, stderr, image = insert(commands[build], efi_dir, args.out, extra, ovmf_dir)
        names = inserted_names(commands[build], extra)
        check(names[:2] == ["StorageInventoryDxe", "ProcessorInfoSmm"] and "StorageConnectDxe" in names,
              "%s: the page's command inserts %s" % (build, names))
        check_insert(build, status, stdout, stderr, names, smm)
        if status == 0:
            check(flash.pair(image, stores[build]).smm == smm, "%s: SMM core after the insert: %s" % (build, not smm))
            runs.append((build, image, smm, storage))
    with open(PAGE) as f:
        booted = with_page_structures(scenario, f.read())
    if booted is None:
        return boots.outcome("own OVMF")
    plain, ordered = os.path.join(args.out, "page-" + SCENARIO), os.path.join(args.out, "boot-order-" + SCENARIO)
    with open(plain, "w") as f:
        json.dump(booted, f, indent=2)
    with open(ordered, "w") as f:
        json.dump(dict(booted, qemu=dict(booted["qemu"], bootOrder=["esp"])), f, indent=2)
    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(2)) as pool:
        # The page's stores are Debian's own: another folder's builds get that folder's store.
        boots_done = {build: pool.submit(boots.run, ["--firmware-file", image, ordered if build == WITH_BOOT_ORDER
                                                     else plain] +
                                         (["--vars", stores[build]] if ovmf_dir != OVMF_DIR else []),
                                         args.decoder, os.path.join(args.out, "run-" + build), args.timeout)
                      for build, image, _, _ in runs}
        for build, _, smm, storage in runs:
            status, output, out = boots_done[build].result()
            check_boot(build, status, output, out, smm, storage, records, counts, scenario)
    return boots.outcome("own OVMF: %s (absent, skipped: %s)" % (", ".join(present), ", ".join(absent) or "none"))


if __name__ == "__main__":
    sys.exit(main())
