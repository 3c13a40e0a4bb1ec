#!/usr/bin/env python3
"""Both inventory images in OVMF on QEMU, checked against what QEMU's device
models and the injected SMBIOS structures say.

For every scenario (the example machine and the second machine) the expected
type 242 records, platform storage reports, processor records and data-extract
calls are derived from the scenario file and from the facts of QEMU's device
models listed below; the run must match them field by field and in order.
`dmidecode --from-dump` must read the dump without complaint and list every
type 242 structure with its strings, and SmbiosDecode must decode the dump
as the runner does.

Exit status 77 (skipped) when qemu-system-x86_64 or OVMF is missing.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
RUNNER = os.path.join(ROOT, "Tools", "qemu_run")
sys.path.insert(0, RUNNER)
import host  # noqa: E402
import machine as qemu_machine  # noqa: E402
import readout  # noqa: E402
SCENARIOS = [os.path.join(ROOT, "Tests", "Scenarios", name) for name in ("qemu-example.json", "qemu-second.json")]

EFI_INVALID_PARAMETER = 0x8000000000000002

# QEMU's NVMe controller model (hw/nvme): PCI vendor 0x1B36, model text, IEEE
# OUI 52-54-00 in Identify bytes 73-75 with CMIC 0, power state 0 maximum
# power 2500 centiwatts (MXPS 0), a SMART log with no warning, 0 % used and
# 0 power-on hours in a fresh run. Its firmware revision is QEMU's version.
NVME_VENDOR = 0x1B36
NVME_MODEL = "QEMU NVMe Ctrl"
NVME_OUI_WORD = 0x00525400
NVME_WATTS = 25
# QEMU's IDE/AHCI disk model: firmware revision "2.5+" (the hardware version
# of current machine types), no nominal form factor (word 168 = 0), and READ
# LOG EXT of the device statistics ends with ABRT, so no power-on hours.
SATA_FIRMWARE = "2.5+"

FAMILY_NAMES = {(0x0B, 0x000B): "Intel(R) Pentium(R) processor", (0xFE, 0x0118): "ARM"}
FORM_FACTOR_BY_SLOT = {0x20: 3, 0x14: 5, 0x15: 5, 0x16: 5, 0x17: 5}

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def number(value):
    return value if isinstance(value, int) else int(str(value), 0)


def qemu_version():
    text = subprocess.run(["qemu-system-x86_64", "--version"], stdout=subprocess.PIPE, text=True).stdout
    return re.search(r"version (\S+)", text).group(1)


# ---------------------------------------------------------------- expectations

def structures_of(scenario):
    """The injected structures by handle, in the order they were given."""
    out = []
    for entry in scenario.get("smbios", []):
        formatted = bytes(4) + bytes.fromhex(entry["bytes"])
        out.append({"type": number(entry["type"]), "handle": number(entry["handle"]), "bytes": formatted,
                    "strings": entry.get("strings", [])})
    return out


def pci_path(addr):
    device = number(addr)
    return "PciRoot(0x0)/Pci(0x%X,0x0)" % device


def controller_paths(scenario):
    """The controller device paths OVMF gives, in its handle order (PCI order)."""
    machine = scenario["qemu"]
    nvme = sorted(machine.get("nvme", []), key=lambda c: number(c["addr"]))
    ahci = [{"id": c["id"], "path": pci_path(c["addr"]), "addr": number(c["addr"])} for c in machine.get("ahci", [])]
    ahci.append({"id": qemu_machine.CHIPSET_AHCI, "path": "PciRoot(0x0)/Pci(0x1F,0x2)", "addr": 0x1F})
    ahci.sort(key=lambda c: c["addr"])
    return [(c, pci_path(c["addr"])) for c in nvme], ahci


def match_type203(structures, path):
    """The first type 203 record (table order) whose path is a node prefix of path."""
    nodes = path.split("/")
    for s in structures:
        if s["type"] != 203:
            continue
        text = s["strings"][s["bytes"][0x1C] - 1]
        prefix = text.split("/")
        if nodes[:len(prefix)] == prefix:
            return s
    return None


def expected_run(scenario, version):
    """Type 242 records, storage reports and processor records the run must show."""
    structures = structures_of(scenario)
    by_handle = {s["handle"]: s for s in structures}
    nvme, ahci = controller_paths(scenario)
    records, reports = [], []
    for controller, path in nvme:
        t203 = match_type203(structures, path)
        if t203 is not None:
            b = t203["bytes"]
            if b[0x17] != 8 and struct.unpack_from("<HH", b, 8) == (0x1B4B, 0x2241):
                continue
        slot = by_handle.get(struct.unpack_from("<H", t203["bytes"], 4)[0]) if t203 else None
        slot = slot if slot is not None and slot["type"] == 9 else None
        slot_type = slot["bytes"][5] if slot else 2
        slot_id = slot["bytes"][9] if slot else 0
        total = sum(ns["sizeMiB"] * 1024 * 1024 for ns in controller["namespaces"])
        capacity = (total // 1000000) & 0xFFFFFFFF
        records.append({"type203Handle": t203["handle"] if t203 else 0xFFFE, "driveType": 1,
                        "worldWideName": NVME_OUI_WORD, "capacityMb": capacity, "powerOnHours": 0,
                        "percentageUsed": 0, "powerWattage": NVME_WATTS,
                        "formFactor": FORM_FACTOR_BY_SLOT.get(slot_type, 0), "healthStatus": 0,
                        "stringNumbers": [1, 2, 3], "serialNumber": controller["serial"], "modelNumber": NVME_MODEL,
                        "firmwareVersion": version[:8].rstrip()})
        reports.append({"slot": slot_id, "watts": NVME_WATTS, "capacityMb": capacity, "model": NVME_MODEL,
                        "driveId": "%04x_%s_%s" % (NVME_VENDOR, NVME_MODEL, controller["serial"]), "this": 1})
    drives = scenario["qemu"].get("sata", [])
    for controller in ahci:
        t203 = match_type203(structures, controller["path"])
        if t203 is not None and t203["bytes"][0x17] != 8:
            continue
        for drive in sorted((d for d in drives if qemu_machine.drive_controller(d) == controller["id"]),
                            key=lambda d: d["port"]):
            sectors = drive["sizeMiB"] * 1024 * 1024 // 512
            wwn = number(drive.get("wwn", 0))
            words = [(wwn >> 48) & 0xFFFF, (wwn >> 32) & 0xFFFF, (wwn >> 16) & 0xFFFF, wwn & 0xFFFF]
            records.append({"type203Handle": t203["handle"] if t203 else 0xFFFE,
                            "driveType": 4 if drive.get("rotationRate", 0) == 1 else 2,
                            "worldWideName": words[0] | (words[1] << 16) | (words[2] << 32) | (words[3] << 48),
                            "capacityMb": (((sectors // 1000) * 512) // 1000) & 0xFFFFFFFF, "powerOnHours": 0,
                            "percentageUsed": 0, "powerWattage": 0, "formFactor": 0, "healthStatus": 0,
                            "stringNumbers": [1, 2, 3], "serialNumber": drive["serial"],
                            "modelNumber": drive["model"], "firmwareVersion": SATA_FIRMWARE})
    processors = []
    type4 = [s for s in structures if s["type"] == 4]
    for index, s in enumerate(type4[:1]):   # the service keeps one socket
        b = s["bytes"]
        entry = {"oemValue": 0, "currentSpeed": struct.unpack_from("<H", b, 0x16)[0],
                 "stepping": struct.unpack_from("<I", b, 8)[0] & 0xF, "fixedValue": 4,
                 "externalClock": struct.unpack_from("<H", b, 0x12)[0], "socketNumber": index + 1}
        for oem in structures:
            if oem["type"] == 197 and struct.unpack_from("<H", oem["bytes"], 4)[0] == s["handle"]:
                entry["oemValue"], entry["socketNumber"] = oem["bytes"][8], oem["bytes"][9]
        family = FAMILY_NAMES.get((b[6], struct.unpack_from("<H", b, 0x28)[0]), "")
        processors.append((entry, family))
    return records, reports, processors, len(type4)


# ---------------------------------------------------------------- checks

def check_records(name, result, records):
    got = result["type242"]
    check(len(got) == len(records), "%s: %d type 242 records, expected %d" % (name, len(got), len(records)))
    handles = [r["handle"] for r in got]
    check(len(set(handles)) == len(handles) and 0xFFFE not in handles, "%s: record handles %s" % (name, handles))
    for index, (record, expected) in enumerate(zip(got, records)):
        for key, value in expected.items():
            check(record[key] == value, "%s: record %d (%s) %s = %r, expected %r" %
                  (name, index + 1, expected["serialNumber"], key, record[key], value))


def check_storage(name, result, reports):
    check(result["storage"] == reports, "%s: storage reports %s, expected %s" % (name, result["storage"], reports))


def expected_extract_calls(family, smram=None):
    """The SetRecordString calls one filled record makes: the family name, then an empty string.
    smram: whether each string must lie inside SMRAM (None: not reported)."""
    calls = [{"this": 1, "class": 5, "kind": 3, "field": 0x12, "size": 0x3B, "record": "caller", "string": family},
             {"this": 1, "class": 5, "kind": 3, "field": 0x13, "size": 0x3B, "record": "caller", "string": ""}]
    if smram is not None:
        for call in calls:
            call["smram"] = smram
    return calls


def check_processor(name, result, processors, asked, smram=None):
    """The service's answers for the socket numbers asked, in order: a filled record for a
    socket of the table, EFI_INVALID_PARAMETER with nothing written for any other."""
    calls = result["processor"]
    check([p["socket"] for p in calls] == list(asked), "%s: sockets asked %s" % (name, [p["socket"] for p in calls]))
    for p in calls:
        record = bytes.fromhex(p["record"])
        if 1 <= p["socket"] <= len(processors):
            entry, family = processors[p["socket"] - 1]
            check(p["status"] == 0 and p["size"] == 0x3B, "%s: socket %d status 0x%x size 0x%x" %
                  (name, p["socket"], p["status"], p["size"]))
            check(p["decoded"] == entry, "%s: socket %d record %s, expected %s" % (name, p["socket"], p["decoded"], entry))
            untouched = record[0:1] + record[2:0x23] + record[0x3B:]
            check(record[1] == p["socket"] and untouched == b"\xa5" * len(untouched),
                  "%s: socket %d bytes outside the fields changed" % (name, p["socket"]))
            check(p["extract"] == expected_extract_calls(family, smram), "%s: socket %d data-extract calls %s" % (name, p["socket"], p["extract"]))
        else:
            check(p["status"] == EFI_INVALID_PARAMETER and p["size"] == 0xBEEF and p["extract"] == [],
                  "%s: socket %d beyond the table: status 0x%x size 0x%x calls %s" %
                  (name, p["socket"], p["status"], p["size"], p["extract"]))
            check(record == b"\xa5" + bytes([p["socket"]]) + b"\xa5" * 62, "%s: socket %d record written" %
                  (name, p["socket"]))


def check_run(name, result):
    check(result["loads"].get("StorageInventoryDxe.efi") == {"load": 0, "start": 0},
          "%s: StorageInventoryDxe load/start %s" % (name, result["loads"].get("StorageInventoryDxe.efi")))
    check(result["loads"].get("ProcessorInfoSmm.efi") == {"load": 0, "start": 0},
          "%s: ProcessorInfoSmm load/start %s" % (name, result["loads"].get("ProcessorInfoSmm.efi")))
    check(result["unexpected"] == [], "%s: unexpected service calls %s" % (name, result["unexpected"]))
    # QEMU's upper CMOS bank reads 0xFF: debug selector 0xFF, so the modules
    # send no message. The harness's own record shows that capture works.
    ours = [m for m in result["messages"] if m["caller"] != "InventoryHarness"]
    check(ours == [], "%s: module messages %s" % (name, ours))
    own = [m for m in result["messages"] if m["caller"] == "InventoryHarness"]
    check(len(own) == 1 and own[0]["valid"] and own[0]["level"] == 0x40 and own[0]["value"] == 0x03050000 and
          own[0]["text"] == "InventoryHarness: status-code self-check 42\n",
          "%s: status-code self-check %s" % (name, own))
    check(result["codes"] is not None and result["codes"]["dropped"] == 0, "%s: codes %s" % (name, result["codes"]))


def check_dump(name, out, result, decoder, entry_major):
    dump = os.path.join(out, "smbios.bin")
    with open(dump, "rb") as f:
        head = f.read(5)
    check(head.startswith(b"_SM3_" if entry_major >= 3 else b"_SM_"), "%s: dump entry point %r" % (name, head))
    run = subprocess.run(["dmidecode", "--from-dump", dump], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(run.returncode == 0 and run.stderr == "", "%s: dmidecode exit %d, stderr %r" % (name, run.returncode, run.stderr))
    blocks = [b for b in run.stdout.split("\n\n") if "DMI type 242," in b]
    check(len(blocks) == len(result["type242"]), "%s: dmidecode lists %d type 242 structures" % (name, len(blocks)))
    for block, record in zip(blocks, result["type242"]):
        strings = block.split("Strings:")[-1].split()
        wanted = " ".join([record["serialNumber"], record["modelNumber"], record["firmwareVersion"]]).split()
        check("Handle 0x%04X" % record["handle"] in block and strings == wanted,
              "%s: dmidecode block for handle 0x%04X: %r" % (name, record["handle"], block))
    if decoder:
        decoded = subprocess.run([decoder, dump, "--json"], stdout=subprocess.PIPE, text=True)
        check(decoded.returncode == 0, "%s: SmbiosDecode exit %d" % (name, decoded.returncode))
        drives = json.loads(decoded.stdout)["drives"] if decoded.returncode == 0 else []
        for mine, theirs in zip(result["type242"], drives):
            theirs = readout.record_form(theirs)
            check(mine == theirs, "%s: SmbiosDecode %s, runner %s" % (name, theirs, mine))
        check(len(drives) == len(result["type242"]), "%s: SmbiosDecode found %d drives" % (name, len(drives)))


def check_host_twin(name, out, scenario, result, host_runner, decoder, version):
    """The host emulator, given the twin of the QEMU machine, publishes the same records."""
    twin_path = os.path.join(out, "host-twin.json")
    with open(twin_path, "w") as f:
        json.dump(host.host_twin(scenario, version), f, indent=2)
    dump = os.path.join(out, "host-smbios.bin")
    run = subprocess.run([host_runner, twin_path, "--dump", dump, "--module", "StorageInventoryDxe", "--module",
                          "ProcessorInfoSmm"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(out, "host-run.log"), "w") as f:
        f.write(run.stdout)
    if not check(run.returncode == 0 and os.path.exists(dump), "%s: host twin run exit %d" % (name, run.returncode)):
        return
    twin_records = readout.decode_dump(decoder or readout.DECODER, dump)
    strip = lambda records: [{k: v for k, v in r.items() if k != "handle"} for r in records]  # noqa: E731
    check(strip(twin_records) == strip(result["type242"]), "%s: host twin records %s differ from OVMF's %s" %
          (name, strip(twin_records), strip(result["type242"])))
    # The platform storage reports as the emulator's report prints them.
    host_reports = re.findall(r'^  ReportNvmeDrive SlotId=(\d+) PowerWattage=(\d+) CapacityMb=(\d+) '
                              r'ModelNumber="([^"]*)" DriveId="([^"]*)"$', run.stdout, re.M)
    ovmf_reports = [(str(r["slot"]), str(r["watts"]), str(r["capacityMb"]), r["model"], r["driveId"])
                    for r in result["storage"]]
    check(host_reports == ovmf_reports, "%s: host twin storage reports %s differ from OVMF's %s" %
          (name, host_reports, ovmf_reports))
    # The processor record of socket 1 as the emulator's report prints it.
    report = run.stdout.split("== Processor records", 1)[-1]
    socket = report.split("Socket 1:", 1)[-1] if "Socket 1:" in report else ""
    values = dict(re.findall(r"^  (\w+)(?: \(MHz\))? +(\d+)$", socket, re.M))
    decoded = next((p["decoded"] for p in result["processor"] if p["socket"] == 1), {})
    host_record = {key: int(values[key[0].upper() + key[1:]]) for key in decoded if key[0].upper() + key[1:] in values}
    check(len(decoded) == 6 and host_record == decoded,
          "%s: host twin processor record %s differs from OVMF's %s" % (name, host_record, decoded))
    family = next((e["string"] for p in result["processor"] if p["socket"] == 1 for e in p["extract"]
                   if e["field"] == 0x12), None)
    check(family is not None and ('field 0x12 "%s"' % family) in socket,
          "%s: host twin family name differs from OVMF's %r" % (name, family))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--decoder", help="SmbiosDecode binary to compare with")
    parser.add_argument("--host-runner", help="RunScenario binary: compare the host twin of each machine")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "qemu-test"))
    parser.add_argument("--build-dir", default=os.environ.get("FW_EFI_BUILD_DIR"),
                        help="firmware build directory (default: the efi preset's)")
    parser.add_argument("--image-dir", help="take the .efi images from this directory and build nothing")
    args = parser.parse_args()

    status = subprocess.run([sys.executable, RUNNER, "--harness", "--check-tools"], stdout=subprocess.PIPE, text=True)
    if status.returncode == 77:
        print("SKIPPED: the OVMF bench is not installed (" + status.stdout.strip() + ")")
        return 77
    version = qemu_version()
    image_dir = args.image_dir
    for index, path in enumerate(SCENARIOS):
        name = os.path.basename(path)
        out = os.path.join(args.out, os.path.splitext(name)[0])
        command = [sys.executable, RUNNER, "--harness", path, "--out", out, "--quiet"]
        if args.decoder:
            command += ["--decoder", args.decoder]
        if image_dir:
            command += ["--image-dir", image_dir]
        elif args.build_dir:
            command += ["--build-dir", args.build_dir]
        print("== %s" % name, flush=True)
        shutil.rmtree(out, ignore_errors=True)   # the runner refuses a folder holding files it did not write
        run = subprocess.run(command)
        if not check(run.returncode == 0, "%s: runner exit status %d" % (name, run.returncode)):
            continue
        image_dir = args.build_dir or os.path.join(ROOT, "build", "efi")
        with open(os.path.join(out, "result.json")) as f:
            result = json.load(f)
        with open(path) as f:
            scenario = json.load(f)
        records, reports, processors, sockets = expected_run(scenario, version)
        check_run(name, result)
        check_records(name, result, records)
        check_storage(name, result, reports)
        check_processor(name, result, processors, range(1, sockets + 2))
        check_dump(name, out, result, args.decoder, result["smbiosVersion"][0])
        if args.host_runner:
            check_host_twin(name, out, scenario, result, args.host_runner, args.decoder, version)
        print("   %d drive records, %d storage reports, %d processor calls, %.1f s in QEMU" %
              (len(result["type242"]), len(result["storage"]), len(result["processor"]), result["elapsedSeconds"]))
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("QEMU inventory: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
