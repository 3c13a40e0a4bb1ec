#!/usr/bin/env python3
"""The benchmark table's layout: groups, lines within 120 columns, and every
figure printed whole (only the spaces where a cell wraps may differ)."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import bench_table  # noqa: E402

# Cells as long as the boot rows of a three-boot run make them.
LONG_MEASURED = ("start-up 58.2 % (3.0 % of the inventory), NVMe #0 6.8 %, NVMe #1 3.2 %, ATA #1 10.4 %, "
                 "ATA #2 9.9 % (9.1 %-10.0 %, 3 boots)")
LONG_ANCHOR = ("SMBIOS GetNext/Add, device-path text, handle and protocol lookups, Stall, configuration table, "
               "platform storage")


class Wrap(unittest.TestCase):
    def test_cuts_only_at_spaces_and_keeps_units_with_numbers(self):
        for text, width in ((LONG_MEASURED, 30), (LONG_ANCHOR, 24), ("0.8 %; of it in own code 0.06 %", 28),
                            ("short", 40), ("", 10)):
            with self.subTest(text=text, width=width):
                lines = bench_table.wrap(text, width)
                self.assertEqual(" ".join(lines), text)
                self.assertTrue(all(len(line) <= width for line in lines), lines)
                self.assertFalse(any(line.startswith("%") for line in lines), lines)

    def test_a_word_longer_than_the_column_stands_alone(self):
        self.assertEqual(bench_table.wrap("a " + "x" * 12 + " b", 5), ["a", "x" * 12, "b"])


class Group(unittest.TestCase):
    def test_narrow_group_keeps_four_columns(self):
        out = bench_table.render_group("Sizes", [("StorageInventoryDxe.efi", "23,040 B (0.95 x)", "<= 24,320 B",
                                                  "NvmExpressDxe 24,256 B")])
        self.assertEqual(out[0], "Sizes")
        self.assertEqual(out[1].split(), ["Figure", "Measured", "Goal", "Anchor"])
        self.assertEqual(out[3].split(), ["StorageInventoryDxe.efi", "23,040", "B", "(0.95", "x)", "<=", "24,320",
                                          "B", "NvmExpressDxe", "24,256", "B"])
        self.assertEqual(len(out), 4)

    def test_wide_group_puts_the_anchor_under_its_figure(self):
        rows = [("own code / phase (median boot)", LONG_MEASURED, "report", LONG_ANCHOR),
                ("memory calls / inventory", "34.3 %; 2448 calls", "report", "")]
        out = bench_table.render_group("Boot on qemu-example", rows)
        self.assertTrue(all(len(line) <= bench_table.WIDTH for line in out), max(map(len, out)))
        self.assertEqual(out[1].split(), ["Figure", "Measured", "Goal"])
        column = out[1].index("Measured")
        body = out[3:]
        # First row: its measured figure over continuation lines, then the anchor, all in the measured column.
        self.assertTrue(body[0].startswith("  own code / phase (median boot)"))
        self.assertTrue(body[0].rstrip().endswith("report"))
        anchor_at = next(i for i, line in enumerate(body) if line[column:].startswith("anchor: "))
        measured = " ".join(line[column:column + len(out[2].split()[1])].strip() for line in body[:anchor_at])
        self.assertEqual(measured, LONG_MEASURED)
        rest = body[anchor_at:]
        anchor = " ".join(line[column:].strip() for line in rest if not line.startswith("  memory"))
        self.assertEqual(anchor, "anchor: " + LONG_ANCHOR)
        # A row without an anchor gets no anchor line.
        self.assertEqual(rest[-1].split()[:3], ["memory", "calls", "/"])


class Table(unittest.TestCase):
    def test_nothing_measured_prints_every_group_within_the_width(self):
        with tempfile.TemporaryDirectory() as run:
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(bench_table.main(["bench_table.py", run, run, "qemu-example", "qemu-second"]), 0)
        lines = out.getvalue().splitlines()
        titles = [line for line in lines if line and not line.startswith(" ")]
        self.assertEqual([t.split(":")[0] for t in titles],
                         ["Sizes", "Boot on qemu-example", "Boot on qemu-second", "Runtime and boot cost", "Host"])
        self.assertTrue(all(len(line) <= bench_table.WIDTH for line in lines))
        self.assertIn("n/a (no boot finished", out.getvalue())


if __name__ == "__main__":
    unittest.main()
