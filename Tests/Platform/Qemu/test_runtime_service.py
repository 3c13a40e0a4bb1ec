#!/usr/bin/env python3
"""The processor service at OS runtime: a booted Linux raises real SMIs that reach
the service through the test image's mailbox fixture, long after ExitBootServices
and SMM lock.

    test_runtime_service.py --decoder SmbiosDecode [--efi-build-dir DIR] [--out DIR]

Boots the example machine on the test image and on the product image, side by
side, and checks:
  - sockets 0, 1, 2 and 255 asked at runtime give the answers the boot-time
    probe got inside SMRAM (status, size word, record bytes, data-extract
    calls), which are the scenario's: socket 1 filled, the others
    EFI_INVALID_PARAMETER with the record and size word untouched;
  - every data-extract string at runtime lies in SMRAM, and so do the record
    and size word the handler hands to the service;
  - an SMI without a request signature in the page gets no answer;
  - ten thousand repeated calls give one answer, each SMI answered once;
  - after the OS overwrote the type 4 structures of its table, the answer is
    unchanged (the service's table lives in SMRAM);
  - a record length past the page and an unknown command are refused with
    EFI_BAD_BUFFER_SIZE and EFI_UNSUPPORTED, no record written back, and the
    next good request is answered;
  - the product image holds none of the test image's fixtures, publishes no
    mailbox, and still boots to Linux.

Exit status 77 (skipped) when qemu-system-x86_64 or OVMF's SMM build is missing.
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys

import firmware_boots as boots
from firmware_boots import ROOT, SCENARIOS, check
import common
import firmware
import lines
import test_qemu_inventory as inventory

FVTOOL = os.path.join(ROOT, "Tools", "fvtool")
SCENARIO = os.path.join(SCENARIOS, "qemu-example.json")
EFI_INVALID_PARAMETER = 0x8000000000000002
EFI_UNSUPPORTED = 0x8000000000000003
EFI_BAD_BUFFER_SIZE = 0x8000000000000004
SOCKETS = [0, 1, 2, 255]
REPEATS = 10000
# File GUIDs of the test image's fixtures (Platform/Qemu/CMakeLists.txt).
FIXTURE_FILES = ["08BFC50E-AB78-4F50-9F19-3380BF50ECE2", "948A0648-8633-479D-9733-818E69C65FF9",
                 "7872CA21-7861-4D43-AF8D-5E134FC657C2", "3B1F6E2A-5C4D-4E8B-9A71-2D6C0E84B35F",
                 "A416EB41-FE07-4116-995E-B1CD6FD41C16", "179C9041-FBD1-4E38-86BB-7A57BE4ACBA5",
                 "84812D44-53E2-4107-B8EA-95299AF9D091", "0B5D7006-B3B9-4798-A9AD-DE5244D4B658"]
MODULE_FILES = ["11BE58FA-466D-EE46-50CE-CB8B159AB240", "A9CE2938-90E3-405F-B522-1DA08AA6E178"]
RUNS = [("runtime-test", "test"), ("runtime-product", "product")]


def boot(run, firmware_dir, decoder, out_root, timeout):
    name, image = run
    out = os.path.join(out_root, name)
    return boots.run([SCENARIO, "--image", image, "--firmware-dir", firmware_dir], decoder, out, timeout)


def as_probe_call(answer):
    """A runtime answer in the form of the boot-time probe's PROC entries, for a like-for-like comparison."""
    record = bytes.fromhex(answer["record"])
    return {"socket": answer["socket"], "status": answer["status"], "size": answer["size"],
            "record": answer["record"], "decoded": lines.decode_processor_record(record),
            "extract": [{"this": e["this"], "class": e["class"], "kind": e["kind"], "field": e["field"],
                         "size": e["size"], "record": "caller" if e["caller"] else "other", "string": e["string"],
                         "smram": e["smram"] == 1} for e in answer["extract"]]}


