#!/usr/bin/env python3
"""Both modules inside the flash image, started by OVMF's own DXE dispatcher and
SMM core, checked through what a booted Linux read and what the test image's
fixtures reported on QEMU's debug console.

    test_firmware_boot.py --decoder SmbiosDecode [--efi-build-dir DIR] [--builtin-efi-build-dir DIR] [--out DIR]
    test_firmware_boot.py --build-images [--efi-build-dir DIR]

Runs, side by side:
  - the example machine and the second machine on OVMF_CODE_TEST.fd: every
    type 242 field of the table Linux read (as SmbiosDecode decodes it, and
    the guest's dmidecode agreeing), the platform storage reports, the SMM
    probe's calls for socket numbers 0, 1, 2 and 255 and with a NULL record
    and a NULL size, the data-extract calls with their strings in SMRAM, and
    no debug record at the status-code listeners (no CMOS ports: 0xFF);
  - the example machine on OVMF_CODE.fd (no fixtures): the SATA drives'
    records and no NVMe record, since without a platform storage service the
    NVMe controllers are not inventoried, and Linux boots;
  - the example machine on both images with a QEMU boot order (bootindex on
    the ESP; on the ESP and an NVMe controller; on every device in the
    machine's order, the ESP first): OVMF connects only the boot-order
    devices, the storage connect helper in both images connects the other
    storage controllers, and the table Linux reads is the one of the boot
    without a boot order, byte for byte; the runner prints no boot-order
    warning, since the image carries the helper. Every boot starts Boot0001:
    the helper adds and renumbers no boot option.
  - with --builtin-efi-build-dir, the example machine on the OVMF_CODE_TEST.fd
    of the images that convert device paths by themselves
    (FW_DEVICE_PATH_TEXT=BuiltIn), checked as the first run.
Before the boots it reads the inventory driver's two FFS files of each build
with fvtool list: the built-in instance's dependency expressions leave out
the two device-path text protocols that the default one waits for, and the
gated file (the one the flash images carry) also waits for the helper's
protocol.
The expectations come from the scenario files and QEMU's device models, as
the harness test derives them.

--build-images only builds the .efi images and the flash images (a ctest
fixture, so that no two tests build in the same folder at once); without
QEMU or OVMF it builds nothing and exits 0, and the boots then skip.

Exit status 77 (skipped) when qemu-system-x86_64 or OVMF's SMM build is missing.
"""

import concurrent.futures
import json
import os
import subprocess
import sys

import firmware_boots as boots
from firmware_boots import ROOT, SCENARIOS, check
import common
import firmware
import machine
import test_qemu_inventory as inventory

EFI_INVALID_PARAMETER = inventory.EFI_INVALID_PARAMETER
ESP_PATH = "PciRoot(0x0)/Pci(0x2,0x0)"
FIXTURES = ["BootTimeAfterInventoryDxe", "BootTimeAfterProcessorSmm", "BootTimeAfterStorageConnectDxe",
            "BootTimeBeforeInventoryDxe", "BootTimeBeforeProcessorSmm", "BootTimeBeforeStorageConnectDxe",
            "DataExtractFixtureSmm", "PlatformStorageFixtureDxe", "ProcessorInfoProbeSmm", "ProcessorMailboxSmm",
            "StatusCodeListenerDxe", "StatusCodeListenerSmm"]
PROBE_SOCKETS = [0, 1, 2, 255]
# (run name, scenario file, flash image, boot order or None)
# The boot orders of the example machine each image boots with: the boot volume alone (what a VM manager
# gives), it and an NVMe controller, and every device in the machine's order.
BOOT_ORDERS = [("esp", ["esp"]), ("esp-nvme0", ["esp", "nvme0"]),
               ("every-device", ["esp", "nvme0", "nvme1", "sata0", "sata1", "sata2"])]
