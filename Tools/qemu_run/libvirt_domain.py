"""The libvirt form: the scenario's machine defined as a libvirt domain, the way a
virtual-machine manager defines one, and run through libvirt's embedded QEMU
driver (no daemon); the records as the OS read them, in the same result folder
and result.json as the flash-image form (firmware.py does the rest of the boot).

The domain: q35 with SMM on, the flash image as the secure read-only pflash
loader, a fresh copy of the variable store of its flash size (flash.py), the
ESP as a virtio disk with <boot dev='hd'/> (libvirt gives it bootindex=1; a scenario's
bootOrder becomes per-device <boot order>), the SATA drives as libvirt disks
on the chipset's AHCI controller (and on the scenario's other AHCI
controllers), the serial console to a file, TCG. What libvirt 9 cannot say
goes through <qemu:commandline>: the NVMe controllers (no NVMe disk bus), each
on pcie.0 at the scenario's address (without one it would take slot 1, where
libvirt puts its first root port), the SMBIOS structures as -smbios file=
blobs, the debug console on port 0x402, the CMOS ports and fixture settings,
and the SMBIOS entry point type. The drives' model and WWN go through <qemu:override>.

One virsh process holds the domain for its whole life:

    virsh -c 'qemu:///embed?root=DIR' "create 'domain.xml'; dumpxml NAME; event --domain NAME --event lifecycle
                                       --timeout T; destroy NAME"

(paths quoted for virsh's own parser, which splits words at blanks and
commands at ';'). The embedded driver keeps its state in DIR, whose
etc/qemu.conf runs QEMU as the caller (as root: user and group root;
otherwise QEMU cannot open the disks named on its own command line), lets
QEMU write its files itself (no log daemon) and makes no private /dev mount
namespace (which a chroot cannot give). The domain ends when the guest
powers off (on_poweroff destroy). virsh's exit does not end it: the embedded
driver leaves a running domain's QEMU behind. So the script ends with
destroy NAME, which also ends a domain whose guest did not power off within
T seconds (virsh's event then says "event loop timed out": the run's
time-out, as in the firmware form), and before DIR is removed the runner
ends any QEMU still named in DIR's pid file (virsh itself ended at its own
time-out).
The result folder gets domain.xml (as defined), domain-live.xml (as libvirt
completed it: addresses, aliases), libvirt.log (virsh's output and the domain
log) and qemu-command.txt (the command line libvirt built).

Python 3 standard library only.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import time
import xml.etree.ElementTree as ET

import programs
from common import QEMU, RunError, number, say
from firmware import firmware_missing_tools, run_firmware
from machine import (CHIPSET_AHCI, boot_order, debug_console_options, drive_controller, nvme_options, blank_disk,
                     smbios_options)

VIRSH = "virsh"
QEMU_DRIVER = "/usr/lib/x86_64-linux-gnu/libvirt/connection-driver/libvirt_driver_qemu.so"
# The user and group libvirt's QEMU driver is built to run guests as (Debian's
# build): as root it looks them up before it reads qemu.conf.
LIBVIRT_QEMU_USER = "libvirt-qemu"
QEMU_NS = "http://libvirt.org/schemas/domain/qemu/1.0"
ET.register_namespace("qemu", QEMU_NS)
RESULT_FILES = ["domain.xml", "domain-live.xml", "libvirt.log"]
LIFECYCLE = re.compile(r"event 'lifecycle' for domain '[^']*': (.*)")
# What virsh's event prints when its --timeout ends the wait.
EVENT_TIMED_OUT = "event loop timed out"


def libvirt_missing_tools():
    """What the libvirt form needs and this machine lacks (empty when complete)."""
    missing = firmware_missing_tools() + [m for m in (programs.missing_entry(p) for p in (VIRSH, QEMU_DRIVER)) if m]
    if os.geteuid() == 0:
        import grp
        import pwd
        try:
            pwd.getpwnam(LIBVIRT_QEMU_USER)
            grp.getgrnam(LIBVIRT_QEMU_USER)
        except KeyError:
            missing.append("the system user and group %s (bash scripts/setup.sh makes them)" % LIBVIRT_QEMU_USER)
    return missing


# ---------------------------------------------------------------- the domain

def sub(parent, tag, text=None, **attributes):
    element = ET.SubElement(parent, tag, {k.rstrip("_"): str(v) for k, v in attributes.items()})
    if text is not None:
        element.text = str(text)
    return element


def file_disk(devices, path, target, bus, boot=None, readonly=False, alias=None):
    """A raw file disk; BOOT its per-device boot order (1 first), None for none."""
    disk = sub(devices, "disk", type="file", device="disk")
    sub(disk, "driver", name="qemu", type="raw")
    sub(disk, "source", file=path)
    target_element = sub(disk, "target", dev=target, bus=bus)
    if readonly:
        sub(disk, "readonly")
    if boot is not None:
        sub(disk, "boot", order=boot)
    if alias:
        sub(disk, "alias", name=alias)
    return disk, target_element


def pci_address(element, addr):
    """<address> on pcie.0 (bus 0) at slot ADDR ("0x7" or "0x7.0x1")."""
    slot, _, function = str(addr).partition(".")
    sub(element, "address", type="pci", domain="0x0000", bus="0x00", slot="0x%02x" % int(slot, 0),
        function="0x%x" % int(function or "0", 0))


def domain_xml(scenario, name, work, flash, variables, esp, console, debugcon, options):
    """The domain of a scenario's machine (an ElementTree Element) on FLASH (flash.Flash) with the variable
    store VARIABLES (a copy of FLASH's); blank disks of its drives in WORK. OPTIONS are further QEMU options
    (CMOS ports, fixture settings)."""
    machine = scenario.get("qemu", {})
    order = boot_order(scenario)
    sockets = machine.get("sockets", 1)
    domain = ET.Element("domain", {"type": "qemu"})    # TCG
    sub(domain, "name", name)
    sub(domain, "memory", machine.get("memoryMiB", 256), unit="MiB")
    sub(domain, "vcpu", sockets)
    os_element = sub(domain, "os")
    sub(os_element, "type", "hvm", arch="x86_64", machine="q35")
    sub(os_element, "loader", flash.code, readonly="yes", secure="yes" if flash.smm else "no", type="pflash")
    sub(os_element, "nvram", variables, template=flash.variables)
    if not order:
        sub(os_element, "boot", dev="hd")
    features = sub(domain, "features")
    sub(features, "acpi")
    sub(features, "apic")
    sub(features, "smm", state="on" if flash.smm else "off")
    if flash.s3_off:
        sub(sub(domain, "pm"), "suspend-to-mem", enabled="no")    # -global ICH9-LPC.disable_s3=1
    cpu = sub(domain, "cpu")
    # QEMU wants exactly one type 4 blob per processor socket.
    sub(cpu, "topology", sockets=sockets, dies=1, cores=1, threads=1)
    sub(domain, "clock", offset="utc")
    for event in ("on_poweroff", "on_reboot", "on_crash"):
        sub(domain, event, "destroy")
    devices = sub(domain, "devices")
    sub(devices, "emulator", shutil.which(QEMU) or QEMU)
    # The ESP is shared by parallel runs: read-only. <boot dev='hd'/> names the first disk, this one.
    file_disk(devices, esp, "vda", "virtio", boot=order["esp"] + 1 if "esp" in order else None, readonly=True)
    ahci = {CHIPSET_AHCI: 0}
    for index, controller in enumerate(machine.get("ahci", []), 1):
        ahci[controller["id"]] = index
        element = sub(devices, "controller", type="sata", index=index)
        pci_address(element, controller["addr"])
    overrides = []
    for index, drive in enumerate(machine.get("sata", [])):
        name_of = "sata%d" % index
        alias = "ua-" + name_of
        disk, target = file_disk(devices, blank_disk(work, name_of, drive["sizeMiB"]), "sd%s" % chr(ord("a") + index),
                                 "sata", boot=order[name_of] + 1 if name_of in order else None, alias=alias)
        target.set("rotation_rate", str(drive.get("rotationRate", 0)))
        sub(disk, "serial", drive["serial"])
        sub(disk, "address", type="drive", controller=ahci[drive_controller(drive)], bus=0, target=0,
            unit=drive["port"])
        # libvirt gives SATA disks neither a model nor (only IDE and SCSI disks) a WWN.
        properties = [("model", "string", drive["model"])]
        if "wwn" in drive:
            properties.append(("wwn", "unsigned", number(drive["wwn"])))
        overrides.append((alias, properties))
    sub(devices, "controller", type="usb", model="qemu-xhci")
    serial = sub(devices, "serial", type="file")
    sub(serial, "source", path=console)
    sub(devices, "memballoon", model="virtio")
    arguments = debug_console_options(debugcon) + nvme_options(scenario, work, order, first_index=1) + \
        smbios_options(scenario, work) + options
    if number(machine.get("smbiosEntryPoint", 32)) == 64:
        arguments += ["-machine", "smbios-entry-point-type=64"]
    commandline = sub(domain, "{%s}commandline" % QEMU_NS)
    for argument in arguments:
        sub(commandline, "{%s}arg" % QEMU_NS, value=argument)
    if overrides:
        override = sub(domain, "{%s}override" % QEMU_NS)
        for alias, properties in overrides:
            device = sub(override, "{%s}device" % QEMU_NS, alias=alias)
            frontend = sub(device, "{%s}frontend" % QEMU_NS)
            for name_of, kind, value in properties:
                sub(frontend, "{%s}property" % QEMU_NS, name=name_of, type=kind, value=value)
    ET.indent(domain)
    return domain


def esp_device_path(live):
    """The UEFI device path of the ESP's PCI function in the domain as libvirt completed it (LIVE: its
    dumpxml text): PciRoot(0x0), then a Pci() node for each bridge from pcie.0 down to the disk."""
    root = ET.fromstring(live)
    bridges = {}
    for controller in root.iter("controller"):
        if controller.get("type") == "pci" and controller.get("model") != "pcie-root":
            address = controller.find("address")
            if address is not None:
                bridges[int(controller.get("index"))] = address
    disk = next(d for d in root.iter("disk") if d.find("target").get("dev") == "vda")
    nodes, address = [], disk.find("address")
    while address is not None:
        nodes.insert(0, "Pci(0x%X,0x%X)" % (int(address.get("slot"), 0), int(address.get("function"), 0)))
        bus = int(address.get("bus"), 0)
        address = bridges.get(bus) if bus else None
    return "PciRoot(0x0)/" + "/".join(nodes)


# ---------------------------------------------------------------- the run

def embedded_root(work):
    """The embedded driver's state folder, with its qemu.conf."""
    root = os.path.join(work, "libvirt")
    os.makedirs(os.path.join(root, "etc"))
    with open(os.path.join(root, "etc", "qemu.conf"), "w") as f:
        if os.geteuid() == 0:
            f.write('user = "root"\ngroup = "root"\n')
        f.write('stdio_handler = "file"\n')
        # No private /dev mount namespace per domain: making it needs a root
        # folder that is a mount point, and in a chroot libvirt stops with
        # "Failed disable mount propagation out of the root filesystem". QEMU
        # opens the same files either way.
        f.write('namespaces = []\n')
    return root