def check_runtime(name, result, processors):
    rt = result["runtime"]
    check(rt["ran"] and rt["exitStatus"] == 0 and rt["done"] == {"status": 0},
          "%s: smi-client ran=%s exit=%s done=%s" % (name, rt["ran"], rt["exitStatus"], rt["done"]))
    check(bool(rt["mailbox"]) and rt["mailbox"].get("found") == 1, "%s: mailbox %s" % (name, rt["mailbox"]))
    answers = {a["step"]: a for a in rt["answers"]}
    # Only a page that holds the request signature is answered; every request is answered once.
    check([a["step"] for a in rt["answers"]].count("no-request") == 1 and not answers["no-request"]["answered"],
          "%s: an SMI without a request signature was answered: %s" % (name, answers.get("no-request")))
    unanswered = [a["step"] for a in rt["answers"] if not a["answered"] and a["step"] != "no-request"]
    check(unanswered == [], "%s: requests without an answer: %s" % (name, unanswered))
    if unanswered or not all("socket-%d" % s in answers for s in SOCKETS):
        return

    # The sockets at runtime: the scenario's answers, and exactly the boot-time probe's.
    runtime_calls = [as_probe_call(answers["socket-%d" % s]) for s in SOCKETS]
    inventory.check_processor(name + " at runtime", {"processor": runtime_calls}, processors, SOCKETS, smram=True)
    probe = {p["socket"]: p for p in result["processor"]}
    for call in runtime_calls:
        check(call == probe.get(call["socket"]), "%s: socket %d at runtime %s, the boot-time probe got %s" %
              (name, call["socket"], call, probe.get(call["socket"])))
    good = answers["socket-1"]
    check(good["recordSmram"] == 1, "%s: the record handed to the service does not lie in SMRAM" % name)

    def same(a, b):
        keys = ("status", "size", "record", "extractCount", "recordSmram")
        return all(a[k] == b[k] for k in keys) and as_probe_call(a)["extract"] == as_probe_call(b)["extract"]

    # Refused requests: their status, nothing written back, no service call; the next request is answered.
    for step, status in (("past-page", EFI_BAD_BUFFER_SIZE), ("unknown-command", EFI_UNSUPPORTED)):
        refused, after = answers.get(step), answers.get("after-" + step)
        check(refused is not None and refused["status"] == status and refused["record"] == "00" * 64 and
              refused["extractCount"] == 0,
              "%s: %s answered %s, expected status 0x%x, no record, no data-extract call" % (name, step, refused,
                                                                                        status))
        check(after is not None and same(after, good), "%s: the request after %s: %s" % (name, step, after))

    repeat = rt["repeat"] or {}
    check(repeat.get("count") == REPEATS and repeat.get("identical") == REPEATS and repeat.get("serialGaps") == 0,
          "%s: repeated calls %s" % (name, repeat))
    check(all(rt["cost"].get(k, {}).get("count") == REPEATS for k in ("empty", "service")),
          "%s: timed round trips %s" % (name, rt["cost"]))

    # The OS really changed its table, and the service did not notice.
    changed = [t for t in rt["type4"] if t["before"] != t["after"] and t["before"][:8] == t["after"][:8]]
    check(rt["overwritten"] == len(processors) and len(changed) == len(processors),
          "%s: type 4 structures overwritten %s of %d: %s" % (name, rt["overwritten"], len(processors), rt["type4"]))
    after = answers.get("after-type4")
    check(after is not None and same(after, good), "%s: after the type 4 overwrite: %s" % (name, after))


def check_product(name, result, image):
    check(not result["timedOut"] and result["linux"]["end"], "%s: Linux did not finish %s" % (name, result["linux"]))
    rt = result["runtime"]
    check(rt["ran"] and rt["mailbox"] == {"found": 0} and rt["answers"] == [],
          "%s: the product image answers SMIs: %s" % (name, rt))
    check(result["fixtures"] == [], "%s: fixture lines %s" % (name, result["fixtures"]))
    listing = subprocess.run([sys.executable, FVTOOL, "list", image], stdout=subprocess.PIPE, text=True)
    files = {g.upper() for g in re.findall(r"\bfile \S+ ([0-9A-Fa-f-]{36}) ", listing.stdout)}
    # Both modules are in the listing, so a fixture missing from it is missing from the image.
    check(listing.returncode == 0 and set(MODULE_FILES) <= files,
          "%s: fvtool list %s (exit status %d) shows no module file" % (name, image, listing.returncode))
    carried = [g for g in FIXTURE_FILES if g in files]
    check(carried == [], "%s: fixture files in %s: %s" % (name, image, carried))


def main():
    args, firmware_dir, stop = boots.start_guest_boots(boots.argument_parser("runtime", 120))
    if stop is not None:
        return stop
    with open(SCENARIO) as f:
        scenario = json.load(f)
    _, _, processors, _ = inventory.expected_run(scenario, inventory.qemu_version())
    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(RUNS))) as pool:
        done = list(pool.map(lambda run: boot(run, firmware_dir, args.decoder, args.out, args.timeout), RUNS))
    for (name, image), (status, output, out) in zip(RUNS, done):
        print("== %s (%s)" % (name, firmware.FIRMWARE_IMAGES[image]), flush=True)
        result = boots.read_result(name, status, output, out)
        if result is None:
            continue
        if image == "test":
            check_runtime(name, result, processors)
        else:
            check_product(name, result, os.path.join(firmware_dir, firmware.FIRMWARE_IMAGES[image]))
    return boots.outcome("Processor service at OS runtime")


if __name__ == "__main__":
    sys.exit(main())
