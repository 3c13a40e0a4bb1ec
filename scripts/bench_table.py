#!/usr/bin/env python3
"""Prints the benchmark table of scripts/bench.sh from what it measured.

    bench_table.py RUN_DIR EFI_DIR [SCENARIO ...]

The rows stand in groups (sizes, the boot figures of each machine, the host
figures), each line within 120 columns: where a group's four columns do not
fit side by side, each row's anchor goes on a line of its own under its
figure and long cells wrap at their spaces.

RUN_DIR holds ovmf-drivers.json (the OVMF drivers' PE32 sizes read with
UEFIExtract), boot-<scenario>-<n>/bench.json (harness boots; every boot row
is a ratio of two times of one boot, shown as the median over the boots with
their range), host.json
(Google Benchmark's JSON), callgrind.json (instructions of the type 203
search), firmware-test/result.json (the test image booted to Linux: SMIs
from the OS, the modules' dispatch counters), firmware-test-boot-order/ and
firmware-test-sata-only/result.json (the same with a boot order, and without
the platform storage service: the storage connect helper's own time, the
inventory's dispatch on SATA drives only), inside.json (the test image's
boots on one kept variable store: the helper's own time on the first boot
and in the steady state), flash.json, outside.json (product
against stock image) and outside-boot-order.json (a boot order against none),
written by Tools/qemu_run/costs.py. EFI_DIR holds the images. A figure that could not be measured shows
as "n/a" with the reason; the table never fails on a figure.
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tools", "qemu_run"))
import runtime  # noqa: E402

IMAGE_GOALS = {"StorageInventoryDxe.efi": 24320, "ProcessorInfoSmm.efi": 12288}
OWN_GOAL = 0.05
# The storage connect helper's own time without a boot order, as a share of the inventory's dispatch.
HELPER_GOAL = 0.05
# Product - stock may exceed the inventory's own dispatch time by this much.
PRODUCT_MARGIN_MS = 50
INSTRUCTIONS_GOAL = 2000


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def kb(size):
    return "{:,} B".format(size)


def size_rows(run, efi):
    drivers = load(os.path.join(run, "ovmf-drivers.json")) or {}
    rows = []

    def driver(name):
        size = drivers.get(name)
        return "%s %s" % (name, kb(size)) if isinstance(size, int) else "%s n/a" % name

    for image, goal in IMAGE_GOALS.items():
        path = os.path.join(efi, image)
        figure = kb(os.path.getsize(path)) if os.path.exists(path) else "n/a (not built)"
        if image.startswith("Storage"):
            anchor = driver("NvmExpressDxe")
            nvme = drivers.get("NvmExpressDxe")
            if isinstance(nvme, int) and os.path.exists(path):
                figure += " (%.2f x)" % (os.path.getsize(path) / nvme)
        else:
            anchor = "SMM drivers 16-24 KiB"
        rows.append(("Size " + image, figure, anchor, "<= " + kb(goal)))
    for name in ("AtaAtapiPassThruDxe", "SmbiosDxe", "DevicePathDxe"):
        rows.append(("Size of OVMF's " + name, driver(name), "OVMF_CODE_4M.secboot.fd", "anchor only"))
    return rows


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def spread(values, form):
    """The median of per-boot ratios, with their range when there are several boots."""
    text = form % median(values)
    if len(values) > 1:
        text += " (%s-%s, %d boots)" % (form % min(values), form % max(values), len(values))
    return text


def boot_rows(run, scenario):
    boots = []
    index = 0
    while True:
        path = os.path.join(run, "boot-%s-%d" % (scenario, index))
        if not os.path.isdir(path):
            break
        bench = load(os.path.join(path, "bench.json"))
        if bench and bench.get("time"):
            boots.append(bench)
        index += 1
    label = "[%s] " % scenario
    if not boots:
        return [(label + "inventory / connect-all", "n/a (no boot finished, see %s)" % run, "", "")]
    times = [b["time"] for b in boots]

    def services_own(b):
        return b["services"]["ticks"] - b["services"]["inside"] if b.get("services") else 0

    def irq_own(b):
        return b["irq"]["own"] if b.get("irq") else 0

    def shim(b):
        return b["shim"]["ticks"] if b.get("shim") else 0

    # Own code: StartImage less every measured time inside it that is not the
    # module's (the producers' and memory calls, the other services, the timer
    # interrupts that stopped the module's own instructions, and the timing
    # shim's bookkeeping around the calls).
    own = [100.0 * (b["time"]["inventory"] - b["time"]["producer"] - b["time"]["memory"] - services_own(b) - irq_own(b) -
                    shim(b)) / (b["time"]["inventory"] or 1) for b in boots]
    rows = [
        (label + "inventory / connect-all (time)", spread([t["inventory"] / (t["connect"] or 1) for t in times], "%.2f"),
         "connect-all = 1.00", "report (lower is better)"),
        (label + "own code / inventory (time)", spread(own, "%.1f %%"),
         "inventory StartImage = 100 %; less producers, memory calls, services, timer interrupts, shim",
         "<= %d %%" % round(OWN_GOAL * 100)),
        (label + "  longest own stretch / inventory",
         spread([100.0 * b["longestOwn"]["own"] / (b["time"]["inventory"] or 1)
                 for b in boots if b.get("longestOwn")], "%.1f %%"),
         "own code between two platform calls", "report"),
        (label + "other platform services / inventory",
         spread([100.0 * services_own(b) / (b["time"]["inventory"] or 1) for b in boots if b.get("services")],
                "%.1f %%"),
         "SMBIOS GetNext/Add, device-path text, handle and protocol lookups, Stall, configuration table, "
         "platform storage", "report"),
        (label + "timing shim's bookkeeping / inventory",
         spread([100.0 * shim(b) / (b["time"]["inventory"] or 1) for b in boots if b.get("shim")], "%.1f %%"),
         "the benchmark's own cost around each outer call", "report"),
        (label + "timer interrupts / inventory",
         spread([100.0 * b["irq"]["ticks"] / (b["time"]["inventory"] or 1) for b in boots if b.get("irq")],
                "%.1f %%") +
         "; of it in own code %s" % spread([100.0 * irq_own(b) / (b["time"]["inventory"] or 1)
                                            for b in boots if b.get("irq")], "%.2f %%"),
         "local APIC timer tick and the events it dispatches", "report"),
        (label + "producers' calls / inventory",
         spread([100.0 * t["producer"] / (t["inventory"] or 1) for t in times], "%.1f %%") +
         "; %d calls, %d nested" % (times[0]["producerCalls"], times[0]["nestedCalls"]), "", "report"),
        (label + "memory calls / inventory",
         spread([100.0 * t["memory"] / (t["inventory"] or 1) for t in times], "%.1f %%") +
         "; %d calls" % times[0]["memoryCalls"], "", "report"),
    ]
    # Own code by phase, in the boot whose own share is the median.
    typical = boots[sorted(range(len(boots)), key=lambda i: own[i])[len(boots) // 2]]
    parts = []
    for phase in typical.get("phases", []):
        name = "start-up" if phase["kind"] == "start" else "%s #%d" % ("NVMe" if phase["kind"] == "nvme" else "ATA",
                                                                       phase["controller"])
        parts.append("%s %.1f %%" % (name, 100.0 * phase["own"] / (phase["wall"] or 1)))
        if phase["kind"] == "start":
            parts[-1] += " (%.1f %% of the inventory)" % (100.0 * phase["wall"] / (typical["time"]["inventory"] or 1))
    if parts:
        rows.append((label + "own code / phase (median boot)", ", ".join(parts),
                     "each phase's time = 100 %", "report"))
    bench = boots[0]
    sent = implied = repeated = 0
    parts = []
    skipped = 0
    for index, c in enumerate(bench["nvme"]):
        if c["direct"] == 0 and c["listed"] == 0:
            skipped += 1
            continue
        want = 2 + c["listed"]
        ok = c["identifyController"] == 1 and c["smart"] == 1 and c["identifyNamespace"] == c["listed"] and not c["other"]
        sent += c["direct"]
        implied += want
        repeated += c["repeated"]
        parts.append("#%d %d/%d%s" % (index, c["direct"], want, "" if ok else " (mix differs)"))
    figure = "%d/%d sent/implied, %d repeated: %s" % (sent, implied, repeated, ", ".join(parts) or "none")
    if skipped:
        figure += "; %d controller(s) left out" % skipped
    rows.append((label + "NVMe commands per controller", figure,
                 "Identify Controller + SMART + one Identify Namespace per listed NSID", "= implied, 0 repeated"))
    sent = implied = repeated = 0
    parts = []
    left_out = 0
    for d in bench["ata"]:
        if d["direct"] == 0:
            left_out += 1
            continue
        ok = d["identify"] == 1 and d["readLog"] == 1 and not d["other"]
        sent += d["direct"]
        implied += 2
        repeated += d["repeated"]
        parts.append("c%d p%d %d/2%s" % (d["controller"], d["port"], d["direct"], "" if ok else " (mix differs)"))
    figure = "%d/%d sent/implied, %d repeated: %s" % (sent, implied, repeated, ", ".join(parts) or "none")
    if left_out:
        figure += "; %d listed device(s) left out by type 203" % left_out
    rows.append((label + "SATA commands per device", figure, "IDENTIFY DEVICE + READ LOG EXT", "= implied, 0 repeated"))
    return rows


def host_rows(run):
    host = load(os.path.join(run, "host.json"))
    if not host:
        return [("Host benchmarks", "n/a (HostBench did not run)", "", "")]
    by_name = {b["name"]: b for b in host.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"}
    aggregates = {b["name"]: b for b in host.get("benchmarks", []) if b.get("run_type") == "aggregate"}

    def ns(name):
        b = by_name.get(name)
        if b is None:
            return None
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        return b["real_time"] * scale

    rows = []
    for ours, reference, what in (("KitCopyMem", "HostMemcpy", "CopyMem"), ("KitSetMem", "HostMemset", "SetMem"),
                                  ("KitZeroMem", "HostMemset", "ZeroMem")):
        for size in (16, 512, 4096):
            mine = ns("%s/%d" % (ours, size))
            ref = ns("%s/%d" % (reference, size))
            loop = ns("ByteLoopCopy/%d" % size)
            if mine is None or ref is None:
                rows.append(("%s %d B" % (what, size), "n/a", "", ""))
                continue
            anchor = "C library %.1f ns (x%.2f)" % (ref, mine / ref)
            if loop:
                anchor += ", byte loop %.1f ns" % loop
            rows.append(("%s %d B (host)" % (what, size), "%.1f ns" % mine, anchor, "string-instruction speed"))
    per_record = []
    for count in (1, 10, 100, 1000):
        b = by_name.get("Type203Search/%d" % count)
        if b and "per_record" in b:
            per_record.append((count, b["per_record"] * 1e9))
    if per_record:
        first = per_record[0][1]
        spread = max(v for _, v in per_record) / min(v for _, v in per_record)
        rms = aggregates.get("Type203Search_RMS", {}).get("rms")
        big_o = aggregates.get("Type203Search_BigO", {})
        figure = ", ".join("%d: %.0f ns" % (n, v) for n, v in per_record)
        fit = ""
        if rms is not None and big_o.get("big_o"):
            fit = " (O(%s) fit %.0f ns*N, RMS %.1f %%)" % (big_o["big_o"], big_o.get("real_coefficient", 0), 100 * rms)
        rows.append(("Type 203 search per record (host)", figure + fit, "1 record: %.0f ns" % first,
                     "linear: per-record cost flat (spread x%.2f)" % spread))
    calls = load(os.path.join(run, "callgrind.json"))
    if calls and calls.get("perRecord") is not None:
        rows.append(("Type 203 search instructions per record", "{:,.0f}".format(calls["perRecord"]),
                     "callgrind, %d vs %d records" % (calls["small"], calls["large"]),
                     "<= {:,}".format(INSTRUCTIONS_GOAL)))
    else:
        rows.append(("Type 203 search instructions per record", "n/a (callgrind did not run)", "", ""))
    for name, what in (("DevicePathTextToBinary", "text to binary"), ("DevicePathBinaryToText", "binary to text")):
        b = by_name.get(name)
        figure = "%.0f ns per node" % (b["per_node"] * 1e9) if b and "per_node" in b else "n/a"
        rows.append(("Device path " + what + " (host)", figure, "NVMe namespace and SATA partition paths, 8 nodes",
                     "report"))
    return rows


WIDTH = 120        # a terminal line; wider cells wrap onto continuation lines
HEADER = ("Figure", "Measured", "Goal", "Anchor")


def wrap(text, width):
    """TEXT cut into lines of at most WIDTH characters at its spaces, never
    between a number and its "%" (a word longer than WIDTH stands on a line of
    its own); no character but the spaces at the cuts is lost."""
    words = []
    for word in text.split(" "):
        if words and word.startswith("%"):
            words[-1] += " " + word      # a unit stays with its number
        else:
            words.append(word)
    lines = []
    line = ""
    for word in words:
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = word if not line else line + " " + word
    lines.append(line)
    return lines


def render_group(title, rows, width=WIDTH):
    """One group of rows (figure, measured, goal, anchor) under its title.
    When the four columns fit WIDTH side by side they stand so; otherwise the
    anchor goes on its own line under the measured figure ("anchor: ..."),
    and the measured and goal cells wrap within their columns."""
    indent, gap = "  ", "  "
    cells = [tuple(r) for r in rows]
    natural = [max(len(c[i]) for c in [HEADER] + cells) for i in range(4)]
    out = [title]

    def emit(columns, widths):
        parts = [wrap(text, w) for text, w in zip(columns, widths)]
        for n in range(max(len(p) for p in parts)):
            line = gap.join((p[n] if n < len(p) else "").ljust(w) for p, w in zip(parts, widths))
            out.append((indent + line).rstrip())

    if len(indent) + sum(natural) + 3 * len(gap) <= width:
        emit(HEADER, natural)
        out.append(indent + gap.join("-" * w for w in natural))
        for cell in cells:
            emit(cell, natural)
        return out
    name = natural[0]
    goal = min(natural[2], 26)
    measured = width - len(indent) - name - goal - 2 * len(gap)
    widths = (name, measured, goal)
    emit(HEADER[:3], widths)
    out.append(indent + gap.join("-" * w for w in widths))
    for cell in cells:
        emit(cell[:3], widths)
        if cell[3]:
            lead = indent + " " * (name + len(gap))
            for line in wrap("anchor: " + cell[3], measured + len(gap) + goal):
                out.append(lead + line)
    return out


def regroup(rows, *drop):
    """Rows as (figure, measured, goal, anchor), the figure's name without the
    words DROP that its group's title already says."""
    out = []
    for figure, measured, anchor, goal in rows:
        for word in drop:
            figure = figure.replace(word, "")
        out.append((figure.strip(), measured, goal, anchor))
    return out


