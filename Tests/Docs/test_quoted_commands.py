#!/usr/bin/env python3
"""What README.md and the pages under docs/ quote, checked against the tree.

    test_quoted_commands.py --source DIR --build DIR

From the code blocks and inline code of each page:
  - every program a command runs exists: a script or Python package of the
    tree, a build output of the host build (a quoted build/host/... is looked
    for in --build), a module or flash image that the efi build makes;
  - every option a command passes is one that program offers (its --help, a
    subcommand's --help, the script's own text, the CMake presets, targets
    and test labels); dmidecode's options are checked when it is installed;
  - every folder of the README's layout and every tree path quoted exists;
  - every GUID quoted is one of the code's (the headers, the modules' and
    fixtures' file GUIDs, the flash-image CMake), and a GUID quoted next to a
    GUID name (or in a table row with a module's name) is that name's;
  - every dependency expression quoted is the one in a module's .depex file,
    and each module's expression is quoted;
  - what the administrator's and the integrator's pages say the records hold
    (each claim's words on its page) is what the inventory gives on the
    machine Tests/Docs/record-claims.json describes, decoded by SmbiosDecode;
    the JSON keys and columns of the field table are the decoder's, and its
    exit statuses are the ones the page gives;
  - the integrator's SMBIOS structure files, spelled out as bytes, are the
    runner's blobs of the example machine, its QEMU lines give those files
    and -nodefaults, and its CMOS staging options are the runner's.
No QEMU, no firmware build: the efi build outputs are checked by name.
Where a page or a program moves, the paths below are the one place to fix.
"""

import argparse
import fnmatch
import glob
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tools"))
from smbios_fixture import example_sysfs  # noqa: E402

PAGES = ["README.md", "docs/integration.md", "docs/reading-the-records.md", "docs/scenarios.md"]
# The scenario format's page and the code that reads scenarios: the emulator's
# section readers, the names its services, faults, GUIDs and NVMe commands
# take, and the QEMU runner's readers of the "qemu" section.
SCENARIO_PAGE = "docs/scenarios.md"
SCENARIO_READERS = ["Platform/Host/ScenarioLoader.cpp", "Platform/Host/Scenario/*.cpp",
                    "Platform/Host/Devices/*/*Scenario.cpp", "Platform/Host/Smm/SmmSections.*"]
SCENARIO_NAMES = ["Platform/Host/**/*.cpp"]
QEMU_READERS = ["Tools/qemu_run/machine.py", "Tools/qemu_run/host.py"]
CMOS_STAGING = "Tools/qemu_run/cmos_staging.py"
# Outside programs a page's commands start: they must be rows of the set-up's
# table; QEMU's command lines are checked against the runner's machine for
# the code image they boot (Debian's build of that name in OVMF_DIR).
PROGRAMS_TABLE = "scripts/programs.tsv"
OUTSIDE_PROGRAMS = ("qemu-system-x86_64", "cp", "UEFIExtract")
QEMU_RUNNER = "Tools/qemu_run"
OVMF_DIR = "/usr/share/OVMF"
# The EDK2 package: its folder in the tree, its DSC and FDF fragments, the CMake
# that writes its binary module manifests, and the page that quotes its lines.
EDK2_PACKAGE = "NorvPlatformPkg"
EDK2_DSC_FRAGMENT = "NorvPlatformPkg.dsc.inc"
EDK2_FDF_FRAGMENT = "NorvPlatformPkg.fdf.inc"
EDK2_RULES = "NorvPlatformPkgRules.fdf.inc"
EDK2_PACKAGE_CMAKE = "cmake/Edk2Package.cmake"
EDK2_PAGE = "docs/integration.md"
# The module dependency expressions that docs/integration.md quotes.
MODULE_DEPEX = "Universal/**/*.depex"
DEPEX_PAGE = "docs/integration.md"
# Quoted build outputs: build/host/X is X in the host build this test runs in
# (the host-asan preset's folder as well); build/efi/ outputs are checked by name.
HOST_BUILD = "build/host/"
EFI_BUILD = "build/efi/"
# The administrator's command as its Debian package installs it: the host
# build's SmbiosDecode under another name (Tools/SmbiosDecode/Package.cmake).
INSTALLED_COMMAND = "storage-inventory"
PACKAGE_CMAKE = "Tools/SmbiosDecode/Package.cmake"
# The one home of the command's version (the first entry of its changelog),
# and the source its section 8 man page is made from.
VERSION_HOME = "Tools/SmbiosDecode/debian/changelog"
MAN_PAGE = "Tools/SmbiosDecode/storage-inventory.8.in"
UNITS = "Tools/SmbiosDecode/debian"   # the systemd units the package ships
# Top-level folders whose quoted paths must exist in the tree.
TREE_ROOTS = ("Include/", "Kit/", "Library/", "Universal/", "Platform/", "Tools/", "Tests/", "Fuzz/", "docs/",
              "scripts/", "cmake/")

GUID_RE = re.compile(r"\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b")
GUID_NAME_RE = re.compile(r"\bg[A-Z]\w*Guid\b")

SOURCE = BUILD = None


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def blocks(text):
    """(kind, lines) of each code block: fenced blocks with their language
    ("" when none), and indented blocks (4 spaces after a blank line) as ""."""
    out, lines, i = [], text.splitlines(), 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            kind, body = line[3:].strip(), []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            out.append((kind, body))
        elif line.startswith("    ") and (i == 0 or not lines[i - 1].strip()) and not line.lstrip().startswith(("-", "|")):
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
            out.append(("", body))
            continue
        i += 1
    return out


def inline_code(text):
    without_fences = re.sub(r"```.*?```", "", text, flags=re.S)
    return re.findall(r"`([^`\n]+)`", without_fences)


def cmake_texts():
    paths = glob.glob(os.path.join(SOURCE, "**", "CMakeLists.txt"), recursive=True) + \
        glob.glob(os.path.join(SOURCE, "cmake", "*.cmake"))
    return {p: read(p) for p in paths if "/build/" not in os.path.relpath(p, SOURCE).join("//")}


