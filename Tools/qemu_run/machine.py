"""The QEMU machine of a scenario: its options, its devices (NVMe and AHCI controllers, SATA
drives, -smbios blobs) and the two boot commands (the harness boot, the flash-image boot)."""

import os
import shutil
import struct

from common import QEMU, InputError, number
from flash import flash_options
from ovmf_builds import SMM_CODE  # noqa: F401  (Debian's SMM build, which the flash images are made from)


# ---------------------------------------------------------------- SMBIOS blobs

def structure_bytes(entry, where="an SMBIOS entry"):
    """One SMBIOS structure from a scenario entry {type, handle, bytes, strings}; InputError naming WHERE
    for an entry that cannot be one."""
    if not isinstance(entry, dict) or "type" not in entry or "handle" not in entry:
        raise InputError("%s must be an object with a type and a handle" % where)
    kind, handle = number(entry["type"], where + " type"), number(entry["handle"], where + " handle")
    try:
        formatted = bytes.fromhex(str(entry.get("bytes", "")).replace(" ", ""))
    except ValueError:
        raise InputError("%s (type %d): its bytes are not hex: %r" % (where, kind, entry.get("bytes")))
    if not (0 <= kind <= 0xFF and 0 <= handle <= 0xFFFF) or len(formatted) + 4 > 255:
        raise InputError("%s (type %d): type, handle or length does not fit an SMBIOS header" % (where, kind))
    data = struct.pack("<BBH", kind, len(formatted) + 4, handle) + formatted
    strings = entry.get("strings", [])
    if not isinstance(strings, list) or not all(isinstance(t, str) and t and t.isascii() and "\0" not in t
                                                for t in strings):
        raise InputError("%s (type %d): strings must be a list of non-empty ASCII texts" % (where, kind))
    if strings:
        data += b"".join(t.encode("ascii") + b"\0" for t in strings) + b"\0"
    else:
        data += b"\0\0"
    return data


# ---------------------------------------------------------------- the machine a scenario describes

# PCI slots of the q35 machine's own devices: the host bridge and the chipset
# (its LPC bridge, its SATA controller "ide" at function 2, its SMBus).
Q35_SLOTS = {0x0: "the q35 host bridge", 0x1F: "the q35 chipset (its SATA controller is ide)"}
AHCI_PORTS = 6
NVME_BLOCK_SIZES = (512, 4096)


