#!/usr/bin/env python3
"""Writes the starting corpus of every fuzz target (Fuzz/corpus/<target>/) in the
input layout each target reads, from the machines of the test scenarios
(Tests/Scenarios/example.json): its SMBIOS structures, NVMe drives and SATA
drives, plus a few odd forms the tests use. Run it again after changing an
input layout."""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "Tools"))
import smbios_fixture as smbios  # noqa: E402
SCENARIO = json.load(open(os.path.join(HERE, "..", "Tests", "Scenarios", "example.json")))


def u8(v): return struct.pack("<B", v & 0xFF)
def u16(v): return struct.pack("<H", v & 0xFFFF)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def u64(v): return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)
def text8(s): b = s.encode() if isinstance(s, str) else s; return u8(len(b)) + b
def num(v): return int(v, 0) if isinstance(v, str) else int(v)


def structure(entry):
    formatted = bytes.fromhex(entry["bytes"].replace(" ", ""))
    strings = b"".join(s.encode() + b"\0" for s in entry["strings"]) or b"\0"
    return u8(entry["type"]) + u8(4 + len(formatted)) + u16(num(entry["handle"])) + formatted + strings + b"\0"


END = b"\x7f\x04\xff\xfe\0\0"


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def processor_table():
    table = b"".join(structure(e) for e in SCENARIO["smbios"]) + END
    head = lambda flags, cut3=0, cut2=0, socket=1: u8(flags) + u16(cut3) + u16(cut2) + u8(socket)
    write("processor_table", "example-both-entry-points", head(0x13) + table)
    write("processor_table", "example-32bit-only", head(0x02) + table)
    write("processor_table", "example-smbios3-null", head(0x07) + table)
    write("processor_table", "example-cut-bound", head(0x01, cut3=40) + table)
    write("processor_table", "no-entry-point", head(0x10) + table)
    type4 = [e for e in SCENARIO["smbios"] if e["type"] in (4, 197)]
    write("processor_table", "type4-197-only", head(0x31, socket=2) + b"".join(structure(e) for e in type4) + END)


def type203_structures():
    out = b""
    recs = [e for e in SCENARIO["smbios"] if e["type"] in (203, 9)]
    out += u8(len(recs))
    for e in recs:
        formatted = bytes.fromhex(e["bytes"].replace(" ", ""))
        out += u8(0x80 | e["type"] if e["type"] != 203 else 0) + text8(formatted) + u8(len(e["strings"]))
        out += b"".join(text8(s) for s in e["strings"])
    return out, recs


def type203():
    structs, recs = type203_structures()
    lookup = u8(2) + u16(12) + b"first\0second\0"
    prefix = u8(0)
    for e in recs:
        if e["type"] == 203:
            path = e["strings"][-1]
            write("type203", "example-" + e["handle"], u8(3) + text8(path + "/Pci(0x0,0x0)") + structs + lookup + prefix)
    write("type203", "example-no-match", u8(3) + text8("PciRoot(0x1)/Pci(0x9,0x0)") + structs + lookup + prefix)
    write("type203", "nodes-path", u8(1) + u8(2) + u8(2) + u8(1) + text8(b"\xd0\x41\x03\x0a\0\0\0\0") + u8(1) + u8(1)
          + text8(b"\x00\x1f") + structs + u8(0) + u16(4) + b"a\0\0\0" + prefix)


