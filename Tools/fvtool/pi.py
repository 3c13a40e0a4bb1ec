"""PI definitions the tool reads and writes (volume, FFS file and section headers, file
states, dependency-expression opcodes), its error, and small helpers (GUID text, checksums,
alignment, locations, UCS-2, atomic writes)."""

import os
import re
import struct
import tempfile
import uuid

# ---------------------------------------------------------------------------
# PI definitions
# ---------------------------------------------------------------------------

EFI_FVH_SIGNATURE = b"_FVH"
EFI_FVB2_ERASE_POLARITY = 0x00000800
FV_HEADER_MIN = 0x48                    # fixed part (56 bytes) + one block map entry + terminator
FV_EXT_HEADER_SIZE = 20                 # EFI_FIRMWARE_VOLUME_EXT_HEADER: FvName, ExtHeaderSize
EFI_FV_EXT_TYPE_USED_SIZE_TYPE = 0x03

FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"   # EFI_FIRMWARE_FILE_SYSTEM2_GUID
FFS3_GUID = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"   # EFI_FIRMWARE_FILE_SYSTEM3_GUID
FILE_SYSTEMS = {FFS2_GUID: "FFS2", FFS3_GUID: "FFS3"}

LZMA_GUID = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"

FFS_HEADER_SIZE = 24
FFS_HEADER2_SIZE = 32
FFS_MAX_SIZE = 0xFFFFFF
FFS_ATTRIB_LARGE_FILE = 0x01
FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02
FFS_ATTRIB_FIXED = 0x04
FFS_ATTRIB_DATA_ALIGNMENT = 0x38
FFS_ATTRIB_CHECKSUM = 0x40
FFS_FIXED_CHECKSUM = 0xAA

EFI_FILE_HEADER_CONSTRUCTION = 0x01
EFI_FILE_HEADER_VALID = 0x02
EFI_FILE_DATA_VALID = 0x04
EFI_FILE_MARKED_FOR_UPDATE = 0x08
EFI_FILE_DELETED = 0x10
EFI_FILE_HEADER_INVALID = 0x20
FILE_STATE_VALID = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID

FILE_TYPES = {
    0x01: "raw", 0x02: "freeform", 0x03: "security-core", 0x04: "pei-core",
    0x05: "dxe-core", 0x06: "peim", 0x07: "driver", 0x08: "combined-peim-driver",
    0x09: "application", 0x0A: "smm", 0x0B: "firmware-volume-image",
    0x0C: "combined-smm-dxe", 0x0D: "smm-core", 0x0E: "mm-standalone",
    0x0F: "mm-core-standalone", 0xF0: "pad",
}
EFI_FV_FILETYPE_FFS_PAD = 0xF0
EFI_FV_FILETYPE_DRIVER = 0x07
EFI_FV_FILETYPE_SMM_CORE = 0x0D
EFI_FV_FILETYPE_MM_CORE_STANDALONE = 0x0F
# The core that dispatches each SMM file type: SMM drivers and combined
# SMM/DXE files run only where an SMM core is, standalone MM drivers only
# where a standalone MM core is.
SMM_CORE_OF = {0x0A: EFI_FV_FILETYPE_SMM_CORE, 0x0C: EFI_FV_FILETYPE_SMM_CORE,
               0x0E: EFI_FV_FILETYPE_MM_CORE_STANDALONE}
# File types of the DXE phase: the DXE core, what its dispatcher starts
# (drivers, combined PEIM/drivers, SMM drivers and the SMM core it loads)
# and the applications of the boot manager.
DXE_PHASE_FILE_TYPES = frozenset((0x05, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D))
# Drivers that only the DXE dispatcher (and the SMM core it loads) starts.
DISPATCHED_IN_DXE = frozenset((EFI_FV_FILETYPE_DRIVER, 0x0A, 0x0C))
# File types whose contents are a series of sections.
SECTIONED_FILE_TYPES = range(0x02, 0x10)

