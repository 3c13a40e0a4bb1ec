#!/usr/bin/env python3
"""What the two modules cost a platform: boot time inside and outside the boot, and flash.

    costs.py flash STOCK.fd PRODUCT.fd [-o flash.json]
        the compressed section that holds OVMF's DXE volume (file 9E21FD93 of
        the flash image, as Tools/fvtool list shows it), stock against ours
    costs.py outside --first LABEL=FD[,ORDER] --second LABEL=FD[,ORDER] [--boots 8] [--scenario FILE]
                     [-o outside.json]
        QEMU's start to the first line of the booted OS (/init's BEGIN) on two
        flash images or boot orders of one machine (ORDER: the scenario's
        bootOrder as names joined by "+", e.g. esp+nvme0), boots interleaved
        (first, second, first, ...), one at a time; first - second per pair
    costs.py inside --image FD [--boots 3] [--scenario FILE] [--order ORDER] [-o inside.json]
        the test image's boots on one kept variable store, one after the other:
        boot 1 from the image's fresh store (the first boot, which registers
        the storage connect helper's SysPrep option), every later boot on the
        store the one before left (the steady state of a machine that keeps
        its store); the helper's own time of each (helper_time()) and the
        min/median/max of both kinds

Inside the boot, the test image's boot-time fixtures print BOOT-TSC lines on
the debug console; boot_time() turns them into each module's dispatch time
and its share of the time from reset (counter 0) to Ready To Boot, with the
counter frequency that the guest's smi-client measured against the kernel's
clock, and into the storage connect helper's own time (helper_time()).

Python 3 standard library only.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FVTOOL = os.path.join(ROOT, "Tools", "fvtool")
# The file of OVMF's flash image whose LZMA section holds the PEI and DXE volumes.
MAIN_VOLUME_FILE = "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"
FIRST_OS_LINE = b"@@LINUX BEGIN"
INVENTORY = "StorageInventoryDxe"
HELPER = "StorageConnectDxe"
HELPER_SYSPREP = "StorageConnectSysPrep"
BOOT_TSC = re.compile(r"BOOT-TSC name=(\S+) point=(\S+) module=(\S+) tsc=(\d+)")


# ---------------------------------------------------------------- inside the boot

def parse_boot_tsc(debugcon):
    return [{"name": m[0], "point": m[1], "module": m[2], "tsc": int(m[3])} for m in BOOT_TSC.findall(debugcon)]


def boot_time(entries, tsc_hz):
    """Each module's dispatch (after - before) in ticks and ms, and its share of reset to Ready To Boot."""
    points = {(e["module"], e["point"]): e["tsc"] for e in entries}
    ready = next((e["tsc"] for e in entries if e["point"] == "readyToBoot"), None)
    out = {"tscHz": tsc_hz, "readyToBootTicks": ready,
           "readyToBootMs": ready * 1e3 / tsc_hz if ready and tsc_hz else None, "modules": {}}
    for module in sorted({e["module"] for e in entries if e["module"] not in ("-", HELPER, HELPER_SYSPREP)}):
        before, after = points.get((module, "before")), points.get((module, "after"))
        if before is None or after is None:
            continue
        ticks = after - before
        out["modules"][module] = {"ticks": ticks, "ms": ticks * 1e3 / tsc_hz if tsc_hz else None,
                                  "share": ticks / ready if ready else None}
    if out["modules"]:
        ticks = sum(m["ticks"] for m in out["modules"].values())
        out["total"] = {"ticks": ticks, "ms": ticks * 1e3 / tsc_hz if tsc_hz else None,
                        "share": ticks / ready if ready else None}
    out["helper"] = helper_time(entries, out["modules"].get(INVENTORY), tsc_hz)
    return out