def runtime_rows(run):
    """The modules' cost to a platform: an SMI that calls the service, boot time, flash."""
    rows = []
    result = load(os.path.join(run, "firmware-test", "result.json")) or {}
    cost = runtime.cost_summary(result["runtime"]) if result.get("runtime") else None
    if cost:
        rows.append(("SMI round trip calling the processor service (OS -> SMM -> OS)",
                     "%.1f us (%.1f-%.1f), x%.3f" % (cost["serviceNs"] / 1e3, cost["serviceSpreadNs"][0] / 1e3,
                                                    cost["serviceSpreadNs"][1] / 1e3, cost["ratio"]),
                     "empty SMI %.1f us (%.1f-%.1f); medians of %d, 10th-90th percentile" %
                     (cost["emptyNs"] / 1e3, cost["emptySpreadNs"][0] / 1e3, cost["emptySpreadNs"][1] / 1e3,
                      cost["count"]), "report"))
    else:
        rows.append(("SMI round trip calling the processor service", "n/a (the test image boot did not finish, "
                     "see %s)" % os.path.join(run, "firmware-test.log"), "", ""))
    boot = result.get("bootTime") or {}
    for module in ("StorageInventoryDxe", "ProcessorInfoSmm"):
        m = (boot.get("modules") or {}).get(module)
        if m and m.get("ms") is not None and boot.get("readyToBootMs"):
            rows.append(("Boot time: %s dispatch (load, relocation, entry)" % module,
                         "%.1f ms (%.2f %%)" % (m["ms"], 100.0 * m["share"]),
                         "reset to Ready To Boot %.0f ms (test image)" % boot["readyToBootMs"], "report"))
        else:
            rows.append(("Boot time: %s dispatch" % module, "n/a (no counters)", "", ""))
    inventory = (boot.get("modules") or {}).get("StorageInventoryDxe")
    rows += helper_rows(run, inventory)
    sata = (((load(os.path.join(run, "firmware-test-sata-only", "result.json")) or {}).get("bootTime") or {})
            .get("modules") or {}).get("StorageInventoryDxe")
    anchor = inventory_anchor(sata, "SATA only, as on the product image") or \
        inventory_anchor(inventory, "test image, every drive")
    rows.append(outside_row(load(os.path.join(run, "outside.json")), "QEMU start to first OS line, product - stock image",
                            anchor, "within the inventory's own dispatch + %d ms" % PRODUCT_MARGIN_MS))
    rows.append(outside_row(load(os.path.join(run, "outside-boot-order.json")),
                            "QEMU start to first OS line, boot order esp - none",
                            "product image, with the helper", "<= 0 (it connects less)"))
    edk2 = load(os.path.join(run, "edk2.json"))
    for key, figure, anchor in (("firstSeconds", "Set-up: OVMF from Debian's edk2 source with the package, first build",
                                 "fetch, BaseTools, OVMF (scripts/edk2_ovmf.py)"),
                                ("cachedSeconds", "Set-up: the same, same inputs again", "nothing rebuilt")):
        if edk2 and edk2.get(key) is not None:
            rows.append((figure, "%.0f s" % edk2[key], "%s; %d processors" % (anchor, edk2["processors"]), "report"))
        else:
            rows.append((figure, "n/a (full form only)", "", ""))
    flash = load(os.path.join(run, "flash.json"))
    if flash:
        rows.append(("Flash: compressed section of the DXE volume", "+%s" % kb(flash["growth"]),
                     "stock %s -> ours %s (file 9E21FD93)" % (kb(flash["stockSection"]), kb(flash["productSection"])),
                     "report"))
    else:
        rows.append(("Flash: compressed section of the DXE volume", "n/a", "", ""))
    return rows