RUNS = [("example-test", "qemu-example.json", "test", None),
        ("second-test", "qemu-second.json", "test", None),
        ("example-product", "qemu-example.json", "product", None)] + \
    [("example-%s-boot-%s" % (image, label), "qemu-example.json", image, order)
     for image in ("test", "product") for label, order in BOOT_ORDERS]
# The boot without a boot order whose table a boot-order run must give.
SAME_AS = {name: "example-" + image for name, _, image, order in RUNS if order is not None}


def load_scenario(scenario_file, order):
    with open(os.path.join(SCENARIOS, scenario_file)) as f:
        scenario = json.load(f)
    if order is not None:
        scenario["qemu"]["bootOrder"] = order
    return scenario
BUILTIN_RUN = ("example-test-builtin", "qemu-example.json", "test", None)
FVTOOL = os.path.join(ROOT, "Tools", "fvtool")
# The inventory driver's dependency expression in each DevicePathLib instance,
# as fvtool list decodes it: SMBIOS AND (NVMe OR ATA pass-thru), and for the
# default (text-protocol) instance AND the to-text AND the from-text protocol.
SMBIOS_PROTOCOL = "03583FF6-CB36-4940-947E-B9B39F4AFAF7"
NVME_PASS_THRU = "52C78312-8EDC-4233-98F2-1A1AA5E388A5"
ATA_PASS_THRU = "1D3DE7F0-0807-424F-AA69-11A54E19A46F"
TO_TEXT = "8B843E20-8132-4852-90CC-551A4E4A7F1C"
FROM_TEXT = "05C99A21-C70F-4AD2-8A5F-35DF3343F51E"
INVENTORY_DEPEX_BUILTIN = "PUSH %s PUSH %s PUSH %s OR AND" % (SMBIOS_PROTOCOL, NVME_PASS_THRU, ATA_PASS_THRU)
INVENTORY_DEPEX = {
    "default": "[%s PUSH %s AND PUSH %s AND END]" % (INVENTORY_DEPEX_BUILTIN, TO_TEXT, FROM_TEXT),
    "builtin": "[%s END]" % INVENTORY_DEPEX_BUILTIN,
}
# The gated file: the storage connect helper's protocol AND the same terms.
CONNECTED_PROTOCOL = "C83C29FA-6D61-48E2-AE14-AAC477E68ABB"
GATED_DEPEX_BUILTIN = "PUSH %s PUSH %s AND PUSH %s PUSH %s OR AND" % (CONNECTED_PROTOCOL, SMBIOS_PROTOCOL,
                                                                     NVME_PASS_THRU, ATA_PASS_THRU)
INVENTORY_GATED_DEPEX = {
    "default": "[%s PUSH %s AND PUSH %s AND END]" % (GATED_DEPEX_BUILTIN, TO_TEXT, FROM_TEXT),
    "builtin": "[%s END]" % GATED_DEPEX_BUILTIN,
}
INVENTORY_FFS = [("StorageInventoryDxe.ffs", INVENTORY_DEPEX), ("StorageInventoryDxe.Gated.ffs", INVENTORY_GATED_DEPEX)]


def inventory_depex(build_dir, file_name):
    """The decoded dxe-depex section of the inventory's FFS file FILE_NAME in build_dir, or None."""
    path = os.path.join(build_dir, file_name)
    if not os.path.exists(path):
        return None
    listing = subprocess.run([sys.executable, FVTOOL, "list", path], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True).stdout
    sections = [line.split(" size ", 1)[1].split(" ", 1)[1] for line in listing.splitlines()
                if " dxe-depex size " in line]
    return sections[0] if len(sections) == 1 else listing


def boot(run, firmware_dir, decoder, out_root, timeout):
    name, scenario, image, order = run
    out = os.path.join(out_root, name)
    path = os.path.join(SCENARIOS, scenario)
    if order is not None:
        os.makedirs(out_root, exist_ok=True)
        path = os.path.join(out_root, name + ".json")
        with open(path, "w") as f:
            json.dump(load_scenario(scenario, order), f, indent=2)
    return boots.run([path, "--image", image, "--firmware-dir", firmware_dir], decoder, out, timeout)