def helper_time(entries, inventory, tsc_hz):
    """The storage connect helper's own time from the counters around it (Fixtures/BootTimeStorageConnect.cpp):
    its dispatch (StorageConnectDxe before - after), each LoadImage and StartImage of its SysPrep application
    (sysPrepLoadStart - End, sysPrepStart - End) and its Ready To Boot notification (between the two fixtures'
    readyToBootEdge counts), less the Dispatch() calls made inside those acts (dispatchStart - End): the drivers
    a Dispatch() starts, the inventory (INVENTORY: boot_time's entry) and the test image's fixtures dispatched
    with it, are theirs, not the helper's. An image whose fixture does not time Dispatch() has the inventory's
    dispatch taken off instead. None without those counters."""
    def points(module, point):
        return [e["tsc"] for e in entries if e["module"] == module and e["point"] == point]

    dispatch = [a - b for a, b in zip(points(HELPER, "after"), points(HELPER, "before"))]
    if not dispatch:
        return None
    loads = list(zip(points(HELPER_SYSPREP, "sysPrepLoadStart"), points(HELPER_SYSPREP, "sysPrepLoadEnd")))
    runs = list(zip(points(HELPER_SYSPREP, "sysPrepStart"), points(HELPER_SYSPREP, "sysPrepEnd")))
    edges = points(HELPER, "readyToBootEdge")
    acts = runs + ([(min(edges), max(edges))] if len(edges) == 2 else [])
    calls = [(start, end) for start, end in zip(points(HELPER, "dispatchStart"), points(HELPER, "dispatchEnd"))
             if any(a <= start and end <= b for a, b in acts)]
    inventory_before = next(iter(points(INVENTORY, "before")), None)
    inside = inventory is not None and inventory_before is not None and \
        any(start <= inventory_before <= end for start, end in acts)
    ticks = {"dispatch": dispatch[0], "sysPrepLoad": sum(end - start for start, end in loads),
             "sysPrep": sum(end - start for start, end in runs),
             "readyToBoot": max(edges) - min(edges) if len(edges) == 2 else None,
             "inventoryInside": inventory["ticks"] if inside else 0,
             "dispatcherInside": sum(end - start for start, end in calls) if calls else None}
    ticks["othersInside"] = ticks["dispatcherInside"] - ticks["inventoryInside"] if calls else None
    ticks["own"] = ticks["dispatch"] + ticks["sysPrepLoad"] + ticks["sysPrep"] + (ticks["readyToBoot"] or 0) - \
        (ticks["dispatcherInside"] if calls else ticks["inventoryInside"])
    out = {"ticks": ticks, "sysPrepRuns": len(runs), "inventoryDispatchedInside": inside,
           "dispatchCallsInside": len(calls)}
    out["ms"] = {k: (v * 1e3 / tsc_hz if tsc_hz and v is not None else None) for k, v in ticks.items()}
    out["shareOfInventory"] = ticks["own"] / inventory["ticks"] if inventory and inventory["ticks"] else None
    return out


# ---------------------------------------------------------------- flash

class CostError(Exception):
    """An input the measurement cannot use: one line naming it and why."""


