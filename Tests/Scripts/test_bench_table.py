#!/usr/bin/env python3
"""The benchmark table's layout: groups, lines within 120 columns, and every
figure printed whole (only the spaces where a cell wraps may differ); the
storage connect helper's own time as costs.py reads it from the counters
around it, and its rows and the interleaved pairs' rows in the table."""

import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import bench_table  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "Tools", "qemu_run"))
import costs  # noqa: E402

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


def tsc(module, point, value, name="F"):
    return {"name": name, "point": point, "module": module, "tsc": value}


class HelperTime(unittest.TestCase):
    """costs.helper_time: the helper's dispatch, its SysPrep run and its Ready To Boot notification, less the
    inventory's dispatch where that ran inside one of them (1 tick = 1 ms at 1 kHz)."""
    INVENTORY = [tsc("StorageInventoryDxe", "before", 500), tsc("StorageInventoryDxe", "after", 800)]

    def helper(self, entries):
        return costs.boot_time(entries, 1000)["helper"]

    def test_inventory_dispatched_inside_the_sysprep_run_is_not_the_helpers(self):
        entries = [tsc("StorageConnectDxe", "before", 100), tsc("StorageConnectDxe", "after", 104)] + \
            [tsc("StorageConnectSysPrep", "sysPrepStart", 400), tsc("StorageConnectSysPrep", "sysPrepEnd", 900)] + \
            self.INVENTORY + [tsc("StorageConnectDxe", "readyToBootEdge", 1002, "After"),
                              tsc("StorageConnectDxe", "readyToBootEdge", 1000, "Before")]
        helper = self.helper(entries)
        self.assertEqual(helper["ticks"], {"dispatch": 4, "sysPrepLoad": 0, "sysPrep": 500, "readyToBoot": 2,
                                           "inventoryInside": 300, "dispatcherInside": None, "othersInside": None,
                                           "own": 206})
        self.assertTrue(helper["inventoryDispatchedInside"])
        self.assertAlmostEqual(helper["shareOfInventory"], 206 / 300)
        self.assertAlmostEqual(helper["ms"]["own"], 206.0)

    def test_inventory_dispatched_by_the_boot_manager_before_the_helper_acts(self):
        entries = self.INVENTORY + [tsc("StorageConnectDxe", "before", 100), tsc("StorageConnectDxe", "after", 103),
                                    tsc("StorageConnectSysPrep", "sysPrepStart", 950),
                                    tsc("StorageConnectSysPrep", "sysPrepEnd", 956)]
        helper = self.helper(entries)
        self.assertEqual(helper["ticks"], {"dispatch": 3, "sysPrepLoad": 0, "sysPrep": 6, "readyToBoot": None,
                                           "inventoryInside": 0, "dispatcherInside": None, "othersInside": None,
                                           "own": 9})
        self.assertFalse(helper["inventoryDispatchedInside"])
        # The helper's counters are no module of the inventory's table.
        self.assertEqual(sorted(costs.boot_time(entries, 1000)["modules"]), ["StorageInventoryDxe"])

    def test_drivers_its_dispatch_call_starts_are_not_the_helpers_but_its_load_image_is(self):
        # The test image's fixtures dispatched with the inventory (400-500, 800-850) fall inside the Dispatch()
        # call, which is taken off whole; the boot manager's own Dispatch() (50-60) is outside every act.
        entries = [tsc("StorageConnectDxe", "before", 100), tsc("StorageConnectDxe", "after", 104),
                   tsc("StorageConnectDxe", "dispatchStart", 50), tsc("StorageConnectDxe", "dispatchEnd", 60),
                   tsc("StorageConnectSysPrep", "sysPrepLoadStart", 380),
                   tsc("StorageConnectSysPrep", "sysPrepLoadEnd", 383),
                   tsc("StorageConnectSysPrep", "sysPrepStart", 390), tsc("StorageConnectSysPrep", "sysPrepEnd", 870),
                   tsc("StorageConnectDxe", "dispatchStart", 395), tsc("StorageConnectDxe", "dispatchEnd", 860)] + \
            self.INVENTORY
        helper = self.helper(entries)
        self.assertEqual(helper["ticks"], {"dispatch": 4, "sysPrepLoad": 3, "sysPrep": 480, "readyToBoot": None,
                                           "inventoryInside": 300, "dispatcherInside": 465, "othersInside": 165,
                                           "own": 22})
        self.assertEqual(helper["dispatchCallsInside"], 1)
        self.assertAlmostEqual(helper["shareOfInventory"], 22 / 300)

    def test_an_image_without_the_helper(self):
        self.assertIsNone(self.helper(self.INVENTORY))


