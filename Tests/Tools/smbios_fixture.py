"""Builders of SMBIOS structures and dumps, and of a machine's sysfs, shared by the tests."""

import os
import re
import struct


def structure(kind, handle, formatted=b"", strings=()):
    """Header, formatted area after the header, string set (two NULs when empty)."""
    data = struct.pack("<BBH", kind, 4 + len(formatted), handle) + formatted
    if strings:
        return data + b"".join(s.encode("latin-1") + b"\0" for s in strings) + b"\0"
    return data + b"\0\0"


def type242(handle, t203, drive_type, wwn, capacity, hours, used, watts, form, health, numbers=(1, 2, 3),
            strings=("SN", "MODEL", "FW")):
    formatted = struct.pack("<HBQI", t203, drive_type, wwn, capacity) + hours.to_bytes(16, "little")
    formatted += bytes([used, watts, form, health]) + bytes(numbers)
    return structure(242, handle, formatted, strings)


def type203(handle, associated, vendor, device, kind, path_number, strings):
    formatted = bytearray(36)
    struct.pack_into("<HxxHH", formatted, 0, associated, vendor, device)
    formatted[0x17 - 4] = kind
    formatted[0x1C - 4] = path_number
    return structure(203, handle, bytes(formatted), strings)


def type9(handle, slot_type, slot_id, name):
    formatted = bytearray(13)
    formatted[0] = 1
    formatted[1] = slot_type
    struct.pack_into("<H", formatted, 5, slot_id)
    return structure(9, handle, bytes(formatted), [name])


def end_structure():
    return structure(127, 0xFEFF)


def dump2(table, count, major=2, minor=8):
    entry = bytearray(struct.pack("<4sBBBBHB5s5sBHIHB", b"_SM_", 0, 0x1F, major, minor, 255, 0, b"\0" * 5,
                                  b"_DMI_", 0, len(table), 0x20, count, (major << 4) | minor))
    entry[0x15] = (-sum(entry[0x10:0x1F])) & 0xFF
    entry[4] = (-sum(entry[0:0x1F])) & 0xFF
    return bytes(entry).ljust(0x20, b"\0") + table


def dump3(table, major=3, minor=0):
    entry = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, major, minor, 0, 1, 0, len(table), 0x20))
    entry[5] = (-sum(entry)) & 0xFF
    return bytes(entry).ljust(0x20, b"\0") + table


def example_sysfs(root, scenario):
    """The example machine's NVMe controllers and SATA disks as Linux's sysfs lays them out under ROOT:
    each NVMe controller at its device path (a bus number for each bridge on the way), each SATA disk
    on the ATA port of its AHCI port (a port multiplier's disks on one), its serial in VPD page 0x80."""
    def write(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    buses = [0]   # the last bus number given to a bridge's secondary bus

    def pci_folder(device_path):
        parts, bus = ["pci0000:00"], 0
        for index, (device, function) in enumerate(re.findall(r"Pci\((\w+),(\w+)\)", device_path)):
            if index:
                buses[0] += 1
                bus = buses[0]
            parts.append("0000:%02x:%02x.%d" % (bus, int(device, 0), int(function, 0)))
        return "/".join(parts)

    os.makedirs(os.path.join(root, "sys/class/nvme"), exist_ok=True)
    os.makedirs(os.path.join(root, "sys/block"), exist_ok=True)
    for number, controller in enumerate(scenario["nvme"]):
        name, pci = "nvme%d" % number, pci_folder(controller["devicePath"])
        own = os.path.join(root, "sys/devices", pci, "nvme", name)
        for attribute, key in (("serial", "sn"), ("model", "mn"), ("firmware_rev", "fr")):
            write(os.path.join(own, attribute), controller[key].encode() + b"\n")
        os.symlink("../..", os.path.join(own, "device"))
        os.makedirs(os.path.join(own, name + "n1"))   # its namespace's disk
        os.symlink("../../devices/%s/nvme/%s" % (pci, name), os.path.join(root, "sys/class/nvme", name))
    disks = []
    for controller in scenario["ata"]:
        pci = pci_folder(controller["devicePath"])
        for port in controller["ports"]:
            drives = port.get("multiplier") or ([port["drive"]] if "drive" in port else [])
            disks += [(pci, port["port"], target, drive) for target, drive in enumerate(drives)]
    for host, (pci, port, target, drive) in enumerate(disks):
        name, lun = "sd" + chr(ord("a") + host), "%d:%d:0:0" % (port, target)
        folder = os.path.join(root, "sys/devices", pci, "ata%d" % (port + 1), "host%d" % port,
                              "target%d:%d:0" % (port, target), lun)
        write(os.path.join(folder, "model"), drive["model"][:16].encode() + b"\n")
        write(os.path.join(folder, "rev"), drive["firmware"][:4].encode() + b"\n")
        write(os.path.join(folder, "vpd_pg80"), b"\0\x80\0\x14" + drive["serial"].encode().ljust(20))
        os.makedirs(os.path.join(folder, "block", name))
        os.symlink("../../../" + lun, os.path.join(folder, "block", name, "device"))
        os.symlink(os.path.relpath(os.path.join(folder, "block", name), os.path.join(root, "sys/block")),
                   os.path.join(root, "sys/block", name))


def live_root(root, scenario_path, run_scenario):
    """ROOT as a machine that booted the scenario: its bare SMBIOS table where Linux exposes it, and its NVMe
    controllers and SATA disks in sysfs (example_sysfs). Returns the scenario."""
    import json
    import subprocess
    with open(scenario_path) as f:
        scenario = json.load(f)
    tables = os.path.join(root, "sys/firmware/dmi/tables")
    os.makedirs(tables, exist_ok=True)
    dump = os.path.join(root, "smbios.bin")
    subprocess.run([run_scenario, scenario_path, "--dump", dump], check=True, stdout=subprocess.DEVNULL, timeout=120)
    with open(dump, "rb") as f:
        data = f.read()
    length, address = struct.unpack_from("<IQ", data, 0x0C)   # the SMBIOS 3 entry point RunScenario writes
    with open(os.path.join(tables, "DMI"), "wb") as f:
        f.write(data[address:address + length])
    example_sysfs(root, scenario)
    return scenario