def device_path():
    texts = ["PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)",
             "PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-A0-B1-00-00-00-00-01)",
             "PcieRoot(0x1)/Pci(0x2,0x1)/USB(0x2,0x0)/HD(1,GPT,0F0E0D0C-0B0A-0908-0706-050403020100,0x800,0x100000)",
             "VenHw(12345678-1234-1234-1234-123456789ABC,0102)/MAC(525400123456,0x1)/IPv4(192.168.0.1)",
             "Acpi(PNP0A03,0x0)/Pci(0x1,0x0)/Scsi(0x0,0x0)/\\EFI\\BOOT\\BOOTX64.EFI"]
    for i, t in enumerate(texts):
        write("device_path", "text-%d" % i, u8(4 if i % 2 else 0) + t.encode())
    write("device_path", "wide-text", u8(8) + "PciRoot(0x0)/Pci(0x1,0x0)".encode("utf-16-le"))
    nodes = u8(3) + u8(2) + u8(1) + text8(b"\xd0\x41\x03\x0a\0\0\0\0") + u8(1) + u8(1) + text8(b"\x00\x1f") \
        + u8(3) + u8(18) + text8(b"\x01\x00\xff\xff\x00\x00")
    write("device_path", "nodes", u8(1) + nodes + u16(9))


def nvme_controller(d, flags, device):
    smart = d.get("smart", {})
    out = u8(flags) + u8(device)
    out += text8(d.get("sn", "")) + text8(d.get("mn", "")) + text8(d.get("fr", ""))
    out += u16(num(d.get("vid", 0))) + u32(num(d.get("ieeeOui", 0))) + u8(d.get("cmic", 0)) + u16(d.get("mp", 0))
    out += u8(d.get("mxps", 0)) + u8(0)
    out += u8(smart.get("criticalWarning", 0)) + u16(smart.get("temperature", 0)) + u8(smart.get("availableSpare", 100))
    out += u8(10) + u8(smart.get("percentageUsed", 0)) + u64(smart.get("powerCycles", 0)) + u64(0)
    out += u64(smart.get("powerOnHours", 0)) + u64(0)
    ns = d.get("namespaces", [])
    out += u8(len(ns))
    for n in ns:
        out += u8(n["nsid"]) + u64(n["nsze"]) + u64(n.get("ncap", n["nsze"])) + u8(n.get("flbas", 0))
        out += text8(bytes(n.get("lbads", [9]))) + u64(num(n.get("eui64", 0)))
    out += u8(0) + u8(0)   # patches, faults
    out += u8(0x20) + u8(1) + u8(0)   # type 9: slot type, slot ID
    return out


def nvme_inventory():
    drives = SCENARIO["nvme"]
    body = u8(len(drives[:3]))
    for i, d in enumerate(drives[:3]):
        body += nvme_controller(d, 0x12 if i != 2 else 0x1A, 3 + i)
    write("nvme_inventory", "example-drives", u8(1) + u8(0) + u8(0) + u8(0) + body)
    write("nvme_inventory", "example-filter-form", u8(2) + u8(0) + u8(0) + u8(0) + body)
    one = u8(1) + nvme_controller(drives[0], 0x32, 3)
    write("nvme_inventory", "namespace-path-record", u8(1) + u8(0) + u8(0) + u8(0) + one)
    write("nvme_inventory", "no-storage-service", u8(5) + u8(0) + u8(0) + u8(0) + one)
    write("nvme_inventory", "add-fails", u8(1) + u8(5) + u8(0) + u8(0) + one)
    write("nvme_inventory", "allocation-fails", u8(0) + u8(0) + u8(6) + u8(0) + one)


def ata_drive(d, stats_flags=0, faults=b""):
    wwn = num(d.get("wwn", 0))
    out = text8(d.get("serial", "")) + text8(d.get("model", "")) + text8(d.get("firmware", ""))
    out += u16(0x0040) + u32(min(d.get("sectors48", 0), 0x0FFFFFFF)) + u16(0x4400) + u64(d.get("sectors48", 0))
    out += b"".join(u16(wwn >> s) for s in (48, 32, 16, 0)) + u16(d.get("formFactor", 0)) + u16(d.get("rotationRate", 0))
    out += u8(0)
    st = d.get("statistics")
    if st is False:
        out += u8(1 | stats_flags)
    else:
        st = st or {}
        out += u8(stats_flags) + u16(1) + u8(1) + u64(st.get("powerOnResets", 0)) + u8(0xC0)
        out += u64(st.get("powerOnHours", 0)) + u8(0xC0)
    return out + faults


