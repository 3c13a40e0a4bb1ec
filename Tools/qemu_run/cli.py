#!/usr/bin/env python3
"""Boots the inventory modules in OVMF on QEMU and prints what they published.

    run_qemu.py [SCENARIO] [--out DIR]             the machine booted to Linux on the flash image (default:
                                                   the example machine, the test image with the fixtures)
    run_qemu.py --image product [SCENARIO]         the same on the product image (no fixtures)
    run_qemu.py --harness [SCENARIO] [--out DIR]   the harness application loads both images after boot
    run_qemu.py --harness --bench [SCENARIO]       the same with the harness's timing shim (bench.json)
    run_qemu.py --host SCENARIO [--out DIR]        the same scenario file on the host emulator

The firmware-image form builds the flash images (cmake --build --preset efi
--target firmware: Debian's SMM build of OVMF with both modules in its DXE
volume, and for the test image the fixtures too), where OVMF's own DXE
dispatcher and SMM core start the modules. It boots QEMU -machine
q35,smm=on (TCG) with the image as read-only pflash unit 0, a fresh copy of
OVMF_VARS_4M.fd as unit 1, the scenario's NVMe controllers, SATA drives and
-smbios file= blobs, and an EFI system partition (linux_guest.py: systemd-boot,
Debian's cloud kernel and an initramfs) on a virtio disk that no bootindex
names, so the firmware's boot manager connects every controller before it
boots. Linux prints `dmidecode -t 242`, its SMBIOS entry point and the raw
table of /sys/firmware/dmi/tables on the serial console and powers off; the
fixtures print their reports on the debug console (port 0x402). DIR gets:

    console.log     everything the serial console printed (firmware, boot manager, Linux)
    debugcon.log    the fixtures' marked lines
    smbios.bin      the table Linux read, in the format of dmidecode --dump-bin
    type242.json    the type 242 records as Tools/SmbiosDecode decodes smbios.bin,
                    with their type 203 and slot
    storage.json    the ReportNvmeDrive calls (platform-storage fixture)
    processor.json  the SMM probe's calls of the processor service and the records
    extract.json    the SetRecordString calls (data-extract fixture), smram = the
                    string lay inside SMRAM
    result.json     all of the above, the NULL-argument calls, every SMBIOS
                    structure, the boot option started, the guest's dmidecode
                    text and where it disagrees with SmbiosDecode
    inventory.txt   the inventory table that is also printed

The harness form builds the .efi images (cmake --preset efi), lays out a FAT
boot volume (EFI/BOOT/BOOTX64.EFI = the harness, the two module images in its
root), boots OVMF without SMM and writes the same files from the harness's
marked lines on the serial console (harness.log, messages.json: the debug
records captured from the modules and the harness's self-check record; the
SMBIOS table is the one the harness read through the SMBIOS protocol).

The host form builds Tools/RunScenario (cmake --preset host) and runs the
scenario on the emulator, printing the formatted debug log and the records;
a QEMU machine (a scenario with a "qemu" section) runs as its host twin: the
same SMBIOS structures and controllers that answer as QEMU's models do, at
the device paths OVMF gives them (written to DIR/host-twin.json).

Python 3 standard library only.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import linux_guest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_SCENARIO = os.path.join(ROOT, "Tests", "Scenarios", "qemu-example.json")
MARKER = "@@INV "
QEMU = "qemu-system-x86_64"
OVMF_SINGLE = ["/usr/share/qemu/OVMF.fd", "/usr/share/ovmf/OVMF.fd"]
OVMF_SPLIT = [("/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"),
              ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd")]
MODULES = ["StorageInventoryDxe.efi", "ProcessorInfoSmm.efi"]
HARNESS = "InventoryHarness.efi"

DRIVE_TYPES = {1: "NVMe", 2: "SATA HDD", 4: "SATA SSD"}
STATUS_NAMES = {0: "EFI_SUCCESS", 0x8000000000000002: "EFI_INVALID_PARAMETER", 0x8000000000000003: "EFI_UNSUPPORTED",
                0x8000000000000004: "EFI_BAD_BUFFER_SIZE", 0x8000000000000006: "EFI_NOT_READY",
                0x8000000000000009: "EFI_OUT_OF_RESOURCES", 0x800000000000000E: "EFI_NOT_FOUND"}
FORM_FACTORS = {0: "-", 3: "2.5\"", 5: "<1.8\""}


class RunError(Exception):
    pass


def say(quiet, text):
    if not quiet:
        print(text, file=sys.stderr, flush=True)


def number(value):
    """A scenario number: an int, or a string in any base Python reads ("0x4")."""
    if isinstance(value, int):
        return value
    return int(str(value), 0)


# ---------------------------------------------------------------- environment

def find_ovmf():
    """Firmware options for QEMU, or None when OVMF is not installed."""
    for path in OVMF_SINGLE:
        if os.path.exists(path):
            return {"bios": path}
    for code, variables in OVMF_SPLIT:
        if os.path.exists(code) and os.path.exists(variables):
            return {"code": code, "vars": variables}
    return None


def missing_tools():
    """What the OVMF bench needs and this machine lacks (empty when complete)."""
    missing = []
    if shutil.which(QEMU) is None:
        missing.append(QEMU + " (package qemu-system-x86)")
    if find_ovmf() is None:
        missing.append("OVMF firmware (package ovmf)")
    return missing


def run_checked(command, quiet, what):
    say(quiet, "== " + what + ": " + " ".join(command))
    result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout)
        raise RunError(what + " failed (exit status %d)" % result.returncode)
    return result.stdout


def build_images(build_dir, quiet):
    """Builds the firmware images; returns the directory that holds them."""
    if build_dir is not None:
        build_dir = os.path.abspath(build_dir)
    if build_dir is None:
        run_checked(["cmake", "--preset", "efi"], quiet, "Configuring the firmware build")
        run_checked(["cmake", "--build", "--preset", "efi"], quiet, "Building the firmware images")
        return os.path.join(ROOT, "build", "efi")
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        run_checked(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "efi-toolchain.cmake"),
                     "-DCMAKE_BUILD_TYPE=Release"], quiet, "Configuring the firmware build")
    run_checked(["cmake", "--build", build_dir], quiet, "Building the firmware images")
    return build_dir


# ---------------------------------------------------------------- boot volume

def make_boot_volume(work, images, quiet, bench=False):
    """A FAT image (mtools) with the harness as the boot program, or a fat: folder.
    With bench, a file BENCH in the root puts the harness in its benchmark mode."""
    folder = os.path.join(work, "volume")
    os.makedirs(os.path.join(folder, "EFI", "BOOT"), exist_ok=True)
    if bench:
        with open(os.path.join(folder, "BENCH"), "w") as f:
            f.write("timing shim around the inventory\n")
    shutil.copy(images[HARNESS], os.path.join(folder, "EFI", "BOOT", "BOOTX64.EFI"))
    for name in MODULES:
        if name in images:
            shutil.copy(images[name], os.path.join(folder, name))
    if shutil.which("mformat") and shutil.which("mcopy") and shutil.which("mmd"):
        image = os.path.join(work, "boot.img")
        with open(image, "wb") as f:
            f.truncate(16 * 1024 * 1024)
        say(quiet, "== Laying out the FAT boot volume " + image)
        for command in (["mformat", "-i", image, "::"],
                        ["mmd", "-i", image, "::/EFI", "::/EFI/BOOT"],
                        ["mcopy", "-i", image, os.path.join(folder, "EFI", "BOOT", "BOOTX64.EFI"), "::/EFI/BOOT/"]):
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        for name in MODULES:
            if name in images:
                subprocess.run(["mcopy", "-i", image, os.path.join(folder, name), "::/"], check=True)
        if bench:
            subprocess.run(["mcopy", "-i", image, os.path.join(folder, "BENCH"), "::/"], check=True)
        return "file=" + image + ",format=raw"
    say(quiet, "== mtools missing: the boot volume is the folder " + folder)
    return "file=fat:" + folder + ",format=raw,read-only=on"


# ---------------------------------------------------------------- SMBIOS blobs

def structure_bytes(entry):
    """One SMBIOS structure from a scenario entry {type, handle, bytes, strings}."""
    formatted = bytes.fromhex(entry.get("bytes", "").replace(" ", ""))
    if len(formatted) + 4 > 255:
        raise RunError("SMBIOS structure of type %s is too long" % entry.get("type"))
    data = struct.pack("<BBH", number(entry["type"]), len(formatted) + 4, number(entry["handle"])) + formatted
    strings = entry.get("strings", [])
    if strings:
        data += b"".join(s.encode("ascii") + b"\0" for s in strings) + b"\0"
    else:
        data += b"\0\0"
    return data


# ---------------------------------------------------------------- QEMU options

def machine_options(scenario, smm=False):
    """-machine, memory and processor options of a scenario's QEMU machine."""
    machine = scenario.get("qemu", {})
    options = ["q35"]
    if smm:
        options.append("smm=on")
    if number(machine.get("smbiosEntryPoint", 32)) == 64:
        options.append("smbios-entry-point-type=64")
    # QEMU wants exactly one type 4 blob per processor socket.
    sockets = machine.get("sockets", 1)
    return [QEMU, "-machine", ",".join(options), "-accel", "tcg", "-m", str(machine.get("memoryMiB", 256)),
            "-smp", "%d,sockets=%d" % (sockets, sockets), "-nodefaults", "-no-user-config", "-no-reboot",
            "-display", "none", "-monitor", "none"]


