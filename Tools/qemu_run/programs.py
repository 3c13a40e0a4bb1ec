"""The outside programs and package files the project uses, read from scripts/programs.tsv
(program or path, Debian package, what starts it), and the one-line message for one that is
missing."""

import os
import shutil

TABLE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                      "programs.tsv"))


def rows(path=TABLE):
    """[(program or path, package, what starts it)] in the table's order."""
    out = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) != 3 or not all(c.strip() for c in cells):
                raise ValueError("%s:%d: not program<TAB>package<TAB>what starts it: %r" % (path, number, line))
            out.append(tuple(cells))
    return out


_packages = None


def package(program):
    """The Debian package of PROGRAM (a name on PATH or an absolute path) as the table names it."""
    global _packages
    if _packages is None:
        _packages = {program: package for program, package, _ in rows()}
    if program not in _packages:
        raise LookupError("%s has no row for %s" % (TABLE, program))
    return _packages[program]


def find(program):
    """Where PROGRAM is on this machine (PATH for a name, the path itself for a path), or None."""
    if os.path.isabs(program):
        return program if os.path.exists(program) else None
    return shutil.which(program)


def missing_text(program):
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
    return None if find(program) else "%s (package %s)" % (program, package(program))
