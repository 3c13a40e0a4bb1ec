#!/usr/bin/env python3
"""The administrator's command (SmbiosDecode, installed as storage-inventory):
this system's table and the one-line reasons it cannot be read, bad command
lines, and the Prometheus metrics file (its text checked by promtool, its
values against the records, its label escaping, and its atomic replacement).

    test_storage_inventory.py --decoder SmbiosDecode --run-scenario RunScenario --example example.json
"""

import argparse
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smbios_fixture import dump3, end_structure, type242  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "qemu_run"))
from programs import missing_text  # noqa: E402

ARGS = None
LIVE = "sys/firmware/dmi/tables/DMI"
NOBODY = 65534


def run(argv, timeout=60, **extra):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout, **extra)


def parse_metrics(text):
    """{(name, frozenset(labels)): value} of the exposition text, label values unescaped."""
    out = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.match(r'^(\w+)\{(.*)\} (\S+)$', line)
        assert m, "not a series line: %r" % line
        labels = {}
        for name, value in re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2)):
            labels[name] = re.sub(r'\\(.)', lambda e: {"n": "\n"}.get(e.group(1), e.group(1)), value)
        out[(m.group(1), frozenset(labels.items()))] = float(m.group(3))
    return out


class Command(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="storage-inventory-")
        os.chmod(cls.work, 0o755)   # the unprivileged runs below look into it
        cls.example = os.path.join(cls.work, "example.bin")
        done = run([ARGS.run_scenario, ARGS.example, "--dump", cls.example])
        assert done.returncode == 0, done.stdout + done.stderr
        os.chmod(cls.example, 0o644)
        cls.drives = json.loads(run([ARGS.decoder, cls.example, "--json"]).stdout)["drives"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def root_with(self, name, table, mode=0o444):
        """A folder that stands for / with TABLE (bytes, or None for none) as its live table."""
        root = os.path.join(self.work, name)
        os.makedirs(os.path.join(root, os.path.dirname(LIVE)), mode=0o755)
        if table is not None:
            with open(os.path.join(root, LIVE), "wb") as f:
                f.write(table)
            os.chmod(os.path.join(root, LIVE), mode)
        return root

    def test_live_table_and_why_it_cannot_be_read(self):
        with open(self.example, "rb") as f:
            example = f.read()
        no_record = end_structure()
        unprivileged = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if os.geteuid() == 0 else {}
        cases = [  # (root name, table, mode, run as, exit status, stderr pattern, stdout pattern)
            ("good", example, 0o444, {}, 0, r"^$", r"SMBIOS 3 entry point, 17 structures, 6 drive record"),
            ("none", None, 0, {}, 1, r"^SmbiosDecode: no SMBIOS table at .*/none/sys/firmware/dmi/tables/DMI: ", r"^$"),
            ("root-only", example, 0o400, unprivileged, 1,
             r"^SmbiosDecode: cannot read .*/root-only/sys/firmware/dmi/tables/DMI: only root may read the SMBIOS "
             r"table \(run it with sudo\)\n$", r"^$"),
            ("no-record", no_record, 0o444, {}, 4,
             r"^SmbiosDecode: this system's SMBIOS table \(.*\) holds no drive record \(type 242\): ",
             r"0 drive record"),
        ]
        for name, table, mode, who, status, err, out in cases:
            with self.subTest(case=name):
                root = self.root_with(name, table, mode)
                done = run([ARGS.decoder, "--root", root], **who)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertRegex(done.stderr, err)
                self.assertEqual(done.stderr.count("\n"), 0 if status == 0 else 1)
                self.assertRegex(done.stdout, out)

    def test_fifos_are_refused_not_waited_for(self):
        # A FIFO (in a copied tree, or named) blocks an open for reading until a writer comes.
        fifo_table = self.root_with("fifo-table", None)
        os.mkfifo(os.path.join(fifo_table, LIVE))
        fifo_file = os.path.join(self.work, "table.fifo")
        os.mkfifo(fifo_file)
        for argv, where in ((["--root", fifo_table], os.path.join(fifo_table, LIVE)), ([fifo_file], fifo_file)):
            with self.subTest(argv=argv):
                done = run([ARGS.decoder] + argv, timeout=10)
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertEqual(done.stderr, "SmbiosDecode: cannot read %s: not a regular file\n" % where)

        # A FIFO for a sysfs attribute is no attribute: the controller reads as one without a serial.
        with open(self.example, "rb") as f:
            dump = f.read()
        length, address = struct.unpack_from("<IQ", dump, 0x0C)   # the SMBIOS 3 entry point
        root = self.root_with("fifo-serial", dump[address:address + length])
        os.makedirs(os.path.join(root, "sys/class/nvme/nvme0"))
        os.mkfifo(os.path.join(root, "sys/class/nvme/nvme0/serial"))
        done = run([ARGS.decoder, "--root", root, "--json"], timeout=10)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual([(b["device"], b["serial"]) for b in json.loads(done.stdout)["blockDevices"]],
                         [("/dev/nvme0", None)])

    def test_bad_command_lines(self):
        cases = [  # (arguments, stderr pattern); each exits 2 with one line and writes nothing
            (["--prometheus"], r"--prometheus needs a file"),
            (["--root"], r"--root needs a folder"),
            (["--root", ""], r"--root needs a folder"),
            (["--frobnicate"], r"unknown option --frobnicate"),
            (["a.bin", "b.bin"], r"unexpected argument b.bin"),
            (["--root", "/", "a.bin"], r"--root .* does not go with a FILE"),
        ]
        for argv, err in cases:
            with self.subTest(argv=argv):
                done = run([ARGS.decoder] + argv, cwd=self.work)
                self.assertEqual(done.returncode, 2)
                self.assertRegex(done.stderr, "^SmbiosDecode: " + err)
                self.assertEqual((done.stderr.count("\n"), done.stdout), (1, ""))
        self.assertFalse(os.path.exists(os.path.join(self.work, "a.bin")))
        done = run([ARGS.decoder, "--help"])
        self.assertEqual(done.returncode, 0)
        for option in ("--json", "--prometheus FILE", "--root DIR", "exit status"):
            self.assertIn(option, done.stdout)

    def test_full_standard_output_fails(self):
        for extra in ([], ["--json"], ["--prometheus", "-"], ["--help"]):
            with self.subTest(extra=extra), open("/dev/full", "w") as full:
                done = subprocess.run([ARGS.decoder, self.example] + extra, stdout=full, stderr=subprocess.PIPE,
                                      text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, "SmbiosDecode: cannot write standard output: No space left on device\n"))

    def test_metrics_hold_every_drive_with_its_values(self):
        done = run([ARGS.decoder, self.example, "--prometheus", "-"])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        # The format, the names and the HELP and TYPE lines, as Prometheus' own checker reads them.
        self.assertTrue(shutil.which("promtool"), missing_text("promtool"))
        lint = subprocess.run(["promtool", "check", "metrics"], input=done.stdout, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        self.assertEqual((lint.returncode, lint.stdout), (0, ""))
        self.assertEqual(len(re.findall(r"^# TYPE (\w+) gauge$", done.stdout, re.M)), 6)
        metrics = parse_metrics(done.stdout)
        self.assertEqual(len(self.drives), 6)
        for d in self.drives:
            ids = {("handle", "0x%04x" % d["handle"]), ("serial", d["serialNumber"])}
            info = dict(ids | {("model", d["modelNumber"]), ("firmware", d["firmwareVersion"]),
                               ("kind", d["driveTypeName"]), ("device", ""),
                               ("slot", d["slot"]["designation"] if d["slot"] else "")})
            nvme = d["driveType"] == 1
            expected = {
                "storage_inventory_drive_capacity_bytes": d["capacityMb"] * 1000000,
                "storage_inventory_drive_power_on_seconds": d["powerOnHoursLow"] * 3600,
                "storage_inventory_drive_life_used_ratio": d["percentageUsed"] / 100 if nvme else None,
                "storage_inventory_drive_health_status": d["healthStatus"] if nvme else None,
                "storage_inventory_drive_max_power_watts": d["powerWattage"] if nvme else None,
            }
            with self.subTest(serial=d["serialNumber"]):
                self.assertEqual(metrics.get(("storage_inventory_drive_info", frozenset(info.items()))), 1.0)
                for name, value in expected.items():
                    self.assertEqual(metrics.get((name, frozenset(ids))), value, name)
        self.assertEqual(len(metrics), 6 * 3 + 2 * 3)   # info, capacity, hours for all; three more for the NVMe two

    def test_device_label_is_the_paired_block_device(self):
        with open(self.example, "rb") as f:
            dump = f.read()
        length, address = struct.unpack_from("<IQ", dump, 0x0C)   # the SMBIOS 3 entry point
        root = self.root_with("paired", dump[address:address + length])
        nvme = os.path.join(root, "sys/class/nvme/nvme0")
        os.makedirs(nvme)
        with open(os.path.join(nvme, "serial"), "w") as f:
            f.write("EXU2A0000001        \n")
        disk = os.path.join(root, "sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0")
        os.makedirs(disk)
        with open(os.path.join(disk, "serial"), "w") as f:
            f.write("EXS2000R712345K\n")
        os.makedirs(os.path.join(root, "sys/block/sda"))
        os.symlink(disk, os.path.join(root, "sys/block/sda/device"))
        done = run([ARGS.decoder, "--root", root, "--prometheus", "-"])
        self.assertEqual(done.returncode, 0, done.stderr)
        devices = {dict(labels)["serial"]: dict(labels)["device"] for (name, labels) in parse_metrics(done.stdout)
                   if name == "storage_inventory_drive_info"}
        self.assertEqual(devices, {d["serialNumber"]: {"EXU2A0000001": "/dev/nvme0", "EXS2000R712345K": "/dev/sda"}
                                   .get(d["serialNumber"], "") for d in self.drives})
        lint = subprocess.run(["promtool", "check", "metrics"], input=done.stdout, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        self.assertEqual((lint.returncode, lint.stdout), (0, ""))

    def test_bytes_above_0x7f_in_pairing(self):
        # A record serial with a Latin-1 byte that no device carries (its reason quotes it), and a
        # controller folder whose name is not UTF-8: every output form reads them as Latin-1.
        records = [type242(0x0300 + i, 0xFFFE, 1, 0, 1, 2, 3, 4, 0, 1, strings=(serial, "M", "F"))
                   for i, serial in enumerate(("S\xe9RIAL", "OTHER"))]
        root = self.root_with("latin1", b"".join(records) + end_structure())
        nvme = os.path.join(root.encode(), b"sys/class/nvme/nvme\xff")
        os.makedirs(nvme)
        with open(os.path.join(nvme, b"serial"), "w") as f:
            f.write("OTHER\n")
        done = run([ARGS.decoder, "--root", root, "--json"])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        out = json.loads(done.stdout)
        self.assertEqual([d["device"] for d in out["drives"]], [None, "/dev/nvme\u00ff"])
        self.assertIn("serial S\u00e9RIAL", out["drives"][0]["noDeviceReason"])
        self.assertEqual([b["device"] for b in out["blockDevices"]], ["/dev/nvme\u00ff"])
        for extra in ([], ["--prometheus", "-"]):
            with self.subTest(extra=extra):
                done = run([ARGS.decoder, "--root", root] + extra)
                self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_label_values_are_escaped(self):
        odd = type242(0x0300, 0xFFFE, 1, 0, 1, 2, 3, 4, 0, 1, strings=('Q"B\\S', "line\nbreak", "\xe9"))
        path = os.path.join(self.work, "odd.bin")
        with open(path, "wb") as f:
            f.write(dump3(odd + end_structure()))
        done = run([ARGS.decoder, path, "--prometheus", "-"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('serial="Q\\"B\\\\S",model="line\\nbreak",firmware="\u00e9"', done.stdout)
        self.assertIn("storage_inventory_drive_power_on_seconds{handle=\"0x0300\",serial=\"Q\\\"B\\\\S\"} 7200\n",
                      done.stdout)

    def test_metrics_file_is_replaced_in_one_rename(self):
        folder = os.path.join(self.work, "textfile")
        os.makedirs(folder)
        target = os.path.join(folder, "storage_inventory.prom")
        with open(target, "w") as f:
            f.write("old\n")
        reader = open(target)   # a collector that opened the old file reads it whole
        before = os.stat(target).st_ino
        done = run([ARGS.decoder, self.example, "--prometheus", target])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        self.assertEqual(reader.read(), "old\n")
        reader.close()
        self.assertNotEqual(os.stat(target).st_ino, before)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o644)
        self.assertEqual(os.listdir(folder), ["storage_inventory.prom"])
        with open(target) as f:
            self.assertEqual(f.read(), run([ARGS.decoder, self.example, "--prometheus", "-"]).stdout)
        # With --json as well, the JSON goes to standard output.
        done = run([ARGS.decoder, self.example, "--prometheus", target, "--json"])
        self.assertEqual(len(json.loads(done.stdout)["drives"]), 6)

        # A folder it cannot write: one line, exit 1, nothing left behind.
        locked = os.path.join(self.work, "locked")
        os.makedirs(locked, mode=0o755)
        unprivileged = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if os.geteuid() == 0 else {}
        if not unprivileged:
            os.chmod(locked, 0o555)
        done = run([ARGS.decoder, self.example, "--prometheus", os.path.join(locked, "x.prom")], **unprivileged)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^SmbiosDecode: cannot write .*/locked/x\.prom: cannot make a temporary file "
                                      r"beside it: Permission denied\n$")
        self.assertEqual(os.listdir(locked), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--run-scenario", required=True)
    parser.add_argument("--example", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("decoder", "run_scenario", "example"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
