#!/usr/bin/env python3
"""Boots the inventory modules in OVMF on QEMU and prints what they published
(python3 Tools/qemu_run [options]).

    qemu_run [SCENARIO] [--out DIR]                the machine booted to Linux on the flash image (default:
                                                   the example machine, the test image with the fixtures)
    qemu_run --image product [SCENARIO]            the same on the product image (no fixtures)
    qemu_run --harness [SCENARIO] [--out DIR]      the harness application loads both images after boot
    qemu_run --harness --bench [SCENARIO]          the same with the harness's timing shim (bench.json)
    qemu_run --libvirt [SCENARIO] [--image I]      the same machine as a libvirt domain, run through libvirt's
                                                   embedded QEMU driver (no daemon): same result folder
    qemu_run --host SCENARIO [--out DIR]           the same scenario file on the host emulator
    qemu_run --cmos N [...]                        any form with every CMOS byte 0xC0-0xEF set to N (the
                                                   modules' debug selector and masks); the firmware-image
                                                   form then prints the modules' trace after the inventory

The firmware-image form builds the flash images (cmake --build --preset efi
--target firmware: Debian's SMM build of OVMF with both modules in its DXE
volume, and for the test image the fixtures too), where OVMF's own DXE
dispatcher and SMM core start the modules. It boots QEMU -machine
q35,smm=on (TCG) with the image as read-only pflash unit 0 (the secure
pflash), a fresh copy of the variable store of the image's size as unit
1, the scenario's NVMe controllers, SATA drives and
-smbios file= blobs, and an EFI system partition (linux_guest.py: systemd-boot,
Debian's generic kernel and an initramfs) on a virtio disk that no bootindex
names, so the firmware's boot manager connects every controller before it
boots. Linux loads its AHCI and NVMe drivers, prints `dmidecode -t 242`, its
SMBIOS entry point and the raw table of /sys/firmware/dmi/tables, the serial
attributes sysfs gives its NVMe controllers and SATA disks, and SmbiosDecode's
pairing of each record with its /dev device on the serial console and
powers off; the
fixtures print their reports on the debug console (port 0x402). DIR gets:

    console.log     everything the serial console printed (firmware, boot manager, Linux)
    debugcon.log    the fixtures' marked lines
    smbios.bin      the table Linux read, in the format of dmidecode --dump-bin
    type242.json    the type 242 records as Tools/SmbiosDecode decodes smbios.bin,
                    with their type 203 and slot
    storage.json    the ReportNvmeDrive calls (platform-storage fixture)
    processor.json  the SMM probe's calls of the processor service and the records
    extract.json    the SetRecordString calls (data-extract fixture), smram = the
                    string lay inside SMRAM
    result.json     all of the above, the NULL-argument calls, every SMBIOS
                    structure, the boot option started, the guest's dmidecode
                    text and where it disagrees with SmbiosDecode, and
                    "devices": SmbiosDecode's --json in the guest (each
                    record's /dev device, the devices sysfs shows)
    inventory.txt   the inventory table that is also printed
    trace.json      the debug records the test image's status-code listeners printed (TRACE lines)
    cmos-index.log  every byte written to the CMOS index port 0x72, when CMOS is staged
    qemu-stderr.log QEMU's standard error (its tail is printed when QEMU ends early)
    qemu-run-files.txt  the files the runner writes in DIR (result_folder.py)

The runner deletes only what it wrote: a DIR that holds any file its
qemu-run-files.txt does not list is refused (an empty or new folder is
fine), and before a run the files of the earlier run are removed, so that
none is left beside this run's. A marked line that the time-out cut short is
named in result.json (cutLine), not read.

Exit status: 0 when the run succeeded; 1 when it failed (a build, QEMU, the
guest); 2, with one line naming the input and why and nothing built, booted
or written, for a command line, scenario or result folder it refuses: a
scenario it cannot read, CMOS it cannot stage, or a machine it cannot build
(a SATA drive on a controller the scenario lacks, a port, PCI slot, id or
namespace used twice; the host twin refuses the same).

--firmware-file boots any OVMF code image instead (flash.py): the variable
store is the one of the code's flash size (ovmf_builds.py names each
build's), and SMM (smm=on, the secure pflash) is on only when the image
holds an SMM core (a file of type smm-core in fvtool list). TCG always: KVM
may offer no SMM. An image it cannot pair is refused in one line naming it.
--vars FILE pairs the image with FILE instead, such as an image of another
OVMF release with that release's own store; the two together must make a
2 MB or 4 MB flash device.

--secure-boot boots with Secure Boot enforced: the image's store with
Microsoft's keys enrolled (ovmf_builds.py names it), an EFI
system partition holding a signed chain (Debian's shim-signed as
\\EFI\\BOOT\\BOOTX64.EFI, grub-efi-amd64-signed beside it, its grub.cfg in
\\EFI\\debian, the signed kernel; linux_guest.py fetches them as it fetches
the kernel) and at least 1024 MiB of memory (grub's decompression of the
kernel fails with 256). The guest reports whether the kernel says Secure
Boot is enabled and its lockdown mode; a run whose guest does not report it
enabled fails. Under lockdown the kernel refuses the SMI client /dev/mem and
port I/O, and the runner prints that as the reason the runtime calls did
not happen.

A scenario's "cmos" section (or --cmos N) is staged on QEMU as two debug
ports (cmos_staging.py): only bytes 0xC0-0xEF of one value can be; its
"services" section leaves fixtures of the test image out through QEMU fw_cfg.

A scenario may set a boot order, "qemu": {"bootOrder": ["esp", "nvme0"]} (the
boot volume, NVMe controller ids, SATA drives sata0, sata1, ...): those
devices get bootindex= in that order. OVMF's boot manager then connects only
those devices; the storage connect helper, which both flash images carry,
connects the other storage controllers. On an image without the helper
(--firmware-file) the runner prints one warning: the inventory driver will
not be dispatched.

The libvirt form (libvirt_domain.py) defines the same machine as a libvirt
domain, as a virtual-machine manager defines one (q35, the secure pflash
loader holding the flash image, SMM on, a variable store, <boot dev='hd'/> on
the ESP, the SATA drives on the chipset's AHCI controller; the NVMe
controllers, SMBIOS blobs, debug console and fixture settings through
<qemu:commandline>), runs it with one virsh process through libvirt's
embedded QEMU driver and reads the same files. libvirt always gives a boot
order (bootindex=1 on the ESP at least). At the time-out the domain is
destroyed (no QEMU of it is left) and the run ends as the firmware form's
does: result.json with timedOut, exit status 1. DIR also gets domain.xml,
domain-live.xml (as libvirt completed it), libvirt.log, and qemu-command.txt
holds the command line libvirt built.

The harness form builds the .efi images (cmake --preset efi), lays out a FAT
boot volume (EFI/BOOT/BOOTX64.EFI = the harness, the two module images in its
root), boots OVMF without SMM and writes the same files from the harness's
marked lines on the serial console (harness.log, messages.json: the debug
records captured from the modules and the harness's self-check record; the
SMBIOS table is the one the harness read through the SMBIOS protocol).

The host form builds Tools/RunScenario (cmake --preset host) and runs the
scenario on the emulator, printing the formatted debug log and the records;
a QEMU machine (a scenario with a "qemu" section) runs as its host twin: the
same SMBIOS structures and controllers that answer as QEMU's models do, at
the device paths OVMF gives them (written to DIR/host-twin.json).

Python 3 standard library only.
"""

