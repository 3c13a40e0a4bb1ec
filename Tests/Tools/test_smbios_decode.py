#!/usr/bin/env python3
"""SmbiosDecode against crafted tables: every dump form, every pointer
followed or refused, and tables cut short."""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smbios_fixture import dump2, dump3, end_structure, type203, type242, type9  # noqa: E402

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what)


def decode(decoder, data, *extra):
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        result = subprocess.run([decoder, path, "--json"] + list(extra), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        table = subprocess.run([decoder, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    finally:
        os.unlink(path)
    return result.returncode, (json.loads(result.stdout) if result.stdout else None), result.stderr, table.stdout


NVME = type242(0x0100, 0x2001, 1, 0x00525400, 1610, 0x1_0000_0000_0000_0005, 7, 25, 3, 2,
               strings=("NVME-1", "QEMU NVMe Ctrl", "7.2.22"))
SATA = type242(0x0101, 0x2002, 4, 0xC3D4A1B2C5005000, 805, 4464, 0, 0, 0, 0,
               strings=("SATA-2", "Example SSD", "2.5+"))
ORPHAN = type242(0x0102, 0xFFFE, 2, 0, 0, 0, 0, 0, 0, 0, numbers=(1, 2, 4), strings=("S", "M", "F"))
T203_SLOT = type203(0x2001, 0x0901, 0x1B36, 0x0010, 8, 1, ["PciRoot(0x0)/Pci(0x4,0x0)", "bay"])
T203_NOT_SLOT = type203(0x2002, 0x0400, 0x8086, 0x2922, 5, 2, ["name", "PciRoot(0x0)/Pci(0x1F,0x2)"])
T9 = type9(0x0901, 0x20, 0x0103, "U.2 Bay 3")
T4 = b"\x04\x0b\x00\x04" + bytes(7) + b"\0\0"
TABLE = NVME + SATA + ORPHAN + T203_SLOT + T203_NOT_SLOT + T9 + T4 + end_structure()

def raw(wwn, low, high, used, watts, health):
    return {"worldWideName": wwn, "worldWideNameHex": "0x%016x" % wwn, "powerOnHoursLow": low,
            "powerOnHoursHigh": high, "percentageUsed": used, "powerWattage": watts, "healthStatus": health}


EXPECTED = [
    # Every field read; the NVMe value of the world wide name field is the controller's IEEE OUI (its low 24
    # bits); power-on hours above 64 bits are exact in hex and a double as a number.
    {"handle": "0x0100", "type203Handle": "0x2001", "driveType": 1, "driveTypeName": "NVMe", "kind": "nvme",
     "worldWideName": None, "worldWideNameHex": None, "ieeeOui": 0x525400, "capacityMb": 1610,
     "powerOnHours": float(2 ** 64 + 5), "powerOnHoursHex": "0x10000000000000005", "percentageUsed": 7,
     "powerWattage": 25, "formFactor": 3, "formFactorName": "2.5 inch", "healthStatus": 2,
     "healthStatusName": "critical", "stringNumbers": [1, 2, 3], "serialNumber": "NVME-1",
     "modelNumber": "QEMU NVMe Ctrl", "firmwareVersion": "7.2.22", "raw": raw(0x00525400, 5, 1, 7, 25, 2),
     "type203": {"associatedHandle": "0x0901", "vendorId": 0x1B36, "deviceId": 0x0010, "deviceKind": 8,
                 "devicePath": "PciRoot(0x0)/Pci(0x4,0x0)"},
     "slot": {"handle": "0x0901", "designation": "U.2 Bay 3", "slotType": 0x20, "slotId": 0x0103}},
    # The associated handle names a structure that is not a slot: no slot.
    # The SATA world wide name in the drive's order (the record keeps word 108 lowest, under raw); the NVMe
    # fields are not read for SATA: null, their record values under raw.
    {"handle": "0x0101", "type203Handle": "0x2002", "driveType": 4, "driveTypeName": "SATA, solid state",
     "kind": "sata_ssd", "worldWideName": 0x5000C500A1B2C3D4, "worldWideNameHex": "0x5000c500a1b2c3d4",
     "ieeeOui": None, "capacityMb": 805, "powerOnHours": 4464, "powerOnHoursHex": "0x1170", "percentageUsed": None,
     "powerWattage": None, "formFactor": 0, "formFactorName": "not reported", "healthStatus": None,
     "healthStatusName": None, "stringNumbers": [1, 2, 3], "serialNumber": "SATA-2", "modelNumber": "Example SSD",
     "firmwareVersion": "2.5+", "raw": raw(0xC3D4A1B2C5005000, 4464, 0, 0, 0, 0),
     "type203": {"associatedHandle": "0x0400", "vendorId": 0x8086, "deviceId": 0x2922, "deviceKind": 5,
                 "devicePath": "PciRoot(0x0)/Pci(0x1F,0x2)"},
     "slot": None},
    # No type 203 record, a string number past the string set, and a world wide name and hours of 0: not read.
    {"handle": "0x0102", "type203Handle": "0xfffe", "driveType": 2, "driveTypeName": "SATA, rotating or no rate",
     "kind": "sata_rotating", "worldWideName": None, "worldWideNameHex": None, "ieeeOui": None, "capacityMb": 0,
     "powerOnHours": None, "powerOnHoursHex": None, "percentageUsed": None, "powerWattage": None, "formFactor": 0,
     "formFactorName": "not reported", "healthStatus": None, "healthStatusName": None, "stringNumbers": [1, 2, 4],
     "serialNumber": "S", "modelNumber": "M", "firmwareVersion": None, "raw": raw(0, 0, 0, 0, 0, 0),
     "type203": None, "slot": None},
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--decoder", required=True)
    decoder = parser.parse_args().decoder

    forms = [("SMBIOS 2 entry point", dump2(TABLE, 8)), ("SMBIOS 3 entry point", dump3(TABLE)),
             ("bare table", TABLE)]
    for form, data in forms:
        status, out, err, table = decode(decoder, data)
        check(status == 0 and err == "", "%s: exit %s, stderr %r" % (form, status, err))
        check(out is not None and out["form"] == form, "%s: form %s" % (form, out and out["form"]))
        check(out is not None and out["structures"] == 8, "%s: structure count" % form)
        check(out is not None and out["drives"] == EXPECTED, "%s: drives %s" % (form, out and out["drives"]))
        check(out is not None and list(out)[:2] == ["schemaVersion", "toolVersion"] and out["schemaVersion"] == 2,
              "%s: the document starts with %s" % (form, out and list(out)[:2]))
        check("PciRoot(0x0)/Pci(0x4,0x0)" in table and "U.2 Bay 3 (type 0x20, ID 259)" in table and
              "(no type 203 record)" in table and " 0x10000000000000005 " in table, "%s: table text" % form)
        head = table.splitlines()[2] if table.count("\n") > 2 else ""
        check("Drive type" in head and "Device kind" in head and " Kind " not in head,
              "%s: column titles %r" % (form, head))
        # Each row's WWN, IEEE OUI, Health, Hours, Used and W cells: "-" for what the drive did not give.
        lines = table.splitlines()
        starts = [lines[2].index("WWN")]
        for title in ("IEEE OUI", "Form factor", "Health", "Hours", "Used", "W", "Type 203"):
            starts.append(lines[2].index(title, starts[-1] + 1))
        cells = {line[:6]: [line[a:b].strip() for a, b in zip(starts, starts[1:])] for line in lines[4:]}
        check(cells == {"0x0100": ["-", "0x525400", "2.5 inch", "critical", "0x10000000000000005", "7%", "25"],
                        "0x0101": ["0x5000c500a1b2c3d4", "-", "not reported", "-", "4464", "-", "-"],
                        "0x0102": ["-", "-", "not reported", "-", "-", "-", "-"]},
              "%s: table cells %s" % (form, cells))

    # Every name set over its range: the defined codes by name, the rest by what they are.
    names = [  # (drive type, form factor, health status, the three names)
        (0, 0, 0, "not reported", "not reported", "no warning"),
        (1, 1, 1, "NVMe", "5.25 inch", "warning"),
        (2, 2, 2, "SATA, rotating or no rate", "3.5 inch", "critical"),
        (3, 3, 3, "not defined", "2.5 inch", "not defined"),
        (4, 4, 255, "SATA, solid state", "1.8 inch", "not defined"),
        (5, 5, 0, "not defined", "less than 1.8 inch", "no warning"),
        (255, 6, 0, "not defined", "mSATA", "no warning"),
        (1, 7, 0, "NVMe", "M.2", "no warning"),
        (1, 8, 0, "NVMe", "MicroSSD", "no warning"),
        (1, 9, 0, "NVMe", "CFast", "no warning"),
        (1, 10, 0, "NVMe", "reserved", "no warning"),
        (1, 0x13, 0, "NVMe", "reserved", "no warning"),   # a whole low byte of word 168: reserved bits set
        (1, 255, 0, "NVMe", "reserved", "no warning"),
    ]
    table = b"".join(type242(0x0200 + i, 0xFFFE, kind, 0, 0, 0, 0, 0, form, health)
                     for i, (kind, form, health, *_) in enumerate(names)) + end_structure()
    status, out, err, _ = decode(decoder, table)
    got = [(d["driveTypeName"], d["formFactorName"], d["healthStatusName"]) for d in (out or {}).get("drives", [])]
    names = [row[:3] + (row[3], row[4], row[5] if row[0] == 1 else None) for row in names]
    check(status == 0 and got == [row[3:] for row in names], "names: %r" % got)

    # A table cut inside the third drive's string set: the two before it are decoded.
    cut = TABLE[:len(NVME) + len(SATA) + len(ORPHAN) - 3]
    status, out, err, _ = decode(decoder, cut)
    check(status == 3 and "unterminated string set" in err, "cut strings: exit %s, %r" % (status, err))
    check(out is not None and [d["handle"] for d in out["drives"]] == ["0x0100", "0x0101"], "cut strings: drives")

    # A formatted length that runs past the table's end.
    status, out, err, _ = decode(decoder, NVME + b"\xf2\x2a\x03\x01" + bytes(10))
    check(status == 3 and "does not fit" in err, "cut formatted area: exit %s, %r" % (status, err))
    check(out is not None and len(out["drives"]) == 1, "cut formatted area: drives")

    # An entry point whose table length is shorter than the table: only that much is read.
    status, out, _, _ = decode(decoder, dump3(TABLE)[:0x0C] + (len(NVME)).to_bytes(4, "little") +
                               dump3(TABLE)[0x10:])
    check(status == 0 and out is not None and len(out["drives"]) == 1 and out["structures"] == 1,
          "short table length: %s" % (out,))

    # Bytes above 0x7F in a string come out as the Latin-1 characters they are.
    status, out, err, _ = decode(decoder, type242(0x0103, 0xFFFE, 2, 0, 0, 0, 0, 0, 0, 0,
                                                  strings=("SN\xe9", "M\xff", "F")) + end_structure())
    check(status == 0 and out is not None and [out["drives"][0]["serialNumber"], out["drives"][0]["modelNumber"]] ==
          ["SN\u00e9", "M\u00ff"], "non-ASCII strings: exit %s, %r" % (status, err))

    # A type 242 structure too short to hold the drive fields is left out, with a note.
    status, out, err, _ = decode(decoder, b"\xf2\x10\x05\x01" + bytes(12) + b"\0\0" + end_structure())
    check(status == 0 and out["drives"] == [] and "shorter than 42 bytes" in err, "short record: %r" % err)

    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("SmbiosDecode: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