def header_guids():
    """GUID name -> value from every header of the tree."""
    names = {}
    for path in glob.glob(os.path.join(SOURCE, "**", "*.h"), recursive=True):
        if os.path.relpath(path, SOURCE).startswith("build"):
            continue
        text = read(path).replace("\\\n", " ")
        text = re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)
        macros = dict(re.findall(r"#\s*define\s+(\w+)\s+(\{[^;\n]*\}\s*\})", text))
        for name, value in re.findall(r"EFI_GUID\s+(g\w+)\s*=\s*(\w+|\{[^;]*\})\s*;", text):
            numbers = [int(x, 16) for x in re.findall(r"0x[0-9A-Fa-f]+", macros.get(value, value))]
            if len(numbers) == 11:
                names[name] = "%08X-%04X-%04X-%02X%02X-%s" % (tuple(numbers[:5]) + (
                    "".join("%02X" % b for b in numbers[5:]),))
    return names


def module_guids(texts):
    """Module or fixture name (or the stem of a module's second FFS file) -> its file GUID, and every other GUID
    the CMake files set."""
    modules, others = {}, set()
    for text in texts.values():
        for name, guid in re.findall(r"\bfw_module\(\s*(\w+)[^)]*?\bGUID\s+(" + GUID_RE.pattern + ")", text, re.S):
            modules[name] = guid.upper()
        for name, guid in re.findall(r"^\s*(?:fixture|boot_time_point|boot_time_storage_connect)\(\s*(\w+)\s+(?:\w+\s+)?("
                                     + GUID_RE.pattern + ")",
                                     text, re.M):
            modules[name] = guid.upper()
        # A second FFS file of a module's image (fw_ffs ... OUTPUT <stem>), under the module's file GUID.
        for guid, stem in re.findall(r"\bfw_ffs\(\s*\w+[^)]*?\bGUID\s+(" + GUID_RE.pattern + r")[^)]*?\bOUTPUT\s+([\w.]+)",
                                     text, re.S):
            modules[stem] = guid.upper()
        for guid in re.findall(r"\bset\(\s*\w+\s+(" + GUID_RE.pattern + r")\s*\)", text):
            others.add(guid.upper())
    return modules, others


def sources(patterns):
    return {p: read(p) for pattern in patterns for p in glob.glob(os.path.join(SOURCE, pattern), recursive=True)}


def scenario_keys():
    """Every key the scenario readers accept: the emulator's sections and the keys their objects take (the
    key lists and comparisons of the readers), and the keys the QEMU runner reads from the "qemu" section,
    its controllers, namespaces and drives, and the smbios entries."""
    keys = set()
    for text in sources(SCENARIO_READERS).values():
        for keys_list in re.findall(r"CheckKeys\s*\([^;]*?\{([^}]*)\}", text, re.S):
            keys.update(re.findall(r'"(\w+)"', keys_list))
        for pattern in (r'contains\s*\(\s*"(\w+)"\s*\)', r'\bKey\s*[!=]=\s*"(\w+)"', r'\bvalue\s*\(\s*"(\w+)"',
                        r'\b(?:Get|Byte)\s*\(\s*"(\w+)"', r'\bFlag\s*\(\s*\w+\s*,\s*"(\w+)"',
                        r'\{\s*"(\w+)",\s*(?:Host::)?Load\w+Section\s*\}'):
            keys.update(re.findall(pattern, text))
    for text in sources(QEMU_READERS).values():
        objects = r"(?:machine|controller|ns|drive|entry|scenario)"
        keys.update(re.findall(r'\b%s(?:\.get\(|\[)\s*"(\w+)"' % objects, text))
        keys.update(re.findall(r'"(\w+)"\s+in\s+%s\b' % objects, text))
    return keys


def scenario_names():
    """Every name a scenario's values take: the services it may leave out (emulator and QEMU fixtures), the
    boot and SMM services its faults fail, the GUID names and the NVMe commands."""
    names = set()
    for text in sources(SCENARIO_NAMES).values():
        for pattern in (r'CheckFault\s*\(\s*"(\w+)"', r'(?:IsServiceLeftOut|FixtureServiceLeftOut)\s*\(\s*"(\w+)"',
                        r'RegisterScenarioGuid\s*\(\s*"(\w+)"',
                        r'\{\s*"(\w+)",\s*g\w+Guid\s*\}'):
            names.update(re.findall(pattern, text))
        # The bodies of the reader of NVMe command names and of the services a scenario leaves out.
        for body in re.findall(r"^(?:NvmeCommandKindFromString|LeaveOut)\b.*?^\}", text, re.M | re.S):
            names.update(re.findall(r'\b(?:Text|Name)\s*==\s*"(\w+)"', body))
    staging = read(os.path.join(SOURCE, CMOS_STAGING))
    for tuple_text in re.findall(r"^(?:FIXTURE|OVMF)_SERVICES\s*=\s*\(([^)]*)\)", staging, re.M):
        names.update(re.findall(r'"(\w+)"', tuple_text))
    return names


def key_tables(text):
    """(header cell, first cells) of each table of a page whose first cells are code."""
    tables, current = [], None
    for line in text.splitlines():
        if not line.startswith("|"):
            current = None
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        if current is None:
            current = (cells[0], [])
            tables.append(current)
        elif not set(cells[0]) <= set("-: "):
            current[1].append(cells[0])
    return tables


def programs_table():
    """The program or path of every row of the set-up's table."""
    rows = [l.split("\t") for l in read(os.path.join(SOURCE, PROGRAMS_TABLE)).splitlines()
            if l.strip() and not l.startswith("#")]
    return {r[0] for r in rows}


def qemu_runner():
    """The QEMU runner's flash and machine modules."""
    path = os.path.join(SOURCE, QEMU_RUNNER)
    if path not in sys.path:
        sys.path.insert(0, path)
    import flash
    import machine
    return flash, machine


def qemu_options(words):
    """[(option, value or None)] of a QEMU command line's words after the program."""
    out, i = [], 1
    while i < len(words):
        value = words[i + 1] if i + 1 < len(words) and not words[i + 1].startswith("-") else None
        out.append((words[i], value))
        i += 2 if value is not None else 1
    return out


def drive_fields(value):
    return dict(part.split("=", 1) for part in value.split(",") if "=" in part)