# Benchmark boots run QEMU with transparent huge pages off for its process
# (prctl PR_SET_THP_DISABLE, inherited across exec). With them on, the first
# touch of each new 2 MiB of QEMU's memory (its translation buffer, guest RAM)
# costs one host fault that zeroes 2 MiB: 5.6-6.4 ms on this machine (perf:
# do_huge_pmd_anonymous_page, init_pages_in_batches), charged whole to
# whatever guest instruction ran at that moment - in most boots a stretch of
# 11-20 million counter ticks between two boot-service calls a few dozen
# instructions apart. With 4 KiB pages each touch pays for its own page.
PR_SET_THP_DISABLE = 41


def without_huge_pages():
    """preexec_fn of the benchmark boots' QEMU: transparent huge pages off for it."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0)


def machine_devices(scenario, work):
    """The scenario's NVMe controllers, AHCI controllers, SATA drives (blank disks in work) and -smbios blobs."""
    machine = scenario.get("qemu", {})
    command = []

    def disk(name, size_mib):
        path = os.path.join(work, name + ".img")
        with open(path, "wb") as f:
            f.truncate(int(size_mib * 1024 * 1024))
        return path

    for controller in machine.get("nvme", []):
        cid = controller["id"]
        command += ["-device", "nvme,id=%s,serial=%s,bus=pcie.0,addr=%s" % (cid, controller["serial"], controller["addr"])]
        for ns in controller.get("namespaces", []):
            drive = "%s-ns%d" % (cid, ns["nsid"])
            block = ns.get("blockSize", 512)
            command += ["-drive", "if=none,id=%s,format=raw,file=%s" % (drive, disk(drive, ns["sizeMiB"])),
                        "-device", "nvme-ns,drive=%s,bus=%s,nsid=%d,logical_block_size=%d,physical_block_size=%d"
                        % (drive, cid, ns["nsid"], block, block)]
    for controller in machine.get("ahci", []):
        command += ["-device", "ahci,id=%s,bus=pcie.0,addr=%s" % (controller["id"], controller["addr"])]
    for index, drive in enumerate(machine.get("sata", [])):
        name = "sata%d" % index
        bus = "%s.%d" % (drive.get("controller", "ide"), drive["port"])
        device = "ide-hd,bus=%s,drive=%s,serial=%s,model=%s,rotation_rate=%d" % (
            bus, name, drive["serial"], drive["model"], drive.get("rotationRate", 0))
        if "wwn" in drive:
            device += ",wwn=0x%x" % number(drive["wwn"])
        command += ["-drive", "if=none,id=%s,format=raw,file=%s" % (name, disk(name, drive["sizeMiB"])),
                    "-device", device]
    for index, entry in enumerate(scenario.get("smbios", [])):
        blob = os.path.join(work, "smbios-%02d-type%d.bin" % (index, number(entry["type"])))
        with open(blob, "wb") as f:
            f.write(structure_bytes(entry))
        command += ["-smbios", "file=" + blob]
    return command


def qemu_command(scenario, work, volume, ovmf):
    """The harness boot: OVMF without SMM, the harness as the boot program of the first disk."""
    machine = scenario.get("qemu", {})
    command = machine_options(scenario) + ["-serial", "stdio"]
    if "bios" in ovmf:
        command += ["-bios", ovmf["bios"]]
    else:
        variables = os.path.join(work, "OVMF_VARS.fd")
        shutil.copy(ovmf["vars"], variables)
        command += ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + ovmf["code"],
                    "-drive", "if=pflash,format=raw,unit=1,file=" + variables]
    command += ["-drive", "if=none,id=bootvol," + volume,
                "-device", "virtio-blk-pci,drive=bootvol,bootindex=0,bus=pcie.0,addr=" + machine.get("bootAddr", "0x2")]
    return command + machine_devices(scenario, work)


# ---------------------------------------------------------------- harness lines

def unhex_text(value):
    if value == "-":
        return None
    return bytes.fromhex(value).decode("latin-1")


def fields(line):
    """key=value words of a marked line (values have no blanks)."""
    out = {}
    for word in line.split()[1:]:
        if "=" in word:
            key, value = word.split("=", 1)
            out[key] = value
    return out


