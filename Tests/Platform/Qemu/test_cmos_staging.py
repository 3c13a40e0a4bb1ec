#!/usr/bin/env python3
"""What the QEMU runner stages for a scenario besides its devices: the upper
CMOS bank as two debug ports, and the fixtures' settings as fw_cfg files.
Scenarios QEMU cannot stage are refused with one line, before anything is
built or booted."""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "Tools", "qemu_run"))
import cmos_staging  # noqa: E402

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)


def staged(scenario, out):
    try:
        value = cmos_staging.cmos_value(scenario)
        return value, cmos_staging.cmos_options(value, out), cmos_staging.fw_cfg_options(scenario)
    except cmos_staging.StagingError as error:
        return "refused", str(error), None


def main():
    out = tempfile.mkdtemp(prefix="cmos-staging-")
    log = os.path.join(out, "cmos-index.log")
    ports = lambda n: ["-chardev", "null,id=cmosdata",  # noqa: E731
                       "-device", "isa-debugcon,iobase=0x73,readback=%d,chardev=cmosdata" % n,
                       "-chardev", "file,id=cmosidx,path=" + log,
                       "-device", "isa-debugcon,iobase=0x72,readback=0x5a,chardev=cmosidx"]
    uniform = cmos_staging.uniform_cmos
    cases = [
        ("no cmos section: QEMU's own ports", {}, (None, [], [])),
        ("every byte 10", {"cmos": uniform(10)}, (10, ports(10), [])),
        ("every byte 1, a lower-bank byte aside", {"cmos": dict(uniform(1), **{"0x10": 7})}, (1, ports(1), [])),
        ("every byte 0xFF: no ports", {"cmos": uniform(0xFF)}, (0xFF, [], [])),
        ("only the selector set: the rest reads 0", {"cmos": {"0xC0": 10}}, "0xC0=0xA, 0xC1-0xEF=0x0"),
        ("selector 9 with a custom mask", {"cmos": {"0xC0": 9, "0xC4": "0x40", "0xC7": 32}},
         "0xC0=0x9, 0xC1-0xC3=0x0, 0xC4=0x40, 0xC5-0xC6=0x0, 0xC7=0x20, 0xC8-0xEF=0x0"),
        ("a byte that is no byte", {"cmos": {"0xC0": 256}}, "fit in a byte"),
        ("fixtures left out (list)", {"services": ["dataExtract", "smmStatusCode"]},
         (None, [], ["-fw_cfg", "name=opt/inventory/dataExtract,string=absent",
                     "-fw_cfg", "name=opt/inventory/smmStatusCode,string=absent"])),
        ("fixtures left out (object)", {"services": {"platformStorage": False, "statusCode": True}},
         (None, [], ["-fw_cfg", "name=opt/inventory/platformStorage,string=absent"])),
        ("an unknown name goes to the firmware", {"services": ["noSuchService"]},
         (None, [], ["-fw_cfg", "name=opt/inventory/noSuchService,string=absent"])),
        ("OVMF's own service", {"services": ["smbios"]}, "OVMF's own smbios service"),
        ("a name QEMU cannot take", {"services": ["a,b"]}, "cannot be a QEMU fw_cfg file name"),
    ]
    for what, scenario, wanted in cases:
        got = staged(scenario, out)
        if isinstance(wanted, str):
            check(got[0] == "refused" and wanted in got[1] and "\n" not in got[1], "%s: %r" % (what, got))
        else:
            check(got == wanted, "%s: staged %r, expected %r" % (what, got, wanted))

    # One configuration load of an image, as the index port logs it.
    check(cmos_staging.index_sequence().hex() == "c05ae0e1e2e35ae4e5e6e75ae8e9eaeb5aecedeeef5a",
          "index sequence %s" % cmos_staging.index_sequence().hex())

    # The runner refuses such a scenario in one line (exit status 2), before it builds, boots or writes
    # anything.
    scenario = os.path.join(out, "mixed.json")
    with open(scenario, "w") as f:
        json.dump({"cmos": {"0xC0": 9, "0xC4": 64}}, f)
    for form in ([], ["--harness"]):
        run = subprocess.run([sys.executable, os.path.join(ROOT, "Tools", "qemu_run"), scenario,
                              "--firmware-dir", out, "--image-dir", out, "--out", os.path.join(out, "run")] + form,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = run.stderr.strip().split("\n")
        check(run.returncode == 2 and len(lines) == 1 and "only as one value" in lines[0] and
              not os.path.exists(os.path.join(out, "run")),
              "runner %s: exit %d, %r" % (form, run.returncode, run.stderr))
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("CMOS and fixture staging: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