def virsh_quoted(text):
    """TEXT as one word of a virsh command string: in single quotes, within which virsh takes every character
    as it is; a single quote itself is written outside them, escaped."""
    return "'" + text.replace("'", "'\\''") + "'"


def domain_qemu(root, name):
    """The pid of domain NAME's QEMU from the embedded driver's pid file under ROOT, when that process still
    runs as that domain's QEMU (None otherwise: no file, or the process ended and its pid is another's)."""
    try:
        with open(os.path.join(root, "run", "qemu", name + ".pid")) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            arguments = f.read().split(b"\0")
    except (OSError, ValueError):
        return None
    return pid if ("guest=%s," % name).encode() in b" ".join(arguments) else None


def end_domain_qemu(root, name):
    """Ends domain NAME's QEMU if it still runs (SIGKILL, then waits up to 10 s for it to go); True when
    one was left."""
    pid = domain_qemu(root, name)
    if pid is None:
        return False
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return True
    deadline = time.time() + 10
    while time.time() < deadline and domain_qemu(root, name) == pid:
        time.sleep(0.1)
    return True


def libvirt_boot(scenario, work, flash, esp, console_path, debugcon_path, options, out, args):
    """The libvirt form's boot (firmware.run_firmware's BOOT) on FLASH (flash.Flash): the domain created,
    watched until it stops and ended by one virsh process. Returns (seconds, timed out, virsh's exit status,
    its stderr, extra fields)."""
    name = "inventory-%d" % os.getpid()
    code = flash.code
    variables = os.path.join(work, os.path.basename(flash.variables))
    shutil.copy(flash.variables, variables)
    domain = domain_xml(scenario, name, work, flash, variables, esp, console_path, debugcon_path, options)
    definition = os.path.join(out, "domain.xml")
    ET.ElementTree(domain).write(definition, encoding="unicode", xml_declaration=False)
    root = embedded_root(work)
    script = "create %s; dumpxml %s; event --domain %s --event lifecycle --timeout %d; destroy %s" % (
        virsh_quoted(definition), name, name, args.timeout, name)
    command = [VIRSH, "-c", "qemu:///embed?root=" + root, script]
    say(args.quiet, "== Running %s as a libvirt domain (embedded QEMU driver, %s, TCG, time-out %d s)" %
        (os.path.basename(code), flash.describe(), args.timeout))
    started = time.time()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, errors="replace", timeout=args.timeout + 60)
        output, errors, status = done.stdout, done.stderr, done.returncode
    except subprocess.TimeoutExpired as expired:
        output, errors, status = expired.stdout or "", (expired.stderr or "") + "\nvirsh was ended", -9
        output, errors = [x.decode("latin-1") if isinstance(x, bytes) else x for x in (output, errors)]
    finally:
        left = end_domain_qemu(root, name)
    elapsed = time.time() - started
    if left:
        errors += "\nthe domain's QEMU was still running after virsh: ended by its pid file\n"
    log_path = os.path.join(root, "log", "qemu", name + ".log")
    domain_log = ""
    if os.path.exists(log_path):
        with open(log_path, errors="replace") as f:
            domain_log = f.read()
    with open(os.path.join(out, "libvirt.log"), "w") as f:
        f.write("$ %s\n%s\n%s\n== domain log\n%s" % (" ".join(shlex.quote(c) for c in command), output, errors,
                                                       domain_log))
    # The QEMU command line as libvirt built it (its first line after the environment in the domain log).
    match = re.search(r"^(\S*%s \\\n(?:.*\\\n)*.*)$" % re.escape(QEMU), domain_log, re.M)
    with open(os.path.join(out, "qemu-command.txt"), "w") as f:
        f.write((match.group(1).replace(" \\\n", " ") if match else "(libvirt did not start QEMU)") + "\n")
    live = output[output.find("<domain"):output.find("</domain>") + len("</domain>")] \
        if "</domain>" in output else ""
    if live:
        with open(os.path.join(out, "domain-live.xml"), "w") as f:
            f.write(live + "\n")
    events = LIFECYCLE.findall(output)
    # The script's last command, destroy, fails after a guest that powered off (the domain is gone), so
    # virsh's exit status says nothing of the run: the domain ran when dumpxml printed it.
    if not live:
        raise RunError("virsh could not run the domain (exit status %d): %s; see %s" %
                       (status, next((line for line in (output + errors).splitlines() if line.startswith("error:")),
                                     "no message"), os.path.join(out, "libvirt.log")))
    stopped = any(e.startswith(("Shutdown", "Stopped")) for e in events)
    extra = {"libvirt": {"events": events, "virshStatus": status, "eventTimedOut": EVENT_TIMED_OUT in output,
                         "qemuLeftBehind": left},
             "espDevicePath": esp_device_path(live)}
    return elapsed, not stopped, status, errors, extra


def run_libvirt(args):
    """The scenario's machine as a libvirt domain on a flash image; the records as the OS read them."""
    missing = libvirt_missing_tools()
    if missing:
        raise RunError("the libvirt form needs: " + ", ".join(missing))
    # libvirt always gives a boot order: <boot dev='hd'/> puts bootindex=1 on the ESP.
    return run_firmware(args, boot=libvirt_boot, form="libvirt", result_files=RESULT_FILES, implied_boot_order=["esp"])