def parse_harness(lines):
    result = {"controllers": [], "structures": [], "storage": [], "processor": [], "extract": [],
              "messages": [], "loads": {}, "smm": [], "unexpected": [], "smbiosVersion": None,
              "fixtures": [], "processorNull": [], "smmFacts": [], "dispatch": [],
              "codes": None, "selfCheck": None, "smbiosEntryPoints": None, "begin": False, "end": False,
              "bench": {"time": None, "nvme": [], "ata": [], "phases": []}}
    pending_extract = []
    for line in lines:
        kind = line.split(" ", 1)[0]
        f = fields(line)
        if kind == "BEGIN":
            result["begin"] = True
        elif kind == "END":
            result["end"] = True
        elif kind == "CONTROLLER":
            result["controllers"].append({"kind": f["kind"], "path": unhex_text(f["path"]), "bytes": f["bytes"]})
        elif kind == "SMBIOS":
            result["structures"].append(line.split(" ", 1)[1].strip())
        elif kind == "SMBIOS-VERSION":
            result["smbiosVersion"] = [int(f["major"]), int(f["minor"])]
        elif kind == "SMBIOS-ENTRY":
            result["smbiosEntryPoints"] = {k: v == "1" for k, v in f.items()}
        elif kind == "STORAGE":
            result["storage"].append({"slot": int(f["slot"]), "watts": int(f["watts"]),
                                      "capacityMb": int(f["capacityMb"]), "model": unhex_text(f["model"]),
                                      "driveId": unhex_text(f["driveId"]), "this": int(f["this"])})
        elif kind == "PROC":
            record = bytes.fromhex(f["record"])
            result["processor"].append({"socket": int(f["socket"]), "status": int(f["status"], 16),
                                        "size": int(f["size"], 16), "record": f["record"],
                                        "decoded": decode_processor_record(record), "extract": pending_extract})
            pending_extract = []
        elif kind == "EXTRACT":
            call = {"this": int(f["this"]), "class": int(f["class"]), "kind": int(f["kind"]),
                    "field": int(f["field"], 16), "size": int(f["size"], 16),
                    "record": f["record"], "string": unhex_text(f["string"])}
            if "smram" in f:
                call["smram"] = f["smram"] == "1"
            result["extract"].append(call)
            pending_extract.append(call)
        elif kind == "PROC-NULL":
            result["processorNull"].append({"argument": f["argument"], "socket": int(f["socket"]),
                                            "status": int(f["status"], 16), "size": int(f["size"], 16),
                                            "record": f["record"], "extract": pending_extract})
            pending_extract = []
        elif kind == "FIXTURE":
            result["fixtures"].append({"name": f["name"], "status": int(f["status"], 16)})
        elif kind == "DISPATCH":
            result["dispatch"].append(f)
        elif kind == "SMM-FACT":
            result["smmFacts"].append(f)
        elif kind == "MSG":
            result["messages"].append({"caller": f["caller"], "type": int(f["type"], 16), "value": int(f["value"], 16),
                                       "debug": f["debug"] == "1", "valid": f["valid"] == "1",
                                       "level": int(f["level"], 16), "format": unhex_text(f["format"]),
                                       "text": unhex_text(f["text"])})
        elif kind == "LOAD":
            result["loads"][f["name"]] = {"load": int(f["load"], 16), "start": int(f["start"], 16)}
        elif kind == "CODES":
            result["codes"] = {k: int(v) for k, v in f.items()}
        elif kind in ("BENCH-TIME", "BENCH-SERVICES", "BENCH-IRQ", "BENCH-SHIM"):
            result["bench"][{"BENCH-TIME": "time", "BENCH-SERVICES": "services", "BENCH-IRQ": "irq",
                             "BENCH-SHIM": "shim"}[kind]] = {k: int(v) for k, v in f.items()}
        elif kind == "BENCH-LONGEST":
            result["bench"]["longestOwn"] = {k: (v if k in ("endedBy", "after") else int(v, 0)) for k, v in f.items()}
        elif kind == "BENCH-TSC":
            result["bench"]["tscHz"] = int(f["hz"])
        elif kind == "BENCH-PHASE":
            result["bench"]["phases"].append({"kind": f["kind"], "controller": int(f["controller"]),
                                              "wall": int(f["wall"]), "own": int(f["own"])})
        elif kind in ("BENCH-NVME", "BENCH-ATA"):
            result["bench"]["nvme" if kind == "BENCH-NVME" else "ata"].append({k: int(v, 0) for k, v in f.items()})
        elif kind == "SELF-CHECK":
            result["selfCheck"] = int(f["status"], 16)
        elif kind.startswith("SMM-") or kind in ("PROC-SERVICE", "ROUTER", "STORAGE-INSTALL", "CONNECT"):
            result["smm"].append(line)
        if "UNEXPECTED" in kind:
            result["unexpected"].append(line)
    return result


def decode_processor_record(record):
    def u32(offset):
        return struct.unpack_from("<I", record, offset)[0]
    return {"oemValue": u32(0x23), "currentSpeed": u32(0x27), "stepping": u32(0x2B), "fixedValue": u32(0x2F),
            "externalClock": u32(0x33), "socketNumber": u32(0x37)}


# ---------------------------------------------------------------- SMBIOS table

def split_strings(structure):
    """Formatted area length and the list of strings of one structure."""
    length = structure[1]
    area = structure[length:]
    if area[:2] == b"\0\0":
        return []
    return [s.decode("latin-1") for s in area.rstrip(b"\0").split(b"\0")]


def string_at(structure, number_):
    strings = split_strings(structure)
    if number_ == 0 or number_ > len(strings):
        return None
    return strings[number_ - 1]


def table_bytes(structures):
    """The packed table, with an end structure (type 127) when GetNext gave none."""
    data = b"".join(structures)
    if not structures or structures[-1][0] != 127:
        data += struct.pack("<BBH", 127, 4, 0xFEFF) + b"\0\0"
    return data


def dump_bytes(structures, version):
    """dmidecode --dump-bin layout: the entry point at 0, the table at 0x20."""
    table = table_bytes(structures)
    count = len(structures) + (0 if structures and structures[-1][0] == 127 else 1)
    major, minor = version
    if major >= 3:
        entry = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, major, minor, 0, 1, 0, len(table), 0x20))
        entry[5] = (-sum(entry)) & 0xFF
    else:
        largest = max(len(s) for s in structures) if structures else 0
        entry = bytearray(struct.pack("<4sBBBBHB5s5sBHIHB", b"_SM_", 0, 0x1F, major, minor, largest, 0, b"\0" * 5,
                                      b"_DMI_", 0, len(table), 0x20, count, (major << 4) | (minor & 0xF)))
        entry[0x15] = (-sum(entry[0x10:0x1F])) & 0xFF
        entry[4] = (-sum(entry[0:0x1F])) & 0xFF
    return bytes(entry).ljust(0x20, b"\0") + table