def pflash_units(options):
    """unit number -> the fields of each -drive if=pflash of OPTIONS."""
    return {fields.get("unit"): fields for o, v in options if o == "-drive" and v and v.startswith("if=pflash")
            for fields in [drive_fields(v)]}


def normal_depex(text):
    return " ".join(" ".join(line.split("#", 1)[0] for line in text.splitlines()).split())


def run_help(argv):
    """(status, text) of ARGV --help; a usage text printed with another exit
    status counts as help (status 0)."""
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, cwd=SOURCE)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, str(e)
    text = done.stdout.decode("utf-8", "replace")
    return (0 if done.returncode == 0 or text.lower().startswith("usage") else done.returncode), text


def command_lines(text):
    """The command lines of a page: each line of its plain code blocks that
    is not a layout line, and inline code that starts with a command."""
    starts = ("python3 ", "bash ", "cmake ", "ctest ", "cpack ", "sudo ", "dmidecode ", "scripts/", HOST_BUILD,
              INSTALLED_COMMAND + " ", "man ", "systemctl ")
    for kind, body in blocks(text):
        if kind:
            continue
        for line in body:
            line = re.sub(r"\s+#.*$", "", line).strip()
            if line and not line.split()[0].endswith("/"):   # a layout line names a folder
                for command in line.split("&&"):
                    yield command.strip()
    for code in inline_code(text):
        if code.startswith(starts) and " " in code:
            yield code


