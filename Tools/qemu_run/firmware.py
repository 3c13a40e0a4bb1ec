"""The flash-image form: the scenario's machine booted to Linux on OVMF with the modules in
its DXE volume; the records as the OS read them."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import cmos_staging
import costs
import linux_guest
import programs
import runtime
from boot_steps import (begin_boot, build_efi, warn_boot_order, write_command, write_inventory, write_qemu_stderr,
                        write_results)
from common import QEMU, RunError, number, qemu_stopped, say
from debug_trace import format_trace
from flash import SMM_VARS, pair
from lines import parse_harness, parse_linux_console, parse_trace, read_marked
from machine import SMM_CODE, firmware_command
from readout import (BOOT_STARTED, cross_read, decode_dump, entry_table_length, entry_version, find_decoder, linux_dump,
                     split_table)
from report import format_table

FIRMWARE_IMAGES = {"test": "OVMF_CODE_TEST.fd", "product": "OVMF_CODE.fd"}
# The memory a boot with Secure Boot gets at least: Debian's signed grub, which decompresses the kernel
# itself, fails with 256 MiB ("XZ-compressed data is corrupt") and works with 1024.
SECURE_BOOT_MEMORY_MIB = 1024


def firmware_missing_tools(firmware_file=None):
    """What the firmware-image boot needs and this machine lacks (empty when complete): QEMU, and unless
    FIRMWARE_FILE is given, the OVMF build the flash images are made from and its variable store (for a
    FIRMWARE_FILE, flash.pair names a missing store)."""
    needed = [QEMU] if firmware_file else [QEMU, SMM_CODE, SMM_VARS]
    return [m for m in (programs.missing_entry(p) for p in needed) if m]


def build_firmware(build_dir, quiet):
    """Builds the flash images (target firmware); returns the directory that holds them."""
    return os.path.join(build_efi(build_dir, quiet, "Building the flash images (OVMF with our modules and the test "
                                  "fixtures)", "firmware"), "firmware")


def secure_boot_state(linux, asked):
    """What the guest's kernel said of Secure Boot: enabled (True, False, or None when it said nothing), its
    lockdown mode, and its lines about both; ASKED: the run asked for Secure Boot."""
    says = linux["kernelMessages"]
    enabled = True if any("secure boot enabled" in m.lower() for m in says) else \
        False if any("secure boot disabled" in m.lower() for m in says) else None
    return {"asked": asked, "enabled": enabled, "lockdown": linux["lockdown"], "kernelSays": says}


def boot_linux(command, timeout):
    """Runs QEMU until the guest powers off or the time-out ends it; (seconds, timed out, exit status, stderr)."""
    started = time.time()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        _, errors = process.communicate(timeout=timeout)
        timed_out = False
    except subprocess.TimeoutExpired:
        process.kill()
        _, errors = process.communicate()
        timed_out = True
    return time.time() - started, timed_out, process.returncode, errors.decode("latin-1")


def qemu_boot(scenario, work, flash, esp, console_path, debugcon_path, options, out, args):
    """The firmware form's boot: QEMU started here with FLASH (flash.Flash: the flash image paired with its
    variable store), the ESP, the scenario's devices and OPTIONS. Returns (seconds, timed out, exit status,
    stderr, extra result fields)."""
    command = firmware_command(scenario, work, flash, esp, console_path, debugcon_path) + options
    write_command(out, command)
    say(args.quiet, "== Booting %s to Linux on QEMU (%s, TCG, time-out %d s)" % (
        os.path.basename(flash.code), flash.describe(), args.timeout))
    return boot_linux(command, args.timeout) + ({},)


def run_firmware(args, boot=qemu_boot, form="firmware", result_files=(), implied_boot_order=None):
    """The scenario's machine booted to Linux on a flash image; the records as the OS read them. BOOT starts the
    machine (qemu_boot: QEMU itself; the libvirt form: a libvirt domain); FORM names it in result.json;
    RESULT_FILES are the files of its own that it writes into the result folder; IMPLIED_BOOT_ORDER is the boot
    order the machine has when the scenario sets none."""
    def flash_image():
        if args.firmware_file:
            code = os.path.abspath(args.firmware_file)
        else:
            folder = os.path.abspath(args.firmware_dir) if args.firmware_dir else build_firmware(args.build_dir,
                                                                                                   args.quiet)
            code = os.path.join(folder, FIRMWARE_IMAGES[args.image])
        if not os.path.exists(code):
            raise RunError("missing flash image %s%s" % (code, "" if args.firmware_file else
                                                         " (cmake --build --preset efi --target firmware makes it)"))
        return pair(code, args.vars, args.secure_boot)

    scenario, out, cmos, settings, flash = begin_boot(args, firmware_missing_tools(args.firmware_file),
                                                      "the firmware-image boot needs", "firmware", result_files,
                                                      fixture_settings=True, boot_order_warned=False,
                                                      ready=flash_image)
    code = flash.code
    warn_boot_order(scenario, implied_boot_order, flash.storage_connect)
    if args.secure_boot:
        section = scenario.setdefault("qemu", {})
        section["memoryMiB"] = max(number(section.get("memoryMiB", SECURE_BOOT_MEMORY_MIB)), SECURE_BOOT_MEMORY_MIB)
    decoder = find_decoder(args.decoder, args.quiet)
    try:
        guest = linux_guest.prepare(args.guest_cache or linux_guest.DEFAULT_CACHE, args.quiet, decoder,
                                    signed=args.secure_boot)
    except linux_guest.GuestError as error:
        raise RunError(str(error))
    console_path = os.path.join(out, "console.log")
    debugcon_path = os.path.join(out, "debugcon.log")
    work = tempfile.mkdtemp(prefix="qemu-%s-" % form)
    try:
        elapsed, timed_out, status, errors, extra = boot(scenario, work, flash, guest["esp"], console_path,
                                                         debugcon_path, cmos_staging.cmos_options(cmos, out) + settings,
                                                         out, args)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def read(path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("latin-1").replace("\r", "")

    console, debugcon = read(console_path), read(debugcon_path)
    with open(console_path, "w") as f:
        f.write(console)
    stderr_path = write_qemu_stderr(out, errors)
    # A fixture's line that QEMU's end cut short is named, not read.
    marked, cut = read_marked(debugcon)
    result = parse_harness(marked)
    result["trace"] = parse_trace(marked, result["unreadable"])
    result["cutLine"] = cut
    index_log = cmos_staging.read_index_log(out)
    result["cmos"] = {"value": cmos, "indexLog": None if index_log is None else index_log.hex()}
    for key in ("controllers", "structures", "messages", "loads", "smm", "codes", "selfCheck", "smbiosVersion",
                "smbiosEntryPoints", "begin", "end"):
        result.pop(key, None)
    linux = parse_linux_console(console)
    result.update({"form": form, "scenario": os.path.abspath(args.scenario), "image": code,
                   "elapsedSeconds": round(elapsed, 1), "timedOut": timed_out, "qemuStatus": status,
                   "qemuStderr": errors, "bootOptions": [{"option": m[0], "description": m[1], "devicePath": m[2]}
                                                         for m in BOOT_STARTED.findall(console)],
                   "linux": {k: linux[k] for k in ("begin", "end", "kernel", "dmidecodeStatus", "errors", "uptime",
                                                   "modules", "sysfsSerials", "devicesStatus")},
                   "devices": linux["devices"], "secureBoot": secure_boot_state(linux, args.secure_boot),
                   "dmidecode": linux["dmidecode"], "smbiosEntryPoint": None, "structures": [], "type242": [],
                   "dmidecodeDisagreements": [], "runtime": runtime.parse(console)})
    result.update(extra)
    result["bootTime"] = costs.boot_time(costs.parse_boot_tsc(debugcon), result["runtime"]["tscHz"])

    def finish():
        write_results(out, result, [("type242.json", "type242"), ("storage.json", "storage"),
                                    ("processor.json", "processor"), ("extract.json", "extract"),
                                    ("trace.json", "trace")])

    if timed_out:
        finish()
        raise RunError(qemu_stopped("the guest did not power off within %d s: QEMU was ended; console log kept in %s%s"
                                    % (args.timeout, console_path, "; a fixture's last line was cut short" if cut
                                       else ""), console, errors, stderr_path))
    if not linux["end"] or linux["entryPoint"] is None or linux["table"] is None:
        finish()
        raise RunError(qemu_stopped("Linux did not print the SMBIOS table (QEMU exit status %d%s); see %s" % (
            status, "; " + "; ".join(linux["errors"]) if linux["errors"] else "", console_path),
            console, errors, stderr_path))
    if len(linux["table"]) != entry_table_length(linux["entryPoint"]):
        finish()
        raise RunError("the table Linux printed has %d bytes, its entry point gives %d; see %s" %
                       (len(linux["table"]), entry_table_length(linux["entryPoint"]), console_path))
    if args.secure_boot and not result["secureBoot"]["enabled"]:
        finish()
        raise RunError("Secure Boot was asked for, but the guest's kernel does not say it is enabled (%s); an image "
                       "built without Secure Boot (no .secboot build) or a store without keys leaves it off; see %s"
                       % ("; ".join(result["secureBoot"]["kernelSays"]) or "no line about it", console_path))
    structures = split_table(linux["table"])
    dump = os.path.join(out, "smbios.bin")
    with open(dump, "wb") as f:
        f.write(linux_dump(linux["entryPoint"], linux["table"]))
    result["smbiosEntryPoint"] = entry_version(linux["entryPoint"])
    result["structures"] = [s.hex() for s in structures]
    result["type242"] = decode_dump(decoder, dump)
    result["dmidecodeDisagreements"] = cross_read(structures, result["type242"], linux["dmidecode"], decoder)
    finish()
    table = format_table(result)
    if cmos is not None:
        title = "Debug trace as OVMF delivered it (CMOS 0xC0-0xEF = %d, 0x%02X)" % (cmos, cmos)
        table += "\n" + format_trace(result["trace"], title, flash.listeners,
                                      cmos_staging.left_out_services(scenario))
    write_inventory(out, table, args.quiet, elapsed)
    for problem in result["dmidecodeDisagreements"]:
        print("qemu_run: dmidecode and SmbiosDecode disagree: " + problem, file=sys.stderr)
    return 0