def decode_type242(structures):
    """Type 242 records with the type 203 and type 9 structures they point to."""
    by_handle = {}
    for s in structures:
        by_handle.setdefault(struct.unpack_from("<H", s, 2)[0], s)
    records = []
    for s in structures:
        if s[0] != 242 or s[1] < 0x2A:
            continue
        record = {
            "handle": struct.unpack_from("<H", s, 2)[0],
            "type203Handle": struct.unpack_from("<H", s, 4)[0],
            "driveType": s[6],
            "worldWideName": struct.unpack_from("<Q", s, 7)[0],
            "capacityMb": struct.unpack_from("<I", s, 0x0F)[0],
            "powerOnHours": int.from_bytes(s[0x13:0x23], "little"),
            "percentageUsed": s[0x23],
            "powerWattage": s[0x24],
            "formFactor": s[0x25],
            "healthStatus": s[0x26],
            "stringNumbers": [s[0x27], s[0x28], s[0x29]],
            "serialNumber": string_at(s, s[0x27]),
            "modelNumber": string_at(s, s[0x28]),
            "firmwareVersion": string_at(s, s[0x29]),
            "type203": None,
            "slot": None,
        }
        t203 = by_handle.get(record["type203Handle"])
        if t203 is not None and t203[0] == 203 and len(t203) > 0x28:
            associated = struct.unpack_from("<H", t203, 4)[0]
            record["type203"] = {
                "associatedHandle": associated,
                "vendorId": struct.unpack_from("<H", t203, 8)[0],
                "deviceId": struct.unpack_from("<H", t203, 0x0A)[0],
                "deviceKind": t203[0x17],
                "devicePath": string_at(t203, t203[0x1C]),
            }
            t9 = by_handle.get(associated)
            if t9 is not None and t9[0] == 9 and t9[1] > 9:
                record["slot"] = {"handle": associated, "designation": string_at(t9, t9[4]),
                                  "slotType": t9[5], "slotId": struct.unpack_from("<H", t9, 9)[0]}
        records.append(record)
    return records


# ---------------------------------------------------------------- report

def status_text(status):
    return "%s (0x%x)" % (STATUS_NAMES[status], status) if status in STATUS_NAMES else "status 0x%x" % status


def format_table(result):
    rows = [["#", "Kind", "Serial", "Model", "FW", "MB", "WWN", "Form", "Hlth", "Hours", "Used", "W", "T203",
             "Device path (type 203)", "Slot"]]
    for index, r in enumerate(result["type242"], 1):
        t203 = r["type203"]
        slot = r["slot"]
        rows.append([
            str(index), DRIVE_TYPES.get(r["driveType"], str(r["driveType"])), r["serialNumber"] or "",
            r["modelNumber"] or "", r["firmwareVersion"] or "", str(r["capacityMb"]),
            "0x%x" % r["worldWideName"], FORM_FACTORS.get(r["formFactor"], str(r["formFactor"])),
            str(r["healthStatus"]), str(r["powerOnHours"]), "%d%%" % r["percentageUsed"], str(r["powerWattage"]),
            "0x%04x" % r["type203Handle"], (t203["devicePath"] or "") if t203 else "-",
            ("%s (type 0x%02x, ID %d)" % (slot["designation"], slot["slotType"], slot["slotId"])) if slot else "-"])
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    firmware = result.get("form") == "firmware"
    title = "Drive inventory (SMBIOS type 242 records)"
    if firmware:
        entry = result["smbiosEntryPoint"]
        title += " as Linux %s read them from /sys/firmware/dmi/tables (SMBIOS %d.%d, %s entry point)" % (
            result["linux"]["kernel"], entry["major"], entry["minor"], entry["anchor"])
    out = [title, ""] + lines + [""]
    out.append("Platform storage reports (ReportNvmeDrive):")
    for s in result["storage"]:
        out.append("  slot %d, %d W, %d MB, model \"%s\", id \"%s\"" % (s["slot"], s["watts"], s["capacityMb"],
                                                                      s["model"], s["driveId"]))
    out.append("")
    out.append("Processor service (FillProcessorSnmpRecord%s):" % (", called from SMRAM" if firmware else ""))
    for p in result["processor"]:
        if p["status"] == 0:
            d = p["decoded"]
            name = next((e["string"] for e in p["extract"] if e["field"] == 0x12), None)
            out.append("  socket %d: speed %d MHz, external clock %d MHz, stepping %d, socket number %d, OEM value %d,"
                       " size 0x%x, family \"%s\"" % (p["socket"], d["currentSpeed"], d["externalClock"], d["stepping"],
                                                     d["socketNumber"], d["oemValue"], p["size"], name))
        else:
            out.append("  socket %d: %s" % (p["socket"], status_text(p["status"])))
    for p in result.get("processorNull", []):
        out.append("  socket %d with a NULL %s: %s" % (p["socket"], p["argument"], status_text(p["status"])))
    if firmware:
        calls = result["extract"]
        out.append("  data-extract calls: %d, strings inside SMRAM: %d" %
                   (len(calls), sum(1 for c in calls if c.get("smram"))))
        out.append("")
        out.append("Fixtures: " + (", ".join("%s %s" % (x["name"], status_text(x["status"])) for x in result["fixtures"])
                                   or "none (no fixture line on the debug console)"))
        boots = result["bootOptions"]
        out.append("Boot manager started: " + (", ".join('%s "%s" from %s' % (b["option"], b["description"],
                                                                              b["devicePath"]) for b in boots)
                                               or "nothing it printed"))
        agree = result["dmidecodeDisagreements"]
        out.append("Guest dmidecode -t 242: " + ("agrees with SmbiosDecode" if not agree else
                                                 "%d disagreement(s), see result.json" % len(agree)))
        return "\n".join(out) + "\n"
    out.append("")
    ours = [m for m in result["messages"] if m["caller"] != "InventoryHarness"]
    out.append("Debug messages of the modules: %d" % len(ours))
    for m in ours:
        out.append("  [%s 0x%08x] %s" % (m["caller"], m["level"], (m["text"] or "").rstrip("\n")))
    for name, load in sorted(result["loads"].items()):
        out.append("Image %s: LoadImage 0x%x, StartImage 0x%x" % (name, load["load"], load["start"]))
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- the two forms

def scenario_and_results(args):
    """The scenario of an OVMF boot and its result folder (made): --out, or build/qemu-run/<scenario>."""
    with open(args.scenario) as f:
        scenario = json.load(f)
    name = os.path.splitext(os.path.basename(args.scenario))[0]
    out = os.path.abspath(args.out or os.path.join(ROOT, "build", "qemu-run", name))
    os.makedirs(out, exist_ok=True)
    return scenario, out


