"""The Python side of the marked lines between the firmware and the runners.

Every line format is documented once, in the leading comment of
Platform/Qemu/Shared/MarkedLines.h, which the firmware side writes them with.
The harness and the fixtures print `@@INV <KIND> key=value ...` lines (BEGIN,
END, CONTROLLER, SMBIOS, SMBIOS-VERSION, SMBIOS-ENTRY, STORAGE, PROC,
PROC-NULL, EXTRACT, FIXTURE, DISPATCH, SMM-FACT, MSG, LOAD, CODES, SELF-CHECK,
BENCH-*, the flash-image fixtures' MAILBOX and BOOT-TSC, the status-code
listeners' TRACE and the fixture settings' SETTING and SETTING-UNKNOWN) on the
serial console (harness form) or the debug console (flash-image form); this
module reads them, except BOOT-TSC (costs.py), MAILBOX and SETTING
(informational). The Linux guest's `@@LINUX` lines (the SMBIOS table,
dmidecode's text, the kernel modules, the serials sysfs gives each device and
SmbiosDecode's pairing of the records with them) are written by the guest's
/init (linux_guest.py) and read by linux_guest.parse_console, kept beside the
/init that prints them; the runners take that reader from here.
The guest's smi-client prints `@@LINUX SMI-...` lines, read by runtime.py.
"""

import struct

from linux_guest import MARK as LINUX_MARK, parse_console as parse_linux_console  # noqa: F401

MARKER = "@@INV "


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
    """The marked lines as the result's parts; a line whose fields cannot be read (a key missing, a value
    that is not a number or hex) is kept whole in "unreadable" instead."""
    result = {"controllers": [], "structures": [], "storage": [], "processor": [], "extract": [],
              "messages": [], "loads": {}, "smm": [], "unexpected": [], "unreadable": [], "smbiosVersion": None,
              "fixtures": [], "processorNull": [], "smmFacts": [], "dispatch": [],
              "codes": None, "selfCheck": None, "smbiosEntryPoints": None, "begin": False, "end": False,
              "bench": {"time": None, "nvme": [], "ata": [], "phases": []}}
    pending_extract = []
    for line in lines:
        try:
            pending_extract = read_harness_line(line, result, pending_extract)
        except (KeyError, ValueError, IndexError):
            result["unreadable"].append(line)
    return result


def read_harness_line(line, result, pending_extract):
    """One marked line into RESULT; returns the data-extract calls not yet given to a processor call."""
    kind = line.split(" ", 1)[0]
    f = fields(line)
    if kind == "BEGIN":
        result["begin"] = True
    elif kind == "END":
        result["end"] = True
    elif kind == "CONTROLLER":
        result["controllers"].append({"kind": f["kind"], "path": unhex_text(f["path"]), "bytes": f["bytes"]})
    elif kind == "SMBIOS":
        structure = line.split(" ", 1)[1].strip()
        bytes.fromhex(structure)
        result["structures"].append(structure)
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
        result["fixtures"].append({"name": f["name"], "status": int(f["status"], 16),
                                   "service": f.get("service", "installed")})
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
    return pending_extract


def decode_processor_record(record):
    def u32(offset):
        return struct.unpack_from("<I", record, offset)[0]
    return {"oemValue": u32(0x23), "currentSpeed": u32(0x27), "stepping": u32(0x2B), "fixedValue": u32(0x2F),
            "externalClock": u32(0x33), "socketNumber": u32(0x37)}



# Callers of the modules' debug status codes (their module GUIDs).
MODULE_CALLERS = {"11BE58FA-466D-EE46-50CE-CB8B159AB240": "StorageInventoryDxe",
                  "A9CE2938-90E3-405F-B522-1DA08AA6E178": "ProcessorInfoSmm"}
# Callers of the storage connect helper's debug status codes (its driver's and its SysPrep application's
# file GUIDs).
HELPER_CALLERS = {"79861D2D-EC3A-42E1-AA35-901AAADBBADB": "StorageConnectDxe",
                  "30DA75C3-B442-4BFD-8C0D-84F7115F8BC3": "StorageConnectSysPrep"}


def parse_trace(lines, unreadable=None):
    """The status-code listeners' TRACE lines as records, in the order they were printed;
    "module" names the caller when it is one of the two modules (None otherwise). A TRACE line whose
    fields cannot be read is left out, and added to the list UNREADABLE when one is given."""
    out = []
    for line in lines:
        if not line.startswith("TRACE "):
            continue
        f = fields(line)
        try:
            out.append(trace_record(f))
        except (KeyError, ValueError):
            if unreadable is not None:
                unreadable.append(line)
    return out


def trace_record(f):
    """One TRACE line's fields as a record."""
    return {"listener": f["listener"], "caller": f["caller"], "module": MODULE_CALLERS.get(f["caller"]),
            "type": int(f["type"], 16), "value": int(f["value"], 16), "instance": int(f["instance"]),
            "dataType": f["data"], "headerSize": int(f["headerSize"]), "size": int(f["size"]),
            "problem": f["problem"], "level": int(f["level"], 16), "format": unhex_text(f["format"]),
            "text": unhex_text(f["text"])}


def read_marked(text):
    """(marked lines, cut line): the marked lines of TEXT, and apart from them the last one when TEXT
    ends inside it - QEMU ended while it was printed, so its last fields may be short - or None."""
    lines = text.split("\n")
    cut = None
    if lines[-1] and MARKER in lines[-1]:
        last = lines.pop()
        cut = last[last.index(MARKER) + len(MARKER):].rstrip()
    return [line[line.index(MARKER) + len(MARKER):].rstrip() for line in lines if MARKER in line], cut


def marked_lines(text):
    """The whole marked lines of TEXT (a line cut short at its end left out)."""
    return read_marked(text)[0]
