#!/usr/bin/env python3
"""The Debian package of the administrator's command: built with the package
preset and cpack, its files, its declared dependencies against the libraries
the command needs, its maintainer scripts and systemd units (systemd-analyze
verify), lintian's
verdict, its hardening, and the packaged command run on the example
machine's dump and, as the service runs it, on a machine without a table.

    test_package.py --source DIR --work DIR --run-scenario RunScenario

A fresh Debian root is not made here (debootstrap needs root, the archive and
about a minute on every run); what would break an install there is checked
instead: a file missing, a build package among the dependencies, a library
that no dependency provides, a unit systemd refuses.
"""

import argparse
import glob
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Tools", "qemu_run"))
from programs import missing_text  # noqa: E402

ARGS = None
PACKAGE = "storage-inventory"


def unit_dir():
    """Where the package's units go on this release: /lib on Debian 12, /usr/lib after the /usr merge."""
    with open("/etc/os-release") as f:
        bookworm = "VERSION_CODENAME=bookworm" in f.read().split()
    return "lib/systemd/system" if bookworm else "usr/lib/systemd/system"


UNITS = unit_dir()
FILES = {"./usr/sbin/storage-inventory": "-rwxr-xr-x",
         "./usr/share/man/man8/storage-inventory.8.gz": "-rw-r--r--",
         "./usr/share/doc/storage-inventory/reading-the-records.md": "-rw-r--r--",
         "./usr/share/doc/storage-inventory/copyright": "-rw-r--r--",
         "./usr/share/doc/storage-inventory/changelog.gz": "-rw-r--r--",
         "./%s/storage-inventory.service" % UNITS: "-rw-r--r--",
         "./%s/storage-inventory.timer" % UNITS: "-rw-r--r--"}
CHANGELOG = "Tools/SmbiosDecode/debian/changelog"
TEXTFILE = "/var/lib/prometheus/node-exporter"
# What lintian may say of the package, and why each is accepted: built with
# _FORTIFY_SOURCE=2, the command links no checked form of a C library call,
# since at each such call (snprintf, memcpy, read) the compiler either proves
# the size fits or cannot know the buffer's size; lintian finds the checked
# forms only.
LINTIAN_ACCEPTED = {"I: storage-inventory: hardening-no-fortify-functions [usr/sbin/storage-inventory]"}


