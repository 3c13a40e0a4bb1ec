"""Builders of SMBIOS structures and dumps shared by the QEMU tests."""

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