def layout_folders(text):
    for kind, body in blocks(text):
        if kind:
            continue
        for line in body:
            m = re.match(r"^([\w.-]+(?:/[\w.-]+)*/)\s", line + " ")
            if m:
                yield m.group(1)


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.texts = {}
        for page in PAGES:
            path = os.path.join(SOURCE, page)
            if os.path.exists(path):
                cls.texts[page] = read(path)
        cls.cmake = cmake_texts()
        cls.presets = json.loads(read(os.path.join(SOURCE, "CMakePresets.json")))
        cls.helps = {}

    def test_pages_exist_and_link_each_other(self):
        self.assertEqual(sorted(self.texts), sorted(PAGES))
        for page, text in self.texts.items():
            for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
                if "://" in target:
                    continue
                with self.subTest(page=page, link=target):
                    self.assertTrue(os.path.exists(os.path.join(SOURCE, os.path.dirname(page), target)))

    # ---------------------------------------------------------------- commands

    def help_of(self, argv):
        key = tuple(argv)
        if key not in self.helps:
            self.helps[key] = run_help(argv)
        return self.helps[key]

    def check_options(self, where, options, offered):
        for option in options:
            self.assertRegex(offered, r"(^|[\s\[,|(])" + re.escape(option) + r"($|[\s\]=,|)])",
                             "%s: option %s is not offered" % (where, option))

    def check_python(self, where, program, args):
        path = os.path.join(SOURCE, program)
        self.assertTrue(os.path.isfile(path) or os.path.isfile(os.path.join(path, "__main__.py")),
                        "%s: %s is neither a script nor a package with __main__.py" % (where, program))
        options = [a.split("=", 1)[0] for a in args if a.startswith("-")]
        if not options and not (args and re.match(r"^[a-z][a-z-]*$", args[0])):
            return
        code, offered = self.help_of([sys.executable, program, "--help"])
        self.assertEqual(code, 0, "%s: %s --help: %s" % (where, program, offered))
        choices = re.search(r"\{([\w,-]+)\}", offered)   # argparse's list of subcommands
        if choices and args and re.match(r"^[a-z][a-z-]*$", args[0]):
            self.assertIn(args[0], choices.group(1).split(","), "%s: %s has no command %s" % (where, program, args[0]))
            code, sub = self.help_of([sys.executable, program, args[0], "--help"])
            self.assertEqual(code, 0, "%s: %s %s --help: %s" % (where, program, args[0], sub))
            offered += sub
        self.check_options(where, options, offered)

    def check_cmake(self, where, tool, args):
        kinds = {"cmake": ("configurePresets", "buildPresets"), "ctest": ("testPresets",)}[tool]
        building = "--build" in args
        for i, a in enumerate(args):
            value = args[i + 1] if i + 1 < len(args) else None
            if a == "--preset":
                kind = kinds[-1] if building or tool == "ctest" else kinds[0]
                self.assertIn(value, [p["name"] for p in self.presets.get(kind, [])], "%s: preset" % where)
            elif a == "--target":
                self.assertTrue(any(re.search(r"\b(add_custom_target|add_executable|fw_module|fixture)\(\s*%s\b"
                                              % re.escape(value), t) for t in self.cmake.values()),
                                "%s: no target %s" % (where, value))
            elif a == "-L" and tool == "ctest":
                self.assertTrue(any(re.search(r"\bLABELS\s+%s\b" % re.escape(value), t) for t in self.cmake.values()),
                                "%s: no test label %s" % (where, value))

    def check_build_output(self, where, program, args):
        if program.startswith(HOST_BUILD):
            path = os.path.join(BUILD, program[len(HOST_BUILD):])
            self.assertTrue(os.path.isfile(path) and os.access(path, os.X_OK), "%s: %s is not built (looked for %s)" % (where, program, path))
            options = [a for a in args if a.startswith("-")]
            if options:
                code, offered = self.help_of([path, "--help"])
                self.assertEqual(code, 0, "%s: %s --help" % (where, program))
                self.check_options(where, options, offered)

    def package_preset_folder(self):
        """build/<folder> of the configure preset that builds the package (FW_PACKAGE on)."""
        for p in self.presets["configurePresets"]:
            if p.get("cacheVariables", {}).get("FW_PACKAGE") == "ON":
                return p["binaryDir"].replace("${sourceDir}/", "")
        self.fail("no configure preset sets FW_PACKAGE")

    def check_cpack(self, where, args):
        self.assertEqual(args[:1], ["--config"], where)
        self.assertEqual(args[1], self.package_preset_folder() + "/CPackConfig.cmake", where)
        self.assertIn("include(CPack)", read(os.path.join(SOURCE, PACKAGE_CMAKE)))

    def check_dpkg(self, where, args):
        self.assertEqual(args[:1], ["-i"], where)
        version = re.match(r"^%s \(([^)]+)\) " % INSTALLED_COMMAND, read(os.path.join(SOURCE, VERSION_HOME)))
        self.assertTrue(version, "%s: its first line names no version" % VERSION_HOME)
        made = "%s/%s_%s_amd64.deb" % (self.package_preset_folder(), INSTALLED_COMMAND, version.group(1))
        self.assertTrue(fnmatch.fnmatchcase(made, args[1]), "%s: cpack makes %s" % (where, made))

    def check_outside(self, where, program, words):
        """An outside program the set-up installs; cp copies a package file the set-up's table names; a QEMU
        command line's machine and flash options are the runner's for that code image."""
        table = programs_table()
        self.assertIn(program, table, "%s: %s has no row in %s" % (where, program, PROGRAMS_TABLE))
        if program == "cp":
            for source in (w for w in words[1:-1] if os.path.isabs(w)):
                self.assertIn(source, table, "%s: %s has no row in %s" % (where, source, PROGRAMS_TABLE))
        elif program == "qemu-system-x86_64":
            self.check_qemu_machine(where, qemu_options(words))

    def check_qemu_machine(self, where, options):
        units = pflash_units(options)
        self.assertEqual(sorted(units), ["0", "1"], "%s: pflash units 0 and 1" % where)
        stock = os.path.join(OVMF_DIR, os.path.basename(units["0"]["file"]))
        if not os.path.exists(stock):
            return   # Debian's ovmf is not installed here: nothing to pair the image with
        flash, machine = qemu_runner()
        # A line with the store that has keys enrolled boots with Secure Boot, which needs the memory the
        # runner gives it.
        enrolled = os.path.basename(units["1"]["file"]).endswith(".ms.fd")
        paired = flash.pair(stock, enrolled=enrolled)
        if enrolled:
            import firmware
            self.assertGreaterEqual(int(dict(options)["-m"]), firmware.SECURE_BOOT_MEMORY_MIB, where)
        work = tempfile.mkdtemp()
        try:
            expected = qemu_options([None] + machine.machine_options({}, smm=paired.smm)[1:] +
                                    flash.flash_options(paired, work) + machine.debug_console_options("debugcon.log"))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        given = dict((o, v) for o, v in options if o not in ("-global", "-drive", "-smbios", "-device"))
        for option in ("-machine", "-accel"):
            self.assertEqual(given.get(option), dict(expected)[option], "%s: %s of %s" % (where, option, stock))
        self.assertEqual(sorted(v for o, v in options if o == "-global"),
                         sorted(v for o, v in expected if o == "-global"), "%s: -global options of %s" % (where, stock))
        self.assertEqual(given.get("-debugcon"), dict(expected)["-debugcon"], where)
        for unit, fields in pflash_units(expected).items():
            self.assertEqual({k: v for k, v in units[unit].items() if k != "file"},
                             {k: v for k, v in fields.items() if k != "file"}, "%s: pflash unit %s" % (where, unit))
        self.assertEqual(os.path.basename(units["1"]["file"]), os.path.basename(paired.variables),
                         "%s: the variable store of %s" % (where, stock))

    def test_commands_run_what_exists_with_options_it_offers(self):
        checked = 0
        for page, text in self.texts.items():
            for line in command_lines(text):
                where = "%s: %s" % (page, line)
                with self.subTest(command=line):
                    # "[--dump FILE]": an optional part is checked as if given.
                    words = [w.strip("[]") for w in shlex.split(line) if "=" not in w or w.startswith("-")]
                    if words and words[0] == "sudo":
                        words = words[1:]
                    program, args = words[0], words[1:]
                    if program == "python3":
                        self.check_python(where, args[0], args[1:])
                    elif program == "bash" or program.startswith("scripts/"):
                        script = args[0] if program == "bash" else program
                        rest = args[1:] if program == "bash" else args
                        self.assertTrue(os.path.isfile(os.path.join(SOURCE, script)), where)
                        own = read(os.path.join(SOURCE, script))
                        for option in (a for a in rest if a.startswith("--")):
                            self.assertTrue(option in own, "%s: %s does not take %s" % (where, script, option))
                    elif program in ("cmake", "ctest"):
                        self.check_cmake(where, program, args)
                    elif program.startswith(HOST_BUILD):
                        self.check_build_output(where, program, args)
                    elif program == INSTALLED_COMMAND:
                        self.check_build_output(where, HOST_BUILD + "Tools/SmbiosDecode", args)
                    elif program == "cpack":
                        self.check_cpack(where, args)
                    elif program == "dpkg":
                        self.check_dpkg(where, args)
                    elif program == "systemctl":
                        units = [a for a in args if a.endswith((".service", ".timer"))]
                        self.assertTrue(units, where)
                        for unit in units:
                            self.assertTrue(os.path.isfile(os.path.join(SOURCE, UNITS, unit)),
                                            "%s: the package ships no %s" % (where, unit))
                    elif program == "man":
                        self.assertIn(args, ([INSTALLED_COMMAND], ["8", INSTALLED_COMMAND]), where)
                        self.assertTrue(os.path.isfile(os.path.join(SOURCE, MAN_PAGE)), where)
                    elif program in OUTSIDE_PROGRAMS:
                        self.check_outside(where, program, shlex.split(line))
                    elif program == "dmidecode":
                        code, offered = self.help_of(["dmidecode", "--help"])
                        if code is None:
                            continue   # not installed here; it is the operating system's tool
                        self.check_options(where, [a for a in args if a.startswith("-")], offered)
                    else:
                        self.fail("%s: no rule checks the program %s" % (where, program))
                    checked += 1
        self.assertGreater(checked, 10)

    # ---------------------------------------------------------------- paths

    def test_quoted_paths_exist(self):
        modules, _ = module_guids(self.cmake)
        for page, text in self.texts.items():
            quoted = set(layout_folders(text))
            for code in inline_code(text) + [w for k, b in blocks(text) if not k for l in b for w in l.split()]:
                for word in code.split():
                    if word.startswith(TREE_ROOTS + (HOST_BUILD, EFI_BUILD)):
                        quoted.add(word.rstrip(".,;:)"))
            for path in sorted(quoted):
                with self.subTest(page=page, path=path):
                    if path.startswith(HOST_BUILD):
                        continue   # the commands' test looks at the programs it runs
                    if path.startswith(EFI_BUILD):
                        name = os.path.basename(path)
                        stem, ext = os.path.splitext(name)
                        if ext in (".efi", ".ffs") and "*" not in stem and "<" not in stem:
                            self.assertIn(stem, modules, "%s: no module %s" % (page, stem))
                        elif "*" not in name:
                            self.assertTrue(any(name in t for t in self.cmake.values()),
                                            "%s: no build step makes %s" % (page, name))
                        continue
                    pattern = re.sub(r"<[^>]+>", "*", path)
                    self.assertTrue(glob.glob(os.path.join(SOURCE, pattern)), "%s: %s is not in the tree" % (page, path))

    # ---------------------------------------------------------------- GUIDs

    def test_quoted_guids_are_the_codes(self):
        names = header_guids()
        modules, others = module_guids(self.cmake)
        known = set(names.values()) | set(modules.values()) | others
        self.assertIn("gEfiSmbiosProtocolGuid", names)
        self.assertIn("StorageInventoryDxe", modules)
        for page, text in self.texts.items():
            for line in text.splitlines():
                guids = [g.upper() for g in GUID_RE.findall(line)]
                quoted_names = GUID_NAME_RE.findall(line)
                for name in quoted_names:
                    with self.subTest(page=page, name=name):
                        self.assertIn(name, names, "%s: %s is no GUID name of the headers" % (page, name))
                for guid in guids:
                    with self.subTest(page=page, guid=guid):
                        self.assertTrue(guid in known, "%s: %s is no GUID of the code" % (page, guid))
                if len(guids) == 1:
                    for name in quoted_names:
                        self.assertEqual(names.get(name), guids[0], "%s: %s" % (page, line))
                    for module, guid in modules.items():
                        if line.startswith("|") and re.search(r"\b%s\b" % module, line):   # a table row
                            with self.subTest(page=page, module=module):
                                self.assertEqual(guid, guids[0], "%s: %s" % (page, line))

    def test_dependency_expressions_are_the_modules(self):
        files = {os.path.relpath(p, SOURCE): normal_depex(read(p))
                 for p in glob.glob(os.path.join(SOURCE, MODULE_DEPEX), recursive=True)}
        self.assertGreaterEqual(len(files), 2)
        quoted = [normal_depex("\n".join(body)) for kind, body in blocks(self.texts[DEPEX_PAGE]) if kind == "depex"]
        for expression in quoted:
            self.assertIn(expression, files.values(), "quoted expression not in any .depex: " + expression)
        for path, expression in files.items():
            self.assertIn(expression, quoted, "%s is not quoted in %s" % (path, DEPEX_PAGE))


    # ---------------------------------------------------------------- the EDK2 package

    def test_edk2_tree_lines_are_the_packages(self):
        """The integrator's DSC and FDF lines include files of the package, the rules quoted are the
        package's rules, and the INFs the page names are the ones its fragments name, each made by
        the package's build for an FFS file of that name."""
        text = self.texts[EDK2_PAGE]
        fragments = {name: read(os.path.join(SOURCE, EDK2_PACKAGE, name))
                     for name in os.listdir(os.path.join(SOURCE, EDK2_PACKAGE)) if name.endswith(".inc")}
        quoted = [(kind, body) for kind, body in blocks(text) if kind in ("dsc", "fdf")]
        includes = [l.split()[1] for _, body in quoted for l in body if l.startswith("!include")]
        self.assertGreaterEqual(len(includes), 3)
        for path in includes:
            with self.subTest(include=path):
                self.assertTrue(path.startswith(EDK2_PACKAGE + "/") and path.split("/", 1)[1] in fragments,
                                "%s: %s is no fragment of the package" % (EDK2_PAGE, path))
        self.assertEqual(sorted(set(includes)), sorted("%s/%s" % (EDK2_PACKAGE, n) for n in fragments))

        def rules(lines):
            kept = [l.rstrip() for l in lines if l.strip() and not l.lstrip().startswith("#")]
            return kept[next(i for i, l in enumerate(kept) if l.startswith("[Rule.")):]
        quoted_rules = [rules(body) for _, body in quoted if any(l.startswith("[Rule.") for l in body)]
        self.assertEqual(quoted_rules, [rules(fragments[EDK2_RULES].splitlines())])

        made = re.search(r"set\(EDK2_PACKAGE_FFS([^)]*)\)", read(os.path.join(SOURCE, EDK2_PACKAGE_CMAKE))).group(1)
        modules, _ = module_guids(self.cmake)
        named = set()
        for name in (EDK2_DSC_FRAGMENT, EDK2_FDF_FRAGMENT):
            infs = set(re.findall(r"%s/Binaries/(\S+\.inf)" % EDK2_PACKAGE, fragments[name]))
            self.assertTrue(infs, name)
            named |= infs
        for inf in sorted(named):
            with self.subTest(inf=inf):
                image, file_name = inf.split("/")
                self.assertIn(image, modules, "%s names no module's image" % inf)
                stems = [stem for stem in made.split() if stem.replace(".", "") == file_name[:-4]]
                self.assertEqual(len(stems), 1, "%s: no FFS file of %s has this manifest" % (inf, EDK2_PACKAGE_CMAKE))
                self.assertIn("`%s`" % inf, text, "%s does not name %s" % (EDK2_PAGE, inf))
        page_infs = set(re.findall(r"`(\w+/\w+\.inf)`", text))
        self.assertEqual(page_infs, named, "%s names other INFs than the fragments" % EDK2_PAGE)
        for inf in (l.split("|")[-1].strip() for _, body in quoted for l in body if l.strip().endswith(".inf")):
            with self.subTest(inf=inf):
                self.assertTrue(inf.startswith(EDK2_PACKAGE + "/"), inf)
                if not inf.startswith(EDK2_PACKAGE + "/Binaries/"):
                    self.assertTrue(os.path.isfile(os.path.join(SOURCE, inf)), "%s: no %s" % (EDK2_PAGE, inf))
        for macro in re.findall(r"-D (NORV_\w+)", text):
            for name in (EDK2_DSC_FRAGMENT, EDK2_FDF_FRAGMENT):
                self.assertIn("$(%s)" % macro, fragments[name], "%s does not read %s" % (name, macro))