def check_machine(scenario):
    """Refuses (InputError, one line naming it) a machine the runner cannot build on QEMU or as its host
    twin: a key missing, a number that is none, a SATA drive on a controller the machine does not have,
    a port, PCI slot, id or namespace used twice, a value QEMU's option syntax would split. Makes nothing."""
    machine = scenario.get("qemu", {})
    if not isinstance(machine, dict):
        raise InputError("the scenario's qemu section must be an object")

    def entries(key):
        value = machine.get(key, [])
        if not isinstance(value, list) or not all(isinstance(e, dict) for e in value):
            raise InputError("qemu.%s must be a list of objects" % key)
        return [("qemu.%s[%d]" % (key, i), e) for i, e in enumerate(value)]

    def field(where, entry, key, kind, default=None):
        if key not in entry:
            if default is not None:
                return default
            raise InputError("%s has no %s" % (where, key))
        value = entry[key]
        if kind == "text":
            if not isinstance(value, str) or not value or "," in value or not value.isprintable():
                raise InputError("%s: %s must be a non-empty text without commas, not %r" % (where, key, value))
            return value
        value = number(value, "%s %s" % (where, key))
        if value < (0 if kind == "count" else 1):
            raise InputError("%s: %s must be %s, not %d" % (where, key, "0 or more" if kind == "count" else
                                                            "1 or more", value))
        return value

    slots = {}

    def slot(where, value):
        device = number(value, where + " addr")
        if not 0 < device < 0x20 or device in Q35_SLOTS:
            raise InputError("%s: PCI slot %r is not free on q35 (slots 0x1-0x1E; 0x1F is %s)" %
                             (where, value, Q35_SLOTS[0x1F]))
        if device in slots:
            raise InputError("%s: PCI slot 0x%X is used twice (%s)" % (where, device, slots[device]))
        slots[device] = where

    for key in ("smbiosEntryPoint", "sockets", "memoryMiB"):
        field("qemu", machine, key, "positive", default=1)
    if number(machine.get("smbiosEntryPoint", 32), "qemu smbiosEntryPoint") not in (32, 64):
        raise InputError("qemu.smbiosEntryPoint must be 32 or 64, not %r" % machine["smbiosEntryPoint"])
    slot("qemu.bootAddr (the boot volume)", machine.get("bootAddr", "0x2"))
    ids = dict({"esp": "the boot volume"}, **{name: "the q35 chipset's SATA controller" for name in CHIPSET_NAMES})
    for where, controller in entries("nvme") + entries("ahci"):
        cid = field(where, controller, "id", "text")
        if cid in ids:
            raise InputError("%s: id %s is used twice (%s)" % (where, cid, ids[cid]))
        ids[cid] = where
        slot(where, field(where, controller, "addr", "count"))
    for where, controller in entries("nvme"):
        field(where, controller, "serial", "text")
        seen = {}
        for index, ns in enumerate(controller.get("namespaces", [])):
            at = "%s.namespaces[%d]" % (where, index)
            if not isinstance(ns, dict):
                raise InputError("%s must be an object" % at)
            nsid = field(at, ns, "nsid", "positive")
            if nsid in seen:
                raise InputError("%s: namespace %d is used twice (%s)" % (at, nsid, seen[nsid]))
            seen[nsid] = at
            field(at, ns, "sizeMiB", "positive")
            if field(at, ns, "blockSize", "positive", default=512) not in NVME_BLOCK_SIZES:
                raise InputError("%s: blockSize must be 512 or 4096, not %r" % (at, ns["blockSize"]))
    controllers = list(CHIPSET_NAMES) + [c["id"] for _, c in entries("ahci")]
    ports = {}
    for where, drive in entries("sata"):
        if drive.get("controller", CHIPSET_AHCI) not in controllers:
            raise InputError("%s: controller %r is not in the scenario (it has %s)" %
                             (where, drive["controller"], ", ".join(controllers)))
        controller = drive_controller(drive)
        port = field(where, drive, "port", "count")
        if port >= AHCI_PORTS:
            raise InputError("%s: port %d of %s does not exist (an AHCI controller has ports 0-%d)" %
                             (where, port, controller, AHCI_PORTS - 1))
        if (controller, port) in ports:
            raise InputError("%s: port %d of %s is used twice (%s)" % (where, port, controller,
                                                                    ports[controller, port]))
        ports[controller, port] = where
        for key in ("serial", "model"):
            field(where, drive, key, "text")
        field(where, drive, "sizeMiB", "positive")
        field(where, drive, "rotationRate", "count", default=0)
        if "wwn" in drive:
            field(where, drive, "wwn", "count")
    smbios = scenario.get("smbios", [])
    if not isinstance(smbios, list):
        raise InputError("the scenario's smbios section must be a list")
    for index, entry in enumerate(smbios):
        structure_bytes(entry, "smbios[%d]" % index)
    boot_order(scenario)


# ---------------------------------------------------------------- QEMU options

def machine_options(scenario, smm=False):
    """-machine, memory and processor options of a scenario's QEMU machine."""
    machine = scenario.get("qemu", {})
    options = ["q35"]
    if smm:
        options.append("smm=on")
    if number(machine.get("smbiosEntryPoint", 32)) == 64:
        options.append("smbios-entry-point-type=64")
    # QEMU wants exactly one type 4 blob per processor socket.
    sockets = machine.get("sockets", 1)
    return [QEMU, "-machine", ",".join(options), "-accel", "tcg", "-m", str(machine.get("memoryMiB", 256)),
            "-smp", "%d,sockets=%d" % (sockets, sockets), "-nodefaults", "-no-user-config", "-no-reboot",
            "-display", "none", "-monitor", "none"]