def main_volume_section(image):
    """(file size, compressed section size) of the main volume file in fvtool's listing of IMAGE."""
    run = subprocess.run([sys.executable, FVTOOL, "list", image], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise CostError(run.stderr.strip() or "fvtool list %s: exit status %d" % (image, run.returncode))
    listing = run.stdout.splitlines()
    for index, line in enumerate(listing):
        match = re.match(r"\s+file 0x[0-9a-f]+ %s .* size (0x[0-9a-f]+)" % MAIN_VOLUME_FILE, line)
        if match:
            section = re.match(r"\s+section \S+ guid-defined size (0x[0-9a-f]+)", listing[index + 1])
            return int(match.group(1), 16), int(section.group(1), 16) if section else None
    raise CostError("%s: no file %s in fvtool's listing" % (image, MAIN_VOLUME_FILE))


def flash(stock, product):
    stock_file, stock_section = main_volume_section(stock)
    product_file, product_section = main_volume_section(product)
    return {"stock": stock, "product": product, "stockFile": stock_file, "productFile": product_file,
            "stockSection": stock_section, "productSection": product_section,
            "growth": product_section - stock_section}


# ---------------------------------------------------------------- outside the boot

def time_to_os(command, timeout):
    """Seconds from QEMU's start to the first OS line on its serial console (None when it never came)."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    seen, tail = None, b""
    try:
        while True:
            chunk = process.stdout.read1(4096)
            if not chunk:
                break
            tail = (tail + chunk)[-4096:]
            if seen is None and FIRST_OS_LINE in tail:
                seen = time.monotonic() - started
    finally:
        timer.cancel()
        process.wait()
    return seen


def outside(sides, boots, scenario_path, timeout):
    """SIDES: two (label, flash image, boot order or None) booted on the scenario's machine in turn, BOOTS times."""
    import common
    import flash
    import linux_guest
    import machine
    for _, image, _ in sides:
        if not os.path.isfile(image):
            raise CostError("flash image %s: no such file" % image)
    scenario = common.load_scenario(scenario_path)
    machines = {}
    for label, _, order in sides:
        machines[label] = json.loads(json.dumps(scenario))
        if order:
            machines[label].setdefault("qemu", {})["bootOrder"] = order
        machine.check_machine(machines[label])
        machine.boot_order(machines[label])
    esp = linux_guest.prepare(quiet=True)["esp"]
    times = {label: [] for label, _, _ in sides}
    for n in range(boots):
        for label, image, order in sides:
            machine_of = machines[label]
            work = tempfile.mkdtemp(prefix="qemu-outside-")
            try:
                command = machine.firmware_command(machine_of, work, flash.pair(os.path.abspath(image)), esp,
                                                   os.path.join(work, "console.log"),
                                                   os.path.join(work, "debugcon.log"))
                command[command.index("file:" + os.path.join(work, "console.log"))] = "stdio"
                seconds = time_to_os(command, timeout)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            times[label].append(seconds)
            print("== %s boot %d of %d: %s" % (label, n + 1, boots, "%.3f s" % seconds if seconds else "no OS line"),
                  file=sys.stderr, flush=True)
    return summary(times, [{"label": label, "image": image, "bootOrder": order} for label, image, order in sides])


def summary(times, sides):
    """Medians, spreads and the first - second difference (SIDES: label, image and boot order of each, in that
    order); pairs are boots n of both."""
    first, second = [side["label"] for side in sides]
    out = {"sides": sides, "seconds": times}
    ours = [t for t in times[first] if t is not None]
    theirs = [t for t in times[second] if t is not None]
    if ours and theirs:
        pairs = [a - b for a, b in zip(times[first], times[second]) if a is not None and b is not None]
        out.update({"medians": {first: statistics.median(ours), second: statistics.median(theirs)},
                    "ranges": {first: [min(ours), max(ours)], second: [min(theirs), max(theirs)]},
                    "difference": statistics.median(ours) - statistics.median(theirs),
                    "pairDifferences": pairs, "pairsLater": sum(1 for d in pairs if d > 0),
                    "noise": statistics.pstdev(theirs + ours) if len(ours) + len(theirs) > 1 else None})
    return out


def inside(image, boots, scenario_path, order, timeout):
    """BOOTS boots of IMAGE (a test image: its fixtures print the counters) on one variable store, kept from each
    boot to the next; each boot's helper_time() and boot_time()'s inventory entry, and the summary."""
    import common
    import flash
    import linux_guest
    import machine
    import runtime
    if not os.path.isfile(image):
        raise CostError("flash image %s: no such file" % image)
    scenario = common.load_scenario(scenario_path)
    if order:
        scenario.setdefault("qemu", {})["bootOrder"] = order
    machine.check_machine(scenario)
    esp = linux_guest.prepare(quiet=True)["esp"]
    code = flash.pair(os.path.abspath(image))
    store = tempfile.mkdtemp(prefix="qemu-inside-")
    results = []
    try:
        kept = os.path.join(store, "vars.fd")
        shutil.copy(code.variables, kept)
        code.variables = kept
        for n in range(boots):
            work = tempfile.mkdtemp(prefix="qemu-inside-boot-")
            try:
                console, debugcon = os.path.join(work, "console.log"), os.path.join(work, "debugcon.log")
                command = machine.firmware_command(scenario, work, code, esp, console, debugcon)
                subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=timeout)
                # The boot wrote its variables into the work folder's copy: the next boot starts from that.
                shutil.copy(os.path.join(work, os.path.basename(kept)), kept)
                with open(console, errors="replace") as f:
                    hz = runtime.parse(f.read())["tscHz"]
                with open(debugcon, errors="replace") as f:
                    bt = boot_time(parse_boot_tsc(f.read()), hz)
            except subprocess.TimeoutExpired:
                bt = None
            finally:
                shutil.rmtree(work, ignore_errors=True)
            results.append({"boot": n + 1, "inventory": (bt or {}).get("modules", {}).get(INVENTORY),
                            "helper": (bt or {}).get("helper")})
            helper = results[-1]["helper"]
            print("== boot %d of %d (%s): helper's own time %s" % (
                n + 1, boots, "first boot, fresh store" if n == 0 else "kept store",
                "%.1f ms" % helper["ms"]["own"] if helper and helper["ms"]["own"] is not None else "n/a"),
                file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(store, ignore_errors=True)
    return {"image": image, "bootOrder": order, "boots": results,
            "firstBoot": spread(results[:1]), "keptStore": spread(results[1:])}


def spread(boots):
    """min/median/max of the helper's own ms and its share of the inventory's dispatch over BOOTS (None: none)."""
    own = [b["helper"]["ms"]["own"] for b in boots if b["helper"] and b["helper"]["ms"]["own"] is not None]
    share = [b["helper"]["shareOfInventory"] for b in boots
             if b["helper"] and b["helper"].get("shareOfInventory") is not None]
    if not own:
        return None
    return {"boots": len(own), "ownMs": [min(own), statistics.median(own), max(own)],
            "share": [min(share), statistics.median(share), max(share)] if share else None}


def side(option, text):
    """OPTION's LABEL=FD[,ORDER] as (label, image, boot order or None); CostError for another form."""
    label, _, rest = text.partition("=")
    image, _, order = rest.partition(",")
    if not label or not image:
        raise CostError("%s: %r is not LABEL=FLASH-IMAGE[,ORDER]" % (option, text))
    return label, image, order.split("+") if order else None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("flash")
    p.add_argument("stock")
    p.add_argument("product")
    p.add_argument("-o", "--out")
    p = commands.add_parser("outside")
    p.add_argument("--first", required=True, help="LABEL=FD[,ORDER]: first - second per pair")
    p.add_argument("--second", required=True, help="LABEL=FD[,ORDER]")
    p.add_argument("--boots", type=lambda text: max(1, int(text)), default=8)
    p.add_argument("--scenario", default=os.path.join(ROOT, "Tests", "Scenarios", "qemu-example.json"))
    p.add_argument("--timeout", type=int, default=120)
    p.add_argument("-o", "--out")
    p = commands.add_parser("inside")
    p.add_argument("--image", required=True, help="a test flash image (OVMF_CODE_TEST.fd)")
    p.add_argument("--boots", type=lambda text: max(1, int(text)), default=3)
    p.add_argument("--scenario", default=os.path.join(ROOT, "Tests", "Scenarios", "qemu-example.json"))
    p.add_argument("--order", help="the scenario's bootOrder as names joined by \"+\" (default: none)")
    p.add_argument("--timeout", type=int, default=200)
    p.add_argument("-o", "--out")
    args = parser.parse_args(argv)
    sys.path.insert(0, HERE)
    from common import InputError, RunError
    from linux_guest import GuestError
    try:
        if args.command == "flash":
            result = flash(args.stock, args.product)
        elif args.command == "inside":
            result = inside(args.image, args.boots, args.scenario, args.order.split("+") if args.order else None,
                            args.timeout)
        else:
            sides = [side("--first", args.first), side("--second", args.second)]
            if sides[0][0] == sides[1][0]:
                raise CostError("--first and --second need labels of their own, not both %r" % sides[0][0])
            result = outside(sides, args.boots, args.scenario, args.timeout)
        text = json.dumps(result, indent=2)
        if args.out:
            with open(args.out, "w") as f:
                f.write(text + "\n")
        else:
            print(text)
    except (CostError, InputError) as error:
        print("costs.py: %s" % error, file=sys.stderr)
        return 2
    except (OSError, RunError, GuestError) as error:
        print("costs.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