def run_ovmf(args):
    missing = missing_tools()
    if missing:
        raise RunError("the OVMF bench needs: " + ", ".join(missing))
    scenario, out = scenario_and_results(args)
    image_dir = os.path.abspath(args.image_dir) if args.image_dir else build_images(args.build_dir, args.quiet)
    images = {}
    for name in [HARNESS] + MODULES:
        path = os.path.join(image_dir, name)
        if os.path.exists(path):
            images[name] = path
        elif name == HARNESS or not args.allow_missing:
            raise RunError("missing image " + path)
    work = tempfile.mkdtemp(prefix="qemu-inventory-")
    try:
        volume = make_boot_volume(work, images, args.quiet, args.bench)
        command = qemu_command(scenario, work, volume, find_ovmf())
        with open(os.path.join(out, "qemu-command.txt"), "w") as f:
            f.write(" ".join(command) + "\n")
        say(args.quiet, "== Booting OVMF on QEMU (TCG, time-out %d s)" % args.timeout)
        started = time.time()
        try:
            completed = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=args.timeout,
                                       preexec_fn=without_huge_pages if args.bench else None)
            console = completed.stdout.decode("latin-1")
            errors = completed.stderr.decode("latin-1")
            timed_out = False
        except subprocess.TimeoutExpired as expired:
            console = (expired.stdout or b"").decode("latin-1")
            errors = (expired.stderr or b"").decode("latin-1")
            timed_out = True
        elapsed = time.time() - started
    finally:
        shutil.rmtree(work, ignore_errors=True)
    console = console.replace("\r", "")
    with open(os.path.join(out, "console.log"), "w") as f:
        f.write(console)
    lines = [line[line.index(MARKER) + len(MARKER):].rstrip() for line in console.split("\n") if MARKER in line]
    with open(os.path.join(out, "harness.log"), "w") as f:
        f.write("\n".join(lines) + "\n")
    result = parse_harness(lines)
    result["scenario"] = os.path.abspath(args.scenario)
    result["elapsedSeconds"] = round(elapsed, 1)
    result["timedOut"] = timed_out
    result["qemuStderr"] = errors
    structures = [bytes.fromhex(s) for s in result["structures"]]
    result["type242"] = decode_type242(structures)
    if result["smbiosVersion"] is not None:
        with open(os.path.join(out, "smbios.bin"), "wb") as f:
            f.write(dump_bytes(structures, result["smbiosVersion"]))
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=2)
    outputs = [("type242.json", "type242"), ("storage.json", "storage"), ("processor.json", "processor"),
               ("extract.json", "extract"), ("messages.json", "messages")]
    if args.bench:
        outputs.append(("bench.json", "bench"))
    for name, key in outputs:
        with open(os.path.join(out, name), "w") as f:
            json.dump(result[key], f, indent=2)
    if timed_out or not result["end"]:
        raise RunError("QEMU %s before the harness finished; see %s" %
                       ("timed out" if timed_out else "stopped", os.path.join(out, "console.log")))
    table = format_table(result)
    with open(os.path.join(out, "inventory.txt"), "w") as f:
        f.write(table)
    if not args.quiet:
        print(table, end="")
        print("Results in %s (%.1f s in QEMU)" % (out, elapsed))
    return 0


# ---------------------------------------------------------------- firmware image form

# Debian's SMM build of OVMF (the firmware images are made from its code
# volume) and the variable store the machine gets a fresh copy of.
SMM_CODE = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
SMM_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
FIRMWARE_IMAGES = {"test": "OVMF_CODE_TEST.fd", "product": "OVMF_CODE.fd"}
DECODER = os.path.join(ROOT, "build", "host", "Tools", "SmbiosDecode")
RESULT_FILES = ["console.log", "debugcon.log", "smbios.bin", "type242.json", "storage.json", "processor.json",
                "extract.json", "inventory.txt", "result.json", "qemu-command.txt"]
BOOT_STARTED = re.compile(r'BdsDxe: starting (Boot[0-9A-F]{4}) "([^"]*)" from (\S+)')


def firmware_missing_tools():
    """What the firmware-image boot needs and this machine lacks (empty when complete)."""
    missing = []
    if shutil.which(QEMU) is None:
        missing.append(QEMU + " (package qemu-system-x86)")
    for path in (SMM_CODE, SMM_VARS):
        if not os.path.exists(path):
            missing.append(path + " (package ovmf)")
    return missing


def build_firmware(build_dir, quiet):
    """Builds the flash images (target firmware); returns the directory that holds them."""
    if build_dir is None:
        run_checked(["cmake", "--preset", "efi"], quiet, "Configuring the firmware build")
        run_checked(["cmake", "--build", "--preset", "efi", "--target", "firmware"], quiet,
                    "Building the flash images (OVMF with our modules and the test fixtures)")
        return os.path.join(ROOT, "build", "efi", "firmware")
    build_dir = os.path.abspath(build_dir)
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        run_checked(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "efi-toolchain.cmake"),
                     "-DCMAKE_BUILD_TYPE=Release"], quiet, "Configuring the firmware build")
    run_checked(["cmake", "--build", build_dir, "--target", "firmware"], quiet,
                "Building the flash images (OVMF with our modules and the test fixtures)")
    return os.path.join(build_dir, "firmware")


def find_decoder(path, quiet):
    """SmbiosDecode: the given binary, or the host preset's, built when it is missing."""
    if path is not None:
        if not os.path.exists(path):
            raise RunError("no SmbiosDecode at " + path)
        return os.path.abspath(path)
    if not os.path.exists(DECODER):
        run_checked(["cmake", "--preset", "host"], quiet, "Configuring the host build")
        run_checked(["cmake", "--build", "--preset", "host", "--target", "SmbiosDecode"], quiet,
                    "Building the SMBIOS decoder (Tools/SmbiosDecode)")
    return DECODER


def firmware_command(scenario, work, code, esp, console, debugcon):
    """The firmware-image boot: QEMU's SMM machine with the flash image, the ESP and the scenario's devices."""
    machine = scenario.get("qemu", {})
    variables = os.path.join(work, "OVMF_VARS_4M.fd")
    shutil.copy(SMM_VARS, variables)
    command = machine_options(scenario, smm=True) + [
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code,
        "-drive", "if=pflash,format=raw,unit=1,file=" + variables,
        "-serial", "file:" + console,
        # The fixtures write to I/O port 0x402 (QEMU's debug console sits at 0xE9 unless told).
        "-debugcon", "file:" + debugcon, "-global", "isa-debugcon.iobase=0x402",
        # No device has a bootindex: without a boot order from QEMU the
        # firmware's boot manager connects every controller, dispatching
        # drivers again after each pass, and then boots the ESP's removable
        # media boot program. The ESP is shared by parallel runs: read-only.
        "-drive", "if=none,id=esp,format=raw,readonly=on,file=" + esp,
        "-device", "virtio-blk-pci,drive=esp,bus=pcie.0,addr=" + machine.get("bootAddr", "0x2")]
    return command + machine_devices(scenario, work)


