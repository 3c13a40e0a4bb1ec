"""The steps that the flash-image form (firmware.py) and the harness form
(harness.py) take alike: building the efi images, the start of a boot (tools,
scenario, result folder, CMOS value, boot-order warning), the QEMU command
kept beside the results, the JSON result files and the inventory table."""

import json
import os

import cmos_staging
import result_folder
from common import ROOT, InputError, RunError, run_checked, scenario_of, warn
from machine import boot_order_warning, check_machine

QEMU_STDERR = "qemu-stderr.log"


def build_efi(build_dir, quiet, what, target=None):
    """Builds the efi build in BUILD_DIR (None: the efi preset's), TARGET or its default targets, configuring
    it first where needed; WHAT names the build step. Returns the build folder."""
    targets = ["--target", target] if target else []
    if build_dir is None:
        run_checked(["cmake", "--preset", "efi"], quiet, "Configuring the firmware build")
        run_checked(["cmake", "--build", "--preset", "efi"] + targets, quiet, what)
        return os.path.join(ROOT, "build", "efi")
    build_dir = os.path.abspath(build_dir)
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        run_checked(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "efi-toolchain.cmake"),
                     "-DCMAKE_BUILD_TYPE=Release"], quiet, "Configuring the firmware build")
    run_checked(["cmake", "--build", build_dir] + targets, quiet, what)
    return build_dir


def warn_boot_order(scenario, implied_boot_order=None, helper=False):
    """The boot-order warning, once, for the scenario's boot order or else IMPLIED_BOOT_ORDER (the order the
    machine has anyway); none when HELPER: the flash image carries the storage connect helper."""
    warning = boot_order_warning(scenario, helper)
    if warning is None and implied_boot_order:
        warning = boot_order_warning({"qemu": {"bootOrder": implied_boot_order}}, helper)
    if warning:
        warn(warning)


def begin_boot(args, missing, needs, form, extra_files=(), fixture_settings=False, implied_boot_order=None,
               boot_order_warned=True, ready=None):
    """The start of a boot. First what the runner refuses (InputError): the scenario, the CMOS value it
    stages, with FIXTURE_SETTINGS the fw_cfg options of its fixture settings, a machine it cannot build,
    a result folder that holds files it did not write. Then RunError "NEEDS: <missing>" when tools are
    missing, and READY() (the images the boot needs, built and checked; its RunError ends the run here):
    both before the result folder is claimed for FORM's files and EXTRA_FILES (result_folder.claim: the
    earlier run's results removed), so that a run that cannot boot leaves them in place. Last the
    boot-order warning (for IMPLIED_BOOT_ORDER, the order the machine has anyway, when the scenario sets
    none; left to the caller when not BOOT_ORDER_WARNED, since it depends on the flash image).
    Returns (scenario, result folder, CMOS value or None, fw_cfg options, what READY returned or None)."""
    scenario, out, default_folder = scenario_of(args)
    try:
        cmos = cmos_staging.cmos_value(scenario)
        settings = cmos_staging.fw_cfg_options(scenario) if fixture_settings else []
    except cmos_staging.StagingError as error:
        raise InputError(str(error))
    check_machine(scenario)
    result_folder.refuse_foreign(out, default_folder)
    if missing:
        raise RunError(needs + ": " + ", ".join(missing))
    prepared = ready() if ready else None
    result_folder.claim(out, form, default_folder, extra_files)
    if boot_order_warned:
        warn_boot_order(scenario, implied_boot_order)
    return scenario, out, cmos, settings, prepared


def write_qemu_stderr(out, errors):
    """qemu-stderr.log: QEMU's standard error of the boot, kept whole; returns its path."""
    path = os.path.join(out, QEMU_STDERR)
    with open(path, "w") as f:
        f.write(errors)
    return path


def write_command(out, command):
    """qemu-command.txt: the QEMU command line of the boot."""
    with open(os.path.join(out, "qemu-command.txt"), "w") as f:
        f.write(" ".join(command) + "\n")


def write_results(out, result, outputs):
    """result.json, then for each (file name, key) of OUTPUTS that part of the result in a file of its own."""
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=2)
    for file_name, key in outputs:
        with open(os.path.join(out, file_name), "w") as f:
            json.dump(result[key], f, indent=2)


def write_inventory(out, table, quiet, elapsed):
    """inventory.txt, and without QUIET the table and where the results are."""
    with open(os.path.join(out, "inventory.txt"), "w") as f:
        f.write(table)
    if not quiet:
        print(table, end="")
        print("Results in %s (%.1f s in QEMU)" % (out, elapsed))