def inventory_anchor(module, what):
    """"the inventory's own dispatch N ms (WHAT)" from a boot's StorageInventoryDxe entry, or None."""
    if not module or module.get("ms") is None:
        return None
    return "the inventory's own dispatch %.1f ms (%s)" % (module["ms"], what)


def helper_parts(helper):
    """Where one boot's helper time went: its driver's dispatch, its SysPrep application's LoadImage and
    StartImage, its Ready To Boot notification, less the drivers its Dispatch() started."""
    ms = helper["ms"]
    parts = "dispatch %.1f + SysPrep LoadImage %.1f + StartImage %.1f (%d run%s) + Ready To Boot %s" % (
        ms["dispatch"], ms.get("sysPrepLoad") or 0, ms["sysPrep"], helper["sysPrepRuns"],
        "" if helper["sysPrepRuns"] == 1 else "s", "%.1f" % ms["readyToBoot"] if ms["readyToBoot"] is not None
        else "n/a")
    if ms.get("dispatcherInside") is not None:
        parts += " - its Dispatch() %.1f (the inventory %.1f, the test image's fixtures and the dispatcher %.1f)" % (
            ms["dispatcherInside"], ms["inventoryInside"], ms["othersInside"])
    elif helper["inventoryDispatchedInside"]:
        parts += " - the inventory's dispatch inside it %.1f" % ms["inventoryInside"]
    return parts + " ms"