def split_table(table):
    """The structures of an SMBIOS table, up to and with the end structure (type 127)."""
    out, p = [], 0
    while p + 4 <= len(table):
        q = p + table[p + 1]
        if table[p + 1] < 4 or q > len(table):
            raise RunError("SMBIOS table: structure at offset 0x%x runs past the table" % p)
        while q + 1 < len(table) and table[q:q + 2] != b"\0\0":
            q += 1
        if q + 2 > len(table):
            raise RunError("SMBIOS table: strings of the structure at offset 0x%x run past the table" % p)
        out.append(table[p:q + 2])
        p = q + 2
        if out[-1][0] == 127:
            break
    return out


def linux_dump(entry, table):
    """dmidecode --dump-bin layout of what Linux read: its entry point with the table address
    made 0x20 (checksums recomputed), the table at 0x20."""
    entry = bytearray(entry)
    if entry[:5] == b"_SM3_" and len(entry) >= 0x18:
        length = entry[6]
        struct.pack_into("<Q", entry, 0x10, 0x20)
        entry[5] = 0
        entry[5] = (-sum(entry[:length])) & 0xFF
    elif entry[:4] == b"_SM_" and len(entry) >= 0x1F:
        length = entry[5]
        struct.pack_into("<I", entry, 0x18, 0x20)
        entry[0x15] = 0
        entry[0x15] = (-sum(entry[0x10:length])) & 0xFF
        entry[4] = 0
        entry[4] = (-sum(entry[:length])) & 0xFF
    else:
        raise RunError("SMBIOS entry point read by Linux is neither _SM_ nor _SM3_: %s" % bytes(entry[:8]).hex())
    return bytes(entry[:length]).ljust(0x20, b"\0") + table


def entry_table_length(entry):
    """The table length (SMBIOS 2) or maximum size (SMBIOS 3) the entry point gives."""
    if entry[:5] == b"_SM3_":
        return struct.unpack_from("<I", entry, 0x0C)[0]
    return struct.unpack_from("<H", entry, 0x16)[0]


def entry_version(entry):
    if entry[:5] == b"_SM3_":
        return {"anchor": "_SM3_", "major": entry[7], "minor": entry[8]}
    return {"anchor": "_SM_", "major": entry[6], "minor": entry[7]}