def check_boot(name, result, esp_path=ESP_PATH):
    """Linux came up through the boot manager from the ESP (at ESP_PATH) and read the whole table."""
    check(not result["timedOut"] and result["linux"]["end"] and result["linux"]["errors"] == [],
          "%s: Linux readout timedOut=%s %s" % (name, result["timedOut"], result["linux"]))
    started = [(b["option"], b["devicePath"]) for b in result["bootOptions"]]
    check(started == [("Boot0001", esp_path)], "%s: boot options started %s, expected only Boot0001, the ESP at %s"
          % (name, started, esp_path))
    check(result["linux"]["dmidecodeStatus"] == 0, "%s: guest dmidecode status %s" %
          (name, result["linux"]["dmidecodeStatus"]))
    check(result["dmidecodeDisagreements"] == [], "%s: guest dmidecode and SmbiosDecode disagree: %s" %
          (name, result["dmidecodeDisagreements"]))


def check_structures_kept(name, result, scenario):
    """Every structure the scenario injected reaches Linux byte for byte (QEMU's blobs through OVMF)."""
    table = [bytes.fromhex(s) for s in result["structures"]]
    for entry in scenario["smbios"]:
        wanted = machine.structure_bytes(entry)
        check(wanted in table, "%s: injected type %s structure %s missing from the table Linux read" %
              (name, entry["type"], entry["handle"]))


def check_probe(name, result, processors):
    """The SMM probe's calls: socket 1 filled, the rest and the NULL arguments refused, nothing written."""
    inventory.check_processor(name, result, processors, PROBE_SOCKETS, smram=True)
    nulls = result["processorNull"]
    check([(p["argument"], p["socket"]) for p in nulls] == [("record", 1), ("size", 1)],
          "%s: NULL-argument calls %s" % (name, [(p["argument"], p["socket"]) for p in nulls]))
    untouched = (b"\xa5\x01" + b"\xa5" * 62).hex()
    for p in nulls:
        check(p["status"] == EFI_INVALID_PARAMETER and p["size"] == 0xBEEF and p["record"] == untouched and
              p["extract"] == [],
              "%s: NULL %s: status 0x%x size 0x%x record %s calls %s" %
              (name, p["argument"], p["status"], p["size"], p["record"], p["extract"]))
    attached = sum(len(p["extract"]) for p in result["processor"] + nulls)
    check(attached == len(result["extract"]), "%s: %d data-extract calls outside a probe call" %
          (name, len(result["extract"]) - attached))


def check_test_image(name, result, scenario, version):
    records, reports, processors, _ = inventory.expected_run(scenario, version)
    check(sorted((x["name"], x["status"]) for x in result["fixtures"]) == [(n, 0) for n in FIXTURES],
          "%s: fixtures %s" % (name, result["fixtures"]))
    inventory.check_records(name, result, records)
    inventory.check_storage(name, result, reports)
    check_probe(name, result, processors)
    # No CMOS section, no CMOS ports: QEMU's own ports 0x72/0x73 read 0xFF, a
    # selector that enables no level, so the listeners receive no record.
    ours = [r for r in result["trace"] if r["module"] is not None]
    check(result["cmos"] == {"value": None, "indexLog": None} and ours == [],
          "%s: without CMOS ports: cmos %s, %d module record(s)" % (name, result["cmos"], len(ours)))


def check_product_image(name, result, scenario, version):
    records, _, _, _ = inventory.expected_run(scenario, version)
    sata = [r for r in records if r["driveType"] != 1]
    check(result["fixtures"] == [] and result["storage"] == [] and result["processor"] == [],
          "%s: fixture lines on the product image: %s %s %s" %
          (name, result["fixtures"], result["storage"], result["processor"]))
    inventory.check_records(name, result, sata)