def helper_rows(run, inventory):
    """The storage connect helper's own time beside the inventory's own dispatch: without a boot order on a kept
    variable store (the steady state, boots 2.. of costs.py inside) and on its first boot (a fresh store, where
    the helper writes its SysPrep option), and with a boot order on a fresh store."""
    rows = []
    kept = load(os.path.join(run, "inside.json")) or {}
    boots = [b for b in kept.get("boots", []) if b.get("helper") and b["helper"]["ms"]["own"] is not None]
    for what, store, chosen, goal in (
            ("no boot order, steady state", "kept variable store", boots[1:],
             "< %d %% of the inventory's dispatch" % round(HELPER_GOAL * 100)),
            ("no boot order, first boot", "fresh variable store, where it writes SysPrep0000 and SysPrepOrder",
             boots[:1], "report")):
        figure = "Boot time: storage connect helper, %s" % what
        if not chosen:
            rows.append((figure, "n/a (no boot with counters around the helper; inside.log)", "", ""))
            continue
        own = sorted(b["helper"]["ms"]["own"] for b in chosen)
        shares = sorted(100 * b["helper"]["shareOfInventory"] for b in chosen
                        if b["helper"].get("shareOfInventory") is not None)
        middle = sorted(chosen, key=lambda b: b["helper"]["ms"]["own"])[(len(chosen) - 1) // 2]
        median = middle["helper"]["ms"]["own"]
        measured = "%.1f ms" % median if len(own) == 1 else "%.1f ms (%.1f-%.1f)" % (median, own[0], own[-1])
        if shares:
            share = 100 * middle["helper"]["shareOfInventory"]
            measured += " = %.1f %% of the inventory's" % share if len(shares) == 1 else \
                " = %.1f %% (%.1f-%.1f) of the inventory's" % (share, shares[0], shares[-1])
        anchor = "own time; %s, %d boot%s; the %s: %s; %s" % (
            store, len(chosen), "" if len(chosen) == 1 else "s", "boot" if len(chosen) == 1 else "median boot",
            helper_parts(middle["helper"]), inventory_anchor(middle["inventory"], "that boot") or "")
        rows.append((figure, measured, anchor.rstrip("; "), goal))
    result = load(os.path.join(run, "firmware-test-boot-order", "result.json")) or {}
    helper = (result.get("bootTime") or {}).get("helper")
    figure = "Boot time: storage connect helper, boot order esp, first boot"
    if not helper or helper["ms"]["own"] is None:
        rows.append((figure, "n/a (no counters around the helper; firmware-test-boot-order.log)", "", ""))
    else:
        share = helper.get("shareOfInventory")
        anchor = inventory_anchor(inventory, "test image, no boot order")
        rows.append((figure, "%.1f ms%s" % (helper["ms"]["own"], " (%.1f %% of the inventory's)" % (100 * share)
                                             if share is not None else ""),
                     "own time; fresh variable store; " + helper_parts(helper) + ("; " + anchor if anchor else ""),
                     "report"))
    return rows


def outside_row(outside, figure, anchor, goal):
    """A first - second row of costs.py outside: the median difference with every pair's, both sides' medians."""
    if not outside or outside.get("difference") is None:
        return (figure, "n/a (full form only)", "", "")
    first, second = [side["label"] for side in outside["sides"]]
    pairs = outside["pairDifferences"]
    sides = "; ".join("%s %.3f s (%.3f-%.3f)" % (label, outside["medians"][label], outside["ranges"][label][0],
                                                 outside["ranges"][label][1]) for label in (first, second))
    return (figure, "%+.3f s median, %d of %d pairs later (pairs %s)" % (
        outside["difference"], outside["pairsLater"], len(pairs), ", ".join("%+.2f" % d for d in pairs)),
        sides + ("; " + anchor if anchor else ""), goal)


def main(argv):
    run, efi = argv[1], argv[2]
    scenarios = argv[3:]
    groups = [("Sizes: the images against OVMF's own drivers (OVMF_CODE_4M.secboot.fd)",
               regroup(size_rows(run, efi), "Size of ", "Size "))]
    for scenario in scenarios:
        groups.append(("Boot on %s: the harness in benchmark mode; each figure a ratio of one boot's times, "
                       "the median over the boots" % scenario,
                       regroup(boot_rows(run, scenario), "[%s] " % scenario)))
    groups.append(("Runtime and boot cost: the test image booted to Linux, the product image against the stock one",
                   regroup(runtime_rows(run))))
    groups.append(("Host: Google Benchmark (build/bench-host) and callgrind", regroup(host_rows(run), " (host)")))
    lines = []
    for title, rows in groups:
        if lines:
            lines.append("")
        lines += render_group(title, rows)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
