#!/usr/bin/env python3
"""The readers of scripts/programs.tsv on small fixtures: the package cell by
release as scripts/setup.sh and Tools/qemu_run/programs.py read it (the two
must agree), its refusals, the release from os-release, and the line the
Scripts.Programs scanner names for a program started through a wrapper."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "Tools", "qemu_run"))
sys.path.insert(0, HERE)
import programs  # noqa: E402
import test_programs  # noqa: E402

TABLE = "".join("\t".join(row) + "\n" for row in [
    ("# a comment", "", ""),
    ("every", "pkg-every", "the same on every release"),
    ("also-every", "pkg-every", "a package two rows name, listed once"),
    ("old-only", "bookworm:pkg-old", "a file only Debian 12 ships"),
    ("renamed", "pkg-new bookworm:pkg-old-name", "another package on Debian 12"),
    ("by-release", "bookworm:pkg12 trixie:pkg13", "one package for each release named"),
    ("not-old", "pkg-later bookworm:-", "every release but Debian 12"),
])

EXPECTED = {
    "bookworm": ["pkg-every", "pkg-old", "pkg-old-name", "pkg12"],
    "trixie": ["pkg-every", "pkg-new", "pkg13", "pkg-later"],
    "forky": ["pkg-every", "pkg-new", "pkg-later"],
}


class PackageCellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="programs-readers-")
        os.makedirs(os.path.join(cls.work, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "setup.sh"), os.path.join(cls.work, "scripts"))
        cls.table = os.path.join(cls.work, "scripts", "programs.tsv")
        with open(cls.table, "w") as f:
            f.write(TABLE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_setup_and_runner_read_each_release_alike(self):
        for codename, packages in EXPECTED.items():
            with self.subTest(codename):
                listed = subprocess.run(["bash", os.path.join(self.work, "scripts", "setup.sh"), "--list", codename],
                                        stdout=subprocess.PIPE, text=True, check=True).stdout.split()
                self.assertEqual(listed, packages)
                read = programs.rows(self.table, codename)
                self.assertEqual(list(dict.fromkeys(p for _, p, _ in read)), packages)
        self.assertEqual([r[0] for r in programs.rows(self.table, "trixie")],
                         ["every", "also-every", "renamed", "by-release", "not-old"])

    def test_bad_cells_are_refused_with_their_line(self):
        for cell in ("pkg-a pkg-b", "bookworm:pkg-a bookworm:pkg-b", "Bookworm:pkg", "bookworm:", "Pkg",
                     "bookworm:pkg:x"):
            with self.subTest(cell):
                path = os.path.join(self.work, "bad.tsv")
                with open(path, "w") as f:
                    f.write("# header\nprog\t%s\twhat\n" % cell)
                with self.assertRaisesRegex(ValueError, r"bad\.tsv:2: "):
                    programs.table(path)

    def test_release_is_the_codename_of_os_release(self):
        for text, codename in (('PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nVERSION_CODENAME=trixie\n', "trixie"),
                               ('VERSION_CODENAME="bookworm"\n', "bookworm"),
                               ('ID=debian\n', "")):
            with self.subTest(codename):
                path = os.path.join(self.work, "os-release")
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(programs.release(path), codename)
        self.assertEqual(programs.release(os.path.join(self.work, "absent")), "")


class ScannerLineTest(unittest.TestCase):
    def started(self, text):
        sources = test_programs.PythonSources()
        sources.add("m", "m.py", textwrap.dedent(text))
        return sorted(sources.started())

    def test_a_command_through_a_wrapper_names_the_line_that_writes_it(self):
        # The wrapper's parameter is its callers' value, not the method's loop variable of the same name.
        self.assertEqual(self.started("""\
            import subprocess

            def run(argv):
                return subprocess.run(argv)

            class T:
                def test(self):
                    for argv in (["prog-a", "x"],
                                 ["prog-b"]):
                        run(argv)
                    subprocess.run(["prog-c"])
            """), [("m.py:11", "prog-c"), ("m.py:8 (started at m.py:10)", "prog-a"),
                   ("m.py:9 (started at m.py:10)", "prog-b")])


if __name__ == "__main__":
    unittest.main()
