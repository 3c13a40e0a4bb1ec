"""The host form: the scenario on the host emulator (Tools/RunScenario); a QEMU machine runs
as its host twin."""

import json
import os
import shutil
import subprocess

import ovmf_builds
import programs
import result_folder
from common import QEMU, ROOT, RunError, number, run_checked, say, scenario_of
from machine import CHIPSET_AHCI, check_machine, drive_controller

# What QEMU 7.2's device models answer, for the host twin of a QEMU machine:
# NVMe Identify Controller (vendor 0x1B36, model, OUI 52-54-00 in bytes 73-75,
# CMIC 0, 256 namespaces, power state 0 of 25 W), eight LBA formats (0-3 of
# 512 bytes, 4-7 of 4096 bytes, with 0, 8, 16 and 64 bytes of metadata), a
# SMART log with no warning at 323 K; the AHCI disks' firmware revision
# "2.5+", no nominal form factor and a READ LOG EXT of the device statistics
# that ends with ABRT and the status register DRDY | ERR (0x41), which OVMF's
# AHCI pass-thru hands back with the status of its release (ovmf_builds.ahci_abort_status).
QEMU_NVME = {"vid": "0x1B36", "mn": "QEMU NVMe Ctrl", "ieeeOui": "0x525400", "cmic": 0, "nn": 256, "mp": 2500,
             "mxps": 0}
QEMU_SATA_FIRMWARE = "2.5+"
CHIPSET_AHCI_PATH = "PciRoot(0x0)/Pci(0x1F,0x2)"


def qemu_version():
    text = subprocess.run([QEMU, "--version"], stdout=subprocess.PIPE, text=True).stdout if shutil.which(QEMU) else ""
    words = text.split()
    return words[words.index("version") + 1] if "version" in words else "7.2.0"


def pci_path(addr):
    return "PciRoot(0x0)/Pci(0x%X,0x0)" % number(addr)


def host_twin(scenario, version):
    """The host emulator's form of a QEMU machine: the same SMBIOS structures,
    and NVMe and SATA controllers that answer as QEMU's models do, at the
    device paths OVMF gives them, in OVMF's handle order (PCI order). A machine the runner cannot build
    on QEMU is refused (InputError) as it is there, never built with a drive left out."""
    check_machine(scenario)
    machine = scenario["qemu"]
    twin = {"description": "Host twin of a QEMU machine. " + scenario.get("description", ""),
            "smbios": [{k: v for k, v in entry.items() if k != "comment"} for entry in scenario.get("smbios", [])],
            "cmos": scenario.get("cmos", {"0xC0": 10}), "services": scenario.get("services", []),
            "platformStorage": True, "nvme": [], "ata": [],
            # The harness's SMM stand-in and data-extract service; OVMF publishes
            # the SMBIOS 3 entry point only with QEMU's 64-bit entry point.
            "smm": {}, "dataExtract": {},
            "smbiosEntryPoints": {"smbios2": True, "smbios3": number(machine.get("smbiosEntryPoint", 32)) == 64}}
    for controller in sorted(machine.get("nvme", []), key=lambda c: number(c["addr"])):
        entry = dict(QEMU_NVME, devicePath=pci_path(controller["addr"]), sn=controller["serial"], fr=version[:8],
                     smart={"criticalWarning": 0, "temperature": 323, "availableSpare": 0, "spareThreshold": 0,
                            "percentageUsed": 0, "powerOnHours": 0, "powerCycles": 0},
                     namespaces=[])
        for ns in controller.get("namespaces", []):
            block = ns.get("blockSize", 512)
            blocks = ns["sizeMiB"] * 1024 * 1024 // block
            entry["namespaces"].append({"nsid": ns["nsid"], "nsze": blocks, "ncap": blocks,
                                        "flbas": 4 if block == 4096 else 0, "lbads": [9] * 4 + [12] * 4})
        # OVMF lists every identifier from 1 to NN, and QEMU answers Identify
        # Namespace for an inactive one with success and all-zero data.
        active = {ns["nsid"] for ns in controller.get("namespaces", [])}
        entry["namespaces"] += [{"nsid": nsid, "nsze": 0, "ncap": 0} for nsid in range(1, QEMU_NVME["nn"] + 1)
                                if nsid not in active]
        entry["namespaces"].sort(key=lambda ns: ns["nsid"])
        twin["nvme"].append(entry)
    controllers = [{"id": c["id"], "addr": number(c["addr"])} for c in machine.get("ahci", [])]
    controllers.append({"id": CHIPSET_AHCI, "addr": 0x1F})
    for controller in sorted(controllers, key=lambda c: c["addr"]):
        ports = []
        for drive in sorted((d for d in machine.get("sata", []) if drive_controller(d) == controller["id"]),
                            key=lambda d: d["port"]):
            ata = {"serial": drive["serial"], "model": drive["model"], "firmware": QEMU_SATA_FIRMWARE,
                   "sectors48": drive["sizeMiB"] * 1024 * 1024 // 512, "rotationRate": drive.get("rotationRate", 0),
                   "formFactor": 0, "statistics": False,
                   "logFault": {"status": ovmf_builds.ahci_abort_status(programs.release()), "err": True,
                                "error": 4, "ataStatus": 0x41}}
            if "wwn" in drive:
                ata["wwn"] = number(drive["wwn"])
            ports.append({"port": drive["port"], "drive": ata})
        path = CHIPSET_AHCI_PATH if controller["id"] == CHIPSET_AHCI else pci_path(controller["addr"])
        twin["ata"].append({"devicePath": path, "ports": ports})
    return twin