CLAIMS_MACHINE = "Tests/Docs/record-claims.json"
EXAMPLE_MACHINE = "Tests/Scenarios/example.json"
RECORDS_PAGE = "docs/reading-the-records.md"


def by_serial(drives):
    return {d["serialNumber"]: d for d in drives}


# (page, the words the page says, what the claim machine's records must show)
RECORD_CLAIMS = [
    (RECORDS_PAGE, "7,814,037,168 sectors give 4000786, not 4000787",
     lambda d: by_serial(d)["SECTORS"]["capacityMb"] == 4000786),
    (RECORDS_PAGE, "a 4Kn drive of 3,906,469,888 sectors of 4096 bytes gives 16000897",
     lambda d: by_serial(d)["4KN"]["capacityMb"] == 16000897),
    (RECORDS_PAGE, "A 512e drive (larger physical sectors, bit 13) counts 512",
     lambda d: by_serial(d)["512E"]["capacityMb"] == 31251759104 // 1000 * 512 // 1000),
    (RECORDS_PAGE, "MP 65535, that is 655.35 W, gives 143",
     lambda d: by_serial(d)["MP65535"]["powerWattage"] == 143),
    (RECORDS_PAGE, "3 only for slot type 0x20 (U.2), 5 for the M.2 sockets 0x14 to 0x17, 0 for every other type, "
     "the U.2 type 0x1F among them",
     lambda d: by_serial(d)["MP65535"]["slot"]["slotType"] == 0x1F and by_serial(d)["MP65535"]["formFactor"] == 0),
    (RECORDS_PAGE, "a drive that aborts READ LOG EXT for them (every QEMU disk does) reads 0, which is `null`",
     lambda d: [by_serial(d)["SECTORS"]["raw"][k] for k in ("powerOnHoursLow", "powerOnHoursHigh")] == [0, 0] and
     by_serial(d)["SECTORS"]["powerOnHours"] is None),
    (RECORDS_PAGE, "(`raw.worldWideName`, e.g. 0xC3D4A1B2C5005000)",
     lambda d: by_serial(d)["WWN"]["raw"]["worldWideName"] == 0xC3D4A1B2C5005000),
    (RECORDS_PAGE, "as the drive's own tools show it (0x5000C500A1B2C3D4)",
     lambda d: by_serial(d)["WWN"]["worldWideName"] == 0x5000C500A1B2C3D4 and
     by_serial(d)["WWN"]["worldWideNameHex"] == "0x5000c500a1b2c3d4"),
    (RECORDS_PAGE, "`worldWideName` is `null` and `ieeeOui` holds the OUI",
     lambda d: all(r["worldWideName"] is None and r["ieeeOui"] == ((r["raw"]["worldWideName"] & 0xFFFFFF) or None)
                   for r in d if r["driveType"] == 1)),
    (RECORDS_PAGE, "SATA: not read, `null`",
     lambda d: all(by_serial(d)[s][k] is None for s in ("SECTORS", "WWN")
                   for k in ("percentageUsed", "powerWattage", "healthStatus", "healthStatusName", "ieeeOui"))),
    (RECORDS_PAGE, "has a device kind other than 8 (storage): none of that controller's drives is reported",
     lambda d: not any(s.startswith("DROPPED") for s in by_serial(d)) and {"SECTORS", "WWN"} <= set(by_serial(d))),
    ("docs/integration.md", "the path of the root port above it, `PciRoot(0x0)/Pci(0x1C,0x0)`, both match",
     lambda d: by_serial(d)["BRIDGE"]["type203"]["devicePath"] == "PciRoot(0x0)/Pci(0x1C,0x0)"),
    ("docs/integration.md", "matches as `PciRoot(0x0)/Pci(0x1B,0x0)`: every controller behind that root port "
     "matches it, not only the one whose namespace it names",
     lambda d: by_serial(d)["NS-A"]["type203Handle"] == by_serial(d)["NS-B"]["type203Handle"] == "0x0cb2"),
]


def stamped(line):
    """A metrics line with the time of the run left out: the page shows one run, the test makes another."""
    return re.sub(r"^(storage_inventory_last_run_timestamp_seconds) \d+$", r"\1 TIME", line)


def words(text):
    return " ".join(text.split())


class RecordClaims(unittest.TestCase):
    """The pages' claims about the records, against the inventory on the claim machine."""

    @classmethod
    def setUpClass(cls):
        cls.decoder = os.path.join(BUILD, "Tools", "SmbiosDecode")
        dump = os.path.join(BUILD, "Tests", "Docs", "record-claims.bin")
        os.makedirs(os.path.dirname(dump), exist_ok=True)
        run = subprocess.run([os.path.join(BUILD, "Tools", "RunScenario"), os.path.join(SOURCE, CLAIMS_MACHINE),
                              "--dump", dump], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        assert run.returncode == 0, run.stdout
        cls.dump = dump
        decoded = subprocess.run([cls.decoder, dump, "--json"], stdout=subprocess.PIPE, text=True, timeout=60)
        cls.drives = json.loads(decoded.stdout)["drives"]
        cls.table = subprocess.run([cls.decoder, dump], stdout=subprocess.PIPE, text=True, timeout=60).stdout
        cls.pages = {page: words(read(os.path.join(SOURCE, page))) for page in set(p for p, _, _ in RECORD_CLAIMS)}

    def test_each_claim_is_on_its_page_and_holds(self):
        for page, claim, holds in RECORD_CLAIMS:
            with self.subTest(claim=claim):
                self.assertIn(words(claim), self.pages[page], "%s no longer says this; change RECORD_CLAIMS too" % page)
                self.assertTrue(holds(self.drives), "%s says %r; the claim machine's records: %s" %
                                (page, claim, json.dumps(self.drives)))

    def test_field_table_keys_and_columns_are_the_decoders(self):
        header = self.table.splitlines()[2]
        columns = [c for c in re.split(r"\s{2,}", header.strip())]
        rows = [line for line in read(os.path.join(SOURCE, RECORDS_PAGE)).splitlines()
                if re.match(r"\| 0x[0-9A-F]{2} \|", line)]
        self.assertGreaterEqual(len(rows), 15)
        for row in rows:
            named = re.search(r"\(([^)]*)\)", row.split("|")[3])
            if named is None:
                continue
            keys = re.findall(r"`(\w+)`", named.group(1))
            column = named.group(1).rsplit(",", 1)[-1].strip()
            with self.subTest(row=row.split("|")[3].strip()):
                for key in keys:
                    self.assertIn(key, self.drives[0], "JSON key %s" % key)
                self.assertIn(column, columns, "table column %s" % column)

    def test_exit_statuses_are_the_pages(self):
        page = words(read(os.path.join(SOURCE, RECORDS_PAGE)))
        no_record = os.path.join(BUILD, "Tests", "Docs", "no-record")
        os.makedirs(os.path.join(no_record, "sys/firmware/dmi/tables"), exist_ok=True)
        with open(os.path.join(no_record, "sys/firmware/dmi/tables/DMI"), "wb") as f:
            f.write(b"\x7f\x04\xff\xfe\0\0")   # the end structure alone
        cases = [  # (what the page says, command line, exit status)
            ("with 1 when they cannot read the file", [os.path.join(BUILD, "no-such-table")], 1),
            ("or this system's table", ["--root", os.path.join(BUILD, "no-such-root")], 1),
            ("with 2 for a wrong command line", ["--frobnicate"], 2),
            ("with 2 for a wrong command line", [self.dump, "second-file"], 2),
            ("`SmbiosDecode` exit with 0", [self.dump], 0),
            ("with 4 when this system's table holds no drive record", ["--root", no_record], 4),
        ]
        for said, arguments, status in cases:
            with self.subTest(arguments=arguments):
                self.assertIn(said, page)
                run = subprocess.run([self.decoder] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     timeout=60)
                self.assertEqual(run.returncode, status, run.stderr)

    def test_sample_outputs_are_the_commands(self):
        """Every line of the page's text samples is a line the command prints for the example machine:
        its table and metrics read as this system's table, its JSON, and the first line of a dump's table."""
        example = os.path.join(BUILD, "Tests", "Docs", "example")
        dump = os.path.join(example, "smbios.bin")
        if os.path.isdir(os.path.join(example, "sys")):
            shutil.rmtree(os.path.join(example, "sys"))
        os.makedirs(os.path.join(example, "sys/firmware/dmi/tables"), exist_ok=True)
        with open(os.path.join(SOURCE, EXAMPLE_MACHINE)) as f:
            example_sysfs(example, json.load(f))   # the devices the live table's records pair with
        run = subprocess.run([os.path.join(BUILD, "Tools", "RunScenario"), os.path.join(SOURCE, EXAMPLE_MACHINE),
                              "--dump", dump], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout)
        with open(dump, "rb") as f:
            data = f.read()
        length, address = struct.unpack_from("<IQ", data, 0x0C)   # the SMBIOS 3 entry point RunScenario writes
        with open(os.path.join(example, "sys/firmware/dmi/tables/DMI"), "wb") as f:
            f.write(data[address:address + length])   # the bare table, as Linux exposes it
        printed = set()
        for arguments in (["--root", example], ["--root", example, "--prometheus", "-"], ["--root", example, "--json"],
                          ["smbios.bin", "--json"], ["smbios.bin"], ["--version"]):
            out = subprocess.run([self.decoder] + arguments, stdout=subprocess.PIPE, text=True, cwd=example,
                                 timeout=60).stdout
            printed |= {stamped(line.replace(example, "").rstrip()) for line in out.splitlines()}
        samples = [b for kind, b in blocks(read(os.path.join(SOURCE, RECORDS_PAGE))) if kind == "text"]
        self.assertGreaterEqual(len(samples), 4)
        for sample in samples:
            for line in sample:
                with self.subTest(line=line[:60]):
                    self.assertIn(stamped(line.rstrip()), printed, "a sample line the command does not print")

    def test_short_records_are_counted_not_named(self):
        self.assertIn("left out and counted, not named", words(read(os.path.join(SOURCE, RECORDS_PAGE))))
        short = os.path.join(BUILD, "Tests", "Docs", "short-records.bin")
        with open(short, "wb") as f:   # two type 242 structures of 16 bytes, then the end structure
            f.write((b"\xf2\x10\x34\x12" + bytes(12) + b"\0\0") * 2 + b"\x7f\x04\xff\xfe\0\0")
        run = subprocess.run([self.decoder, short], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertIn("2 type 242 structure(s) shorter than 42 bytes left out", run.stderr)
        self.assertNotIn("1234", run.stderr.lower())


EXAMPLE_QEMU_MACHINE = "Tests/Scenarios/qemu-example.json"


def page_structures(text):
    """File name -> bytes of each SMBIOS structure file a page spells out: a fenced text block whose lines
    start with a FILE.bin name, followed (on that line and the indented ones after it) by two-digit hex bytes
    and "quoted" ASCII strings, in order."""
    files = {}
    for kind, body in blocks(text):
        if kind != "text" or not body or not re.match(r"^\S+\.bin\s", body[0]):
            continue
        name = None
        for line in body:
            start = re.match(r"^(\S+\.bin)\s+(.*)$", line)
            if start:
                name, line = start.group(1), start.group(2)
                files[name] = b""
            for quoted, byte in re.findall(r'"([^"]*)"|(?<!\S)([0-9a-fA-F]{2})(?!\S)', line):
                files[name] += quoted.encode("ascii") if quoted else bytes([int(byte, 16)])
    return files


class OwnOvmfSequences(unittest.TestCase):
    """The integrator's page boots each build that Debian 12's or 13's ovmf ships with one sequence: fvtool insert
    of the modules into Debian's image, cp of the variable store the runner pairs it with, and QEMU on both."""

    def test_one_sequence_per_build(self):
        flash, _ = qemu_runner()
        import ovmf_builds
        sequences = []
        for kind, body in blocks(read(os.path.join(SOURCE, DEPEX_PAGE))):
            lines = [shlex.split(l) for l in body if l.strip()] if not kind else []
            qemu = [w for w in lines if w[0] == "qemu-system-x86_64"]
            if not qemu:
                continue
            where = " ".join(qemu[0])[:60]
            code = os.path.basename(pflash_units(qemu_options(qemu[0]))["0"]["file"])
            store = os.path.basename(pflash_units(qemu_options(qemu[0]))["1"]["file"])
            insert = [w for w in lines if w[:3] == ["python3", "Tools/fvtool", "insert"]]
            copy = [w for w in lines if w[0] == "cp"]
            if store.endswith(".ms.fd"):
                continue   # Secure Boot's sequence (the store with keys enrolled); its QEMU line is checked apart
            self.assertEqual(len(insert), 1, where)
            self.assertEqual((insert[0][3], insert[0][insert[0].index("-o") + 1]), (os.path.join(OVMF_DIR, code), code),
                             where)
            # Both modules; the inventory's gated file only with the storage connect helper's two files.
            inserted = {os.path.basename(w) for w in insert[0] if w.startswith(EFI_BUILD)}
            self.assertIn("ProcessorInfoSmm.ffs", inserted, where)
            self.assertEqual(len(inserted & {"StorageInventoryDxe.ffs", "StorageInventoryDxe.Gated.ffs"}), 1, where)
            self.assertEqual("StorageInventoryDxe.Gated.ffs" in inserted,
                             {"StorageConnectDxe.ffs", "StorageConnectSysPrep.ffs"} <= inserted, where)
            self.assertEqual([(c[1], c[2]) for c in copy], [(os.path.join(OVMF_DIR, store), store)], where)
            sequences.append(code)
            if os.path.exists(os.path.join(OVMF_DIR, code)):
                self.assertEqual(os.path.basename(flash.pair(os.path.join(OVMF_DIR, code)).variables), store, where)
        self.assertEqual(sorted(sequences), sorted(ovmf_builds.BUILDS))

    def test_structure_bytes_are_the_runners(self):
        """Each structure file the page spells out is, byte for byte, the blob the runner writes for the example
        machine's structure of that handle, and the page's QEMU lines give exactly those files."""
        text = read(os.path.join(SOURCE, DEPEX_PAGE))
        files = page_structures(text)
        self.assertGreaterEqual(len(files), 5, sorted(files))
        _, machine = qemu_runner()
        with open(os.path.join(SOURCE, EXAMPLE_QEMU_MACHINE)) as f:
            entries = {machine.number(e["handle"]): e for e in json.load(f)["smbios"]}
        for name, data in sorted(files.items()):
            with self.subTest(file=name):
                self.assertGreaterEqual(len(data), 4, name)
                handle = struct.unpack_from("<H", data, 2)[0]
                self.assertIn(handle, entries, "%s: handle 0x%04X is none of the example machine's" % (name, handle))
                blob = machine.structure_bytes(entries[handle])
                self.assertEqual(data.hex(" "), blob.hex(" "), "%s: the page's bytes against the runner's blob" % name)
        for kind, body in blocks(text):
            for line in body if not kind else []:
                words_ = shlex.split(line) if line.startswith("qemu-system-x86_64 ") else []
                given = [v[len("file="):] for o, v in qemu_options(words_) if o == "-smbios"]
                if words_:
                    with self.subTest(command=line[:60]):
                        self.assertEqual(sorted(given), sorted(files), "the -smbios files of a QEMU line")
                        self.assertIn(("-nodefaults", None), qemu_options(words_),
                                      "a QEMU line without -nodefaults (OVMF falls through to QEMU's default NIC)")

    def test_cmos_staging_options_are_the_runners(self):
        """The page's options that stage the upper CMOS bank are the runner's for the value they give."""
        sys.path.insert(0, os.path.join(SOURCE, QEMU_RUNNER))
        import cmos_staging
        quoted = [line.split() for kind, body in blocks(read(os.path.join(SOURCE, DEPEX_PAGE))) if kind == "text"
                  for line in body if "isa-debugcon,iobase=0x%x" % cmos_staging.CMOS_DATA_PORT in line]
        self.assertEqual(len(quoted), 1, quoted)
        value = int(re.search(r"readback=(\d+)", " ".join(quoted[0])).group(1))
        work = tempfile.mkdtemp()
        try:
            staged = [w.replace(work + os.sep, "") for w in cmos_staging.cmos_options(value, work)]
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(quoted[0], staged)


class ScenarioPage(unittest.TestCase):
    """docs/scenarios.md against the scenario readers: every key they accept and every name a value takes
    is on the page; every key its tables list is one the readers accept; its JSON examples parse."""

    @classmethod
    def setUpClass(cls):
        cls.text = read(os.path.join(SOURCE, SCENARIO_PAGE))
        cls.quoted = set(inline_code(cls.text))
        cls.keys, cls.names = scenario_keys(), scenario_names()

    def test_every_key_and_name_the_code_takes_is_on_the_page(self):
        self.assertGreater(len(self.keys), 100)
        self.assertTrue({"qemu", "bootOrder", "controller", "sizeMiB", "nullReportNvmeDrive", "smramPhysicalOffset",
                         "powerOnHoursHigh", "multiplier"} <= self.keys, sorted(self.keys))
        self.assertTrue({"LocateProtocol", "platformStorage", "smmStatusCode", "smartLog", "ataPassThru"} <= self.names,
                        sorted(self.names))
        for key in sorted(self.keys | self.names):
            with self.subTest(key=key):
                self.assertTrue(key in self.quoted, "%s: %s is read by the code but not quoted" % (SCENARIO_PAGE, key))

    def test_every_key_the_page_lists_is_read(self):
        listed = 0
        for header, cells in key_tables(self.text):
            if header not in ("Key", "Name"):
                continue
            for cell in cells:
                key = cell.strip("`")
                with self.subTest(key=key):
                    self.assertTrue(key in (self.keys if header == "Key" else self.names),
                                    "%s: the %s %s is not one the code reads" % (SCENARIO_PAGE, header.lower(), key))
                listed += 1
        self.assertGreater(listed, 100)

    def test_json_examples_parse(self):
        examples = [body for kind, body in blocks(self.text) if kind == "json"]
        self.assertGreater(len(examples), 3)
        for body in examples:
            text = "\n".join(body).strip()
            with self.subTest(example=text[:40]):
                json.loads("{" + text + "}" if text.startswith('"') else text)


def main():
    global SOURCE, BUILD
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    SOURCE, BUILD = os.path.abspath(args.source), os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