import argparse
import os
import sys

from common import DEFAULT_SCENARIO, InputError, RunError, missing_tools
from firmware import FIRMWARE_IMAGES, firmware_missing_tools, run_firmware
from harness import run_ovmf
from host import run_host
from libvirt_domain import libvirt_missing_tools, run_libvirt


class OneLineParser(argparse.ArgumentParser):
    """A command line the runner cannot read is refused in one line (exit status 2), as every other input is."""

    def error(self, message):
        self.exit(2, "qemu_run: %s (see qemu_run --help)\n" % message)


def bounded_number(low, high, what):
    """An argparse type: a number in any base Python reads, LOW to HIGH (None: no upper bound)."""
    def read(text):
        try:
            value = int(text, 0)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is not a number" % text)
        if value < low or (high is not None and value > high):
            raise argparse.ArgumentTypeError("%s, not %s" % (what, text))
        return value
    return read


def check_given_paths(args):
    """The files and folders the command line names that must exist already (InputError otherwise)."""
    for form, given in (("--harness", args.harness), ("--host", args.host)):
        for option, used in (("--vars", args.vars), ("--secure-boot", args.secure_boot)):
            if given and used:
                raise InputError("%s boots the flash image: %s does not take it" % (option, form))
    for option, path, folder in (("--firmware-file", args.firmware_file, False), ("--vars", args.vars, False),
                                 ("--firmware-dir", args.firmware_dir, True),
                                 ("--image-dir", args.image_dir, True), ("--decoder", args.decoder, False)):
        if path is not None and not (os.path.isdir(path) if folder else os.path.isfile(path)):
            raise InputError("%s %s: %s" % (option, path, "no such %s" % ("folder" if folder else "file")
                                            if not os.path.exists(path) else
                                            "not a %s" % ("folder" if folder else "file")))
    for option, path in (("--guest-cache", args.guest_cache), ("--build-dir", args.build_dir)):
        if path is not None and os.path.exists(path) and not os.path.isdir(path):
            raise InputError("%s %s: not a folder" % (option, path))