def check_boot_order(name, result, output, order, without_order):
    """With a boot order the image publishes the table of the boot without one: the same structures, type 242
    records included, in the same order; the runner gives no boot-order warning for an image with the helper."""
    check(result["structures"] == without_order["structures"] and result["type242"] == without_order["type242"],
          "%s: with boot order %s Linux read %d structures, %d type 242 records %s; without one %d, %d %s" %
          (name, order, len(result["structures"]), len(result["type242"]), result["type242"],
           len(without_order["structures"]), len(without_order["type242"]), without_order["type242"]))
    warnings = [line for line in output.split("\n") if "boot order" in line]
    check(warnings == [], "%s: runner's warnings %s" % (name, warnings))


def main():
    parser = boots.argument_parser("firmware", 90)
    parser.add_argument("--builtin-efi-build-dir",
                        help="firmware build directory of the FW_DEVICE_PATH_TEXT=BuiltIn images: boot it too")
    parser.add_argument("--build-images", action="store_true", help="only build the images, then exit")
    args = parser.parse_args()

    if args.build_images:
        missing = firmware.firmware_missing_tools()
        if missing:
            print("not building the flash images, missing: " + ", ".join(missing))
            return 0
        try:
            folder = firmware.build_firmware(args.efi_build_dir, quiet=False)
            common.run_checked(["cmake", "--build", os.path.dirname(folder)], False, "Building the .efi images")
        except common.RunError as error:
            print("FAIL: " + str(error))
            return 1
        return 0
    if boots.skipped():
        return 77
    if not args.decoder:
        parser.error("--decoder is required")
    build_dir = boots.efi_build_dir(args)
    builds = [("default", build_dir, RUNS)]
    if args.builtin_efi_build_dir:
        builds.append(("builtin", os.path.abspath(args.builtin_efi_build_dir), [BUILTIN_RUN]))
    for kind, folder, _ in builds:
        for image in firmware.FIRMWARE_IMAGES.values():
            if not os.path.exists(os.path.join(folder, "firmware", image)):
                print("FAIL: no %s in %s (cmake --build %s --target firmware)" % (image, folder, folder))
                return 1
        for file_name, expressions in INVENTORY_FFS:
            depex = inventory_depex(folder, file_name)
            print("== %s of the %s build: dxe-depex %s" % (file_name, kind, depex), flush=True)
            check(depex == expressions[kind], "%s build: %s's dependency expression %s, expected %s" %
                  (kind, file_name, depex, expressions[kind]))
    runs = [(run, os.path.join(folder, "firmware")) for _, folder, build_runs in builds for run in build_runs]
    if not boots.prepare_guest(args.decoder):
        return 1
    version = inventory.qemu_version()
    with concurrent.futures.ThreadPoolExecutor(common.boot_workers(len(runs))) as pool:
        done = list(pool.map(lambda r: boot(r[0], r[1], args.decoder, args.out, args.timeout), runs))
    results = {}
    for ((name, scenario_file, image, order), _), (status, output, out) in zip(runs, done):
        print("== %s (%s on %s)" % (name, scenario_file, firmware.FIRMWARE_IMAGES[image]), flush=True)
        result = boots.read_result(name, status, output, out)
        if result is None:
            continue
        results[name] = result
        scenario = load_scenario(scenario_file, order)
        check_boot(name, result)
        check_structures_kept(name, result, scenario)
        inventory.check_dump(name, out, result, None, result["smbiosEntryPoint"]["major"])
        if order is not None:
            check(SAME_AS[name] in results, "%s: no result of %s to compare with" % (name, SAME_AS[name]))
            if SAME_AS[name] in results:
                check_boot_order(name, result, output, order, results[SAME_AS[name]])
        elif image == "test":
            check_test_image(name, result, scenario, version)
        else:
            check_product_image(name, result, scenario, version)
        print("   %d drive records, %d storage reports, %d processor calls, %d data-extract calls, %.1f s in QEMU" %
              (len(result["type242"]), len(result["storage"]), len(result["processor"]), len(result["extract"]),
               result["elapsedSeconds"]), flush=True)
    return boots.outcome("Firmware-image boots")


if __name__ == "__main__":
    sys.exit(main())