def decode_dump(decoder, dump):
    """The type 242 records as SmbiosDecode decodes the dump (the runner's record form)."""
    run = subprocess.run([decoder, dump, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise RunError("SmbiosDecode %s failed (exit status %d): %s" % (dump, run.returncode, run.stderr.strip()))
    drives = json.loads(run.stdout)["drives"]
    for drive in drives:
        drive["powerOnHours"] = drive.pop("powerOnHoursLow") | (drive.pop("powerOnHoursHigh") << 64)
    return drives


def parse_dmidecode(text):
    """Type 242 structures as `dmidecode -t 242` printed them: handle, length, bytes, strings."""
    out = []
    for block in text.split("\n\n"):
        head = re.search(r"^Handle 0x([0-9A-Fa-f]{4}), DMI type (\d+), (\d+) bytes", block, re.M)
        if head is None or int(head.group(2)) != 242:
            continue
        data, strings, where = [], [], None
        for line in block.split("\n"):
            if line.strip() in ("Header and Data:", "Strings:"):
                where = line.strip()
            elif line.startswith("\t\t") and where == "Header and Data:":
                data.append(line.strip())
            elif line.startswith("\t\t") and where == "Strings:":
                strings.append(line[2:])
        out.append({"handle": int(head.group(1), 16), "length": int(head.group(3)),
                    "bytes": bytes.fromhex("".join(data)), "strings": strings})
    return out


def printable(text):
    """A string as dmidecode prints it: bytes outside printable ASCII become '.'."""
    return "".join(c if 32 <= ord(c) < 127 else "." for c in text)


def cross_read(structures, drives, dmidecode):
    """Where the guest's dmidecode, the table Linux read and SmbiosDecode disagree (empty when they agree)."""
    problems = []
    ours = [s for s in structures if s[0] == 242]
    theirs = parse_dmidecode(dmidecode or "")
    handles = [struct.unpack_from("<H", s, 2)[0] for s in ours]
    if [t["handle"] for t in theirs] != handles:
        problems.append("dmidecode lists type 242 handles %s, the table holds %s" %
                        (["0x%04X" % t["handle"] for t in theirs], ["0x%04X" % h for h in handles]))
    decoded = {d["handle"]: d for d in drives}
    for structure, seen in zip(ours, theirs):
        handle = struct.unpack_from("<H", structure, 2)[0]
        length = structure[1]
        if seen["length"] != length or seen["bytes"] != structure[:length]:
            problems.append("handle 0x%04X: dmidecode shows %d bytes %s, the table holds %d bytes %s" %
                            (handle, seen["length"], seen["bytes"].hex(), length, structure[:length].hex()))
        strings = [printable(t) for t in split_strings(structure)]
        if seen["strings"] != strings:
            problems.append("handle 0x%04X: dmidecode shows strings %r, the table holds %r" %
                            (handle, seen["strings"], strings))
        # The structure dmidecode printed, decoded here, against SmbiosDecode's record.
        rebuilt = seen["bytes"] + b"".join(t.encode("latin-1") + b"\0" for t in seen["strings"]) + \
            (b"\0" if seen["strings"] else b"\0\0")
        mine = decode_type242([rebuilt])
        record = decoded.get(handle)
        if not mine or record is None:
            problems.append("handle 0x%04X: %s" % (handle, "SmbiosDecode left it out" if mine else
                                                   "dmidecode's bytes do not hold a drive record"))
            continue
        for key, value in mine[0].items():
            if key not in ("type203", "slot") and record.get(key) != value:
                problems.append("handle 0x%04X: %s is %r in dmidecode's structure, %r in SmbiosDecode's" %
                                (handle, key, value, record.get(key)))
    if len(theirs) != len(ours):
        problems.append("dmidecode lists %d type 242 structures, the table holds %d" % (len(theirs), len(ours)))
    return problems


def marked_lines(text):
    return [line[line.index(MARKER) + len(MARKER):].rstrip() for line in text.split("\n") if MARKER in line]


def boot_linux(command, timeout):
    """Runs QEMU until the guest powers off or the time-out ends it; (seconds, timed out, exit status, stderr)."""
    started = time.time()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        _, errors = process.communicate(timeout=timeout)
        timed_out = False
    except subprocess.TimeoutExpired:
        process.kill()
        _, errors = process.communicate()
        timed_out = True
    return time.time() - started, timed_out, process.returncode, errors.decode("latin-1")


def run_firmware(args):
    """The scenario's machine booted to Linux on a flash image; the records as the OS read them."""
    missing = firmware_missing_tools()
    if missing:
        raise RunError("the firmware-image boot needs: " + ", ".join(missing))
    scenario, out = scenario_and_results(args)
    if args.firmware_file:
        code = os.path.abspath(args.firmware_file)
    else:
        folder = os.path.abspath(args.firmware_dir) if args.firmware_dir else build_firmware(args.build_dir, args.quiet)
        code = os.path.join(folder, FIRMWARE_IMAGES[args.image])
    if not os.path.exists(code):
        raise RunError("missing flash image %s (cmake --build --preset efi --target firmware makes it)" % code)
    decoder = find_decoder(args.decoder, args.quiet)
    try:
        guest = linux_guest.prepare(args.guest_cache or linux_guest.DEFAULT_CACHE, args.quiet)
    except linux_guest.GuestError as error:
        raise RunError(str(error))
    console_path = os.path.join(out, "console.log")
    debugcon_path = os.path.join(out, "debugcon.log")
    # No file of an earlier run may stay behind to be read as this run's.
    for file_name in RESULT_FILES:
        if os.path.exists(os.path.join(out, file_name)):
            os.remove(os.path.join(out, file_name))
    work = tempfile.mkdtemp(prefix="qemu-firmware-")
    try:
        command = firmware_command(scenario, work, code, guest["esp"], console_path, debugcon_path)
        with open(os.path.join(out, "qemu-command.txt"), "w") as f:
            f.write(" ".join(command) + "\n")
        say(args.quiet, "== Booting %s to Linux on QEMU (SMM, TCG, time-out %d s)" % (os.path.basename(code),
                                                                                    args.timeout))
        elapsed, timed_out, status, errors = boot_linux(command, args.timeout)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def read(path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1").replace("\r", "")

    console, debugcon = read(console_path), read(debugcon_path)
    with open(console_path, "w") as f:
        f.write(console)
    result = parse_harness(marked_lines(debugcon))
    for key in ("controllers", "structures", "messages", "loads", "smm", "codes", "selfCheck", "smbiosVersion",
                "smbiosEntryPoints", "begin", "end"):
        result.pop(key, None)
    linux = linux_guest.parse_console(console)
    result.update({"form": "firmware", "scenario": os.path.abspath(args.scenario), "image": code,
                   "elapsedSeconds": round(elapsed, 1), "timedOut": timed_out, "qemuStatus": status,
                   "qemuStderr": errors, "bootOptions": [{"option": m[0], "description": m[1], "devicePath": m[2]}
                                                         for m in BOOT_STARTED.findall(console)],
                   "linux": {k: linux[k] for k in ("begin", "end", "kernel", "dmidecodeStatus", "errors")},
                   "dmidecode": linux["dmidecode"], "smbiosEntryPoint": None, "structures": [], "type242": [],
                   "dmidecodeDisagreements": []})

    def finish():
        with open(os.path.join(out, "result.json"), "w") as f:
            json.dump(result, f, indent=2)
        for file_name, key in (("type242.json", "type242"), ("storage.json", "storage"),
                               ("processor.json", "processor"), ("extract.json", "extract")):
            with open(os.path.join(out, file_name), "w") as f:
                json.dump(result[key], f, indent=2)

    if timed_out:
        finish()
        raise RunError("the guest did not power off within %d s: QEMU was ended; console log kept in %s" %
                       (args.timeout, console_path))
    if not linux["end"] or linux["entryPoint"] is None or linux["table"] is None:
        finish()
        raise RunError("Linux did not print the SMBIOS table (QEMU exit status %d%s); see %s" %
                       (status, "; " + "; ".join(linux["errors"]) if linux["errors"] else "", console_path))
    if len(linux["table"]) != entry_table_length(linux["entryPoint"]):
        finish()
        raise RunError("the table Linux printed has %d bytes, its entry point gives %d; see %s" %
                       (len(linux["table"]), entry_table_length(linux["entryPoint"]), console_path))
    structures = split_table(linux["table"])
    dump = os.path.join(out, "smbios.bin")
    with open(dump, "wb") as f:
        f.write(linux_dump(linux["entryPoint"], linux["table"]))
    result["smbiosEntryPoint"] = entry_version(linux["entryPoint"])
    result["structures"] = [s.hex() for s in structures]
    result["type242"] = decode_dump(decoder, dump)
    result["dmidecodeDisagreements"] = cross_read(structures, result["type242"], linux["dmidecode"])
    finish()
    table = format_table(result)
    with open(os.path.join(out, "inventory.txt"), "w") as f:
        f.write(table)
    if not args.quiet:
        print(table, end="")
        print("Results in %s (%.1f s in QEMU)" % (out, elapsed))
    for problem in result["dmidecodeDisagreements"]:
        print("run_qemu.py: dmidecode and SmbiosDecode disagree: " + problem, file=sys.stderr)
    return 0


# ---------------------------------------------------------------- host twin

# What QEMU 7.2's device models answer, for the host twin of a QEMU machine:
# NVMe Identify Controller (vendor 0x1B36, model, OUI 52-54-00 in bytes 73-75,
# CMIC 0, 256 namespaces, power state 0 of 25 W), eight LBA formats (0-3 of
# 512 bytes, 4-7 of 4096 bytes, with 0, 8, 16 and 64 bytes of metadata), a
# SMART log with no warning at 323 K; the AHCI disks' firmware revision
# "2.5+", no nominal form factor and a READ LOG EXT of the device statistics
# that ends with ABRT.
QEMU_NVME = {"vid": "0x1B36", "mn": "QEMU NVMe Ctrl", "ieeeOui": "0x525400", "cmic": 0, "nn": 256, "mp": 2500,
             "mxps": 0}
QEMU_SATA_FIRMWARE = "2.5+"
CHIPSET_AHCI_PATH = "PciRoot(0x0)/Pci(0x1F,0x2)"


def qemu_version():
    text = subprocess.run([QEMU, "--version"], stdout=subprocess.PIPE, text=True).stdout if shutil.which(QEMU) else ""
    words = text.split()
    return words[words.index("version") + 1] if "version" in words else "7.2.0"


def pci_path(addr):
    return "PciRoot(0x0)/Pci(0x%X,0x0)" % number(addr)


def host_twin(scenario, version):
    """The host emulator's form of a QEMU machine: the same SMBIOS structures,
    and NVMe and SATA controllers that answer as QEMU's models do, at the
    device paths OVMF gives them, in OVMF's handle order (PCI order)."""
    machine = scenario["qemu"]
    twin = {"description": "Host twin of a QEMU machine. " + scenario.get("description", ""),
            "smbios": [{k: v for k, v in entry.items() if k != "comment"} for entry in scenario.get("smbios", [])],
            "cmos": {"0xC0": 10}, "platformStorage": True, "nvme": [], "ata": [],
            # The harness's SMM stand-in and data-extract service; OVMF publishes
            # the SMBIOS 3 entry point only with QEMU's 64-bit entry point.
            "smm": {}, "dataExtract": {},
            "smbiosEntryPoints": {"smbios2": True, "smbios3": number(machine.get("smbiosEntryPoint", 32)) == 64}}
    for controller in sorted(machine.get("nvme", []), key=lambda c: number(c["addr"])):
        entry = dict(QEMU_NVME, devicePath=pci_path(controller["addr"]), sn=controller["serial"], fr=version[:8],
                     smart={"criticalWarning": 0, "temperature": 323, "availableSpare": 0, "spareThreshold": 0,
                            "percentageUsed": 0, "powerOnHours": 0, "powerCycles": 0},
                     namespaces=[])
        for ns in controller.get("namespaces", []):
            block = ns.get("blockSize", 512)
            blocks = ns["sizeMiB"] * 1024 * 1024 // block
            entry["namespaces"].append({"nsid": ns["nsid"], "nsze": blocks, "ncap": blocks,
                                        "flbas": 4 if block == 4096 else 0, "lbads": [9] * 4 + [12] * 4})
        # OVMF lists every identifier from 1 to NN, and QEMU answers Identify
        # Namespace for an inactive one with success and all-zero data.
        active = {ns["nsid"] for ns in controller.get("namespaces", [])}
        entry["namespaces"] += [{"nsid": nsid, "nsze": 0, "ncap": 0} for nsid in range(1, QEMU_NVME["nn"] + 1)
                                if nsid not in active]
        entry["namespaces"].sort(key=lambda ns: ns["nsid"])
        twin["nvme"].append(entry)
    controllers = [{"id": c["id"], "addr": number(c["addr"])} for c in machine.get("ahci", [])]
    controllers.append({"id": "ide", "addr": 0x1F})
    for controller in sorted(controllers, key=lambda c: c["addr"]):
        ports = []
        for drive in sorted((d for d in machine.get("sata", []) if d.get("controller", "ide") == controller["id"]),
                            key=lambda d: d["port"]):
            ata = {"serial": drive["serial"], "model": drive["model"], "firmware": QEMU_SATA_FIRMWARE,
                   "sectors48": drive["sizeMiB"] * 1024 * 1024 // 512, "rotationRate": drive.get("rotationRate", 0),
                   "formFactor": 0, "statistics": False}
            if "wwn" in drive:
                ata["wwn"] = number(drive["wwn"])
            ports.append({"port": drive["port"], "drive": ata})
        path = CHIPSET_AHCI_PATH if controller["id"] == "ide" else pci_path(controller["addr"])
        twin["ata"].append({"devicePath": path, "ports": ports})
    return twin


def run_host(args):
    """The host emulator's scenario runner (Tools/RunScenario) with its modules, built on demand."""
    if args.build_dir is None:
        build_dir = os.path.join(ROOT, "build", "host")
        run_checked(["cmake", "--preset", "host"], args.quiet, "Configuring the host build")
        run_checked(["cmake", "--build", "--preset", "host", "--target", "RunScenario"], args.quiet,
                    "Building the emulator, its scenario runner and the modules")
    else:
        build_dir = os.path.abspath(args.build_dir)
        if not os.path.exists(os.path.join(build_dir, "build.ninja")):
            run_checked(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_C_COMPILER=clang",
                         "-DCMAKE_CXX_COMPILER=clang++"], args.quiet, "Configuring the host build")
        run_checked(["cmake", "--build", build_dir, "--target", "RunScenario"], args.quiet,
                    "Building the emulator, its scenario runner and the modules")
    runner = os.path.join(build_dir, "Tools", "RunScenario")
    if not os.path.exists(runner):
        raise RunError("no scenario runner at " + runner)
    scenario_path = os.path.abspath(args.scenario)
    with open(scenario_path) as f:
        scenario = json.load(f)
    out = os.path.abspath(args.out or os.path.join(ROOT, "build", "host-run",
                                                    os.path.splitext(os.path.basename(scenario_path))[0]))
    os.makedirs(out, exist_ok=True)
    if "qemu" in scenario:
        scenario_path = os.path.join(out, "host-twin.json")
        with open(scenario_path, "w") as f:
            json.dump(host_twin(scenario, qemu_version()), f, indent=2)
        say(args.quiet, "== A QEMU machine: its host twin is " + scenario_path)
    command = [runner, scenario_path, "--dump", os.path.join(out, "smbios.bin")]
    if "qemu" in scenario:
        command += ["--module", "StorageInventoryDxe", "--module", "ProcessorInfoSmm"]
    say(args.quiet, "== Running the scenario on the host emulator: " + " ".join(command))
    return subprocess.call(command, cwd=ROOT)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", nargs="?", default=DEFAULT_SCENARIO, help="scenario file (JSON)")
    parser.add_argument("--harness", action="store_true",
                        help="boot the harness application in OVMF without SMM instead of the flash image")
    parser.add_argument("--host", action="store_true", help="run the scenario on the host emulator instead")
    parser.add_argument("--image", choices=sorted(FIRMWARE_IMAGES), default="test",
                        help="flash image: test (with the fixtures, default) or product")
    parser.add_argument("--firmware-dir", help="take the flash images from this directory and build nothing")
    parser.add_argument("--firmware-file", help="boot this flash image (any SMM build of OVMF) and build nothing")
    parser.add_argument("--decoder", help="SmbiosDecode binary (default: the host preset's, built when missing)")
    parser.add_argument("--guest-cache", help="kernel, initramfs and ESP cache (default build/linux-guest)")
    parser.add_argument("--out", help="result directory (default build/qemu-run/<scenario>)")
    parser.add_argument("--build-dir", help="firmware build directory to configure and build instead of the preset's")
    parser.add_argument("--image-dir", help="harness form: take the .efi images from this directory, build nothing")
    parser.add_argument("--bench", action="store_true",
                        help="harness form: time the connect-all and the inventory, count its commands (bench.json)")
    parser.add_argument("--allow-missing", action="store_true", help="boot even when a module image is missing")
    parser.add_argument("--timeout", type=int, default=120, help="seconds QEMU may run (default 120)")
    parser.add_argument("--quiet", action="store_true", help="print nothing but errors")
    parser.add_argument("--check-tools", action="store_true",
                        help="exit 0 when QEMU and OVMF are installed, 77 (and say what is missing) otherwise")
    args = parser.parse_args(argv)
    if args.check_tools:
        missing = missing_tools() if args.harness else firmware_missing_tools()
        if missing:
            print("missing: " + ", ".join(missing))
            return 77
        return 0
    try:
        if args.host:
            return run_host(args)
        return run_ovmf(args) if args.harness else run_firmware(args)
    except RunError as error:
        print("run_qemu.py: " + str(error), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
