"""The processor service at OS runtime: what the guest's smi-client printed, read back.

The client's lines are "@@LINUX SMI-<KIND> key=value ..." on the serial
console (formats: Platform/Qemu/Shared/MarkedLines.h); parse() turns them into the
"runtime" part of result.json, report() into the lines the main job prints
under the boot-time processor calls.

Python 3 standard library only.
"""

import errno
import statistics

from common import status_text
from lines import fields, unhex_text

MARK = "@@LINUX "
HEX_FIELDS = ("status", "size", "length", "field")
TEXT_FIELDS = ("step", "record", "string", "error", "before", "after", "address", "apm")


def _value(key, value):
    if key in TEXT_FIELDS:
        return value
    try:
        return int(value, 0)
    except ValueError:
        return value


def _fields(line):
    return {key: _value(key, value) for key, value in fields(line).items()}


def parse(console):
    """The client's facts; "ran" is False when /init never started it (an older initramfs)."""
    out = {"ran": False, "exitStatus": None, "done": None, "mailbox": None, "access": None, "answers": [],
           "repeat": None,
           "type4": [], "overwritten": None, "cost": {}, "tsc": None}
    for raw in console.replace("\r", "").split("\n"):
        at = raw.find(MARK + "SMI-")
        if at < 0:
            continue
        line = raw[at + len(MARK):]
        kind, f = line.split()[0], _fields(line)
        if kind == "SMI-START":
            out["ran"] = True
        elif kind == "SMI-EXIT":
            out["exitStatus"] = f.get("status")
        elif kind == "SMI-DONE":
            out["done"] = f
        elif kind == "SMI-MAILBOX":
            out["mailbox"] = f
        elif kind == "SMI-ACCESS":
            out["access"] = f
        elif kind == "SMI-ANSWER":
            f["extract"] = []
            out["answers"].append(f)
        elif kind == "SMI-EXTRACT" and out["answers"] and out["answers"][-1]["step"] == f.get("step"):
            f["string"] = unhex_text(f.get("string", "-"))
            out["answers"][-1]["extract"].append(f)
        elif kind == "SMI-REPEAT":
            out["repeat"] = f
        elif kind == "SMI-TYPE4":
            out["type4"].append(f)
        elif kind == "SMI-OVERWRITE":
            out["overwritten"] = f.get("type4")
        elif kind == "SMI-COST":
            out["cost"][f.pop("kind")] = f
        elif kind == "SMI-TSC":
            out["tsc"] = f
    tsc = out["tsc"]
    out["tscHz"] = (tsc["ticks"] * 1e9 / tsc["ns"]) if tsc and tsc.get("ns") else None
    return out


def answer(runtime, step):
    return next((a for a in runtime["answers"] if a["step"] == step), None)


def ns(ticks, hz):
    return ticks * 1e9 / hz if hz else None


def cost_summary(runtime):
    """Median and spread (10th-90th percentile) of both round trips in ns, and the ratio of the medians."""
    empty, service, hz = runtime["cost"].get("empty"), runtime["cost"].get("service"), runtime.get("tscHz")
    if not empty or not service or not hz or not empty.get("count") or not service.get("count"):
        return None
    return {"emptyNs": ns(empty["median"], hz), "serviceNs": ns(service["median"], hz),
            "emptySpreadNs": [ns(empty["p10"], hz), ns(empty["p90"], hz)],
            "serviceSpreadNs": [ns(service["p10"], hz), ns(service["p90"], hz)],
            "ratio": service["median"] / empty["median"], "count": min(empty["count"], service["count"]),
            "tscHz": hz}


def refusal(runtime, lockdown):
    """The one-line reason the client made no call (None when it made them or did not get that far): what the
    kernel refused it, and that lockdown refused it when LOCKDOWN (the kernel's mode) is on."""
    done, access = runtime["done"], runtime["access"]
    if not done or done.get("status") == 0 or not access:
        return None
    refused = ["%s (errno %d%s)" % (what, access[key], ", EPERM" if access[key] == errno.EPERM else "")
               for key, what in (("devmem", "/dev/mem, to map the mailbox"),
                                 ("ioperm", "port I/O (ioperm), to raise the SMI at port 0xB2")) if access.get(key)]
    if not refused:
        return "not called: %s" % done.get("error", "the client stopped")
    if lockdown and lockdown != "none":
        return "not called: kernel lockdown (%s, from Secure Boot) refuses a program %s" % (lockdown,
                                                                                          " and ".join(refused))
    return "not called: the kernel refused %s" % " and ".join(refused)


def report(runtime, decode_record, lockdown=None):
    """The main job's lines for the runtime calls (empty when the client did not run); LOCKDOWN is the guest
    kernel's lockdown mode."""
    if not runtime or not runtime["ran"]:
        return []
    out = ["", "Processor service at OS runtime (SMI from Linux):"]
    mailbox = runtime["mailbox"]
    if not mailbox or not mailbox.get("found"):
        out.append("  no mailbox in the SMBIOS table (an image without the mailbox fixture)")
        return out
    out.append("  mailbox at %s (OEM SMBIOS type 0xE0), SMI by writing %s to port 0xB2" %
               (mailbox["address"], mailbox["apm"]))
    reason = refusal(runtime, lockdown)
    if reason:
        out.append("  " + reason)
    for a in runtime["answers"]:
        if not a["answered"]:
            out.append("  %s: %s" % (a["step"], "SMI without a request signature, not answered" if
                                     a["step"] == "no-request" else "no answer within 2 s"))
            continue
        if a["status"] == 0 and a["command"] == 1:
            d = decode_record(bytes.fromhex(a["record"]))
            name = next((e["string"] for e in a["extract"] if e["field"] == 0x12), None)
            smram = all(e["smram"] for e in a["extract"]) and a["extract"]
            out.append("  %s: speed %d MHz, external clock %d MHz, stepping %d, socket number %d, OEM value %d,"
                       " size 0x%x, family \"%s\" (strings %s SMRAM)" %
                       (a["step"], d["currentSpeed"], d["externalClock"], d["stepping"], d["socketNumber"],
                        d["oemValue"], a["size"], name, "in" if smram else "NOT all in"))
        else:
            out.append("  %s: %s" % (a["step"], status_text(a["status"])))
    repeat = runtime["repeat"]
    if repeat:
        out.append("  socket 1 asked %d times: %d identical answers, %d SMIs unanswered or answered twice (%d ms)" %
                   (repeat["count"], repeat["identical"], repeat["serialGaps"], repeat["ms"]))
    if runtime["overwritten"] is not None:
        out.append("  type 4 structures overwritten by the OS: %d" % runtime["overwritten"])
    cost = cost_summary(runtime)
    if cost:
        out.append("  SMI round trip: empty %.1f us (%.1f-%.1f), with the service %.1f us (%.1f-%.1f), ratio %.3f"
                   " (medians over %d each, 10th-90th percentile)" %
                   (cost["emptyNs"] / 1e3, cost["emptySpreadNs"][0] / 1e3, cost["emptySpreadNs"][1] / 1e3,
                    cost["serviceNs"] / 1e3, cost["serviceSpreadNs"][0] / 1e3, cost["serviceSpreadNs"][1] / 1e3,
                    cost["ratio"], cost["count"]))
    return out
