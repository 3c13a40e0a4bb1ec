#!/usr/bin/env python3
"""OVMF's device-path text protocols against the kit's built-in conversions.

One harness boot of the example machine: the harness converts a list of texts
and every handle's device path with OVMF's EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL /
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL and with the kit's own conversions, and
prints both (DPTEXT-* lines, Platform/Qemu/Harness/DevicePathTextProbe.cpp).

What must hold, because the inventory image converts through the platform's
protocols by default and through the kit's code when built with
FW_DEVICE_PATH_TEXT=BuiltIn:

  * every type 203 path text of the scenario files converts to the same bytes
    with both, so a controller matches the same record in both builds;
  * every handle's path prints the same text in the modules' form
    (DisplayOnly FALSE, AllowShortcuts TRUE), so the NVMe and SATA path
    messages read the same in both builds;
  * the differences found where the two part (listed below) stay as they are:
    a change on either side changes what a type 203 record can match.

The differences are printed as a table. Exit status 77 (skipped) when
qemu-system-x86_64 or OVMF is missing.
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
RUNNER = os.path.join(ROOT, "Tools", "qemu_run")
SCENARIO = os.path.join(ROOT, "Tests", "Scenarios", "qemu-example.json")
sys.path.insert(0, HERE)
from test_qemu_inventory import FAILURES, check  # noqa: E402

# Texts on which OVMF and the kit part, and how: "platform" and "kit" are the
# hex of the converted path, None for no path (NULL).
END = "7fff0400"
PCI_ROOT = "02010c00d041030a00000000"
FROM_TEXT_DIFFERENCES = {
    # A value past its field: OVMF keeps the low byte (device 0x00), the kit
    # refuses the node.
    "Pci(0x100,0x0)": {"platform": "010106000000" + END, "kit": None},
    # Characters that are no number, text after the last node, a blank before
    # a separator: OVMF reads on (zz as 0), the kit refuses the text.
    "PciRoot(0x0)/Pci(zz,0x0)": {"platform": PCI_ROOT + "010106000000" + END, "kit": None},
    "PciRoot(0x0)/Pci(0x4,0x0)x": {"platform": PCI_ROOT + "010106000004" + END, "kit": None},
    "PciRoot(0x0) /Pci(0x4,0x0)": {"platform": PCI_ROOT + "010106000004" + END, "kit": None},
    # A numeric _HID: the kit stores the number, OVMF reads it as PNP-form
    # letters and builds another identifier.
    "Acpi(0x0A0341D0,0x0)": {"platform": "02010c001043d04100000000" + END, "kit": PCI_ROOT + END},
    # The NVMe EUI-64: OVMF stores the bytes in the reverse of the text's
    # order (and prints them back reversed), the kit in the text's order. The
    # type 203 search cuts the namespace node and its parent off, so this
    # does not reach a match.
    "NVMe(0x1,01-02-03-04-05-06-07-08)": {"platform": "0317100001000000" + "0807060504030201" + END,
                                          "kit": "0317100001000000" + "0102030405060708" + END},
    "NVMe(1,0102030405060708)": {"platform": "03171000010000000000000000000008" + END, "kit": None},
    # The empty text: OVMF gives no path, the kit the end-only path.
    "": {"platform": None, "kit": END},
}

def unhex_text(value):
    return None if value == "-" else bytes.fromhex(value).decode("ascii")


def unhex_path(value):
    return None if value == "-" else value


def probe_lines(harness_log):
    lines = []
    with open(harness_log) as f:
        for line in f:
            if "DPTEXT-" in line:
                line = line[line.index("DPTEXT-"):].strip()
                kind, rest = line.split(" ", 1) if " " in line else (line, "")
                lines.append((kind, dict(word.split("=", 1) for word in rest.split())))
    return lines


def type203_texts():
    """Every type 203 path string of the scenario files (string number at offset 0x1C)."""
    texts = set()
    for path in glob.glob(os.path.join(ROOT, "Tests", "Scenarios", "*.json")):
        with open(path) as f:
            scenario = json.load(f)
        for entry in scenario.get("smbios", []):
            if int(str(entry["type"]), 0) == 203:
                formatted = bytes(4) + bytes.fromhex(entry["bytes"])
                texts.add(entry["strings"][formatted[0x1C] - 1])
    return sorted(texts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image-dir", required=True, help="take the .efi images from this directory")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "qemu-device-path-text"))
    args = parser.parse_args()

    status = subprocess.run([sys.executable, RUNNER, "--harness", "--check-tools"], stdout=subprocess.PIPE, text=True)
    if status.returncode == 77:
        print("SKIPPED: the OVMF bench is not installed (" + status.stdout.strip() + ")")
        return 77
    shutil.rmtree(args.out, ignore_errors=True)   # the runner refuses a folder holding files it did not write
    run = subprocess.run([sys.executable, RUNNER, "--harness", SCENARIO, "--image-dir", args.image_dir,
                          "--out", args.out, "--quiet"])
    if not check(run.returncode == 0, "runner exit status %d" % run.returncode):
        return 1

    lines = probe_lines(os.path.join(args.out, "harness.log"))
    protocols = [f for kind, f in lines if kind == "DPTEXT-PROTOCOLS"]
    check(protocols == [{"to": "1", "from": "1"}], "OVMF's text protocols: %s" % protocols)

    from_text = {unhex_text(f["text"]): (unhex_path(f["platform"]), unhex_path(f["kit"]))
                 for kind, f in lines if kind == "DPTEXT-FROM"}
    to_text = [f for kind, f in lines if kind == "DPTEXT-TO"]

    # Every type 203 text of the scenarios: the same bytes from both.
    for text in type203_texts():
        check(text in from_text, "type 203 text %r was not probed" % text)
        if text in from_text:
            platform, kit = from_text[text]
            check(platform is not None and platform == kit,
                  "type 203 text %r: OVMF %s, kit %s" % (text, platform, kit))

    # Every handle's path in the modules' form: the same text from both.
    handles = [f for f in to_text if f["source"] == "handle"]
    check(len(handles) >= 10, "%d handle paths probed" % len(handles))
    for f in handles:
        check(f["platform"] == f["kit"], "handle path %s: OVMF %r, kit %r" %
              (f["path"], unhex_text(f["platform"]), unhex_text(f["kit"])))

    # The known differences, both ways.
    for text, want in FROM_TEXT_DIFFERENCES.items():
        got = from_text.get(text)
        check(got == (want["platform"], want["kit"]), "text %r: OVMF %s, kit %s; expected %s, %s" %
              (text, got and got[0], got and got[1], want["platform"], want["kit"]))
    others = [t for t, (p, k) in from_text.items() if p != k and t not in FROM_TEXT_DIFFERENCES]
    check(others == [], "texts that now convert differently: %s" % others)

    print("Texts OVMF and the kit convert differently:")
    for text, (platform, kit) in sorted(from_text.items()):
        if platform != kit:
            print("  %-40r OVMF %-40s kit %s" % (text, platform or "NULL", kit or "NULL"))
    print("Paths whose text differs (made from the probe texts):")
    for f in to_text:
        if f["platform"] != f["kit"]:
            print("  display=%s shortcuts=%s OVMF %r, kit %r" %
                  (f["display"], f["shortcuts"], unhex_text(f["platform"]), unhex_text(f["kit"])))

    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("Device-path text: OVMF and the kit agree wherever the inventory depends on it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
