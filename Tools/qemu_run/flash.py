"""The flash device QEMU gets for an OVMF code image: the variable store that completes it and
whether the machine needs SMM.

The store is the one of the code's flash size (ovmf_builds.py), its copy with Microsoft's
keys enrolled for a boot with Secure Boot, or one the caller gives (an image of another
OVMF release with its own store). An image that holds an SMM core (file type smm-core, as
fvtool list shows it) needs QEMU's SMM (-machine smm=on) and the secure pflash that only
SMM may write; one without it boots without both. Debian's 2 MB SMM build also needs S3
off.
"""

import os
import shutil
import sys

import programs
from common import ROOT, RunError

sys.path.append(os.path.join(ROOT, "Tools", "fvtool"))
import pi as fv_pi  # noqa: E402  (fvtool's PI definitions and its error)
import volume as fv_volume  # noqa: E402  (fvtool's volume parser)

from ovmf_builds import LAYOUTS, SMM_VARS, layout_of_code, layout_of_flash  # noqa: F401  (SMM_VARS: the forms' name)

S3_OFF = ["-global", "ICH9-LPC.disable_s3=1"]
# The file system of the variable store's volume (EFI_SYSTEM_NV_DATA_FV_GUID).
VARIABLE_STORE_FS = "FFF12B8D-7696-4C8B-A985-2747075B4F50"


# The storage connect helper's driver (Universal/StorageConnect), by its FFS file GUID.
STORAGE_CONNECT_FILE = "79861D2D-EC3A-42E1-AA35-901AAADBBADB"
# The test image's status-code listeners, which print the debug records on the debug console, by their FFS
# file GUIDs (name, file GUID, whether it is an SMM driver).
LISTENER_FILES = [("StatusCodeListenerDxe", "5EC2A747-B343-45DA-B74E-75822BBAB281", False),
                  ("StatusCodeListenerSmm", "14204249-9FED-4E37-8FB1-A11D63A98B95", True)]


class Flash:
    """A code image paired with its variable store; STORAGE_CONNECT: the image carries the storage connect
    helper, which connects the storage controllers a boot order leaves out; LISTENERS: the names of the
    status-code listeners in it that can run (an SMM one only in an image with an SMM core)."""

    def __init__(self, code, variables, smm, megabytes, s3_off=False, storage_connect=False, listeners=()):
        self.code, self.variables, self.smm, self.megabytes, self.s3_off = code, variables, smm, megabytes, s3_off
        self.storage_connect, self.listeners = storage_connect, tuple(listeners)

    def describe(self):
        return "%d MB flash, %s, %s" % (self.megabytes, os.path.basename(self.variables),
                                        ("SMM, S3 off" if self.s3_off else "SMM") if self.smm else "no SMM")


def read_image(path, what):
    """The bytes and firmware volumes of the flash file PATH; RunError, in one line naming WHAT and PATH, for a
    file that cannot be read or holds no volume fvtool can read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise RunError("cannot read the %s %s: %s" % (what, path, error.strerror))
    try:
        return data, fv_volume.parse_image(data)
    except fv_pi.FvError as error:
        raise RunError("%s is no OVMF %s fvtool can read: %s" % (path, what, error))


def holds_store(volumes):
    return any(v.fs_guid == VARIABLE_STORE_FS for v in volumes)


def pair(code, variables=None, enrolled=False):
    """The Flash of the code image CODE with its variable store: VARIABLES when given (a store of the image's
    own OVMF release), else Debian's store of the code's flash size, with Microsoft's keys enrolled when
    ENROLLED (Secure Boot on). RunError, in one line naming the file, for an image or store that cannot be
    paired."""
    data, volumes = read_image(code, "flash image")
    if holds_store(volumes):
        raise RunError("%s holds its own variable store (a whole-flash image such as OVMF.fd): give an OVMF code "
                       "image (OVMF_CODE*.fd), which the runner pairs with a variable store" % code)
    if variables is None:
        layout = layout_of_code(len(data))
        if layout is None:
            raise RunError("%s has 0x%x bytes: no variable store pairs with it (OVMF's code images have %s)" % (
                code, len(data), ", ".join("0x%x bytes for a %d MB flash" % (l.code_size, l.megabytes)
                                           for l in LAYOUTS)))
        variables = programs.need(layout.store_path(enrolled), RunError)
        megabytes = layout.megabytes
    else:
        store, store_volumes = read_image(variables, "variable store")
        if not holds_store(store_volumes):
            raise RunError("%s is no variable store: it has no volume of the variable store's file system %s" %
                           (variables, VARIABLE_STORE_FS))
        flash_size = len(data) + len(store)
        layout = layout_of_flash(flash_size)
        if layout is None:
            raise RunError("%s (0x%x bytes) and %s (0x%x bytes) make a flash device of 0x%x bytes: OVMF's flash "
                           "devices have %s" % (code, len(data), variables, len(store), flash_size,
                                                " or ".join("%d MB" % l.megabytes for l in LAYOUTS)))
        megabytes = layout.megabytes
    smm = fv_pi.EFI_FV_FILETYPE_SMM_CORE in fv_volume.image_file_types(volumes)
    files = {f.name for v in fv_volume.all_volumes(volumes) for f in fv_volume.live_files(v)}
    listeners = [name for name, guid, in_smm in LISTENER_FILES if guid in files and (smm or not in_smm)]
    return Flash(code, variables, smm, megabytes, smm and layout.smm_s3_off, STORAGE_CONNECT_FILE in files, listeners)


def flash_options(flash, work):
    """QEMU's options for FLASH: with SMM the secure pflash (and S3 off where the build needs it), the code
    read-only as pflash unit 0, a fresh copy of its variable store (in WORK) as unit 1. -machine smm=on comes
    from machine.machine_options."""
    variables = os.path.join(work, os.path.basename(flash.variables))
    shutil.copyfile(flash.variables, variables)
    options = ["-global", "driver=cfi.pflash01,property=secure,value=on"] if flash.smm else []
    options += S3_OFF if flash.s3_off else []
    return options + ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + flash.code,
                      "-drive", "if=pflash,format=raw,unit=1,file=" + variables]
