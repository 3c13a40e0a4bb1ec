"""The outside programs and package files the project uses, read from scripts/programs.tsv
(program or path, Debian package, what starts it), and the one-line message for one that is
missing.

The package cell is one package for every Debian release, or words of the form
RELEASE:PACKAGE (RELEASE a codename, VERSION_CODENAME of /etc/os-release) with
at most one plain PACKAGE among them for the releases not named; the package
"-" is none. A row holds only on the releases its cell gives a package for.
scripts/setup.sh reads the cell the same way."""

import glob
import os
import re
import shutil

TABLE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                      "programs.tsv"))
OS_RELEASE = "/etc/os-release"

PACKAGE_NAME = re.compile(r"^[a-z0-9][a-z0-9+.-]+$")
CODENAME = re.compile(r"^[a-z]+$")


def release(path=OS_RELEASE):
    """This system's Debian release codename (VERSION_CODENAME), or "" when PATH names none."""
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key == "VERSION_CODENAME":
                    return value.strip("\"'")
    except OSError:
        pass
    return ""


def packages_by_release(cell):
    """{codename or None (every release not named): package} of a package cell; ValueError when it is
    not one package or RELEASE:PACKAGE words with at most one plain package."""
    out = {}
    for word in cell.split():
        codename, _, package = word.rpartition(":")
        key = codename or None
        if (codename and not CODENAME.match(codename)) or not (PACKAGE_NAME.match(package) or package == "-") or \
                key in out:
            raise ValueError("not PACKAGE or RELEASE:PACKAGE words, each release once: %r" % cell)
        out[key] = package
    if not out:
        raise ValueError("no package")
    return out


def table(path=TABLE):
    """[(program or path, {codename or None: package}, what starts it)] of every row, in the table's order."""
    out = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) != 3 or not all(c.strip() for c in cells):
                raise ValueError("%s:%d: not program<TAB>package<TAB>what starts it: %r" % (path, number, line))
            try:
                packages = packages_by_release(cells[1])
            except ValueError as error:
                raise ValueError("%s:%d: %s" % (path, number, error))
            out.append((cells[0], packages, cells[2]))
    return out


def for_release(packages, codename):
    """The package of a row's {codename or None: package} on release CODENAME, or None where it holds not."""
    package = packages.get(codename, packages.get(None))
    return None if package == "-" else package


def rows(path=TABLE, codename=None):
    """[(program or path, package, what starts it)] of the rows that hold on release CODENAME (default:
    this system's), in the table's order."""
    codename = release() if codename is None else codename
    return [(program, for_release(packages, codename), what) for program, packages, what in table(path)
            if for_release(packages, codename)]


_packages = None


def package(program):
    """The Debian package of PROGRAM (a name on PATH or an absolute path) as the table names it for this
    release; None when its row holds on other releases only."""
    global _packages
    if _packages is None:
        codename = release()
        _packages = {program: for_release(packages, codename) for program, packages, _ in table()}
    if program not in _packages:
        raise LookupError("%s has no row for %s" % (TABLE, program))
    return _packages[program]


def matches(path):
    """The files an absolute PATH names: itself, or every match of a shell pattern (a file whose folder
    names a compiler version, such as a clang runtime library), sorted."""
    if glob.has_magic(path):
        return sorted(glob.glob(path))
    return [path] if os.path.exists(path) else []


def named(*names):
    """The first of NAMES (one program's names on different releases, such as UEFIExtract and uefiextract)
    whose row holds on this release; the first when none holds."""
    return next((name for name in names if package(name) is not None), names[0])


def find(program):
    """Where PROGRAM is on this machine (PATH for a name, the path or the first match of its pattern for a
    path), or None."""
    if os.path.isabs(program):
        return (matches(program) or [None])[0]
    return shutil.which(program)


def missing_text(program):
    if package(program) is None:
        return "%s is missing: no package of this Debian release (%s) provides it" % (
            program, release() or "unknown")
    return "%s is missing: install the Debian package %s (apt-get install %s)" % (
        program, package(program), package(program))


def need(program, error):
    """The path of PROGRAM; ERROR(the missing line) raised when it is not there."""
    found = find(program)
    if found is None:
        raise error(missing_text(program))
    return found


def missing_entry(program):
    """"PROGRAM (package P)" when PROGRAM is missing, else None: the runner's list of what a boot lacks."""
    if find(program):
        return None
    if package(program) is None:
        return "%s (in no package of Debian %s)" % (program, release() or "unknown")
    return "%s (package %s)" % (program, package(program))
