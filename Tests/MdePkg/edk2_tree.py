"""The edk2 source tree the MdePkg checks compile against: the folder given,
or the one scripts/edk2-source.sh keeps under build/edk2 (fetched on its
first run). Returns (folder, None) or (None, the reason there is none)."""

import os
import subprocess


def edk2_tree(source, given=None):
    if given:
        if os.path.isfile(os.path.join(given, "MdePkg", "MdePkg.dec")):
            return given, None
        return None, "%s holds no MdePkg/MdePkg.dec" % given
    proc = subprocess.run(["bash", os.path.join(source, "scripts", "edk2-source.sh")],
                          capture_output=True, text=True)
    lines = proc.stdout.strip().splitlines()
    if proc.returncode != 0 or not lines:
        last = (proc.stderr.strip().splitlines() or ["exit status %d" % proc.returncode])[-1]
        return None, "scripts/edk2-source.sh gave no edk2 source (%s)" % last
    folder = lines[-1]
    if not os.path.isfile(os.path.join(folder, "MdePkg", "MdePkg.dec")):
        return None, "%s holds no MdePkg/MdePkg.dec" % folder
    return folder, None
