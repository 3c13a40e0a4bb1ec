#!/usr/bin/env python3
"""The modules' diagnostics inside the flash image: CMOS staged on QEMU's
debug ports, the debug records delivered by OVMF to the test image's
status-code listeners, and the same trace on the host emulator.

    test_firmware_trace.py --host-runner RunScenario --decoder SmbiosDecode [--efi-build-dir DIR] [--out DIR]

Boots OVMF_CODE_TEST.fd to Linux, side by side:
  - the example machine and the second machine with every CMOS byte
    0xC0-0xEF = 10, the example machine at 2;
  - the example machine at 1 without the data-extract service and with a
    setting no fixture knows;
  - the example machine at 10 with the ESP alone in the boot order, on the
    test image and on the test image without the helper's SysPrep
    application (the helper acts at Ready To Boot);
  - the example machine at 10 without the platform storage service: only
    the SATA drives are inventoried;
  - the example machine at 1 without both listeners and the data-extract
    service: both modules still read CMOS, and no record reaches anyone;
  - the harness form (OVMF without SMM) with the example machine at 10.
For each boot: the index port saw exactly one read sequence per image that
considered a message; every record carries the debug status code's values
and Size = format length + 101; every level is one the selector enables
(at 1 only errors); the listeners' messages equal, in order, the host
emulator's for the same machine (its host twin) at the same CMOS value,
with only the handles that %p prints masked. Without the data-extract
service the SMM listener shows ProcessorInfoSmm's constructor error and
the probe still gets socket 1's fixed part. At CMOS 10 the storage connect
helper's own messages show what it connected and at which TPL; the example
machine with the ESP alone in the boot order gives the inventory's whole
trace from the helper's dispatch. At CMOS 1 the inventory prints only one
line per inactive NVMe namespace ID (QEMU lists 256 per controller), the
count the integrator's page gives. The trace the runner prints counts the
modules' and the helper's messages and names a listener left out. (The boot
without CMOS ports, 0xFF, is the firmware-boot test's example machine.)

Exit status 77 (skipped) when qemu-system-x86_64 or OVMF's SMM build is missing.
"""

import concurrent.futures
import json
import os
import sys

import firmware_boots as boots
from firmware_boots import SCENARIOS, check
import cmos_staging
import common
import debug_trace
import host
import lines
import test_qemu_inventory as inventory

# Level masks of the selectors staged here.
SELECTOR_LEVELS = {10: 0x804041CE, 2: 0x80000046, 1: 0x80000000}
# (run name, scenario file, CMOS value, services left out, images whose configuration is read). Besides the
# modules' images, the storage connect helper's two images (its driver and its SysPrep application) read it.
RUNS = [("example-10", "qemu-example.json", 10, [], 3),
        ("second-10", "qemu-second.json", 10, [], 3),
        ("example-10-boot-esp", "qemu-example.json", 10, [], 3),
        ("example-10-boot-esp-ready-to-boot", "qemu-example.json", 10, [], 2),
        ("example-2", "qemu-example.json", 2, [], 3),
        ("example-1-no-extract", "qemu-example.json", 1, ["dataExtract", "noSuchService"], 4),
        ("example-10-no-storage", "qemu-example.json", 10, ["platformStorage"], 3),
        ("example-1-no-listeners", "qemu-example.json", 1, ["statusCode", "smmStatusCode", "dataExtract"], 4)]
# A boot order (the scenario's "qemu": {"bootOrder": ...}) of a run: OVMF connects only the ESP, the storage
# connect helper the other storage controllers, and the inventory runs from the helper's dispatch.
BOOT_ORDERS = {"example-10-boot-esp": ["esp"], "example-10-boot-esp-ready-to-boot": ["esp"]}
# A run on another flash image of the build: the test image without the helper's SysPrep application, where
# the helper's driver acts at Ready To Boot (one image fewer reads the configuration).
IMAGES = {"example-10-boot-esp-ready-to-boot": "OVMF_CODE_TEST_NO_SYSPREP.fd"}
STORAGE_CONNECT_CALLERS = lines.HELPER_CALLERS
LEFT_OUT_FIXTURES = {"platformStorage": "PlatformStorageFixtureDxe", "dataExtract": "DataExtractFixtureSmm",
                     "statusCode": "StatusCodeListenerDxe", "smmStatusCode": "StatusCodeListenerSmm"}
LISTENERS = {"StorageInventoryDxe": "dxe", "ProcessorInfoSmm": "smm"}
HARNESS_RUN = "harness-example-10"
CONSTRUCTOR_ERROR = ("NorvEvlMsgLibSmmConstructor: Failed to located gEfiNorvDataExtractSmmProtocolGuid "
                     "Status = Not Found\n")