def sata_inventory():
    c = SCENARIO["ata"][0]
    body = u8(0x10) + u8(len(c["ports"]))
    for p in c["ports"]:
        body += u8(p["port"])
        if "drive" in p:
            body += u8(1) + u8(0x40) + ata_drive(p["drive"])
        elif "multiplier" in p:
            body += u8(len(p["multiplier"]))
            for i, d in enumerate(p["multiplier"]):
                body += u8(i) + ata_drive(d)
        else:
            body += u8(0)
    write("sata_inventory", "example-controller", u8(1) + u8(0) + u8(0) + u8(1) + body)
    write("sata_inventory", "example-filter-form", u8(2) + u8(0) + u8(0) + u8(1) + body)
    write("sata_inventory", "no-type203", u8(1) + u8(0) + u8(0) + u8(1) + u8(0x04) + body[1:])
    drive = c["ports"][0]["drive"]
    faulty = u8(1) + u8(0x04) + u8(1) + u8(0) + u8(1) + u8(0x40) + ata_drive(drive)
    write("sata_inventory", "repeating-producer", u8(1) + u8(0) + u8(0) + faulty)
    # IDENTIFY ends with ERR (abort) in the status block, READ LOG EXT with a device error.
    err = ata_drive(drive, stats_flags=6, faults=u8(0x80) + u8(4) + u8(1) + u8(0))
    write("sata_inventory", "command-errors", u8(1) + u8(0) + u8(0) + u8(1) + u8(0x10) + u8(1) + u8(0) + u8(1) + u8(0x40) + err)
    write("sata_inventory", "allocation-fails", u8(0) + u8(0) + u8(3) + u8(1) + body)


def debug_messages():
    def pack(level, fmt, args, cmos=0xFFFFFFFF, form=0):
        out = u8(0) + u32(level) + u32(cmos) + u8(form) + u8(0) + u32(0x800) + u32(0)
        args = (args + [""] * 13)[:13]
        return out + b"".join(text8(a) for a in args) + fmt.encode()
    write("debug_messages", "pack-status", pack(0x80000000, "%a: Failed to add SMBIOS type 242 NVMe record. Status = %r\n",
                                                ["CreateNvmeRecord"]))
    write("debug_messages", "pack-numbers", pack(0x40, "%a: Found port 0x%04x %-8d|%lx %*d %p\n", ["CreateSataRecord"]))
    write("debug_messages", "pack-wide", pack(0x400000, "%a: Device Path string  = %s %g\n",
                                              ["GetSmbiosHandlesFromType203", "P\0C\0I\0"]))
    write("debug_messages", "pack-filtered", pack(0x40, "%a: SATA handle count = %x\n", ["CreateSataRecord"],
                                                  cmos=0x20000000, form=1))
    write("debug_messages", "pack-too-long", pack(0x80000000, "%a" + "x" * 110, ["Long"]))

    def record(fmt, slots, arena=b"FillSnmpVariableData\0", headersize=0, size=0, typ=0):
        out = u8(1) + u8(typ) + u32(0x03050000) + u16(headersize) + u16(size) + u8(0) + u32(0x80000000)
        out += b"".join(u64(s) for s in (slots + [0] * 12)[:12])
        return out + text8(fmt.encode() + b"\0") + text8(b"") + arena
    write("debug_messages", "record-status", record("%a: Get System Configuration table returns %r\n", [0, 0x800000000000000E]))
    write("debug_messages", "record-widths", record("%-*a|%.*d|%,d|%lX|%c\n", [20, 0, 3, 12345, 1234567, 0xABCDEF, 65]))
    write("debug_messages", "record-short-size", record("%a\n", [0], size=0x8000 | 60))
    write("debug_messages", "record-header-size", record("%a\n", [0], headersize=0x8018))


