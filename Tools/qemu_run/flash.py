"""The flash device QEMU gets for an OVMF code image: the variable store that completes it and
whether the machine needs SMM.

OVMF's code image sits at the top of a 2 MB or 4 MB flash device and its variable store
fills the rest, so the code's size picks the store: 0x1E0000 bytes of code with
OVMF_VARS.fd (0x20000), 0x37C000 with OVMF_VARS_4M.fd (0x84000). A store of the other size
moves the variables where the code does not look for them (a 2 MB SMM build with the 4 MB
store stops with #UD, or hangs with an empty console). An image that holds an SMM core
(file type smm-core, as fvtool list shows it) needs QEMU's SMM (-machine smm=on) and the
secure pflash that only SMM may write; one without it boots without both. Debian's 2 MB
SMM build also needs S3 off (-global ICH9-LPC.disable_s3=1): with S3 on it stops in PEI,
in a dead loop, before it prints anything; the 4 MB SMM build boots either way and keeps it.
"""

import os
import shutil
import sys

import programs
from common import ROOT, RunError

sys.path.append(os.path.join(ROOT, "Tools", "fvtool"))
import pi as fv_pi  # noqa: E402  (fvtool's PI definitions and its error)
import volume as fv_volume  # noqa: E402  (fvtool's volume parser)

# (flash device size, variable store, the store's size, whether an SMM build needs S3 off).
SMM_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
FLASH_LAYOUTS = [(2 << 20, "/usr/share/OVMF/OVMF_VARS.fd", 0x20000, True), (4 << 20, SMM_VARS, 0x84000, False)]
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


def pair(code):
    """The Flash of the code image CODE; RunError, in one line naming CODE, for an image that cannot be paired."""
    try:
        with open(code, "rb") as f:
            data = f.read()
    except OSError as error:
        raise RunError("cannot read the flash image %s: %s" % (code, error.strerror))
    try:
        volumes = fv_volume.parse_image(data)
    except fv_pi.FvError as error:
        raise RunError("%s is no OVMF flash image fvtool can read: %s" % (code, error))
    if any(v.fs_guid == VARIABLE_STORE_FS for v in volumes):
        raise RunError("%s holds its own variable store (a whole-flash image such as OVMF.fd): give an OVMF code "
                       "image (OVMF_CODE*.fd), which the runner pairs with a variable store" % code)
    for flash_size, variables, store_size, smm_s3_off in FLASH_LAYOUTS:
        if len(data) + store_size == flash_size:
            break
    else:
        code_sizes = [flash_size - store_size for flash_size, _, store_size, _ in FLASH_LAYOUTS]
        raise RunError("%s has 0x%x bytes: no variable store pairs with it (OVMF's code images have 0x%x bytes for "
                       "a 2 MB flash, 0x%x for a 4 MB flash)" % (code, len(data), code_sizes[0], code_sizes[1]))
    programs.need(variables, RunError)
    smm = fv_pi.EFI_FV_FILETYPE_SMM_CORE in fv_volume.image_file_types(volumes)
    files = {f.name for v in fv_volume.all_volumes(volumes) for f in fv_volume.live_files(v)}
    listeners = [name for name, guid, in_smm in LISTENER_FILES if guid in files and (smm or not in_smm)]
    return Flash(code, variables, smm, flash_size >> 20, smm and smm_s3_off, STORAGE_CONNECT_FILE in files, listeners)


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
