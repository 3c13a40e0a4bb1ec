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
import time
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
        m = re.match(r'^(\w+)(?:\{(.*)\})? (\S+)$', line)
        assert m, "not a series line: %r" % line
        labels = {}
        for name, value in re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(2) or ""):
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
            (["--json", "--prometheus", "-"], r"--json and --prometheus - both write to standard output; "),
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
        for option in ("--json", "--prometheus FILE", "--root DIR", "--version", "exit status"):
            self.assertIn(option, done.stdout)
        done = run([ARGS.decoder, "--version"])
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout, r"^SmbiosDecode \d+\.\d+\S*\n$")

    def lint(self, text):
        """The format, the names and the HELP and TYPE lines, as Prometheus' own checker reads them."""
        self.assertTrue(shutil.which("promtool"), missing_text("promtool"))
        done = subprocess.run(["promtool", "check", "metrics"], input=text, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_full_standard_output_fails(self):
        for extra in ([], ["--json"], ["--prometheus", "-"], ["--help"]):
            with self.subTest(extra=extra), open("/dev/full", "w") as full:
                done = subprocess.run([ARGS.decoder, self.example] + extra, stdout=full, stderr=subprocess.PIPE,
                                      text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, "SmbiosDecode: cannot write standard output: No space left on device\n"))

    def test_metrics_hold_every_drive_with_its_values(self):
        before = time.time()
        done = run([ARGS.decoder, self.example, "--prometheus", "-"])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.lint(done.stdout)
        self.assertEqual(len(re.findall(r"^# TYPE (\w+) gauge$", done.stdout, re.M)), 11)
        metrics = parse_metrics(done.stdout)
        version = run([ARGS.decoder, "--version"]).stdout.split()[1]
        run_series = {"storage_inventory_exit_status": 0, "storage_inventory_drive_records": 6,
                      "storage_inventory_drive_records_unidentified": 0}
        for name, value in run_series.items():
            self.assertEqual(metrics.pop((name, frozenset())), value, name)
        self.assertEqual(metrics.pop(("storage_inventory_build_info", frozenset({("version", version)}))), 1)
        stamp = metrics.pop(("storage_inventory_last_run_timestamp_seconds", frozenset()))
        self.assertTrue(int(before) <= stamp <= time.time(), stamp)
        self.assertEqual(len(self.drives), 6)
        kinds = {1: "nvme", 2: "sata_rotating", 4: "sata_ssd"}
        for d in self.drives:
            ids = {("serial", d["serialNumber"])}
            info = dict(ids | {("model", d["modelNumber"]), ("firmware", d["firmwareVersion"]),
                               ("kind", kinds[d["driveType"]]), ("device", ""),
                               ("slot", d["slot"]["designation"] if d["slot"] else "")})
            nvme = d["driveType"] == 1
            hours = d["raw"]["powerOnHoursLow"]
            expected = {   # the fields a SATA drive does not give, and hours of 0 (EXA1B2C4), have no series
                "storage_inventory_drive_capacity_bytes": d["capacityMb"] * 1000000,
                "storage_inventory_drive_power_on_seconds": hours * 3600 if hours else None,
                "storage_inventory_drive_life_used_ratio": d["raw"]["percentageUsed"] / 100 if nvme else None,
                "storage_inventory_drive_health_status": d["raw"]["healthStatus"] if nvme else None,
                "storage_inventory_drive_max_power_watts": d["raw"]["powerWattage"] if nvme else None,
            }
            with self.subTest(serial=d["serialNumber"]):
                self.assertEqual(metrics.get(("storage_inventory_drive_info", frozenset(info.items()))), 1.0)
                for name, value in expected.items():
                    self.assertEqual(metrics.get((name, frozenset(ids))), value, name)
        # info and capacity for all, hours for the five that have them, three more for the NVMe two; a dump has
        # no block devices to pair with, so no series for records without a device.
        self.assertEqual(len(metrics), 6 * 2 + 5 + 2 * 3)

    def test_every_run_writes_the_metrics_file(self):
        """A run that finds no table, or a table without drive records, replaces the file all the same with
        its exit status; a record without a serial of its own is counted, not given series."""
        with open(self.example, "rb") as f:
            example = f.read()
        blank = type242(0x0300, 0xFFFE, 0, 0, 0, 0, 0, 0, 0, 0, numbers=(0, 0, 0), strings=())
        twins = (type242(0x0301, 0xFFFE, 2, 0, 1, 1, 0, 0, 0, 0, strings=("TWIN", "M", "F")) +
                 type242(0x0302, 0xFFFE, 2, 0, 1, 1, 0, 0, 0, 0, strings=("TWIN", "M", "F")))
        cases = [  # (root name, live table or None, exit status, drive records, unidentified, drive series)
            ("no-table", None, 1, 0, 0, 0),
            ("no-record", end_structure(), 4, 0, 0, 0),
            ("example", example, 0, 6, 0, 6),
            ("unidentified", blank * 2 + twins + type242(0x0303, 0xFFFE, 2, 0, 1, 1, 0, 0, 0, 0) + end_structure(),
             0, 5, 4, 1),
        ]
        for name, table, status, records, unidentified, series in cases:
            with self.subTest(case=name):
                root = self.root_with("writes-" + name, table)
                target = os.path.join(root, "storage_inventory.prom")
                with open(target, "w") as f:
                    f.write("storage_inventory_exit_status 0\n")   # an earlier good run's file
                done = run([ARGS.decoder, "--root", root, "--prometheus", target])
                self.assertEqual((done.returncode, done.stdout), (status, ""), done.stderr)
                self.assertEqual(done.stderr.count("\n"), 1 if status else 0, done.stderr)
                with open(target) as f:
                    text = f.read()
                self.lint(text)
                metrics = parse_metrics(text)
                self.assertEqual([metrics.get(("storage_inventory_" + n, frozenset())) for n in
                                  ("exit_status", "drive_records", "drive_records_unidentified")],
                                 [status, records, unidentified])
                self.assertIn("storage_inventory_last_run_timestamp_seconds", {n for n, _ in metrics})
                self.assertIn("storage_inventory_build_info", {n for n, _ in metrics})
                self.assertEqual(len([n for n, _ in metrics if n == "storage_inventory_drive_info"]), series)

    def test_device_label_is_the_disk_node_exporter_names(self):
        """device: the block disk of each paired drive as /proc/diskstats names it (an NVMe controller's
        namespace, also under native multipath, where the controller's folder holds the path nvme0c0n1 of the
        disk nvme0n1; a SATA disk); a disk without a record and a record without a disk each have a series."""
        with open(self.example, "rb") as f:
            dump = f.read()
        length, address = struct.unpack_from("<IQ", dump, 0x0C)   # the SMBIOS 3 entry point
        root = self.root_with("paired", dump[address:address + length])
        for name, serial, namespace in (("nvme0", "EXU2A0000001        ", "nvme0c0n1"),
                                        ("nvme1", "EXM2B0000002", "nvme1n1"), ("nvme2", "EXSPARE", "nvme2n1")):
            os.makedirs(os.path.join(root, "sys/class/nvme", name, namespace))
            with open(os.path.join(root, "sys/class/nvme", name, "serial"), "w") as f:
                f.write(serial + "\n")
        disk = os.path.join(root, "sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0")
        os.makedirs(disk)
        with open(os.path.join(disk, "serial"), "w") as f:
            f.write("EXS2000R712345K\n")
        os.makedirs(os.path.join(root, "sys/block/sda"))
        os.symlink(disk, os.path.join(root, "sys/block/sda/device"))
        done = run([ARGS.decoder, "--root", root, "--prometheus", "-"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.lint(done.stdout)
        metrics = parse_metrics(done.stdout)
        series = lambda family: sorted(tuple(sorted(labels)) for (name, labels) in metrics  # noqa: E731
                                       if name == "storage_inventory_" + family)
        disks = {"EXU2A0000001": "nvme0n1", "EXM2B0000002": "nvme1n1", "EXS2000R712345K": "sda"}
        self.assertEqual({dict(labels)["serial"]: dict(labels)["device"] for labels in series("drive_info")},
                         {d["serialNumber"]: disks.get(d["serialNumber"], "") for d in self.drives})
        self.assertEqual(series("drive_without_device"),
                         sorted(((("serial", d["serialNumber"]),)) for d in self.drives
                                if d["serialNumber"] not in disks))
        self.assertEqual(series("device_without_record"), [(("device", "nvme2n1"), ("kind", "nvme"),
                                                            ("serial", "EXSPARE"))])
        inventory = json.loads(run([ARGS.decoder, "--root", root, "--json"]).stdout)
        self.assertEqual({d["serialNumber"]: d["disks"] for d in inventory["drives"]},
                         {d["serialNumber"]: [disks[d["serialNumber"]]] if d["serialNumber"] in disks else []
                          for d in self.drives})

    def test_label_values_are_escaped(self):
        odd = type242(0x0300, 0xFFFE, 1, 0, 1, 2, 3, 4, 0, 1, strings=('Q"B\\S', "line\nbreak", "\xe9"))
        path = os.path.join(self.work, "odd.bin")
        with open(path, "wb") as f:
            f.write(dump3(odd + end_structure()))
        done = run([ARGS.decoder, path, "--prometheus", "-"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('serial="Q\\"B\\\\S",model="line\\nbreak",firmware="\u00e9"', done.stdout)
        self.assertIn("storage_inventory_drive_power_on_seconds{serial=\"Q\\\"B\\\\S\"} 7200\n", done.stdout)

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
        stamp = lambda text: re.sub(r"(?m)^(storage_inventory_last_run_timestamp_seconds) \d+$", r"\1 T", text)  # noqa
        with open(target) as f:
            self.assertEqual(stamp(f.read()), stamp(run([ARGS.decoder, self.example, "--prometheus", "-"]).stdout))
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
