"""The harness form: the .efi images on a FAT boot volume, OVMF without SMM, the harness's
marked lines on the serial console."""

import os
import shutil
import subprocess
import tempfile
import time

import cmos_staging
import programs
from boot_steps import begin_boot, build_efi, write_command, write_inventory, write_qemu_stderr, write_results
from common import RunError, find_ovmf, missing_tools, qemu_stopped, say
from lines import parse_harness, read_marked
from machine import qemu_command
from readout import decode_structures, dump_bytes, find_decoder
from report import format_table

MODULES = ["StorageInventoryDxe.efi", "ProcessorInfoSmm.efi"]
HARNESS = "InventoryHarness.efi"


def build_images(build_dir, quiet):
    """Builds the firmware images; returns the directory that holds them."""
    return build_efi(build_dir, quiet, "Building the firmware images")


# ---------------------------------------------------------------- boot volume

def make_boot_volume(work, images, quiet, bench=False):
    """A FAT image (mtools) with the harness as the boot program, or a fat: folder.
    With bench, a file BENCH in the root puts the harness in its benchmark mode."""
    folder = os.path.join(work, "volume")
    os.makedirs(os.path.join(folder, "EFI", "BOOT"), exist_ok=True)
    if bench:
        with open(os.path.join(folder, "BENCH"), "w") as f:
            f.write("timing shim around the inventory\n")
    shutil.copy(images[HARNESS], os.path.join(folder, "EFI", "BOOT", "BOOTX64.EFI"))
    for name in MODULES:
        if name in images:
            shutil.copy(images[name], os.path.join(folder, name))
    if shutil.which("mformat") and shutil.which("mcopy") and shutil.which("mmd"):
        image = os.path.join(work, "boot.img")
        with open(image, "wb") as f:
            f.truncate(16 * 1024 * 1024)
        say(quiet, "== Laying out the FAT boot volume " + image)
        steps = [["mformat", "-i", image, "::"], ["mmd", "-i", image, "::/EFI", "::/EFI/BOOT"],
                 ["mcopy", "-i", image, os.path.join(folder, "EFI", "BOOT", "BOOTX64.EFI"), "::/EFI/BOOT/"]]
        steps += [["mcopy", "-i", image, os.path.join(folder, name), "::/"] for name in MODULES if name in images]
        if bench:
            steps.append(["mcopy", "-i", image, os.path.join(folder, "BENCH"), "::/"])
        for command in steps:
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0:
                raise RunError("%s failed (exit status %d): %s" % (" ".join(command[:1] + command[3:]),
                                                                   run.returncode, run.stdout.strip()))
        return "file=" + image + ",format=raw"
    say(quiet, "== mtools missing (Debian package %s): the boot volume is the folder %s" %
        (programs.package("mformat"), folder))
    return "file=fat:" + folder + ",format=raw,read-only=on"



# Benchmark boots run QEMU with transparent huge pages off for its process
# (prctl PR_SET_THP_DISABLE, inherited across exec). With them on, the first
# touch of each new 2 MiB of QEMU's memory (its translation buffer, guest RAM)
# costs one host fault that zeroes 2 MiB: 5.6-6.4 ms on this machine (perf:
# do_huge_pmd_anonymous_page, init_pages_in_batches), charged whole to
# whatever guest instruction ran at that moment - in most boots a stretch of
# 11-20 million counter ticks between two boot-service calls a few dozen
# instructions apart. With 4 KiB pages each touch pays for its own page.
PR_SET_THP_DISABLE = 41


def without_huge_pages():
    """preexec_fn of the benchmark boots' QEMU: transparent huge pages off for it."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0)


def run_ovmf(args):
    def module_images():
        image_dir = os.path.abspath(args.image_dir) if args.image_dir else build_images(args.build_dir, args.quiet)
        images = {}
        for name in [HARNESS] + MODULES:
            path = os.path.join(image_dir, name)
            if os.path.exists(path):
                images[name] = path
            elif name == HARNESS or not args.allow_missing:
                raise RunError("missing image " + path)
        return images

    scenario, out, cmos, _, images = begin_boot(args, missing_tools(), "the OVMF bench needs", "harness",
                                                ready=module_images)
    decoder = find_decoder(args.decoder, args.quiet)
    work = tempfile.mkdtemp(prefix="qemu-inventory-")
    try:
        volume = make_boot_volume(work, images, args.quiet, args.bench)
        command = qemu_command(scenario, work, volume, find_ovmf()) + cmos_staging.cmos_options(cmos, out)
        write_command(out, command)
        say(args.quiet, "== Booting OVMF on QEMU (TCG, time-out %d s)" % args.timeout)
        started = time.time()
        try:
            completed = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=args.timeout,
                                       preexec_fn=without_huge_pages if args.bench else None)
            console = completed.stdout.decode("latin-1")
            errors = completed.stderr.decode("latin-1")
            status, timed_out = completed.returncode, False
        except subprocess.TimeoutExpired as expired:
            console = (expired.stdout or b"").decode("latin-1")
            errors = (expired.stderr or b"").decode("latin-1")
            status, timed_out = None, True
        elapsed = time.time() - started
    finally:
        shutil.rmtree(work, ignore_errors=True)
    console = console.replace("\r", "")
    with open(os.path.join(out, "console.log"), "w") as f:
        f.write(console)
    stderr_path = write_qemu_stderr(out, errors)
    # The harness's line that QEMU's end cut short is named, not read.
    lines, cut = read_marked(console)
    with open(os.path.join(out, "harness.log"), "w") as f:
        f.write("\n".join(lines) + "\n")
    result = parse_harness(lines)
    result["cutLine"] = cut
    result["scenario"] = os.path.abspath(args.scenario)
    result["elapsedSeconds"] = round(elapsed, 1)
    result["timedOut"] = timed_out
    result["qemuStderr"] = errors
    structures = [bytes.fromhex(s) for s in result["structures"]]
    result["type242"] = decode_structures(decoder, structures)
    if result["smbiosVersion"] is not None:
        with open(os.path.join(out, "smbios.bin"), "wb") as f:
            f.write(dump_bytes(structures, result["smbiosVersion"]))
    outputs = [("type242.json", "type242"), ("storage.json", "storage"), ("processor.json", "processor"),
               ("extract.json", "extract"), ("messages.json", "messages")]
    if args.bench:
        outputs.append(("bench.json", "bench"))
    write_results(out, result, outputs)
    if timed_out or not result["end"]:
        raise RunError(qemu_stopped("QEMU %s before the harness finished; see %s%s" % (
            "timed out after %d s" % args.timeout if timed_out else "stopped", os.path.join(out, "console.log"),
            "; the harness's last line was cut short" if cut else ""), console, errors, stderr_path))
    table = format_table(result)
    write_inventory(out, table, args.quiet, elapsed)
    return 0