SECTION_TYPES = {
    0x01: "compression", 0x02: "guid-defined", 0x03: "disposable",
    0x10: "pe32", 0x11: "pic", 0x12: "te", 0x13: "dxe-depex", 0x14: "version",
    0x15: "ui", 0x16: "compatibility16", 0x17: "firmware-volume-image",
    0x18: "freeform-subtype-guid", 0x19: "raw", 0x1B: "pei-depex", 0x1C: "smm-depex",
}
EFI_SECTION_COMPRESSION = 0x01
EFI_SECTION_GUID_DEFINED = 0x02
EFI_SECTION_DISPOSABLE = 0x03
EFI_SECTION_PE32 = 0x10
EFI_SECTION_DXE_DEPEX = 0x13
EFI_SECTION_VERSION = 0x14
EFI_SECTION_USER_INTERFACE = 0x15
EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
EFI_SECTION_PEI_DEPEX = 0x1B
EFI_SECTION_SMM_DEPEX = 0x1C
DEPEX_SECTIONS = (EFI_SECTION_DXE_DEPEX, EFI_SECTION_PEI_DEPEX, EFI_SECTION_SMM_DEPEX)
SECTION_MAX_SMALL = 0xFFFFFF

EFI_NOT_COMPRESSED = 0x00
EFI_STANDARD_COMPRESSION = 0x01

EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01
EFI_GUIDED_SECTION_AUTH_STATUS_VALID = 0x02

# Dependency expression opcodes.
EFI_DEP_BEFORE = 0x00
EFI_DEP_AFTER = 0x01
EFI_DEP_PUSH = 0x02
EFI_DEP_AND = 0x03
EFI_DEP_OR = 0x04
EFI_DEP_NOT = 0x05
EFI_DEP_TRUE = 0x06
EFI_DEP_FALSE = 0x07
EFI_DEP_END = 0x08
EFI_DEP_SOR = 0x09
DEPEX_NAMES = {EFI_DEP_BEFORE: "BEFORE", EFI_DEP_AFTER: "AFTER", EFI_DEP_PUSH: "PUSH",
               EFI_DEP_AND: "AND", EFI_DEP_OR: "OR", EFI_DEP_NOT: "NOT", EFI_DEP_TRUE: "TRUE",
               EFI_DEP_FALSE: "FALSE", EFI_DEP_END: "END", EFI_DEP_SOR: "SOR"}

FFS_TYPE_CHOICES = {"driver": 0x07, "smm": 0x0A, "application": 0x09, "freeform": 0x02}
PAD_FILE_NAME = b"\xff" * 16


class FvError(Exception):
    """A refusal: one line saying what is wrong and where."""


# ---------------------------------------------------------------------------
# Small helpers
# ---------------------------------------------------------------------------

def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


GUID_TEXT_RE = re.compile(r"^\{?([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\}?$")


def guid_bytes(text):
    m = GUID_TEXT_RE.match(text.strip())
    if not m:
        raise FvError(f"'{text}' is not a GUID in registry format (8-4-4-4-12)")
    return uuid.UUID(m.group(1)).bytes_le


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def sum8(data):
    return sum(data) & 0xFF


def sum16(data):
    return sum(struct.unpack_from(f"<{len(data) // 2}H", data)) & 0xFFFF


def file_alignment(attributes):
    """Data alignment that a file's attributes ask for, in bytes."""
    bits = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3
    if attributes & FFS_ATTRIB_DATA_ALIGNMENT_2:
        return 1 << (17 + bits)                      # 128 KiB .. 16 MiB
    return (1, 16, 128, 512, 1024, 4096, 32768, 65536)[bits]


def loc(space, offset):
    return f"{space}0x{offset:x}"


def ucs2_text(data):
    text = bytes(data).decode("utf-16-le", errors="replace")
    return text.split("\0", 1)[0]


def ucs2_bytes(text):
    return text.encode("utf-16-le") + b"\0\0"


def write_atomically(path, data):
    """Writes PATH through a temporary file beside it and a rename, so that no
    reader ever sees a half-written PATH. FvError names PATH when it cannot
    be written; nothing is left behind then."""
    if os.path.isdir(path):
        raise FvError(f"cannot write {path}: it is a folder")
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=directory)
    except OSError as e:
        raise FvError(f"cannot write {path}: {e.strerror}")
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise FvError(f"cannot write {path}: {e.strerror}")
        raise


def read_input(path):
    try:
        with open(path, "rb") as fh:
            return fh.read()
    except OSError as e:
        raise FvError(f"cannot read {path}: {e.strerror}")
