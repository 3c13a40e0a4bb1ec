"""Debian's OVMF builds: where the ovmf package puts them, which variable store completes each
code image, and which code images Debian 12 and Debian 13 ship. The runner's forms and the
tests take these facts from here.

OVMF's code image sits at the top of a 2 MB or 4 MB flash device and its variable store
fills the rest, so the code's size picks the store: 0x1E0000 bytes of code with
OVMF_VARS.fd (0x20000), 0x37C000 with OVMF_VARS_4M.fd (0x84000). A store of the other size
moves the variables where the code does not look for them (a 2 MB SMM build with the 4 MB
store stops with #UD, or hangs with an empty console). Debian's 2 MB SMM build also needs
S3 off (-global ICH9-LPC.disable_s3=1): with S3 on it stops in PEI, in a dead loop, before
it prints anything; the 4 MB SMM build boots either way and keeps it.

Each store also comes as .ms.fd: the same store with Microsoft's UEFI CA in db, its KEK and
a platform key enrolled, so that an SMM (.secboot) build boots with Secure Boot enforced.
The stores without keys leave Secure Boot off.
"""

import collections
import os

OVMF_DIR = "/usr/share/OVMF"


class Layout(collections.namedtuple("Layout", "megabytes store store_size enrolled_store plain_code smm_s3_off")):
    """One flash device: its size, its variable store (without keys, and with Microsoft's keys enrolled),
    the code image without SMM of that size, and whether an SMM build of that size needs S3 off."""

    @property
    def flash_size(self):
        return self.megabytes << 20

    @property
    def code_size(self):
        return self.flash_size - self.store_size

    def store_path(self, enrolled=False, folder=OVMF_DIR):
        return os.path.join(folder, self.enrolled_store if enrolled else self.store)


LAYOUTS = (Layout(2, "OVMF_VARS.fd", 0x20000, "OVMF_VARS.ms.fd", "OVMF_CODE.fd", True),
           Layout(4, "OVMF_VARS_4M.fd", 0x84000, "OVMF_VARS_4M.ms.fd", "OVMF_CODE_4M.fd", False))

# The code images the two releases' ovmf ships, each with the Debian releases that have it.
# Debian 12 (ovmf 2022.11) has both flash sizes; Debian 13 (ovmf 2025.02) has the 4 MB builds
# only, and adds the SMM build that maps memory strictly no-execute (strictnx). The .ms.fd and
# .snakeoil.fd code images of both are links to .secboot.fd (the same bytes).
BUILDS = collections.OrderedDict([
    ("OVMF_CODE.fd", ("12",)),
    ("OVMF_CODE.secboot.fd", ("12",)),
    ("OVMF_CODE_4M.fd", ("12", "13")),
    ("OVMF_CODE_4M.secboot.fd", ("12", "13")),
    ("OVMF_CODE_4M.secboot.strictnx.fd", ("13",)),
])

# What the installed OVMF's AHCI pass-thru returns for a command the drive aborts (ABRT, status
# register DRDY | ERR), by Debian release: ovmf 2022.11 (Debian 12) hands the status block back
# with EFI_SUCCESS, ovmf 2025.02 (Debian 13) returns EFI_DEVICE_ERROR.
AHCI_ABORT_STATUS = {"bookworm": "EFI_SUCCESS"}
AHCI_ABORT_STATUS_LATER = "EFI_DEVICE_ERROR"


def ahci_abort_status(codename):
    """The status OVMF's AHCI pass-thru returns for an aborted command on Debian release CODENAME."""
    return AHCI_ABORT_STATUS.get(codename, AHCI_ABORT_STATUS_LATER)


# Debian's 4 MB SMM build, which the flash images are made from, and its store.
SMM_CODE = os.path.join(OVMF_DIR, "OVMF_CODE_4M.secboot.fd")
SMM_VARS = LAYOUTS[1].store_path()


def layout_of_code(size):
    """The Layout whose code image has SIZE bytes, or None."""
    return next((layout for layout in LAYOUTS if layout.code_size == size), None)


def layout_of_flash(size):
    """The Layout of a flash device of SIZE bytes (code and store together), or None."""
    return next((layout for layout in LAYOUTS if layout.flash_size == size), None)


def shipped(folder=OVMF_DIR):
    """(the code images of BUILDS that FOLDER holds as files of their own, those it lacks): a link to another
    build (.ms.fd, .snakeoil.fd) is no build of its own."""
    present = [name for name in BUILDS if os.path.isfile(os.path.join(folder, name))]
    return present, [name for name in BUILDS if name not in present]
