"""The modules' debug trace: the TRACE lines of the test image's status-code
listeners (read by lines.parse_trace; format in
Platform/Qemu/Shared/MarkedLines.h), the same trace from the host emulator
(RunScenario --trace), and their comparison.

Python 3 standard library only.
"""

import json
import os
import re
import subprocess

from lines import HELPER_CALLERS, MODULE_CALLERS as CALLERS, parse_trace  # noqa: F401

DEBUG_DATA_GUID = "9A4E9246-D553-11D5-87E2-00062945C3B9"
EFI_DEBUG_CODE = 0x3
DEBUG_CODE_VALUE = 0x03050000
DEBUG_ERROR = 0x80000000
LEVEL_NAMES = [(0x80000000, "ERROR"), (0x20000000, "FILTER"), (0x00400000, "VERBOSE"), (0x00000040, "INFO")]

# Values only the machine decides, masked before OVMF's trace is compared
# with the emulator's: the handles that the pass-thru producers' messages
# print with %p (the firmware's handle database allocates them).
MACHINE_VALUES = [(re.compile(r"(Handle = 0x)[0-9A-Fa-f]{16}"), r"\1<handle>"),
                  (re.compile(r"(Handle )[0-9A-Fa-f]{16}(!)"), r"\1<handle>\2")]


def modules_trace(trace):
    """The records whose caller is one of the two modules."""
    return [r for r in trace if r["module"] is not None]


def level_name(level):
    names = [name for bit, name in LEVEL_NAMES if level & bit]
    return "|".join(names) if names else "0x%x" % level


# The test image's listeners (flash.LISTENER_FILES), the scenario service that leaves each out, and whose
# records each prints: the DXE router's listener every DXE caller's, the SMM one ProcessorInfoSmm's.
LISTENERS = [("StatusCodeListenerDxe", "statusCode", "StorageInventoryDxe and the storage connect helper"),
             ("StatusCodeListenerSmm", "smmStatusCode", "ProcessorInfoSmm")]
NAMED_CALLERS = dict(CALLERS, **HELPER_CALLERS)


def format_trace(trace, title, listeners=None, left_out=()):
    """The trace as an engineer reads it: the count of each named caller's messages (the two modules, the
    storage connect helper's driver and application), then one line per message, caller and level first.
    LISTENERS: the status-code listeners the image holds (None: not known); LEFT_OUT: the services the
    scenario left out. A listener that did not run is named, with whose messages it leaves unprinted."""
    named = [r for r in trace if r["caller"] in NAMED_CALLERS]
    counts = {}
    for r in named:
        counts[NAMED_CALLERS[r["caller"]]] = counts.get(NAMED_CALLERS[r["caller"]], 0) + 1
    out = ["%s: %d message(s)%s" % (title, len(named), " (%s)" % ", ".join("%s %d" % (name, counts[name])
                                                                           for name in NAMED_CALLERS.values()
                                                                           if name in counts) if counts else "")]
    if listeners is not None:
        for name, service, whose in LISTENERS:
            if name not in listeners or service in left_out:
                out.append("  (no %s in this boot: %s, so the messages of %s are not printed)" % (
                    name, "the scenario's services leave it out" if name in listeners else "the image holds none "
                    "that can run", whose))
    for r in named:
        caller = NAMED_CALLERS[r["caller"]]
        if r["problem"] != "none":
            out.append("  [%s %s] malformed record (%s, Size %d)" % (caller, level_name(r["level"]), r["problem"],
                                                                    r["size"]))
        else:
            # A message's own line breaks start indented lines of its entry.
            out.append("  [%s %s] %s" % (caller, level_name(r["level"]),
                                         r["text"].rstrip("\n").replace("\n", "\n      ")))
    others = len(trace) - len(named)
    if others:
        out.append("  (%d debug record(s) of other callers)" % others)
    return "\n".join(out) + "\n"


def masked(text):
    for pattern, replacement in MACHINE_VALUES:
        text = pattern.sub(replacement, text)
    return text


def comparable(records):
    """(module, level, masked text) of each record, the form the two platforms are compared in."""
    return [(r["module"], r["level"], masked(r["text"] if r["text"] is not None else "<%s>" % r["problem"]))
            for r in records]


def host_trace(runner, twin_path, out_dir, modules):
    """The emulator's trace for a host scenario file, the modules run in the given order
    (OVMF's order: the SMM core starts the processor driver in the first dispatch pass, the
    inventory driver waits for the storage controllers to be connected)."""
    trace_path = os.path.join(out_dir, "host-trace.json")
    command = [runner, twin_path, "--trace", trace_path]
    for module in modules:
        command += ["--module", module]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(out_dir, "host-run.log"), "w") as f:
        f.write(run.stdout)
    if run.returncode != 0 or not os.path.exists(trace_path):
        raise RuntimeError("RunScenario %s exit status %d; see %s" % (twin_path, run.returncode,
                                                                      os.path.join(out_dir, "host-run.log")))
    with open(trace_path) as f:
        records = json.load(f)
    out = []
    for r in records:
        out.append({"module": r["image"] or CALLERS.get(r["caller"] or ""), "caller": r["caller"], "level": r["level"],
                    "format": r["format"], "text": r["text"] if r["valid"] else None,
                    "problem": "none" if r["valid"] else r["problem"], "size": r["size"]})
    return out


def differences(ovmf, host):
    """Where two traces differ, as lines (empty when they are equal in order)."""
    a, b = comparable(ovmf), comparable(host)
    out = []
    for index, (x, y) in enumerate(zip(a, b)):
        if x != y:
            out.append("message %d: OVMF %r, emulator %r" % (index + 1, x, y))
    if len(a) != len(b):
        out.append("OVMF sent %d message(s), the emulator %d" % (len(a), len(b)))
    return out
