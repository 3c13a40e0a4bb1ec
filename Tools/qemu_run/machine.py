"""The QEMU machine of a scenario: its options, its devices (NVMe and AHCI controllers, SATA
drives, -smbios blobs) and the two boot commands (the harness boot, the flash-image boot)."""

import os
import shutil
import struct

from common import QEMU, RunError, number
from flash import flash_options

# Debian's SMM build of OVMF, which the firmware images are made from.
SMM_CODE = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"


# ---------------------------------------------------------------- SMBIOS blobs

def structure_bytes(entry):
    """One SMBIOS structure from a scenario entry {type, handle, bytes, strings}."""
    formatted = bytes.fromhex(entry.get("bytes", "").replace(" ", ""))
    if len(formatted) + 4 > 255:
        raise RunError("SMBIOS structure of type %s is too long" % entry.get("type"))
    data = struct.pack("<BBH", number(entry["type"]), len(formatted) + 4, number(entry["handle"])) + formatted
    strings = entry.get("strings", [])
    if strings:
        data += b"".join(s.encode("ascii") + b"\0" for s in strings) + b"\0"
    else:
        data += b"\0\0"
    return data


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
        raise RunError("bootOrder must be a list of distinct device names")
    unknown = [name for name in order if name not in names]
    if unknown:
        raise RunError("bootOrder names %s, the machine has %s" % (", ".join(map(str, unknown)),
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
            f.write(structure_bytes(entry))
        command += ["-smbios", "file=" + blob]
    return command


def machine_devices(scenario, work):
    """The scenario's NVMe controllers, AHCI controllers, SATA drives (blank disks in work) and -smbios blobs."""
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
        variables = os.path.join(work, "OVMF_VARS.fd")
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