def storage_inventory():
    """The command's input: a mode byte (1: this system's table under a sysfs tree), the two root
    bridges' _UIDs, the devices of the tree, then the table."""
    def device(flags, slot, port, suffix, serial=b"", model=b"", firmware=b"", vpd=b""):
        return u8(flags) + u8(slot) + u8(port) + b"".join(text8(t) for t in (suffix, serial, model, firmware, vpd))

    def live(devices, table, mode=0x07, uids=(0, 1)):
        return u8(mode) + u8(uids[0]) + u8(uids[1]) + u8(len(devices)) + b"".join(devices) + table

    def record(handle, t203, kind, serial, *values):
        return smbios.type242(handle, t203, kind, *(values or (0, 1, 2, 3, 4, 0, 1)), strings=(serial, "M", "F"))

    end = smbios.end_structure()
    nvme = smbios.type242(0x0010, 0x2001, 1, 0x00A0B1, 3840755, 912, 2, 25, 3, 0,
                          strings=("EXU2A0000001", "EX NVME", "EX1.2.0"))
    sata = smbios.type242(0x0011, 0x2002, 4, 0xC3D4A1B2C5005000, 960197, 4464, 0, 0, 0, 0,
                          strings=("EXS2000R712345K   ", "EX SSD", "EX05"))
    blank = smbios.type242(0x0012, 0x2003, 1, 0, 0, 0, 0, 0, 0, 0, numbers=(0, 2, 3), strings=("EX M.2", "EX0"))
    slots = (smbios.type203(0x2001, 0x0901, 0x1B36, 0x0010, 8, 1, ["PciRoot(0x0)/Pci(0x4,0x0)"])
             + smbios.type203(0x2002, 0xFFFF, 0x8086, 0x2922, 5, 1, ["PciRoot(0x0)/Pci(0x1F,0x2)"])
             + smbios.type203(0x2003, 0xFFFF, 0x1B36, 0x0010, 8, 1, ["Acpi(PNP0A08,0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)"])
             + smbios.type9(0x0901, 0x20, 1, "U2_BAY1"))
    table = nvme + sata + blank + slots + end
    sata_slot = (0x1F << 3) | 2
    devices = [device(0x0E, 0x04 << 3, 0, b"0", b"EXU2A0000001        \n", b"EX NVME\n", b"EX1.2.0\n"),
               device(0x2F, sata_slot, 1, b"a", b"EXS2000R712345K\n", b"EX SSD\n", b"EX05\n"),
               device(0x4C, 0x03 << 3, 0, b"1", model=b"EX M.2\n", firmware=b"EX0\n"),
               device(0x21, sata_slot, 2, b"b", vpd=b"\0\x80\0\x08SATA-VPD  ")]
    write("storage_inventory", "live-paired", live(devices, table))
    write("storage_inventory", "live-swapped",
          live([device(0x4E, 0x03 << 3, 0, b"0", b"NEWDRIVE99\n")], record(0x0010, 0x2003, 1, "OLDDRIVE01") + slots + end))
    write("storage_inventory", "live-no-record", live(devices[:1], slots + end))
    write("storage_inventory", "live-cut", live(devices[:2], table[:-20]))
    write("storage_inventory", "live-duplicate-serials",
          live([device(0x23, sata_slot, 1, b"a", b"CLONE\n"), device(0x23, sata_slot, 2, b"b", b"CLONE\n")],
               record(0x0011, 0x2002, 2, "CLONE") + record(0x0013, 0x2002, 2, "CLONE") + slots + end))
    write("storage_inventory", "file-dump3", u8(0) + smbios.dump3(table))
    write("storage_inventory", "file-dump2", u8(0) + smbios.dump2(table, 8))
    write("storage_inventory", "file-bare", u8(0) + table)


if __name__ == "__main__":
    processor_table()
    type203()
    device_path()
    nvme_inventory()
    sata_inventory()
    debug_messages()
    storage_inventory()
