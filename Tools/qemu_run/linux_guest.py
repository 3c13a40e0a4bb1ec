#!/usr/bin/env python3
"""The Linux guest that reads the SMBIOS table as the operating system sees it.

    linux_guest.py [--cache DIR] [--signed]    prepares (or finds in DIR) the guest and prints its files

The guest is Debian's generic kernel, fetched with `apt-get download` and
unpacked with `dpkg-deb -x` (never installed), and a small initramfs made here
(busybox-static, dmidecode, SmbiosDecode and the shared libraries ldd names,
the kernel modules of the AHCI and NVMe drivers, cpio newc). The generic
kernel, not the cloud one: the cloud kernel has no AHCI driver, and the
guest must see the SATA disks the records describe. Its drivers are modules,
under lib/modules (Debian 12) or usr/lib/modules (Debian 13), plain or
compressed (.ko.xz, .ko.zst); depmod (kmod) writes modules.dep for the
unpacked tree, and the modules that ahci, nvme and sd_mod need are kept,
unpacked, in the order they load.
Its /init mounts proc and sysfs, loads those modules with insmod, prints
`dmidecode -t 242`, the entry point
/sys/firmware/dmi/tables/smbios_entry_point and the table
/sys/firmware/dmi/tables/DMI as hex between marker lines on the serial
console, the serial attributes of the NVMe controllers and SATA disks as
sysfs shows them, SmbiosDecode's pairing of the live table's records with
those devices (SmbiosDecode --json with no file: this system's table), runs the static smi-client
(Tools/qemu_run/smi_client.c, built here with clang -static against
Debian's libc.a: a guest program, so the guest's builder makes it), which calls the processor service through
real SMIs when the flash image publishes its mailbox, and powers off.

SmbiosDecode goes in as the host build made it, with the shared libraries
ldd names (as dmidecode does): the guest then runs the very binary the
tests and the package use, and the guest needs no build of its own.

The EFI system partition is a FAT image (mtools) holding systemd-boot as
\\EFI\\BOOT\\BOOTX64.EFI, its loader.conf and one loader entry naming the
kernel, the initramfs and console=ttyS0; the firmware's boot manager finds it
as the removable-media boot program of the disk it sits on. systemd-boot is
unsigned, so with Secure Boot enforced the firmware refuses it ("Access
Denied"): the signed ESP (esp-signed.img) holds a chain that Microsoft's
keys admit, Debian's shim-signed as \\EFI\\BOOT\\BOOTX64.EFI and
grub-efi-amd64-signed as \\EFI\\BOOT\\grubx64.efi, both fetched and unpacked
as the kernel is, with the grub.cfg that Debian's signed grub reads from
\\EFI\\debian; shim checks grub and grub checks the kernel (Debian signs
vmlinuz) against the Debian key shim carries. The initramfs is not checked.
/init prints the kernel's lockdown mode and, at its end, the kernel's own
lines about Secure Boot and lockdown (the state it read from the firmware,
and what lockdown refused).

Everything is cached in DIR (default build/linux-guest): a second run
downloads and builds nothing unless one of the inputs changed.

Python 3 standard library only.
"""

import argparse
import glob
import gzip
import json
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys

import programs
import readout
from common import RunError

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_CACHE = os.path.join(ROOT, "build", "linux-guest")

KERNEL_META = "linux-image-amd64"
# The drivers the guest loads, each after the modules it needs (modules.dep):
# the AHCI controllers' SATA disks (sd_mod gives them /dev/sd*) and the NVMe
# controllers. sd_mod last, so that its probe finds the disks already there.
KERNEL_MODULES = ["ahci", "nvme", "sd_mod"]
DEPMOD = "depmod"
ZSTD = "zstd"
BUSYBOX = "/bin/busybox"
DMIDECODE = "/usr/sbin/dmidecode"
SYSTEMD_BOOT = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi"
LIBC_STATIC = "/usr/lib/x86_64-linux-gnu/libc.a"
SMI_CLIENT_SOURCES = [os.path.join(ROOT, "Tools", "qemu_run", "smi_client.c"),
                      os.path.join(ROOT, "Platform", "Qemu", "Shared", "ProcessorMailbox.h")]

