#!/usr/bin/env python3
"""The firmware-image runner's readout of what Linux printed, without QEMU:
the marked blocks of the serial console, the dump made from the entry point
and table Linux read (dmidecode --from-dump must read it), and the cross-read
of the guest's `dmidecode -t 242` text against the table and SmbiosDecode,
which must name every place where they disagree; the QEMU devices a
scenario's boot order gives bootindex= to; and the libvirt domain the
libvirt form defines for a scenario.

    test_runner_readout.py --decoder SmbiosDecode
"""

import argparse
import copy
import json
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "Tools", "qemu_run"))
import linux_guest  # noqa: E402
import common  # noqa: E402
import flash  # noqa: E402
import host  # noqa: E402
import machine  # noqa: E402
import readout  # noqa: E402
import report  # noqa: E402
import libvirt_domain  # noqa: E402
import debug_trace  # noqa: E402
import ovmf_builds  # noqa: E402

DECODER = None


def drive_record(handle, type203, serial, model, firmware):
    area = struct.pack("<BBHHBQI", 242, 0x2A, handle, type203, 2, 0x5000C500A1B2C3D4, 1610)
    area += bytes(16) + bytes([0, 0, 0, 0, 1, 2, 3])
    return area + b"".join(s.encode() + b"\0" for s in (serial, model, firmware)) + b"\0"


TABLE = [drive_record(0x0001, 0x2003, "SATA-HDD-0001", "Example HDD 1000", "2.5+"),
         drive_record(0x0002, 0xFFFE, "SATA-SSD-0002", "Example SSD 500", "2.5+"),
         struct.pack("<BBH", 127, 4, 0xFEFF) + b"\0\0"]


def entry_point_32(table):
    """An SMBIOS 2.8 entry point as the firmware places it (table address 0x000F0000)."""
    entry = bytearray(struct.pack("<4sBBBBHB5s5sBHIHB", b"_SM_", 0, 0x1F, 2, 8, 0x40, 0, b"\0" * 5, b"_DMI_", 0,
                                  len(table), 0xF0000, 3, 0x28))
    entry[0x15] = (-sum(entry[0x10:0x1F])) & 0xFF
    entry[4] = (-sum(entry[0:0x1F])) & 0xFF
    return bytes(entry)


def entry_point_64(table):
    entry = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, 3, 0, 0, 1, 0, len(table), 0x7FE00000))
    entry[5] = (-sum(entry)) & 0xFF
    return bytes(entry)


def hex_lines(data):
    return "\n".join(" " + " ".join("%02x" % b for b in data[i:i + 16]) for i in range(0, len(data), 16))


class ReadoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="readout-")
        cls.table = b"".join(TABLE)
        cls.dumps = {}
        for name, entry in (("smbios2", entry_point_32(cls.table)), ("smbios3", entry_point_64(cls.table))):
            path = os.path.join(cls.work, name + ".bin")
            with open(path, "wb") as f:
                f.write(readout.linux_dump(entry, cls.table))
            cls.dumps[name] = path
        run = subprocess.run(["dmidecode", "--from-dump", cls.dumps["smbios2"], "-t", "242"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
        cls.dmidecode = run.stdout
        cls.drives = readout.decode_dump(DECODER, cls.dumps["smbios2"])

    def test_inventory_table_of_sata_records(self):
        """The runner's table of SATA records, whose health SmbiosDecode gives as null (not read): a row per
        record, "-" in the health column."""
        table = report.format_table({"type242": self.drives, "storage": [], "processor": [], "messages": [],
                                     "loads": {}}).split("\n")
        header = table[2].split()
        rows = [line.split("  ") for line in table[4:6]]
        self.assertEqual(header[:3], ["#", "Drive", "type"])
        self.assertEqual([[c.strip() for c in row if c.strip()][2] for row in rows], ["SATA-HDD-0001", "SATA-SSD-0002"])
        self.assertEqual([r["healthStatusName"] for r in self.drives], [None, None])
        for line in table[4:6]:
            self.assertRegex(line, r"\s-\s+\d+\s", line)

    def test_console_blocks_between_markers(self):
        """Noise before a marker on its line and carriage returns do not reach the bytes."""
        entry = entry_point_32(self.table)
        console = ("\x1b[2J\x1b[01;01HBdsDxe: starting Boot0001\r\n" "@@LINUX BEGIN\r\n"
                   "@@LINUX DMIDECODE-BEGIN\r\n" + self.dmidecode.replace("\n", "\r\n") +
                   "@@LINUX DMIDECODE-END status=0\r\n"
                   "[    1.5] noise@@LINUX ENTRY-BEGIN\r\n" + hex_lines(entry) + "\r\n@@LINUX ENTRY-END status=0\r\n"
                   "@@LINUX TABLE-BEGIN\r\n" + hex_lines(self.table) + "\r\n@@LINUX TABLE-END status=0\r\n"
                   "@@LINUX END\r\n[    1.6] reboot: Power down\r\n")
        seen = linux_guest.parse_console(console)
        self.assertEqual((seen["begin"], seen["end"], seen["errors"]), (True, True, []))
        self.assertEqual(seen["entryPoint"], entry)
        self.assertEqual(seen["table"], self.table)
        self.assertEqual(seen["dmidecodeStatus"], 0)
        self.assertEqual(readout.split_table(seen["table"]), TABLE)
        # A block whose command failed gives no bytes and says why.
        failed = linux_guest.parse_console("@@LINUX TABLE-BEGIN\nod: /sys/firmware/dmi/tables/DMI: No such file\n"
                                           "@@LINUX TABLE-END status=1\n")
        self.assertIsNone(failed["table"])
        self.assertEqual(len(failed["errors"]), 1)
        self.assertIn("No such file", failed["errors"][0])

    def test_dumps_read_by_dmidecode(self):
        """Both entry point forms, table address moved to 0x20 and checksums redone, read cleanly."""
        for name, path in self.dumps.items():
            run = subprocess.run(["dmidecode", "--from-dump", path, "-t", "242"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            self.assertEqual((run.returncode, run.stderr), (0, ""), name)
            self.assertEqual(run.stdout.count("DMI type 242, 42 bytes"), 2, name)
            self.assertIn("SMBIOS 3.0.0 present" if name == "smbios3" else "SMBIOS 2.8 present", run.stdout)
        with self.assertRaises(common.RunError):
            readout.linux_dump(b"_XX_" + bytes(28), self.table)

    def test_cross_read_names_each_disagreement(self):
        structures = readout.split_table(self.table)
        self.assertEqual(readout.cross_read(structures, self.drives, self.dmidecode, DECODER), [])

        def byte_changed(s, d):
            s[0] = s[0][:0x0F] + b"\x01" + s[0][0x10:]

        def string_changed(s, d):
            s[1] = s[1].replace(b"SATA-SSD-0002", b"SATA-SSD-0009")

        def record_missing(s, d):
            del s[1]

        def decoder_differs(s, d):
            d[0]["serialNumber"] = "SATA-HDD-0009"

        def decoder_left_out(s, d):
            del d[1]

        cases = [(byte_changed, ["handle 0x0001: dmidecode shows 42 bytes"]),
                 (string_changed, ["handle 0x0002: dmidecode shows strings"]),
                 (record_missing, ["dmidecode lists type 242 handles", "dmidecode lists 2 type 242 structures"]),
                 (decoder_differs, ["handle 0x0001: serialNumber is 'SATA-HDD-0001' in dmidecode's structure"]),
                 (decoder_left_out, ["handle 0x0002: SmbiosDecode left it out"])]
        for change, wanted in cases:
            s, d = list(structures), copy.deepcopy(self.drives)
            change(s, d)
            problems = readout.cross_read(s, d, self.dmidecode, DECODER)
            self.assertEqual(len(problems), len(wanted), (change.__name__, problems))
            for problem, start in zip(problems, wanted):
                self.assertTrue(problem.startswith(start), (change.__name__, problem))


class GuestLinesTest(unittest.TestCase):
    """The guest's own lines beside the table: its kernel modules, the serials sysfs gave each device
    (NVMe text, a SATA disk's VPD page 0x80) and SmbiosDecode's pairing; and the modules' load order."""

    def test_modules_sysfs_and_pairing(self):
        pairing = '{"drives": [{"handle": 2, "device": "/dev/sda"}],\n "blockDevices": []}'
        console = ("@@LINUX UPTIME at=init seconds=2.61\r\n@@LINUX MODULES count=13 failed=-\r\n"
                   "@@LINUX SYSFS path=/sys/class/nvme/nvme0/serial value=" + b"NVME-1  \n".hex() + "\r\n"
                   # The VPD page: its length (5) cuts the trailing bytes that follow it.
                   "[ 3.1] noise@@LINUX SYSFS path=/sys/block/sda/device/vpd_pg80 value=" +
                   (b"\0\x80\0\x05SATA1" + b"  junk").hex() + "\r\n"
                   "@@LINUX SYSFS path=/sys/block/sdb/device/vpd_pg80 value=" + b"\0\x83\0\x02ID".hex() + "\r\n"
                   "@@LINUX DEVICES-BEGIN\r\n" + pairing.replace("\n", "\r\n") + "\r\n@@LINUX DEVICES-END status=0\r\n")
        seen = linux_guest.parse_console(console)
        self.assertEqual(seen["errors"], [])
        self.assertEqual(seen["uptime"], {"init": 2.61})
        self.assertEqual(seen["modules"], {"count": 13, "failed": []})
        # Another VPD page than 0x80 gives no serial.
        self.assertEqual(seen["sysfsSerials"], {"/dev/nvme0": "NVME-1", "/dev/sda": "SATA1"})
        self.assertEqual(seen["devices"], {"drives": [{"handle": 2, "device": "/dev/sda"}], "blockDevices": []})
        failed = linux_guest.parse_console("@@LINUX MODULES count=2 failed=ahci,nvme\n@@LINUX DEVICES-BEGIN\n"
                                           "SmbiosDecode: cannot read /sys/firmware/dmi/tables/DMI\n"
                                           "@@LINUX DEVICES-END status=1\n")
        self.assertEqual(failed["modules"]["failed"], ["ahci", "nvme"])
        self.assertEqual((failed["devices"], failed["devicesStatus"]), (None, 1))
        self.assertIn("cannot read", failed["errors"][0])

    def test_module_load_order(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "modules.dep"), "w") as f:
                f.write("kernel/drivers/ata/ahci.ko: kernel/drivers/ata/libahci.ko kernel/drivers/ata/libata.ko "
                        "kernel/drivers/scsi/scsi_mod.ko\n"
                        "kernel/drivers/ata/libahci.ko: kernel/drivers/ata/libata.ko kernel/drivers/scsi/scsi_mod.ko\n"
                        "kernel/drivers/ata/libata.ko: kernel/drivers/scsi/scsi_mod.ko\n"
                        "kernel/drivers/scsi/scsi_mod.ko:\n"
                        "kernel/drivers/nvme/host/nvme-core.ko:\n"
                        "kernel/drivers/nvme/host/nvme.ko: kernel/drivers/nvme/host/nvme-core.ko\n"
                        "kernel/drivers/scsi/sd_mod.ko: kernel/drivers/scsi/scsi_mod.ko\n")
            order = [name for name, _ in linux_guest.module_load_order(folder, ["ahci", "nvme", "sd_mod"])]
            self.assertEqual(order, ["scsi_mod", "libata", "libahci", "ahci", "nvme-core", "nvme", "sd_mod"])
            with self.assertRaises(linux_guest.GuestError):
                linux_guest.module_load_order(folder, ["virtio_blk"])

    def test_kernel_package_modules_unpacked_in_load_order(self):
        """A kernel package's modules under either release's folder, plain, .ko.xz or .ko.zst, go to the
        initramfs folder as the ELF objects they hold, named for the module, in modules.dep's order."""
        objects = {name: b"\x7fELF\x02\x01\x01" + name.encode() * 40 for name in ("scsi_mod", "libata", "ahci")}
        packed = {".ko": lambda data: data, ".ko.xz": lambda data: lzma.compress(data, format=lzma.FORMAT_XZ),
                  ".ko.zst": lambda data: subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                                                         check=True).stdout}
        for modules, suffix in (("lib/modules", ".ko"), ("usr/lib/modules", ".ko.xz"), ("usr/lib/modules", ".ko.zst"),
                                ("lib/modules", ".ko.xz")):
            with self.subTest(modules + " " + suffix), tempfile.TemporaryDirectory() as root:
                version = "6.12.0-1-amd64"
                tree = os.path.join(root, modules, version)
                paths = {"scsi_mod": "kernel/drivers/scsi/scsi_mod", "libata": "kernel/drivers/ata/libata",
                         "ahci": "kernel/drivers/ata/ahci"}
                for name, path in paths.items():
                    os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
                    with open(os.path.join(tree, path + suffix), "wb") as f:
                        f.write(packed[suffix](objects[name]))
                with open(os.path.join(tree, "modules.dep"), "w") as f:
                    f.write("%(ahci)s%(s)s: %(libata)s%(s)s %(scsi_mod)s%(s)s\n%(libata)s%(s)s: %(scsi_mod)s%(s)s\n"
                            "%(scsi_mod)s%(s)s:\n" % dict(paths, s=suffix))
                found = linux_guest.kernel_modules_tree(root, version)
                self.assertEqual(os.path.realpath(found), os.path.realpath(tree))
                # depmod -b ROOT finds the tree under both names.
                for name in ("lib/modules", "usr/lib/modules"):
                    self.assertTrue(os.path.isdir(os.path.join(root, name, version)), name)
                out = os.path.join(root, "initramfs-modules")
                linux_guest.copy_modules(found, linux_guest.module_load_order(found, ["ahci"]), out)
                with open(os.path.join(out, "load-order")) as f:
                    self.assertEqual(f.read(), "scsi_mod\nlibata\nahci\n")
                self.assertEqual(sorted(os.listdir(out)), ["ahci.ko", "libata.ko", "load-order", "scsi_mod.ko"])
                for name, data in objects.items():
                    with open(os.path.join(out, name + ".ko"), "rb") as f:
                        self.assertEqual(f.read(), data, name)

    def test_kernel_package_modules_refused(self):
        with tempfile.TemporaryDirectory() as root:
            with self.assertRaisesRegex(linux_guest.GuestError, "neither lib/modules/6.1.0 nor usr/lib/modules/6.1.0"):
                linux_guest.kernel_modules_tree(root, "6.1.0")
            cases = (("ahci.ko.xz", b"\xfd7zXZ\x00 cut short", "does not unpack"),
                     ("ahci.ko.zst", b"not zstd", "zstd -d .* failed"),
                     ("ahci.ko.gz", b"\x1f\x8b", "neither .ko, .ko.xz nor .ko.zst"),
                     ("ahci.ko.xz", lzma.compress(b"text, not ELF", format=lzma.FORMAT_XZ), "no ELF object"))
            for name, data, message in cases:
                with self.subTest(name + " " + message):
                    path = os.path.join(root, name)
                    with open(path, "wb") as f:
                        f.write(data)
                    with self.assertRaisesRegex(linux_guest.GuestError, message):
                        linux_guest.module_object(path)


class BootOrderTest(unittest.TestCase):
    """Without a boot order no device of the flash-image boot has a bootindex (so OVMF connects every
    controller); with one, exactly the named devices get one, in order."""
    MACHINE = {"qemu": {"nvme": [{"id": "nvme0", "addr": "0x4", "serial": "N0", "namespaces": []},
                                 {"id": "nvme1", "addr": "0x5", "serial": "N1", "namespaces": []}],
                        "sata": [{"port": 0, "serial": "S0", "model": "M0", "sizeMiB": 1}]}}

    def bootindexes(self, order, form):
        scenario = copy.deepcopy(self.MACHINE)
        if order is not None:
            scenario["qemu"]["bootOrder"] = order
        with tempfile.TemporaryDirectory() as work:
            os.mkdir(os.path.join(work, "ovmf"))
            vars_file = os.path.join(work, "ovmf", "vars.fd")
            open(vars_file, "wb").close()
            paired = flash.Flash("CODE.fd", vars_file, True, 4)
            if form == "libvirt":
                return self.libvirt_boot_order(libvirt_domain.domain_xml(scenario, "d", work, paired, vars_file,
                                                                         "esp.img", "c.log", "d.log", []))
            if form == "firmware":
                command = machine.firmware_command(scenario, work, paired, "esp.img", "c.log", "d.log")
            else:
                command = machine.qemu_command(scenario, work, "file=boot.img,format=raw", {"bios": "OVMF.fd"})
        found = {}
        for option in command:
            words = dict(w.split("=", 1) for w in option.split(",") if "=" in w)
            if "bootindex" in words:
                found[words.get("id") or words.get("drive")] = int(words["bootindex"])
        return found

    @staticmethod
    def libvirt_boot_order(domain):
        """{device: boot order} of a domain: its disks' <boot order> (the ESP is vda, SATA drive N has alias
        ua-sataN), the NVMe controllers' bootindex= in <qemu:commandline>, "os" for <os><boot dev>."""
        found = {"os": boot.get("dev") for boot in domain.find("os").findall("boot")}
        for disk in domain.iter("disk"):
            boot = disk.find("boot")
            if boot is not None:
                alias = disk.find("alias")
                found["esp" if alias is None else alias.get("name")[3:]] = int(boot.get("order"))
        ns = "{%s}" % libvirt_domain.QEMU_NS
        for arg in domain.iter(ns + "arg"):
            words = dict(w.split("=", 1) for w in arg.get("value").split(",") if "=" in w)
            if "bootindex" in words:
                found[words["id"]] = int(words["bootindex"])
        return found

    def test_devices_named_by_the_boot_order(self):
        cases = [(None, "firmware", {}),
                 (["esp"], "firmware", {"esp": 0}),
                 (["esp", "nvme1"], "firmware", {"esp": 0, "nvme1": 1}),
                 (["sata0", "nvme0", "esp"], "firmware", {"sata0": 0, "nvme0": 1, "esp": 2}),
                 (None, "harness", {"bootvol": 0}),
                 (["nvme0", "esp"], "harness", {"nvme0": 0, "bootvol": 1}),
                 # libvirt counts from 1, and without an order boots the first disk (bootindex=1 on the ESP).
                 (None, "libvirt", {"os": "hd"}),
                 (["esp"], "libvirt", {"esp": 1}),
                 (["sata0", "nvme0", "esp"], "libvirt", {"sata0": 1, "nvme0": 2, "esp": 3})]
        for order, form, wanted in cases:
            self.assertEqual(self.bootindexes(order, form), wanted, (order, form))
        self.assertIsNone(machine.boot_order_warning(self.MACHINE))

    def test_libvirt_domain_of_the_example_machine(self):
        """What the domain must say for the firmware to see the scenario's machine: the secure pflash loader with
        SMM on under TCG, the SATA drives on their AHCI controllers with model and WWN, the NVMe controllers on
        pcie.0 at their own addresses, every SMBIOS blob and the debug console."""
        with open(os.path.join(HERE, "..", "..", "Scenarios", "qemu-example.json")) as f:
            scenario = json.load(f)
        with tempfile.TemporaryDirectory() as work:
            domain = libvirt_domain.domain_xml(scenario, "d", work, flash.Flash("CODE.fd", "OVMF_VARS_4M.fd", True, 4),
                                               "VARS.fd", "esp.img", "c.log", "d.log",
                                               ["-fw_cfg", "name=opt/inventory/statusCode,string=absent"])
        self.assertEqual(domain.get("type"), "qemu")
        self.assertEqual(domain.find("os/type").get("machine"), "q35")
        loader = domain.find("os/loader")
        self.assertEqual((loader.text, loader.get("readonly"), loader.get("secure"), loader.get("type")),
                         ("CODE.fd", "yes", "yes", "pflash"))
        self.assertEqual(domain.find("os/nvram").text, "VARS.fd")
        self.assertEqual(domain.find("features/smm").get("state"), "on")
        controllers = {c.get("index"): c.find("address").get("slot") for c in domain.iter("controller")
                       if c.get("type") == "sata"}
        self.assertEqual(controllers, {"1": "0x07"})
        drives = [(d.find("serial").text, d.find("target").get("bus"), d.find("target").get("rotation_rate"),
                   d.find("address").get("controller"), d.find("address").get("unit"))
                  for d in domain.iter("disk") if d.find("serial") is not None]
        self.assertEqual(drives, [("SATA-HDD-0001", "sata", "7200", "0", "0"), ("SATA-SSD-0002", "sata", "1", "0", "2"),
                                  ("SATA-OUT-0003", "sata", "1", "1", "0")])
        ns = "{%s}" % libvirt_domain.QEMU_NS
        overrides = {d.get("alias"): [(p.get("name"), p.get("value")) for p in d.iter(ns + "property")]
                     for d in domain.iter(ns + "device")}
        self.assertEqual(overrides, {"ua-sata0": [("model", "Example HDD 1000")],
                                     "ua-sata1": [("model", "Example SSD 500"), ("wwn", str(0x5000C500A1B2C3D4))],
                                     "ua-sata2": [("model", "Example Left Out")]})
        args = [a.get("value") for a in domain.iter(ns + "arg")]
        self.assertEqual([a for a in args if a.startswith("nvme,")],
                         ["nvme,id=nvme0,serial=NVME-EX-0001,bus=pcie.0,addr=0x4",
                          "nvme,id=nvme1,serial=NVME-EX-0002,bus=pcie.0,addr=0x5"])
        self.assertEqual(len([a for a in args if a.startswith("file=") and "smbios-" in a]), len(scenario["smbios"]))
        self.assertEqual(args[:4], ["-debugcon", "file:d.log", "-global", "isa-debugcon.iobase=0x402"])
        self.assertEqual(args[-2:], ["-fw_cfg", "name=opt/inventory/statusCode,string=absent"])

    def test_esp_device_path_from_the_live_domain(self):
        live = """<domain><devices>
          <disk type='file' device='disk'><target dev='vda' bus='virtio'/>
            <address type='pci' domain='0x0000' bus='0x02' slot='0x00' function='0x0'/></disk>
          <controller type='pci' index='0' model='pcie-root'/>
          <controller type='pci' index='1' model='pcie-root-port'>
            <address type='pci' domain='0x0000' bus='0x00' slot='0x01' function='0x0' multifunction='on'/></controller>
          <controller type='pci' index='2' model='pcie-root-port'>
            <address type='pci' domain='0x0000' bus='0x00' slot='0x01' function='0x1'/></controller>
        </devices></domain>"""
        self.assertEqual(libvirt_domain.esp_device_path(live), "PciRoot(0x0)/Pci(0x1,0x1)/Pci(0x0,0x0)")

    def test_boot_order_warning_only_without_the_helper(self):
        scenario = copy.deepcopy(self.MACHINE)
        scenario["qemu"]["bootOrder"] = ["esp", "nvme0"]
        self.assertEqual(machine.boot_order_warning(scenario),
                         "warning: boot order set (esp, nvme0): OVMF connects only the devices in the boot order, "
                         "and without the storage connect helper in the image the inventory driver will not be "
                         "dispatched")
        self.assertIsNone(machine.boot_order_warning(scenario, helper=True))

    @unittest.skipUnless(os.path.exists(flash.SMM_VARS), "no OVMF (package ovmf)")
    def test_stock_ovmf_carries_no_storage_connect_helper(self):
        """The warning's condition as the runner reads it from a flash image: stock OVMF has no helper."""
        stock = os.path.join(os.path.dirname(flash.SMM_VARS), "OVMF_CODE_4M.secboot.fd")
        self.assertFalse(flash.pair(stock).storage_connect)

    def test_refused_boot_orders(self):
        for order in (["esp", "esp"], ["nvme9"], [], "esp", ["ahci1"]):
            scenario = copy.deepcopy(self.MACHINE)
            scenario["qemu"]["bootOrder"] = order
            with self.assertRaises(common.RunError, msg=repr(order)):
                machine.boot_order(scenario)


class ChipsetControllerTest(unittest.TestCase):
    """A SATA drive's "controller": "chipset", "ide" (QEMU's bus name) or none puts it on the chipset's AHCI
    controller in every form; another name is one of the scenario's "ahci" controllers."""

    def test_each_form(self):
        for name in ("chipset", "ide", None, "ahci1"):
            with self.subTest(controller=name):
                drive = {"port": 2, "serial": "S0", "model": "M0", "sizeMiB": 1}
                if name is not None:
                    drive["controller"] = name
                scenario = {"qemu": {"ahci": [{"id": "ahci1", "addr": "0x7"}], "sata": [drive]}}
                chipset = name != "ahci1"
                with tempfile.TemporaryDirectory() as work:
                    devices = machine.machine_devices(scenario, work)
                    domain = libvirt_domain.domain_xml(scenario, "d", work, flash.Flash("CODE.fd", "V.fd", True, 4),
                                                       "VARS.fd", "esp.img", "c.log", "d.log", [])
                self.assertIn("bus=%s.2," % ("ide" if chipset else "ahci1"), next(d for d in devices if "ide-hd" in d))
                disk = next(d for d in domain.iter("disk") if d.get("device") == "disk" and
                            d.find("target").get("bus") == "sata")
                address = disk.find("address")
                self.assertEqual((address.get("controller"), address.get("unit")), ("0" if chipset else "1", "2"))
                twin = host.host_twin(scenario, "7.2.0")
                paths = {c["devicePath"]: [p["port"] for p in c["ports"]] for c in twin["ata"]}
                self.assertEqual(paths, {"PciRoot(0x0)/Pci(0x1F,0x2)": [2] if chipset else [],
                                         "PciRoot(0x0)/Pci(0x7,0x0)": [] if chipset else [2]})


OVMF = ovmf_builds.OVMF_DIR + "/"


class FlashPairingTest(unittest.TestCase):
    """--firmware-file: each of the installed ovmf's code images gets the variable store of its flash size (the
    one with keys enrolled for Secure Boot, or the --vars store) and SMM only when it holds an SMM core; an image
    or store that cannot be paired is refused in one line naming it."""

    # Code image: (store, SMM core, S3 off, flash size in MB).
    BUILDS = {"OVMF_CODE.fd": ("OVMF_VARS.fd", False, False, 2),
              "OVMF_CODE.secboot.fd": ("OVMF_VARS.fd", True, True, 2),
              "OVMF_CODE_4M.fd": ("OVMF_VARS_4M.fd", False, False, 4),
              "OVMF_CODE_4M.secboot.fd": ("OVMF_VARS_4M.fd", True, False, 4),
              "OVMF_CODE_4M.secboot.strictnx.fd": ("OVMF_VARS_4M.fd", True, False, 4)}

    def setUp(self):
        self.work = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def machine_of(self, paired):
        command = machine.firmware_command({"qemu": {}}, self.work, paired, "esp.img", "c.log", "d.log")
        return command, command[command.index("-machine") + 1]

    def check_machine(self, paired, code, variables, smm, s3_off, megabytes):
        self.assertEqual((paired.variables, paired.smm, paired.s3_off, paired.megabytes),
                         (variables, smm, s3_off, megabytes))
        command, options = self.machine_of(paired)
        self.assertEqual(options, "q35,smm=on" if smm else "q35")
        self.assertEqual(command[command.index("-accel") + 1], "tcg")
        self.assertEqual("driver=cfi.pflash01,property=secure,value=on" in command, smm)
        self.assertEqual("ICH9-LPC.disable_s3=1" in command, s3_off)
        drives = [o for o in command if o.startswith("if=pflash")]
        self.assertEqual(drives[0], "if=pflash,format=raw,unit=0,readonly=on,file=" + code)
        copy_path = drives[1].split("file=", 1)[1]
        # The copy in the work folder is named after the store it was copied from.
        self.assertEqual(drives[1], "if=pflash,format=raw,unit=1,file=" + os.path.join(
            self.work, os.path.basename(variables)))
        with open(copy_path, "rb") as made, open(variables, "rb") as store:
            self.assertEqual(made.read(), store.read())
        self.assertEqual(os.path.getsize(code) + os.path.getsize(copy_path), megabytes << 20)

    def test_table_names_every_build(self):
        self.assertEqual(sorted(self.BUILDS), sorted(ovmf_builds.BUILDS))

    @unittest.skipUnless(os.path.isdir(OVMF), "Debian's ovmf package is not installed")
    def test_installed_builds(self):
        present, _ = ovmf_builds.shipped()
        self.assertTrue(present, "no code image of %s in %s" % (sorted(self.BUILDS), OVMF))
        for code in present:
            variables, smm, s3_off, megabytes = self.BUILDS[code]
            # Secure Boot needs an SMM build: the store with keys enrolled is checked with those.
            for enrolled in (False, True) if smm else (False,):
                with self.subTest(code=code, enrolled=enrolled):
                    store = OVMF + (variables.replace(".fd", ".ms.fd") if enrolled else variables)
                    self.check_machine(flash.pair(OVMF + code, enrolled=enrolled), OVMF + code, store, smm, s3_off,
                                       megabytes)
                    shutil.rmtree(self.work)
                    os.makedirs(self.work)

    @unittest.skipUnless(os.path.isfile(OVMF + "OVMF_CODE_4M.secboot.fd"), "no 4 MB SMM build of OVMF")
    def test_given_store(self):
        """--vars: the store given, its size with the code's making the flash device; S3 follows that size."""
        given = self.store("OTHER_VARS.fd", OVMF + "OVMF_VARS_4M.ms.fd")
        code = OVMF + "OVMF_CODE_4M.secboot.fd"
        self.check_machine(flash.pair(code, given), code, given, True, False, 4)

    @unittest.skipUnless(os.path.isfile(OVMF + "OVMF_CODE_4M.secboot.fd"), "no 4 MB SMM build of OVMF")
    def test_stores_it_cannot_pair(self):
        code = OVMF + "OVMF_CODE_4M.secboot.fd"
        text = os.path.join(self.work, "text.fd")
        with open(text, "wb") as f:
            f.write(b"not firmware\n" * 100)
        longer = self.store("LONGER_VARS.fd", OVMF + "OVMF_VARS_4M.fd", b"\xff" * 0x1000)
        cases = [(code, "is no variable store: it has no volume of the variable store's file system"),
                 (longer, "make a flash device of 0x401000 bytes: OVMF's flash devices have 2 MB or 4 MB"),
                 (text, "is no OVMF variable store fvtool can read"),
                 (os.path.join(self.work, "missing.fd"), "cannot read the variable store")]
        for path, expected in cases:
            with self.subTest(expected=expected):
                with self.assertRaises(common.RunError) as caught:
                    flash.pair(code, path)
                message = str(caught.exception)
                self.assertIn(path, message)
                self.assertIn(expected, message)
                self.assertNotIn("\n", message)

    def test_harness_store_copy_is_named_after_its_source(self):
        command = machine.qemu_command({"qemu": {}}, self.work, "format=raw,file=esp.img",
                                       {"code": "CODE_4M.fd", "vars": self.store("OVMF_VARS_4M.fd")})
        self.assertIn("if=pflash,format=raw,unit=1,file=" + os.path.join(self.work, "OVMF_VARS_4M.fd"), command)

    def store(self, name, source=None, tail=b""):
        """A store NAME outside the work folder: SOURCE's bytes (16 zeros without one) and TAIL after them."""
        folder = os.path.join(self.work, "source")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        data = b"\0" * 16
        if source:
            with open(source, "rb") as f:
                data = f.read()
        with open(path, "wb") as f:
            f.write(data + tail)
        return path

    @unittest.skipUnless(os.path.isdir(OVMF), "Debian's ovmf package is not installed")
    def test_images_it_cannot_pair(self):
        # The 4 MB build without SMM: both releases ship it.
        with open(OVMF + "OVMF_CODE_4M.fd", "rb") as f:
            code = f.read()
        shifted = os.path.join(self.work, "shifted.fd")
        cases = [("/usr/share/ovmf/OVMF.fd", None, "holds its own variable store"),
                 (shifted, b"\xff" * 0x1000 + code, "has 0x37d000 bytes: no variable store pairs with it"),
                 (os.path.join(self.work, "text.fd"), b"not firmware\n" * 100,
                  "is no OVMF flash image fvtool can read"),
                 (os.path.join(self.work, "missing.fd"), None, "cannot read the flash image")]
        for path, data, expected in cases:
            with self.subTest(expected=expected):
                if data is not None:
                    with open(path, "wb") as f:
                        f.write(data)
                if not os.path.exists(path) and "missing" not in path:
                    self.skipTest(path + " is not installed")
                with self.assertRaises(common.RunError) as caught:
                    flash.pair(path)
                message = str(caught.exception)
                self.assertIn(path, message)
                self.assertIn(expected, message)
                self.assertNotIn("\n", message)


class TraceSummaryTest(unittest.TestCase):
    """The trace printed after the inventory: each named caller's messages counted and printed (the modules'
    and the storage connect helper's), other callers counted, and a listener that did not run named."""

    CALLERS = {name: guid for guid, name in debug_trace.NAMED_CALLERS.items()}
    BOTH = ("StatusCodeListenerDxe", "StatusCodeListenerSmm")

    def record(self, caller, text, level=0x40):
        return {"caller": self.CALLERS.get(caller, caller), "level": level, "problem": "none", "text": text,
                "size": len(text) + 101}

    def test_counts_and_lines(self):
        trace = [self.record("ProcessorInfoSmm", "P\n"),
                 self.record("StorageConnectDxe", "RegisterSysPrepOption: SysPrep0000 registered\n"),
                 self.record("StorageInventoryDxe", "one\ntwo\n", 0x80000000),
                 self.record("StorageConnectSysPrep", "StorageConnectSysPrep: Dispatch Success\n"),
                 self.record("0B5D7006-B3B9-4798-A9AD-DE5244D4B658", "a fixture's\n"),
                 self.record("StorageConnectSysPrep", "StorageConnectSysPrep: connecting\n"),
                 self.record("StorageInventoryDxe", "three\n")]
        self.assertEqual(debug_trace.format_trace(trace, "Trace", self.BOTH).split("\n"), [
            "Trace: 6 message(s) (StorageInventoryDxe 2, ProcessorInfoSmm 1, StorageConnectDxe 1, "
            "StorageConnectSysPrep 2)",
            "  [ProcessorInfoSmm INFO] P",
            "  [StorageConnectDxe INFO] RegisterSysPrepOption: SysPrep0000 registered",
            "  [StorageInventoryDxe ERROR] one",
            "      two",
            "  [StorageConnectSysPrep INFO] StorageConnectSysPrep: Dispatch Success",
            "  [StorageConnectSysPrep INFO] StorageConnectSysPrep: connecting",
            "  [StorageInventoryDxe INFO] three",
            "  (1 debug record(s) of other callers)", ""])

    def test_a_listener_that_did_not_run_is_named(self):
        dxe_missing = "  (no StatusCodeListenerDxe in this boot: %s, so the messages of StorageInventoryDxe and " \
            "the storage connect helper are not printed)"
        smm_missing = "  (no StatusCodeListenerSmm in this boot: %s, so the messages of ProcessorInfoSmm are not " \
            "printed)"
        image, services = "the image holds none that can run", "the scenario's services leave it out"
        cases = [((), [], [dxe_missing % image, smm_missing % image]),
                 (self.BOTH, ["statusCode", "dataExtract"], [dxe_missing % services]),
                 (("StatusCodeListenerDxe",), ["smmStatusCode"], [smm_missing % image]),
                 (self.BOTH, [], []),
                 (None, [], [])]
        for listeners, left_out, expected in cases:
            with self.subTest(listeners=listeners, left_out=left_out):
                self.assertEqual(debug_trace.format_trace([], "Trace", listeners, left_out).split("\n"),
                                 ["Trace: 0 message(s)"] + expected + [""])

    @unittest.skipUnless(os.path.isdir(OVMF), "Debian's ovmf package is not installed")
    def test_stock_ovmf_holds_no_listener(self):
        self.assertEqual(flash.pair(OVMF + "OVMF_CODE_4M.secboot.fd").listeners, ())


class QemuStoppedTest(unittest.TestCase):
    """The message of a boot that ended early: that QEMU printed nothing when the console is empty, and
    QEMU's standard error (its last 20 lines)."""

    def test_messages(self):
        many = "".join("line %d\n" % n for n in range(30))
        cases = [("", "qemu-system-x86_64: -device nvme: bus 'pcie.9' not found\n",
                  "ended; QEMU printed nothing on the serial console\nQEMU's standard error:\n"
                  "  qemu-system-x86_64: -device nvme: bus 'pcie.9' not found"),
                 (" \r\n", "", "ended; QEMU printed nothing on the serial console; QEMU wrote nothing on its standard "
                  "error"),
                 ("BdsDxe: loading Boot0001\n", "", "ended; QEMU wrote nothing on its standard error"),
                 ("BdsDxe: loading Boot0001\n", "warning: a\r\n\nerror: b\n",
                  "ended\nQEMU's standard error:\n  warning: a\n  error: b"),
                 ("", many, "ended; QEMU printed nothing on the serial console\n"
                  "QEMU's standard error (last 20 lines):\n"
                  + "\n".join("  line %d" % n for n in range(10, 30)))]
        for console, errors, expected in cases:
            with self.subTest(console=console, errors=errors[:20]):
                self.assertEqual(common.qemu_stopped("ended", console, errors), expected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--decoder", required=True)
    args, rest = parser.parse_known_args()
    DECODER = args.decoder
    unittest.main(argv=[sys.argv[0]] + rest)