def changelog_version(source):
    """The version of the changelog's first entry: the one home of the command's version."""
    with open(os.path.join(source, CHANGELOG)) as f:
        return re.match(r"^storage-inventory \(([^)]+)\) ", f.readline()).group(1)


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
        cls.command = os.path.join(cls.root, "usr", "sbin", PACKAGE)
        cls.version = changelog_version(ARGS.source)

    def test_one_package_with_the_command_its_man_page_and_the_page(self):
        self.assertEqual([os.path.basename(d) for d in self.debs], ["storage-inventory_%s_amd64.deb" % self.version])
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
        fields = run(["dpkg-deb", "-f", self.debs[0], "Package", "Version", "Maintainer", "Depends", "Architecture"])
        self.assertIn("Package: storage-inventory\nVersion: %s\n" % self.version, fields)
        with open(os.path.join(ARGS.source, CHANGELOG)) as f:
            trailer = re.search(r"^ -- (.+?)  ", f.read(), re.M).group(1)
        self.assertIn("Maintainer: %s\n" % trailer, fields)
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
        with gzip.open(os.path.join(self.root, "usr/share/man/man8/storage-inventory.8.gz"), "rt") as f:
            page = f.read()
        self.assertRegex(page, r'^\.TH STORAGE-INVENTORY 8 "\d{4}-\d\d-\d\d" "storage-inventory %s" ' %
                         re.escape(self.version))
        self.assertEqual(run([self.command, "--version"]), "storage-inventory %s\n" % self.version)
        usage = run([self.command, "--help"])
        offered = set(re.findall(r"^  (--[a-z]+)", usage, re.M))
        described = {"--" + o.replace("\\-", "-") for o in re.findall(r"^\.B[IR]? \\-\\-([a-z\\-]+)", page, re.M)}
        self.assertIn("--version", offered)
        self.assertEqual(described, offered, "the man page's options against --help")
        statuses = re.findall(r"(\d) [a-z]", usage.split("exit status:", 1)[1])
        self.assertEqual(re.findall(r"^\.B (\d)$", page.split(".SH EXIT STATUS", 1)[1].split(".SH", 1)[0], re.M),
                         statuses)

    def test_units_and_maintainer_scripts(self):
        units = os.path.join(self.root, UNITS)
        with open(os.path.join(units, "storage-inventory.service")) as f:
            service = f.read()
        command = re.search(r"^ExecStart=(.*)$", service, re.M).group(1).split()
        self.assertEqual(command, ["/usr/sbin/storage-inventory", "--prometheus", TEXTFILE + "/storage_inventory.prom"])
        self.assertIn("\nType=oneshot\n", service)
        # systemd's own checks of both units; the service's program is the packaged one (this machine need not
        # have the package installed), man pages are looked for in the fresh root's check, not here.
        self.assertTrue(shutil.which("systemd-analyze"), missing_text("systemd-analyze"))
        check = os.path.join(ARGS.work, "units")
        shutil.rmtree(check, ignore_errors=True)
        os.makedirs(check)
        with open(os.path.join(check, "storage-inventory.service"), "w") as f:
            f.write(service.replace("ExecStart=" + command[0], "ExecStart=" + self.command))
        shutil.copy(os.path.join(units, "storage-inventory.timer"), check)
        verified = subprocess.run(["systemd-analyze", "verify", "--man=no"] +
                                  [os.path.join(check, u) for u in ("storage-inventory.timer", "storage-inventory.service")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual((verified.returncode, verified.stdout), (0, ""))
        with open(os.path.join(units, "storage-inventory.timer")) as f:
            timer = f.read()
        for line in ("OnBootSec=0", "OnUnitActiveSec=15min", "WantedBy=timers.target",
                     "ConditionPathIsDirectory=" + TEXTFILE):
            self.assertIn("\n%s\n" % line, timer)
        # The timer is enabled on installation and stopped on removal, as Debian's textfile collectors' are.
        scripts = os.path.join(ARGS.work, "control")
        shutil.rmtree(scripts, ignore_errors=True)
        run(["dpkg-deb", "-e", self.debs[0], scripts])
        with open(os.path.join(scripts, "postinst")) as f:
            self.assertIn("deb-systemd-helper enable 'storage-inventory.timer'", f.read())
        with open(os.path.join(scripts, "prerm")) as f:
            self.assertIn("deb-systemd-invoke stop 'storage-inventory.timer'", f.read())
        for name in ("postinst", "prerm", "postrm"):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(scripts, name)).st_mode), 0o755, name)
            self.assertEqual(run(["sh", "-n", os.path.join(scripts, name)]), "")

    def test_lintian_says_only_what_is_explained(self):
        self.assertTrue(shutil.which("lintian"), missing_text("lintian"))
        done = subprocess.run(["lintian", "--info", "--pedantic", self.debs[0]], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=300)
        said = {l for l in done.stdout.splitlines() if re.match(r"^[EWIPX]: ", l)}
        self.assertEqual(said - LINTIAN_ACCEPTED, set(), done.stdout)

    def test_configure_names_a_missing_build_package(self):
        """Without dpkg-dev, cpack made a package without Depends and said nothing: configure now stops and
        names the package. The programs are hidden by ignoring the folders they are in (the compilers and
        Ninja given by their paths)."""
        folder = os.path.join(ARGS.work, "no-dpkg-dev")
        shutil.rmtree(folder, ignore_errors=True)
        given = ["-D%s=%s" % (name, shutil.which(program)) for name, program in
                 (("CMAKE_C_COMPILER", "clang"), ("CMAKE_CXX_COMPILER", "clang++"), ("CMAKE_MAKE_PROGRAM", "ninja"))]
        done = subprocess.run(["cmake", "--preset", "package", "-B", folder, "-DCMAKE_IGNORE_PATH=" +
                               ";".join(os.environ.get("PATH", "").split(":") + ["/usr/bin", "/bin", "/usr/sbin", "/sbin"])]
                              + given, cwd=ARGS.source, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=300)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertRegex(" ".join(done.stdout.split()), r"The package's build needs dpkg-shlibdeps: install the "
                                                        r"Debian package dpkg-dev")

    def test_service_command_writes_the_metrics_without_a_table(self):
        """The service's command on a machine whose firmware left no table: the file is written all the same,
        with the exit status the unit fails with."""
        root = os.path.join(ARGS.work, "no-table")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "textfile"))
        target = os.path.join(root, "textfile", "storage_inventory.prom")
        done = subprocess.run([self.command, "--root", root, "--prometheus", target], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"^storage-inventory: no SMBIOS table at .*\n$")
        with open(target) as f:
            metrics = f.read()
        self.assertIn("\nstorage_inventory_exit_status 1\n", metrics)
        self.assertIn('\nstorage_inventory_build_info{version="%s"} 1\n' % self.version, metrics)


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
