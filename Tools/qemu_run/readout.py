"""The SMBIOS table as the runners read it back: structures and their strings, the
dmidecode --dump-bin layout, the entry point Linux read, SmbiosDecode's records, and the
cross-read of the guest's `dmidecode -t 242` text against the table and SmbiosDecode."""

import json
import os
import re
import struct
import subprocess
import tempfile

from common import ROOT, RunError, run_checked

DECODER = os.path.join(ROOT, "build", "host", "Tools", "SmbiosDecode")
BOOT_STARTED = re.compile(r'BdsDxe: starting (Boot[0-9A-F]{4}) "([^"]*)" from (\S+)')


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



def decode_dump(decoder, dump):
    """The type 242 records as SmbiosDecode decodes the dump or bare table (the runner's record form):
    SmbiosDecode is the one decoder of the record, the runners read its --json output."""
    run = subprocess.run([decoder, dump, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise RunError("SmbiosDecode %s failed (exit status %d): %s" % (dump, run.returncode, run.stderr.strip()))
    return [record_form(drive) for drive in json.loads(run.stdout)["drives"]]


def record_form(drive):
    """The runner's form of one --json drive: the record's own values (its "raw" ones, where --json gives null
    for a field the drive did not give), the power-on hours as one number, handles as numbers, and the SATA
    world wide name in the drive's order beside the record's value (worldWideNameNaa)."""
    out = {k: v for k, v in drive.items() if k not in ("raw", "powerOnHoursHex", "worldWideNameHex")}
    raw = drive["raw"]
    out["worldWideNameNaa"] = drive["worldWideName"]
    out["worldWideName"] = raw["worldWideName"]
    out["powerOnHours"] = raw["powerOnHoursLow"] | (raw["powerOnHoursHigh"] << 64)
    for key in ("percentageUsed", "powerWattage", "healthStatus"):
        out[key] = raw[key]
    out["handle"], out["type203Handle"] = int(drive["handle"], 16), int(drive["type203Handle"], 16)
    for part in ("type203", "slot"):
        if out.get(part):
            out[part] = dict(out[part])
            key = "associatedHandle" if part == "type203" else "handle"
            if out[part][key] is not None:
                out[part][key] = int(out[part][key], 16)
    return out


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


def decode_structures(decoder, structures):
    """The type 242 records of a list of structures, decoded by SmbiosDecode from a bare table of them."""
    with tempfile.NamedTemporaryFile(prefix="smbios-table-", suffix=".bin", delete=False) as f:
        f.write(table_bytes(structures))
    try:
        return decode_dump(decoder, f.name)
    finally:
        os.remove(f.name)


def cross_read(structures, drives, dmidecode, decoder):
    """Where the guest's dmidecode, the table Linux read and SmbiosDecode disagree (empty when they agree):
    dmidecode's bytes and strings against the table, and SmbiosDecode's decode of the structure
    dmidecode printed against its decode of the table."""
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
        # The structure dmidecode printed, decoded by SmbiosDecode, against its record of the table.
        rebuilt = seen["bytes"] + b"".join(t.encode("latin-1") + b"\0" for t in seen["strings"]) + \
            (b"\0" if seen["strings"] else b"\0\0")
        try:
            mine = decode_structures(decoder, [rebuilt])
        except RunError as error:
            problems.append("handle 0x%04X: dmidecode's structure: %s" % (handle, error))
            continue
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