def run_host(args):
    """The host emulator's scenario runner (Tools/RunScenario) with its modules, built on demand."""
    scenario_path = os.path.abspath(args.scenario)
    scenario, out, default_folder = scenario_of(args)
    if "qemu" in scenario:
        check_machine(scenario)
    result_folder.refuse_foreign(out, default_folder)
    if args.build_dir is None:
        build_dir = os.path.join(ROOT, "build", "host")
        run_checked(["cmake", "--preset", "host"], args.quiet, "Configuring the host build")
        run_checked(["cmake", "--build", "--preset", "host", "--target", "RunScenario"], args.quiet,
                    "Building the emulator, its scenario runner and the modules")
    else:
        build_dir = os.path.abspath(args.build_dir)
        if not os.path.exists(os.path.join(build_dir, "build.ninja")):
            run_checked(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_C_COMPILER=clang",
                         "-DCMAKE_CXX_COMPILER=clang++"], args.quiet, "Configuring the host build")
        run_checked(["cmake", "--build", build_dir, "--target", "RunScenario"], args.quiet,
                    "Building the emulator, its scenario runner and the modules")
    runner = os.path.join(build_dir, "Tools", "RunScenario")
    if not os.path.exists(runner):
        raise RunError("no scenario runner at " + runner)
    # Claimed once the scenario runner is built: a failed build leaves the earlier results in place.
    result_folder.claim(out, "host", default_folder)
    if args.cmos is not None:
        if "qemu" not in scenario:
            scenario_path = os.path.join(out, "scenario-cmos.json")
            with open(scenario_path, "w") as f:
                json.dump(scenario, f, indent=2)
    if "qemu" in scenario:
        scenario_path = os.path.join(out, "host-twin.json")
        with open(scenario_path, "w") as f:
            json.dump(host_twin(scenario, qemu_version()), f, indent=2)
        say(args.quiet, "== A QEMU machine: its host twin is " + scenario_path)
    command = [runner, scenario_path, "--dump", os.path.join(out, "smbios.bin")]
    if "qemu" in scenario:
        command += ["--module", "StorageInventoryDxe", "--module", "ProcessorInfoSmm"]
    say(args.quiet, "== Running the scenario on the host emulator: " + " ".join(command))
    return subprocess.call(command, cwd=ROOT)