class CostRows(unittest.TestCase):
    def rows(self, files):
        """{figure: (measured, anchor, goal)} of the runtime group for a run folder of FILES; the whole table
        stays within the width."""
        with tempfile.TemporaryDirectory() as run:
            for name, content in files.items():
                os.makedirs(os.path.dirname(os.path.join(run, name)), exist_ok=True)
                with open(os.path.join(run, name), "w") as f:
                    json.dump(content, f)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                bench_table.main(["bench_table.py", run, run])
            rows = bench_table.runtime_rows(run)
        lines = out.getvalue().splitlines()
        self.assertTrue(all(len(line) <= bench_table.WIDTH for line in lines), max(map(len, lines)))
        return {figure: rest for figure, *rest in rows}

    def test_helper_and_pairs_beside_the_inventory_dispatch(self):
        def boot(inventory_ms, helper):
            entries = [tsc("StorageInventoryDxe", "before", 0), tsc("StorageInventoryDxe", "after", inventory_ms)]
            return {"bootTime": costs.boot_time(entries + helper, 1000)}

        helper_idle = [tsc("StorageConnectDxe", "before", 10), tsc("StorageConnectDxe", "after", 12),
                       tsc("StorageConnectSysPrep", "sysPrepStart", 300), tsc("StorageConnectSysPrep", "sysPrepEnd", 303)]
        outside = costs.summary({"product": [5.1, 5.3, 5.2, 5.0, 5.2, 5.1, 5.4, 5.2],
                                 "stock": [5.0, 5.1, 5.2, 4.9, 5.0, 5.0, 5.3, 5.1]},
                                [{"label": "product", "image": "P.fd", "bootOrder": None},
                                 {"label": "stock", "image": "S.fd", "bootOrder": None}])
        helper_first = [tsc("StorageConnectDxe", "before", 10), tsc("StorageConnectDxe", "after", 30),
                        tsc("StorageConnectSysPrep", "sysPrepStart", 300), tsc("StorageConnectSysPrep", "sysPrepEnd", 303)]
        helper_kept = [[tsc("StorageConnectDxe", "before", 10), tsc("StorageConnectDxe", "after", 10 + d),
                        tsc("StorageConnectSysPrep", "sysPrepStart", 300), tsc("StorageConnectSysPrep", "sysPrepEnd", 303)]
                       for d in (2, 4, 1)]
        kept = {"boots": [dict(boot(200, h)["bootTime"], boot=n + 1) for n, h in
                          enumerate([helper_first] + helper_kept)]}
        for b in kept["boots"]:
            b["inventory"] = b["modules"]["StorageInventoryDxe"]
        rows = self.rows({"firmware-test/result.json": boot(200, helper_idle), "inside.json": kept,
                          "firmware-test-sata-only/result.json": boot(120, []), "outside.json": outside})
        self.assertEqual(rows["Boot time: storage connect helper, no boot order, steady state"],
                         ["5.0 ms (4.0-7.0) = 2.5 % (2.0-3.5) of the inventory's",
                          "own time; kept variable store, 3 boots; the median boot: dispatch 2.0 + SysPrep LoadImage 0.0 + StartImage "
                          "3.0 (1 run) + Ready To Boot n/a ms; the inventory's own dispatch 200.0 ms (that boot)",
                          "< 5 % of the inventory's dispatch"])
        self.assertEqual(rows["Boot time: storage connect helper, no boot order, first boot"][:2],
                         ["23.0 ms = 11.5 % of the inventory's",
                          "own time; fresh variable store, where it writes SysPrep0000 and SysPrepOrder, 1 boot; the boot: "
                          "dispatch 20.0 + SysPrep LoadImage 0.0 + StartImage 3.0 "
                          "(1 run) + Ready To Boot n/a ms; the inventory's own dispatch 200.0 ms (that boot)"])
        self.assertEqual(rows["Boot time: storage connect helper, boot order esp, first boot"][0],
                         "n/a (no counters around the helper; firmware-test-boot-order.log)")
        self.assertEqual(rows["QEMU start to first OS line, product - stock image"],
                         ["+0.150 s median, 7 of 8 pairs later (pairs +0.10, +0.20, +0.00, +0.10, +0.20, +0.10, "
                          "+0.10, +0.10)", "product 5.200 s (5.000-5.400); stock 5.050 s (4.900-5.300); the "
                          "inventory's own dispatch 120.0 ms (SATA only, as on the product image)",
                          "within the inventory's own dispatch + 50 ms"])
        self.assertEqual(rows["QEMU start to first OS line, boot order esp - none"][0], "n/a (full form only)")


if __name__ == "__main__":
    unittest.main()