def scenario_of(run, out):
    """The run's scenario file: the machine, with its services (written beside the result folder, which
    holds only what the runner wrote)."""
    name, scenario_file, _, services, _ = run
    with open(os.path.join(SCENARIOS, scenario_file)) as f:
        scenario = json.load(f)
    if services:
        scenario["services"] = services
    if name in BOOT_ORDERS:
        scenario["qemu"]["bootOrder"] = BOOT_ORDERS[name]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    path = out + ".scenario.json"
    with open(path, "w") as f:
        json.dump(scenario, f, indent=2)
    return path, scenario


def boot(run, firmware_dir, decoder, out_root, timeout):
    out = os.path.join(out_root, run[0])
    path, _ = scenario_of(run, out)
    image = ["--firmware-file", os.path.join(firmware_dir, IMAGES[run[0]])] if run[0] in IMAGES else \
        ["--firmware-dir", firmware_dir]
    return boots.run([path, "--cmos", str(run[2])] + image, decoder, out, timeout)


def check_index_log(name, out, images):
    log = cmos_staging.read_index_log(out)
    wanted = cmos_staging.index_sequence() * images
    check(log == wanted, "%s: index port saw %s, expected %s" % (name, log.hex() if log is not None else None,
                                                                wanted.hex()))


def check_records(name, records, value, listening):
    """What every record carries, and levels the selector enables."""
    check((records != []) == listening, "%s: %d debug record(s) of the modules %s listeners" %
          (name, len(records), "with" if listening else "without"))
    for r in records:
        check((r["type"], r["value"], r["instance"], r["dataType"], r["headerSize"], r["problem"]) ==
              (debug_trace.EFI_DEBUG_CODE, debug_trace.DEBUG_CODE_VALUE, 0, debug_trace.DEBUG_DATA_GUID, 20, "none"),
              "%s: record %s" % (name, r))
        check(r["format"] is not None and r["size"] == len(r["format"]) + 101,
              "%s: Size %d for a format of %s characters" % (name, r["size"], len(r["format"] or "")))
        check(r["listener"] == LISTENERS[r["module"]], "%s: %s's record reached the %s listener" %
              (name, r["module"], r["listener"]))
        check(r["level"] & SELECTOR_LEVELS[value] != 0 and r["level"] & ~0x804041CE == 0,
              "%s: level 0x%x at selector %d" % (name, r["level"], value))
    if value == 1:
        check(all(r["level"] == debug_trace.DEBUG_ERROR for r in records), "%s: a message other than an error "
              "at selector 1" % name)


def check_against_host(name, out, scenario, value, records, host_runner, version):
    scenario = dict(scenario, cmos=cmos_staging.uniform_cmos(value))
    twin = os.path.join(out, "host-twin.json")
    with open(twin, "w") as f:
        json.dump(host.host_twin(scenario, version), f, indent=2)
    # OVMF's order: the SMM core starts the processor driver in the first
    # dispatch pass, the inventory driver waits for the controllers' connection.
    host_records = debug_trace.host_trace(host_runner, twin, out, ["ProcessorInfoSmm", "StorageInventoryDxe"])
    differences = debug_trace.differences(records, host_records)
    check(differences == [], "%s: OVMF's trace and the emulator's differ:\n    %s" %
          (name, "\n    ".join(differences[:20])))
    return len(host_records)


def check_storage_connect(name, result, scenario, at_ready_to_boot):
    """The helper's messages at CMOS 10, in order: the driver registers its SysPrep option (a fresh variable
    store), the application runs at TPL_APPLICATION (4), connects the PCI mass-storage controllers no driver
    manages (none without a boot order: the boot manager connected all; with the ESP alone in the boot order,
    every other one), dispatches the inventory, looks again after that dispatch (every controller has its driver
    by then: none is connected), and Ready To Boot finds the work done. AT_READY_TO_BOOT (no
    SysPrep application in the image): the driver does the same from its Ready To Boot notification, at
    TPL_CALLBACK (8). The boot-time fixture dispatched after the inventory sees Ready To Boot only when the
    inventory ran before it."""
    machine = scenario["qemu"]
    # The ESP's virtio disk (the lowest address), the NVMe controllers, the added AHCI controllers and the
    # chipset's own AHCI function.
    storage = 1 + len(machine.get("nvme", [])) + len(machine.get("ahci", [])) + 1
    connected = [] if "bootOrder" not in machine else list(range(2, storage + 1))
    image, routine, tpl = (("StorageConnectDxe", "StorageConnectAtReadyToBoot: ", 8) if at_ready_to_boot else
                           ("StorageConnectSysPrep", "StorageConnectSysPrep: ", 4))
    wanted = [("StorageConnectDxe", "RegisterSysPrepOption: SysPrep0000 registered, SysPrepOrder has 1 option(s)\n"),
              (image, routine + "connecting storage controllers at TPL %d\n" % tpl)] + \
        [(image, routine + "storage controller %d: ConnectController Success\n" % n) for n in connected] + \
        [(image, routine + "%d storage controller(s), %d connected now\n" % (storage, len(connected))),
         (image, routine + "Dispatch Success\n"),
         (image, routine + "after Dispatch, %d storage controller(s), 0 connected now\n" % storage)]
    if not at_ready_to_boot:
        wanted.append(("StorageConnectDxe",
                       "StorageConnectAtReadyToBoot: storage controllers already connected in this boot\n"))
    got = [(STORAGE_CONNECT_CALLERS[r["caller"]], r["text"]) for r in result["trace"]
           if r["caller"] in STORAGE_CONNECT_CALLERS]
    check(got == wanted, "%s: storage connect messages\n    %s\nexpected\n    %s" %
          (name, "\n    ".join(map(str, got)), "\n    ".join(map(str, wanted))))
    check(all(r["listener"] == "dxe" for r in result["trace"] if r["caller"] in STORAGE_CONNECT_CALLERS),
          "%s: a storage connect message outside the DXE listener" % name)
    seen = result["bootTime"]["readyToBootTicks"] is not None
    check(seen != at_ready_to_boot, "%s: the fixture after the inventory %s Ready To Boot" %
          (name, "saw" if seen else "did not see"))