def main(argv):
    parser = OneLineParser(prog="qemu_run", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", nargs="?", default=DEFAULT_SCENARIO, help="scenario file (JSON)")
    parser.add_argument("--harness", action="store_true",
                        help="boot the harness application in OVMF without SMM instead of the flash image")
    parser.add_argument("--host", action="store_true", help="run the scenario on the host emulator instead")
    parser.add_argument("--libvirt", action="store_true",
                        help="run the flash image's machine as a libvirt domain (embedded QEMU driver, no daemon)")
    parser.add_argument("--image", choices=sorted(FIRMWARE_IMAGES), default="test",
                        help="flash image: test (with the fixtures, default) or product")
    parser.add_argument("--firmware-dir", help="take the flash images from this directory and build nothing")
    parser.add_argument("--firmware-file", help="boot this OVMF code image (2 MB or 4 MB, SMM or not: the variable "
                                                "store and SMM follow from the image) and build nothing")
    parser.add_argument("--vars", metavar="FILE",
                        help="pair the code image with this variable store (default: Debian's store of the image's "
                             "flash size); firmware-image and libvirt forms")
    parser.add_argument("--secure-boot", action="store_true",
                        help="Secure Boot enforced: the store with Microsoft's keys enrolled, a signed boot chain "
                             "(shim, grub, the signed kernel), 1024 MiB of memory at least")
    parser.add_argument("--decoder", help="SmbiosDecode binary (default: the host preset's, built when missing)")
    parser.add_argument("--guest-cache", help="kernel, initramfs and ESP cache (default build/linux-guest)")
    parser.add_argument("--out", help="result directory (default build/qemu-run/<scenario>)")
    parser.add_argument("--build-dir", help="firmware build directory to configure and build instead of the preset's")
    parser.add_argument("--image-dir", help="harness form: take the .efi images from this directory, build nothing")
    parser.add_argument("--bench", action="store_true",
                        help="harness form: time the connect-all and the inventory, count its commands (bench.json)")
    parser.add_argument("--allow-missing", action="store_true", help="boot even when a module image is missing")
    parser.add_argument("--cmos", type=bounded_number(0, 0xFF, "a CMOS byte is 0 to 0xFF"), metavar="N",
                        help="set every CMOS byte 0xC0-0xEF to N (0-0xFF): the modules' debug selector and masks; "
                             "the firmware-image form prints the modules' trace")
    parser.add_argument("--timeout", type=bounded_number(1, None, "the time-out is 1 s or more"), default=120,
                        help="seconds QEMU may run (default 120)")
    parser.add_argument("--quiet", action="store_true", help="print nothing but errors")
    parser.add_argument("--check-tools", action="store_true",
                        help="exit 0 when QEMU and OVMF are installed, 77 (and say what is missing) otherwise")
    args = parser.parse_args(argv)
    if args.check_tools:
        missing = missing_tools() if args.harness else libvirt_missing_tools() if args.libvirt else \
            firmware_missing_tools()
        if missing:
            print("missing: " + ", ".join(missing))
            return 77
        return 0
    try:
        check_given_paths(args)
        if args.host:
            return run_host(args)
        if args.libvirt:
            return run_libvirt(args)
        return run_ovmf(args) if args.harness else run_firmware(args)
    except InputError as error:
        print("qemu_run: " + str(error), file=sys.stderr)
        return 2
    except RunError as error:
        print("qemu_run: " + str(error), file=sys.stderr)
        return 1