# Marker lines /init prints around what it read; the runner keys on them.
MARK = "@@LINUX"
BUSYBOX_APPLETS = ["sh", "mount", "cat", "od", "echo", "poweroff", "mkdir", "insmod", "tr", "cut", "dmesg",
                   "grep"]

# The signed boot chain of the Secure Boot ESP: Debian's packages, and each loader's file in its package.
SIGNED_LOADERS = [("shim-signed", "usr/lib/shim/shimx64.efi.signed", "BOOTX64.EFI"),
                  ("grub-efi-amd64-signed", "usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed", "grubx64.efi")]
# The kernel's lines about Secure Boot ("secureboot: Secure boot enabled") and lockdown ("Kernel is
# locked down from EFI Secure Boot mode", "Lockdown: smi-client: /dev/mem,kmem,port is restricted").
KERNEL_SECURITY_LINES = ["secure boot", "locked down", "lockdown:"]

# Quiet enough that kernel messages do not break into the marked lines, quick
# enough under TCG: no console on the VGA, no hardware random wait, no
# device probing the readout does not need.
KERNEL_OPTIONS = "console=ttyS0,115200 quiet loglevel=1 panic=-1 nokaslr mitigations=off " \
                 "random.trust_cpu=on tsc=reliable rdinit=/init"

INIT = """#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo 1 > /proc/sys/kernel/printk
echo "%(mark)s BEGIN"
echo "%(mark)s KERNEL $(cat /proc/sys/kernel/osrelease)"
mount -t securityfs securityfs /sys/kernel/security 2>/dev/null
echo "%(mark)s LOCKDOWN $(cat /sys/kernel/security/lockdown 2>/dev/null || echo -)"
echo "%(mark)s UPTIME at=init seconds=$(cut -d' ' -f1 /proc/uptime)"
count=0
failed=""
for module in $(cat /lib/modules/load-order); do
    count=$((count + 1))
    insmod /lib/modules/$module.ko || failed="$failed,$module"
done
failed=${failed#,}
echo "%(mark)s MODULES count=$count failed=${failed:--}"
echo "%(mark)s UPTIME at=devices seconds=$(cut -d' ' -f1 /proc/uptime)"
echo "%(mark)s DMIDECODE-BEGIN"
/usr/sbin/dmidecode -t 242 2>&1
echo "%(mark)s DMIDECODE-END status=$?"
echo "%(mark)s ENTRY-BEGIN"
od -An -v -tx1 /sys/firmware/dmi/tables/smbios_entry_point
echo "%(mark)s ENTRY-END status=$?"
echo "%(mark)s TABLE-BEGIN"
od -An -v -tx1 /sys/firmware/dmi/tables/DMI
echo "%(mark)s TABLE-END status=$?"
for f in /sys/class/nvme/*/serial /sys/block/sd*/device/serial /sys/block/sd*/device/vpd_pg80; do
    [ -e "$f" ] && echo "%(mark)s SYSFS path=$f value=$(od -An -v -tx1 "$f" | tr -d ' \\n')"
done
echo "%(mark)s DEVICES-BEGIN"
/usr/bin/SmbiosDecode --json 2>/tmp/decoder.err
echo "%(mark)s DEVICES-END status=$?"
cat /tmp/decoder.err
echo "%(mark)s SMI-START"
/bin/smi-client
echo "%(mark)s SMI-EXIT status=$?"
dmesg | grep -i%(security)s | while read -r line; do echo "%(mark)s KMSG $line"; done
echo "%(mark)s UPTIME at=end seconds=$(cut -d' ' -f1 /proc/uptime)"
echo "%(mark)s END"
poweroff -f
""" % {"mark": MARK, "security": "".join(" -e '%s'" % t for t in KERNEL_SECURITY_LINES)}