# What the inventory prints at selector 1 on a healthy machine: one line per NVMe namespace ID that QEMU's
# controller lists (its NN) and that no namespace holds, and the integrator's page that says so.
QEMU_NVME_NAMESPACES = 256
INACTIVE_NAMESPACE = "CreateNvmeRecord: Failed to get NVMe Namespace Data. Status = Success\n"
PAGE = os.path.join(boots.ROOT, "docs", "integration.md")


def check_errors_only(name, records, scenario):
    """At selector 1 the inventory's whole trace is one line per inactive namespace ID of each controller,
    the count the integrator's page gives."""
    inactive = sum(QEMU_NVME_NAMESPACES - len(c.get("namespaces", [])) for c in scenario["qemu"]["nvme"])
    texts = [r["text"] for r in records if r["module"] == "StorageInventoryDxe"]
    check(texts == [INACTIVE_NAMESPACE] * inactive, "%s: the inventory printed %d line(s), %d of them the inactive "
          "namespace line; expected %d" % (name, len(texts), texts.count(INACTIVE_NAMESPACE), inactive))
    with open(PAGE) as f:
        page = " ".join(f.read().split())
    check("%d in all" % inactive in page, "%s: the page does not give the %d lines" % (PAGE, inactive))


def check_summary(name, out, result, services):
    """The trace printed after the inventory counts every named caller's messages (the modules' and the
    storage connect helper's) and names a listener the scenario left out."""
    with open(os.path.join(out, "inventory.txt")) as f:
        printed = f.read()
    named = [r for r in result["trace"] if r["caller"] in debug_trace.NAMED_CALLERS]
    check("Debug trace as OVMF delivered it (CMOS 0xC0-0xEF = %d, 0x%02X): %d message(s)" %
          (result["cmos"]["value"], result["cmos"]["value"], len(named)) in printed,
          "%s: the printed trace does not count %d message(s)" % (name, len(named)))
    for listener, service, _ in debug_trace.LISTENERS:
        check(("(no %s in this boot: the scenario's services leave it out" % listener in printed) ==
              (service in services), "%s: the printed trace on %s with %s left out" % (name, listener, services))


def check_left_out(name, result, services):
    """The fixtures of the services left out report service=absent, the others installed."""
    fixtures = {f["name"]: f.get("service") for f in result["fixtures"]}
    wanted = {fixture: "absent" if service in services else "installed"
              for service, fixture in LEFT_OUT_FIXTURES.items()}
    check({k: fixtures.get(k) for k in wanted} == wanted, "%s: fixtures %s, expected %s" % (name, fixtures, wanted))


def check_without_storage(name, result, scenario, version):
    """Without the platform storage service no NVMe drive is inventoried or reported; SATA drives are."""
    records, _, _, _ = inventory.expected_run(scenario, version)
    inventory.check_records(name, result, [r for r in records if r["driveType"] != 1])
    check(result["storage"] == [], "%s: storage reports %s" % (name, result["storage"]))