# The chipset's AHCI controller (00:1f.2 of q35), on which a SATA drive sits unless its "controller" names
# one of the scenario's "ahci" controllers: "chipset", or "ide", QEMU's name of its bus.
CHIPSET_AHCI = "ide"
CHIPSET_NAMES = ("chipset", CHIPSET_AHCI)


def drive_controller(drive):
    """The id of the AHCI controller a scenario's SATA drive sits on (CHIPSET_AHCI for the chipset's)."""
    name = drive.get("controller", CHIPSET_AHCI)
    return CHIPSET_AHCI if name in CHIPSET_NAMES else name


def boot_order(scenario):
    """The scenario's boot order ("qemu": {"bootOrder": [...]}) as {device name: bootindex}: "esp" names the
    boot volume, other names an NVMe controller ("id") or a SATA drive ("sata0", "sata1", ... in the order
    of the scenario's list). Empty when the scenario sets none."""
    machine = scenario.get("qemu", {})
    order = machine.get("bootOrder")
    if order is None:
        return {}
    names = {"esp"} | {c["id"] for c in machine.get("nvme", [])} | \
        {"sata%d" % i for i in range(len(machine.get("sata", [])))}
    if not isinstance(order, list) or not order or len(set(order)) != len(order):
        raise InputError("bootOrder must be a list of distinct device names")
    unknown = [name for name in order if name not in names]
    if unknown:
        raise InputError("bootOrder names %s, the machine has %s" % (", ".join(map(str, unknown)),
                                                                 ", ".join(sorted(names))))
    return {name: index for index, name in enumerate(order)}


def boot_order_warning(scenario, helper=False):
    """The one warning line of a scenario that sets a boot order on an image without the storage connect
    helper (None when it sets none, or when HELPER: the image carries the helper, which connects the storage
    controllers the boot manager leaves out)."""
    order = scenario.get("qemu", {}).get("bootOrder")
    if order is None or helper:
        return None
    return ("warning: boot order set (%s): OVMF connects only the devices in the boot order, and without the "
            "storage connect helper in the image the inventory driver will not be dispatched" %
            ", ".join(map(str, order)))


def bootindex(order, name):
    """The ,bootindex= option of a device the boot order names ("" otherwise)."""
    return ",bootindex=%d" % order[name] if name in order else ""


def blank_disk(work, name, size_mib):
    """A blank raw disk image WORK/NAME.img of SIZE_MIB MiB (sparse); returns its path."""
    path = os.path.join(work, name + ".img")
    with open(path, "wb") as f:
        f.truncate(int(size_mib * 1024 * 1024))
    return path


def nvme_options(scenario, work, order, first_index=0):
    """The scenario's NVMe controllers and namespaces (blank disks in WORK) as QEMU options, each controller
    on pcie.0 at its own address; a controller the boot ORDER names gets bootindex FIRST_INDEX + its place."""
    command = []
    shifted = {name: index + first_index for name, index in order.items()}
    for controller in scenario.get("qemu", {}).get("nvme", []):
        cid = controller["id"]
        command += ["-device", "nvme,id=%s,serial=%s,bus=pcie.0,addr=%s%s" % (cid, controller["serial"], controller["addr"],
                                                                          bootindex(shifted, cid))]
        for ns in controller.get("namespaces", []):
            drive = "%s-ns%d" % (cid, ns["nsid"])
            block = ns.get("blockSize", 512)
            command += ["-drive", "if=none,id=%s,format=raw,file=%s" % (drive, blank_disk(work, drive, ns["sizeMiB"])),
                        "-device", "nvme-ns,drive=%s,bus=%s,nsid=%d,logical_block_size=%d,physical_block_size=%d"
                        % (drive, cid, ns["nsid"], block, block)]
    return command


