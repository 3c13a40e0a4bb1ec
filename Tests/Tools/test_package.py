#!/usr/bin/env python3
"""The Debian package of the administrator's command: built with the package
preset and cpack, its files, its declared dependencies against the libraries
the command needs, and the packaged command run on the example machine's dump.

    test_package.py --source DIR --work DIR --run-scenario RunScenario

A fresh Debian root is not made here (debootstrap needs root, the archive and
about a minute on every run); what would break an install there is checked
instead: a file missing, a build package among the dependencies, a library
that no dependency provides.
"""

import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import unittest

ARGS = None
PACKAGE = "storage-inventory"
FILES = {"./usr/bin/storage-inventory": "-rwxr-xr-x",
         "./usr/share/man/man1/storage-inventory.1.gz": "-rw-r--r--",
         "./usr/share/doc/storage-inventory/reading-the-records.md": "-rw-r--r--"}


def run(argv, **extra):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600, **extra)
    assert done.returncode == 0, "%s: exit %d\n%s" % (" ".join(argv), done.returncode, done.stdout)
    return done.stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = os.path.join(ARGS.work, "build")
        run(["cmake", "--preset", "package", "-B", build], cwd=ARGS.source)
        run(["cmake", "--build", build, "-j", "4"])
        for old in glob.glob(os.path.join(build, "*.deb")):
            os.remove(old)
        run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake")], cwd=build)
        cls.debs = glob.glob(os.path.join(build, "*.deb"))
        cls.root = os.path.join(ARGS.work, "unpacked")
        shutil.rmtree(cls.root, ignore_errors=True)
        if len(cls.debs) == 1:
            run(["dpkg-deb", "-x", cls.debs[0], cls.root])
        cls.command = os.path.join(cls.root, "usr", "bin", PACKAGE)

    def test_one_package_with_the_command_its_man_page_and_the_page(self):
        self.assertEqual([os.path.basename(d) for d in self.debs], ["storage-inventory_1.0_amd64.deb"])
        listed = {}
        for line in run(["dpkg-deb", "-c", self.debs[0]]).splitlines():
            mode, _, _, _, _, name = line.split(None, 5)
            if not mode.startswith("d"):
                listed[name] = mode
        self.assertEqual(listed, FILES)
        with open(os.path.join(ARGS.source, "docs", "reading-the-records.md"), "rb") as f:
            page = f.read()
        with open(os.path.join(self.root, "usr/share/doc/storage-inventory/reading-the-records.md"), "rb") as f:
            self.assertEqual(f.read(), page)

    def test_dependencies_are_the_libraries_the_command_needs(self):
        fields = run(["dpkg-deb", "-f", self.debs[0], "Package", "Depends", "Architecture"])
        self.assertIn("Package: storage-inventory\n", fields)
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        declared = {d.split()[0] for d in depends.split(", ")}
        # The package of each library the dynamic linker loads for the command.
        libraries = re.findall(r"(?:=> )?(/\S+) \(0x", run(["ldd", self.command]))
        needed = set()
        for library in libraries:
            owner = subprocess.run(["dpkg", "-S", os.path.realpath(library)], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
            if owner.returncode != 0:   # /lib64 and /usr/lib name the same files; dpkg knows one of them
                owner = subprocess.run(["dpkg", "-S", library], stdout=subprocess.PIPE, text=True)
            self.assertEqual(owner.returncode, 0, "no package owns %s" % library)
            needed.add(owner.stdout.split(":")[0])
        self.assertEqual(declared, needed, "Depends: %s; the command loads %s" % (depends, libraries))
        self.assertFalse([d for d in declared if d.endswith("-dev") or d in ("clang", "cmake", "nlohmann-json3-dev")])
        self.assertTrue(all(re.match(r"^\S+ \(>= [\w.:~+-]+\)$", d) for d in depends.split(", ")), depends)

    def test_packaged_command_reads_the_example_machine(self):
        dump = os.path.join(ARGS.work, "example.bin")
        run([ARGS.run_scenario, os.path.join(ARGS.source, "Tests/Scenarios/example.json"), "--dump", dump])
        table = run([self.command, dump])
        self.assertRegex(table, r"^.*example\.bin: SMBIOS 3 entry point, 17 structures, 6 drive record\(s\)")
        self.assertRegex(table, r"\nHandle +Drive type +Serial +Model ")
        self.assertEqual(len(re.findall(r"^0x000[2-7] ", table, re.M)), 6)
        usage = run([self.command, "--help"])
        self.assertTrue(usage.startswith("usage: storage-inventory [FILE]"), usage)

    def test_man_page_names_every_option_and_exit_status(self):
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/storage-inventory.1.gz"), "rt") as f:
            page = f.read()
        self.assertTrue(page.startswith(".TH STORAGE-INVENTORY 1 "))
        usage = run([self.command, "--help"])
        options = re.findall(r"^  (--[a-z]+)", usage, re.M)
        self.assertEqual(len(options), 3, usage)
        for option in options:
            self.assertIn(".B" + " \\-\\-" + option[2:], page.replace("BI ", "B ").replace("BR ", "B "), option)
        for status in re.findall(r"(\d) [a-z]", usage.split("exit status:", 1)[1]):
            self.assertIn(".B %s\n" % status, page)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--run-scenario", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.source, ARGS.work = os.path.abspath(ARGS.source), os.path.abspath(ARGS.work)
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