def check_without_extract(name, out, result, scenario, version):
    smm = [r for r in result["trace"] if r["module"] == "ProcessorInfoSmm"]
    check([(r["listener"], r["text"]) for r in smm] == [("smm", CONSTRUCTOR_ERROR)],
          "%s: ProcessorInfoSmm's messages %s" % (name, [(r["listener"], r["text"]) for r in smm]))
    _, _, processors, _ = inventory.expected_run(scenario, version)
    socket1 = [p for p in result["processor"] if p["socket"] == 1]
    check(len(socket1) == 1 and socket1[0]["status"] == 0 and socket1[0]["size"] == 0x3B and
          socket1[0]["decoded"] == processors[0][0] and socket1[0]["extract"] == [] and
          result["extract"] == [],
          "%s: socket 1 without the data-extract service: %s (expected fixed part %s)" %
          (name, socket1, processors[0][0]))
    with open(os.path.join(out, "debugcon.log"), encoding="latin-1") as f:
        marked = lines.marked_lines(f.read())
    unknown = [lines.fields(line) for line in marked if line.startswith("SETTING-UNKNOWN ")]
    check([(lines.unhex_text(u["name"]), lines.unhex_text(u["value"])) for u in unknown] ==
          [("opt/inventory/noSuchService", "absent")], "%s: unknown settings reported %s" % (name, unknown))


def boot_harness(image_dir, decoder, out_root, timeout):
    """The harness form at CMOS 10: the same ports staged on OVMF without SMM."""
    out = os.path.join(out_root, HARNESS_RUN)
    return boots.run(["--harness", os.path.join(SCENARIOS, "qemu-example.json"), "--cmos", "10",
                      "--image-dir", image_dir], decoder, out, timeout)


def check_harness(status, output, out, host_runner, version):
    """The harness's captured records at CMOS 10 equal the emulator's for the example machine."""
    result = boots.read_result(HARNESS_RUN, status, output, out)
    if result is None:
        return
    check_index_log(HARNESS_RUN, out, 1)
    records = [{"module": m["caller"], "level": m["level"], "text": m["text"] if m["valid"] else None,
                "problem": "none" if m["valid"] else "invalid"}
               for m in result["messages"] if m["caller"] in LISTENERS]
    check(result["codes"]["dropped"] == 0, "%s: capture dropped %s" % (HARNESS_RUN, result["codes"]))
    with open(os.path.join(SCENARIOS, "qemu-example.json")) as f:
        scenario = json.load(f)
    count = check_against_host(HARNESS_RUN, out, scenario, 10, records, host_runner, version)
    print("== %s: %d messages captured by the harness, %d on the emulator" % (HARNESS_RUN, len(records), count))


def main():
    parser = boots.argument_parser("trace", 120, decoder_required=True)
    parser.add_argument("--host-runner", required=True, help="RunScenario binary")
    args = parser.parse_args()

    if boots.skipped():
        return 77
    firmware_dir = boots.firmware_dir(args)
    if not os.path.exists(os.path.join(firmware_dir, "OVMF_CODE_TEST.fd")):
        print("FAIL: no OVMF_CODE_TEST.fd in %s" % firmware_dir)
        return 1
    if not boots.prepare_guest(args.decoder):
        return 1
    version = inventory.qemu_version()
    image_dir = os.path.dirname(firmware_dir)
    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(RUNS) + 1)) as pool:
        harness = pool.submit(boot_harness, image_dir, args.decoder, args.out, args.timeout)
        done = list(pool.map(lambda run: boot(run, firmware_dir, args.decoder, args.out, args.timeout), RUNS))
        harness = harness.result()
    for run, (status, output, out) in zip(RUNS, done):
        name, scenario_file, value, services, images = run
        print("== %s (%s, CMOS 0xC0-0xEF = %d%s)" % (name, scenario_file, value,
                                                   ", without " + ", ".join(services) if services else ""), flush=True)
        result = boots.read_result(name, status, output, out)
        if result is None:
            continue
        _, scenario = scenario_of(run, out)
        records = debug_trace.modules_trace(result["trace"])
        check_index_log(name, out, images)
        check_records(name, records, value, "statusCode" not in services)
        host_count = check_against_host(name, out, scenario, value, records, args.host_runner, version)
        check_left_out(name, result, services)
        check_summary(name, out, result, services)
        if value == 1 and "statusCode" not in services:
            check_errors_only(name, records, scenario)
        if value == 10 and "statusCode" not in services:
            check_storage_connect(name, result, scenario, name in IMAGES)
        if "dataExtract" in services and "smmStatusCode" not in services:
            check_without_extract(name, out, result, scenario, version)
        if "platformStorage" in services:
            check_without_storage(name, result, scenario, version)
        print("   %d messages in OVMF (%d of StorageInventoryDxe, %d of ProcessorInfoSmm), %d on the emulator, "
              "%.1f s in QEMU" % (len(records), sum(r["module"] == "StorageInventoryDxe" for r in records),
                                  sum(r["module"] == "ProcessorInfoSmm" for r in records), host_count,
                                  result["elapsedSeconds"]), flush=True)
    check_harness(*harness, args.host_runner, version)
    return boots.outcome("Firmware trace")


if __name__ == "__main__":
    sys.exit(main())