def smbios_options(scenario, work):
    """The scenario's SMBIOS structures as -smbios file= blobs in WORK."""
    command = []
    for index, entry in enumerate(scenario.get("smbios", [])):
        blob = os.path.join(work, "smbios-%02d-type%d.bin" % (index, number(entry["type"])))
        with open(blob, "wb") as f:
            f.write(structure_bytes(entry, "smbios[%d]" % index))
        command += ["-smbios", "file=" + blob]
    return command


def machine_devices(scenario, work):
    """The scenario's NVMe controllers, AHCI controllers, SATA drives (blank disks in work) and -smbios blobs;
    a machine the runner cannot build is refused before any disk is made."""
    check_machine(scenario)
    machine = scenario.get("qemu", {})
    order = boot_order(scenario)
    command = nvme_options(scenario, work, order)
    for controller in machine.get("ahci", []):
        command += ["-device", "ahci,id=%s,bus=pcie.0,addr=%s" % (controller["id"], controller["addr"])]
    for index, drive in enumerate(machine.get("sata", [])):
        name = "sata%d" % index
        bus = "%s.%d" % (drive_controller(drive), drive["port"])
        device = "ide-hd,bus=%s,drive=%s,serial=%s,model=%s,rotation_rate=%d" % (
            bus, name, drive["serial"], drive["model"], drive.get("rotationRate", 0))
        if "wwn" in drive:
            device += ",wwn=0x%x" % number(drive["wwn"])
        device += bootindex(order, name)
        command += ["-drive", "if=none,id=%s,format=raw,file=%s" % (name, blank_disk(work, name, drive["sizeMiB"])),
                    "-device", device]
    return command + smbios_options(scenario, work)


def qemu_command(scenario, work, volume, ovmf):
    """The harness boot: OVMF without SMM, the harness as the boot program of the first disk."""
    machine = scenario.get("qemu", {})
    command = machine_options(scenario) + ["-serial", "stdio"]
    if "bios" in ovmf:
        command += ["-bios", ovmf["bios"]]
    else:
        variables = os.path.join(work, os.path.basename(ovmf["vars"]))
        shutil.copy(ovmf["vars"], variables)
        command += ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + ovmf["code"],
                    "-drive", "if=pflash,format=raw,unit=1,file=" + variables]
    order = boot_order(scenario) or {"esp": 0}
    command += ["-drive", "if=none,id=bootvol," + volume,
                "-device", "virtio-blk-pci,drive=bootvol%s,bus=pcie.0,addr=%s" % (bootindex(order, "esp"),
                                                                               machine.get("bootAddr", "0x2"))]
    return command + machine_devices(scenario, work)



def debug_console_options(debugcon):
    """QEMU's debug console on I/O port 0x402, where the fixtures write (it sits at 0xE9 unless told), to a file."""
    return ["-debugcon", "file:" + debugcon, "-global", "isa-debugcon.iobase=0x402"]


def firmware_command(scenario, work, flash, esp, console, debugcon):
    """The firmware-image boot: QEMU's machine for FLASH (flash.Flash: the code image, its variable store,
    SMM or not) with the ESP and the scenario's devices."""
    machine = scenario.get("qemu", {})
    command = machine_options(scenario, smm=flash.smm) + flash_options(flash, work) + [
        "-serial", "file:" + console] + debug_console_options(debugcon) + [
        # No device has a bootindex unless the scenario sets a boot order:
        # without a boot order from QEMU the firmware's boot manager connects
        # every controller, dispatching drivers again after each pass, and
        # then boots the ESP's removable media boot program. With one, OVMF
        # connects only the devices it names. The ESP is shared by parallel
        # runs: read-only.
        "-drive", "if=none,id=esp,format=raw,readonly=on,file=" + esp,
        "-device", "virtio-blk-pci,drive=esp%s,bus=pcie.0,addr=%s" % (bootindex(boot_order(scenario), "esp"),
                                                                       machine.get("bootAddr", "0x2"))]
    return command + machine_devices(scenario, work)