class GuestError(Exception):
    """A missing tool or a failed step, with one line that says what to install or what failed."""


def say(quiet, text):
    if not quiet:
        print(text, file=sys.stderr, flush=True)


def need(program):
    """The path of a program or package file the guest is made with (scripts/programs.tsv names its package)."""
    return programs.need(program, GuestError)


# ---------------------------------------------------------------- kernel

def kernel_package(quiet=True):
    """The versioned kernel package the generic metapackage depends on (package lists updated once
    when they do not know it and we may update them)."""
    need("apt-cache")
    for attempt in (1, 2):
        run = subprocess.run(["apt-cache", "depends", KERNEL_META], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        names = re.findall(r"Depends:\s*(linux-image-\d\S*-amd64)", run.stdout)
        if names or attempt == 2 or os.geteuid() != 0:
            break
        say(quiet, "== Updating the package lists (apt-get update): they know no " + KERNEL_META)
        subprocess.run(["apt-get", "update", "-qq"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if run.returncode != 0 or not names:
        raise GuestError("apt-cache knows no %s: the package lists (apt-get update, as root) must name Debian's "
                         "archive, where the kernel comes from" % KERNEL_META)
    return names[0]


def module_load_order(modules_dir, wanted):
    """The modules WANTED needs, each after those it depends on, from modules.dep in MODULES_DIR:
    [(name, path relative to MODULES_DIR)]."""
    depends = {}
    with open(os.path.join(modules_dir, "modules.dep")) as f:
        for line in f:
            target, _, needs = line.partition(":")
            depends[target.strip()] = needs.split()
    by_name = {os.path.basename(path).split(".ko")[0].replace("-", "_"): path for path in depends}
    order = []

    def add(path, chain):
        if path in order:
            return
        if path in chain:
            raise GuestError("modules.dep of %s has a dependency loop at %s" % (modules_dir, path))
        for needed in depends.get(path, []):
            add(needed, chain + [path])
        order.append(path)

    for name in wanted:
        path = by_name.get(name.replace("-", "_"))
        if path is None:
            raise GuestError("the kernel package has no module %s (%s/modules.dep)" % (name, modules_dir))
        add(path, [])
    return [(os.path.basename(path).split(".ko")[0], path) for path in order]


def kernel_modules_tree(root, version):
    """The modules folder of the kernel package unpacked in ROOT: lib/modules/VERSION (Debian 12's
    packages) or usr/lib/modules/VERSION (merged /usr, as Debian 13's). The other of the two names is
    made a link to it, so that depmod -b ROOT finds the tree under the name its build looks in."""
    names = [os.path.join(root, "lib", "modules"), os.path.join(root, "usr", "lib", "modules")]
    found = [name for name in names if os.path.isdir(os.path.join(name, version))]
    if not found:
        raise GuestError("the kernel package holds neither lib/modules/%s nor usr/lib/modules/%s" % (version, version))
    for other in names:
        if not os.path.lexists(other):
            os.makedirs(os.path.dirname(other), exist_ok=True)
            os.symlink(os.path.relpath(found[0], os.path.dirname(other)), other)
    return os.path.join(found[0], version)


def module_object(path):
    """The ELF object of the module file PATH, which busybox insmod loads as it is: a .ko read, a .ko.xz
    unpacked with Python's lzma, a .ko.zst with zstd (scripts/programs.tsv)."""
    name = os.path.basename(path)
    try:
        if name.endswith(".ko"):
            with open(path, "rb") as f:
                data = f.read()
        elif name.endswith(".ko.xz"):
            with open(path, "rb") as f:
                data = lzma.decompress(f.read(), format=lzma.FORMAT_XZ)
        elif name.endswith(".ko.zst"):
            run = subprocess.run([need(ZSTD), "-d", "-c", "-q", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if run.returncode != 0:
                raise GuestError("zstd -d %s failed: %s" % (path, run.stderr.decode(errors="replace").strip()))
            data = run.stdout
        else:
            raise GuestError("module %s is neither .ko, .ko.xz nor .ko.zst" % path)
    except lzma.LZMAError as error:
        raise GuestError("module %s does not unpack: %s" % (path, error))
    if not data.startswith(b"\x7fELF"):
        raise GuestError("module %s is no ELF object once unpacked" % path)
    return data


def copy_modules(tree, order, folder):
    """Each module of ORDER ([(name, path in TREE)], from module_load_order) as FOLDER/name.ko, unpacked,
    and FOLDER/load-order naming them in that order."""
    os.makedirs(folder)
    for name, path in order:
        with open(os.path.join(folder, name + ".ko"), "wb") as f:
            f.write(module_object(os.path.join(tree, path)))
    with open(os.path.join(folder, "load-order"), "w") as f:
        f.write("".join(name + "\n" for name, _ in order))


def download(package, cache, quiet, what):
    """The .deb of PACKAGE in CACHE/debs, downloaded once with apt-get download (never installed)."""
    need("apt-get")
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    deb = glob.glob(os.path.join(debs, package + "_*.deb"))
    if not deb:
        say(quiet, "== Downloading %s %s (apt-get download)" % (what, package))
        run = subprocess.run(["apt-get", "download", package], cwd=debs, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        deb = glob.glob(os.path.join(debs, package + "_*.deb"))
        if run.returncode != 0 or not deb:
            raise GuestError("apt-get download %s failed: run apt-get update, and check that Debian's archive is "
                             "reachable (%s)" % (package, (run.stdout.strip().splitlines() or ["no output"])[-1]))
    return deb[0]


def fetch_signed_loaders(cache, quiet):
    """[(the signed loader's file, its name in \\EFI\\BOOT)] of SIGNED_LOADERS, each package downloaded and
    unpacked (dpkg-deb -x) once into CACHE/signed."""
    need("dpkg-deb")
    out = []
    for package, member, name in SIGNED_LOADERS:
        root = os.path.join(cache, "signed", package)
        done = os.path.join(root, "package.txt")
        deb = download(package, cache, quiet, "the signed loader")
        seen = None
        if os.path.exists(done):
            with open(done) as f:
                seen = f.read().strip()
        if seen != os.path.basename(deb):
            say(quiet, "== Unpacking %s (dpkg-deb -x)" % os.path.basename(deb))
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            run = subprocess.run(["dpkg-deb", "-x", deb, root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True)
            if run.returncode != 0:
                raise GuestError("dpkg-deb -x %s failed: %s" % (deb, run.stdout.strip()))
            with open(done, "w") as f:
                f.write(os.path.basename(deb) + "\n")
        path = os.path.join(root, member)
        if not os.path.isfile(path):
            raise GuestError("%s holds no %s" % (deb, member))
        out.append((path, name))
    return out


# What the kernel cache holds; a cache of another kernel or module list is made anew.
def kernel_stamp():
    return "%s modules=%s\n" % (KERNEL_META, ",".join(KERNEL_MODULES))


def fetch_kernel(cache, quiet):
    """vmlinuz of the generic kernel and the folder of the modules it loads (with their load-order
    file), downloaded and unpacked once into the cache."""
    root = os.path.join(cache, "kernel")
    done = os.path.join(root, "package.txt")
    modules = os.path.join(root, "modules")
    if os.path.exists(done):
        with open(done) as f:
            stamp = f.read().split("\n", 1)[-1]
        found = glob.glob(os.path.join(root, "boot", "vmlinuz-*"))
        if found and stamp == kernel_stamp() and os.path.exists(os.path.join(modules, "load-order")):
            return found[0], modules
    need("dpkg-deb")
    need("apt-get")
    need(DEPMOD)
    package = kernel_package(quiet)
    deb = download(package, cache, quiet, "the Linux kernel package")
    say(quiet, "== Unpacking the kernel from %s (dpkg-deb -x)" % os.path.basename(deb))
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    found = glob.glob(os.path.join(root, "boot", "vmlinuz-*"))
    if not found:
        raise GuestError("%s holds no boot/vmlinuz-*" % deb)
    version = os.path.basename(found[0])[len("vmlinuz-"):]
    tree = kernel_modules_tree(root, version)
    # The package carries no modules.dep (depmod writes it on installation): written here for the
    # unpacked tree only, nothing of this machine's is touched.
    run = subprocess.run([need(DEPMOD), "-b", root, version], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise GuestError("depmod -b %s %s failed: %s" % (root, version, run.stdout.strip()))
    copy_modules(tree, module_load_order(tree, KERNEL_MODULES), modules)
    # Only the kernel and those modules are used; the rest of the tree is large and not needed.
    shutil.rmtree(os.path.join(root, "lib"), ignore_errors=True)
    shutil.rmtree(os.path.join(root, "usr"), ignore_errors=True)
    with open(done, "w") as f:
        f.write(os.path.basename(deb) + "\n" + kernel_stamp())
    return found[0], modules


# ---------------------------------------------------------------- initramfs

def shared_libraries(program):
    """The files ldd names for a dynamic program (the loader included)."""
    need("ldd")
    run = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise GuestError("ldd %s failed: %s" % (program, run.stdout.strip()))
    out = []
    for line in run.stdout.splitlines():
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            out.append(match.group(1))
    return out


class Cpio:
    """A cpio archive in the SVR4 "newc" form the kernel unpacks as its initramfs."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1

    def _entry(self, name, mode, body=b"", rdev=(0, 0)):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % v for v in (
            self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, rdev[0], rdev[1], len(name_bytes), 0))
        self.inode += 1
        self.data += header.encode() + name_bytes
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, body, mode=0o755):
        self._entry(name, stat.S_IFREG | mode, body)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        self.data += b"\0" * (-len(self.data) % 512)
        return bytes(self.data)


def build_smi_client(path, quiet):
    """The guest's SMI caller, a static program: clang (the project's compiler) links it against
    libc.a of libc6-dev, which clang's package depends on."""
    need("clang")
    need(LIBC_STATIC)
    say(quiet, "== Building the guest's SMI caller %s (clang -static)" % path)
    temporary = "%s.%d.tmp" % (path, os.getpid())
    run = subprocess.run(["clang", "-static", "-O2", "-Wall", "-I", os.path.dirname(SMI_CLIENT_SOURCES[1]),
                          "-o", temporary, SMI_CLIENT_SOURCES[0]], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise GuestError("clang -static %s failed: %s" % (SMI_CLIENT_SOURCES[0], run.stdout.strip()))
    os.replace(temporary, path)


def make_initramfs(path, quiet, smi_client, modules, decoder):
    busybox = need(BUSYBOX)
    with open(busybox, "rb") as f:
        if b"/lib64/ld-linux" in f.read(4096):
            raise GuestError("%s is not the static busybox: install the Debian package %s" %
                             (busybox, programs.package(BUSYBOX)))
    dmidecode = need(DMIDECODE)
    say(quiet, "== Making the initramfs %s (busybox, dmidecode, SmbiosDecode, their libraries, the kernel's "
               "AHCI and NVMe modules)" % path)
    archive = Cpio()
    directories = set()

    def add_dirs(name):
        parts = name.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in directories:
                directories.add(d)
                archive.directory(d)

    added = set()

    def add_file(name, source):
        if name in added:   # a library two programs need goes in once
            return
        added.add(name)
        add_dirs(name)
        with open(source, "rb") as f:
            archive.file(name.strip("/"), f.read(), 0o755)

    for d in ("dev", "proc", "sys", "bin", "tmp"):
        directories.add(d)
        archive.directory(d)
    archive.char_device("dev/console", 5, 1)
    archive.char_device("dev/null", 1, 3)
    archive.char_device("dev/mem", 1, 1)
    add_file("bin/busybox", busybox)
    add_file("bin/smi-client", smi_client)
    for applet in BUSYBOX_APPLETS:
        archive.symlink("bin/" + applet, "busybox")
    for program, name in ((dmidecode, DMIDECODE), (decoder, "/usr/bin/SmbiosDecode")):
        add_file(name, program)
        for library in shared_libraries(program):
            add_file(library, os.path.realpath(library))
    for name in sorted(os.listdir(modules)):
        add_file("/lib/modules/" + name, os.path.join(modules, name))
    archive.file("init", INIT.encode(), 0o755)
    data = gzip.compress(archive.finish(), compresslevel=6, mtime=0)
    temporary = "%s.%d.tmp" % (path, os.getpid())   # beside, then renamed: a run in parallel never sees half a file
    try:
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


# ---------------------------------------------------------------- ESP

# Debian's signed grub reads its grub.cfg from \\EFI\\debian (its built-in prefix) on the disk it was started from.
GRUB_CFG = "set timeout=0\nlinux /vmlinuz %s\ninitrd /initrd.img\nboot\n" % KERNEL_OPTIONS


def make_esp(path, kernel, initrd, quiet, signed=None):
    """The EFI system partition as a FAT image: systemd-boot and its loader entry, or with SIGNED (the
    [(file, name)] of fetch_signed_loaders) the signed chain and grub.cfg; then the kernel and initramfs."""
    for tool in ("mformat", "mcopy", "mmd"):
        need(tool)
    if signed is None:
        boot = need(SYSTEMD_BOOT)
        loaders = [(boot, "::/EFI/BOOT/BOOTX64.EFI")]
        # Boot the one entry at once: no menu, no editor.
        texts = [("loader.conf", "default linux.conf\ntimeout 0\neditor no\nauto-entries no\nauto-firmware no\n"
                                 "console-mode keep\n", "::/loader/loader.conf"),
                 ("linux.conf", "title Inventory readout\nlinux /vmlinuz\ninitrd /initrd.img\noptions %s\n" %
                  KERNEL_OPTIONS, "::/loader/entries/linux.conf")]
        folders = ["::/EFI", "::/EFI/BOOT", "::/loader", "::/loader/entries"]
        chain = "systemd-boot"
    else:
        loaders = [(source, "::/EFI/BOOT/" + name) for source, name in signed]
        texts = [("grub.cfg", GRUB_CFG, "::/EFI/debian/grub.cfg")]
        folders = ["::/EFI", "::/EFI/BOOT", "::/EFI/debian"]
        chain = "shim and grub, signed"
    say(quiet, "== Laying out the EFI system partition %s (%s, kernel, initramfs)" % (path, chain))
    # The loader files and the image are made beside PATH and removed on every path: a failed step
    # leaves neither a folder nor a half-made image in the cache.
    work = "%s.%d.d" % (path, os.getpid())
    image = "%s.%d.tmp" % (path, os.getpid())
    try:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        copies = list(loaders)
        for name, text, target in texts:
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
            copies.append((os.path.join(work, name), target))
        copies += [(kernel, "::/vmlinuz"), (initrd, "::/initrd.img")]
        size = sum(os.path.getsize(source) for source, _ in copies)
        size_mib = max(32, (size * 3 // 2) // (1024 * 1024) + 8)
        with open(image, "wb") as f:
            f.truncate(size_mib * 1024 * 1024)
        steps = [["mformat", "-i", image, "::"], ["mmd", "-i", image] + folders] + \
            [["mcopy", "-i", image, source, target] for source, target in copies]
        for command in steps:
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0:
                raise GuestError("%s failed: %s" % (" ".join(command[:1] + command[3:]), run.stdout.strip()))
        os.replace(image, path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if os.path.exists(image):
            os.remove(image)


def newer(target, sources):
    return os.path.exists(target) and all(os.path.getmtime(target) >= os.path.getmtime(s) for s in sources)


def inputs_stamp(paths):
    """Path, size and modification time of each input: an initramfs made from other inputs (another
    decoder binary, a rebuilt one, other modules) is made anew."""
    out = []
    for path in paths:
        info = os.stat(path)
        out.append("%s %d %d" % (os.path.realpath(path), info.st_size, info.st_mtime_ns))
    return "\n".join(out) + "\n"


def guest_decoder(decoder, quiet):
    """The SmbiosDecode the guest runs: DECODER, or the host preset's, built when it is missing (the
    runner's own lookup, its failure as a GuestError)."""
    try:
        return readout.find_decoder(decoder, quiet)
    except RunError as error:
        raise GuestError(str(error))


def prepare(cache=DEFAULT_CACHE, quiet=False, decoder=None, signed=False):
    """The guest's files {kernel, initrd, esp, cache}, made or found in the cache; DECODER is the
    SmbiosDecode binary the guest runs (default: the host preset's); SIGNED: the ESP boots the signed
    chain (Secure Boot enforced)."""
    if os.path.exists(cache) and not os.path.isdir(cache):
        raise GuestError("the guest cache %s is not a folder" % cache)
    os.makedirs(cache, exist_ok=True)
    kernel, modules = fetch_kernel(cache, quiet)
    smi_client = os.path.join(cache, "smi-client")
    if not newer(smi_client, SMI_CLIENT_SOURCES + [__file__]):
        build_smi_client(smi_client, quiet)
    decoder = guest_decoder(decoder, quiet)
    initrd = os.path.join(cache, "initrd.img")
    stamp_path = initrd + ".inputs"
    inputs = [__file__, smi_client, need(BUSYBOX), need(DMIDECODE), decoder] + \
        [os.path.join(modules, name) for name in sorted(os.listdir(modules))]
    stamp = inputs_stamp(inputs)
    seen = None
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            seen = f.read()
    if seen != stamp or not os.path.exists(initrd):
        make_initramfs(initrd, quiet, smi_client, modules, decoder)
        temporary = "%s.%d.tmp" % (stamp_path, os.getpid())
        with open(temporary, "w") as f:
            f.write(stamp)
        os.replace(temporary, stamp_path)
    if signed:
        loaders = fetch_signed_loaders(cache, quiet)
        esp = os.path.join(cache, "esp-signed.img")
        if not newer(esp, [__file__, kernel, initrd] + [source for source, _ in loaders]):
            make_esp(esp, kernel, initrd, quiet, loaders)
    else:
        esp = os.path.join(cache, "esp.img")
        if not newer(esp, [__file__, kernel, initrd, need(SYSTEMD_BOOT)]):
            make_esp(esp, kernel, initrd, quiet)
    return {"kernel": kernel, "initrd": initrd, "esp": esp, "cache": cache}


# ---------------------------------------------------------------- console

def hex_block(lines):
    return bytes.fromhex("".join("".join(line.split()) for line in lines))


def sysfs_serial(path, value):
    """(device, serial) of a SYSFS line: /sys/class/nvme/<name>/serial, /sys/block/<name>/device/serial
    (text, its line end and trailing blanks removed) or .../vpd_pg80 (VPD page 0x80: the page length at
    bytes 2-3, the serial from byte 4); None for another path."""
    parts = path.strip("/").split("/")
    if len(parts) == 5 and parts[:2] == ["sys", "class"] and parts[2] == "nvme" and parts[4] == "serial":
        name, text = parts[3], value
    elif len(parts) == 5 and parts[:2] == ["sys", "block"] and parts[3] == "device" and parts[4] == "serial":
        name, text = parts[2], value
    elif len(parts) == 5 and parts[:2] == ["sys", "block"] and parts[3] == "device" and parts[4] == "vpd_pg80":
        if len(value) < 4 or value[1] != 0x80:
            return None
        name, text = parts[2], value[4:4 + ((value[2] << 8) | value[3])]
    else:
        return None
    return "/dev/" + name, text.decode("latin-1").rstrip(" \n\0")


def parse_console(console):
    """What /init printed: the dmidecode text, the entry point and table bytes, the modules it loaded,
    the uptime at its steps, the serials sysfs gives each device, SmbiosDecode's pairing (its --json
    output), the kernel's lockdown mode and its lines about Secure Boot and lockdown, and whether it got
    to the end.

    Only the lines between the markers count; a marker may be preceded on its
    line by console noise (firmware or kernel output without a line end)."""
    out = {"begin": False, "end": False, "kernel": None, "dmidecode": None, "dmidecodeStatus": None,
           "entryPoint": None, "table": None, "errors": [], "uptime": {}, "modules": None, "sysfsSerials": {},
           "devices": None, "devicesStatus": None, "lockdown": None, "kernelMessages": []}
    block, lines = None, []
    for raw in console.replace("\r", "").split("\n"):
        at = raw.find(MARK + " ")
        if at < 0:
            if block is not None:
                lines.append(raw)
            continue
        words = raw[at + len(MARK) + 1:].split()
        if not words:
            continue
        kind = words[0]
        status = next((int(w.split("=", 1)[1], 0) for w in words[1:] if w.startswith("status=")), None)
        if kind == "BEGIN":
            out["begin"] = True
        elif kind == "END":
            out["end"] = True
        elif kind == "KERNEL":
            out["kernel"] = " ".join(words[1:])
        elif kind == "LOCKDOWN":
            # securityfs lists the modes with the one in force in brackets: "none [integrity] confidentiality".
            chosen = [w[1:-1] for w in words[1:] if w.startswith("[") and w.endswith("]")]
            out["lockdown"] = chosen[0] if chosen else None
        elif kind == "KMSG":
            out["kernelMessages"].append(re.sub(r"^\[[ \d.]*\]\s*", "", " ".join(words[1:])))
        elif kind in ("UPTIME", "MODULES", "SYSFS"):
            f = dict(w.split("=", 1) for w in words[1:] if "=" in w)
            try:
                if kind == "UPTIME":
                    out["uptime"][f["at"]] = float(f["seconds"])
                elif kind == "MODULES":
                    out["modules"] = {"count": int(f["count"]),
                                      "failed": [] if f["failed"] == "-" else f["failed"].split(",")}
                else:
                    seen = sysfs_serial(f["path"], bytes.fromhex(f.get("value", "")))
                    if seen and (seen[0] not in out["sysfsSerials"] or f["path"].endswith("/serial")):
                        out["sysfsSerials"][seen[0]] = seen[1]
            except (KeyError, ValueError):
                out["errors"].append("%s: cannot read %r" % (kind, raw[at:]))
        elif kind.endswith("-BEGIN"):
            block, lines = kind[:-6], []
        elif kind.endswith("-END") and block == kind[:-4]:
            try:
                if block == "DMIDECODE":
                    out["dmidecode"] = "\n".join(lines) + "\n"
                    out["dmidecodeStatus"] = status
                elif block == "ENTRY":
                    out["entryPoint"] = hex_block(lines) if status == 0 else None
                elif block == "TABLE":
                    out["table"] = hex_block(lines) if status == 0 else None
                elif block == "DEVICES":
                    # Exit status 4 (a table without drive records) still lists the devices.
                    out["devicesStatus"] = status
                    out["devices"] = json.loads("\n".join(lines)) if status in (0, 4) else None
                if status not in (0, None) and not (block == "DMIDECODE" or (block == "DEVICES" and status == 4)):
                    out["errors"].append("%s: status %d: %s" % (block, status, " ".join(lines).strip()))
            except ValueError:
                out["errors"].append("%s: not %s: %r" % (block, "JSON" if block == "DEVICES" else "hex", lines[:3]))
            block = None
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cache", default=DEFAULT_CACHE, help="cache directory (default build/linux-guest)")
    parser.add_argument("--signed", action="store_true", help="the ESP of the signed chain (Secure Boot)")
    args = parser.parse_args(argv)
    try:
        files = prepare(args.cache, signed=args.signed)
    except GuestError as error:
        print("linux_guest.py: " + str(error), file=sys.stderr)
        return 1
    for key in ("kernel", "initrd", "esp"):
        print("%-7s %s" % (key, files[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
