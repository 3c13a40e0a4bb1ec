"""The result folder (--out) of a run: the runner deletes only what it wrote.

Every run lists the files it writes in the folder's manifest
(qemu-run-files.txt) before it writes any of them. A folder that holds a
file the manifest does not list (an administrator's own smbios.bin, say) is
refused; an empty or new folder is fine. Before a boot, once the tools and
the image it boots have been checked (a refused image or a missing tool
leaves the earlier results in place), the files of the earlier run that the
manifest lists are removed, so that no result of an older run is left
beside this run's. The default folder under build/ is the
runner's own: there the result names of every form count as its own too
(folders that earlier runners left without a manifest).

Python 3 standard library only.
"""

import os

from common import InputError

MANIFEST = "qemu-run-files.txt"

# What each form may write in its result folder.
FORM_FILES = {
    "firmware": ["console.log", "debugcon.log", "smbios.bin", "type242.json", "storage.json", "processor.json",
                 "extract.json", "inventory.txt", "result.json", "qemu-command.txt", "trace.json", "cmos-index.log",
                 "qemu-stderr.log"],
    "harness": ["console.log", "harness.log", "smbios.bin", "type242.json", "storage.json", "processor.json",
                "extract.json", "messages.json", "bench.json", "inventory.txt", "result.json", "qemu-command.txt",
                "cmos-index.log", "qemu-stderr.log"],
    "host": ["host-twin.json", "scenario-cmos.json", "smbios.bin"],
}


def read_manifest(out):
    """The file names the manifest of OUT lists (empty without one)."""
    try:
        with open(os.path.join(out, MANIFEST)) as f:
            names = f.read().split("\n")
    except FileNotFoundError:
        return set()
    except (OSError, UnicodeDecodeError) as error:
        raise InputError("--out %s: its %s cannot be read (%s)" % (out, MANIFEST, error))
    # Only plain names of this folder: a manifest never names a file elsewhere.
    return {n for n in names if n and n not in (".", "..") and "/" not in n}


def refuse_foreign(out, own_folder=False):
    """Refuses (InputError) a result folder OUT that holds a file the runner did not write, and writes nothing;
    returns (the names that count as the runner's, the names present). OWN_FOLDER (the default folder): the
    result names of every form count as the runner's as well."""
    known = {n for files in FORM_FILES.values() for n in files}
    if os.path.exists(out) and not os.path.isdir(out):
        raise InputError("--out %s is not a folder" % out)
    # A folder still to be made: its nearest existing parent must be a folder the runner can write in.
    parent = out
    while not os.path.exists(parent):
        parent = os.path.dirname(parent)
    if not os.path.isdir(parent) or not os.access(parent, os.W_OK | os.X_OK):
        raise InputError("--out %s cannot be written: %s" % (out, "Not a directory" if not os.path.isdir(parent)
                                                             else "Permission denied"))
    listed = read_manifest(out) if os.path.isdir(out) else set()
    ours = listed | (set(known) if own_folder else set())
    present = os.listdir(out) if os.path.isdir(out) else []
    foreign = sorted(n for n in present
                     if n != MANIFEST and not (n in ours and os.path.isfile(os.path.join(out, n))))
    if foreign:
        shown = ", ".join(foreign[:3]) + (", ..." if len(foreign) > 3 else "")
        raise InputError("--out %s holds %d file(s) the runner did not write (%s): give an empty or new folder" %
                         (out, len(foreign), shown))
    return ours, present


def claim(out, form, own_folder=False, extra_files=()):
    """Readies OUT for a run of FORM: refuses (InputError) a folder that holds a file the runner did not
    write; removes the files of the earlier run; lists the files FORM writes, and EXTRA_FILES (those of the
    way it boots), in the manifest. OWN_FOLDER (the default folder): the result names of every form count
    as the runner's as well. A run claims its folder only once nothing but the boot itself can fail."""
    names = FORM_FILES[form] + list(extra_files)
    ours, present = refuse_foreign(out, own_folder)
    try:
        os.makedirs(out, exist_ok=True)
        for name in sorted(ours & set(present)):
            os.remove(os.path.join(out, name))
        with open(os.path.join(out, MANIFEST), "w") as f:
            f.write("".join(n + "\n" for n in sorted(set(names))))
    except OSError as error:
        raise InputError("--out %s cannot be written: %s" % (out, error.strerror or error))
