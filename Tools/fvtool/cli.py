#!/usr/bin/env python3
"""Firmware volume tool: PI firmware volumes, FFS files and dependency expressions.

    fvtool.py list IMAGE
    fvtool.py depex --phase dxe|smm --include DIR [--include DIR ...] EXPR_FILE -o OUT.depex
    fvtool.py ffs --type driver|smm|application|freeform --guid GUID --pe32 FILE.efi
                  [--depex FILE.depex] [--ui NAME] [--version TEXT] -o OUT.ffs
    fvtool.py insert IMAGE --volume GUID FILE.ffs [FILE.ffs ...] -o OUT

Layouts follow the PI specification, volume 3: the firmware volume header with
its block map and extended header, FFS files (EFI_FFS_FILE_HEADER and the large
EFI_FFS_FILE_HEADER2 of FFS3 volumes), file states under the volume's erase
polarity, header and data checksums, pad files, sections (with the large
EFI_COMMON_SECTION_HEADER2), encapsulation sections and dependency expressions.
Only the Python standard library is used.

Offsets are printed as LOCATION: a plain number is an offset in the image;
"lzma@0x90:0x7c" is offset 0x7c inside the decompressed contents of the
GUID-defined section at image offset 0x90 (nested decompressions chain).
"""

import argparse
import lzma
import os
import re
import struct
import sys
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
    reader ever sees a half-written PATH."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=directory)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


# ---------------------------------------------------------------------------
# LZMA GUID-defined sections: the LZMA "alone" layout, five properties bytes,
# the 64-bit little-endian uncompressed size, then the stream.
# ---------------------------------------------------------------------------

LZMA_HEADER_SIZE = 13


def lzma_decompress(data, where):
    if len(data) < LZMA_HEADER_SIZE:
        raise FvError(f"LZMA data of section at {where} is shorter than its 13-byte header")
    size = struct.unpack_from("<Q", data, 5)[0]
    try:
        out = lzma.decompress(bytes(data), format=lzma.FORMAT_ALONE)
    except lzma.LZMAError as e:
        raise FvError(f"LZMA data of section at {where} does not decompress: {e}")
    if size != 0xFFFFFFFFFFFFFFFF and len(out) != size:
        raise FvError(f"LZMA data of section at {where} gives 0x{len(out):x} bytes, its header says 0x{size:x}")
    return out


def lzma_compress(data):
    # lc=3 lp=0 pb=2 keep the decoder's probability tables small; the
    # dictionary need not be larger than the data it covers.
    dict_size = 1 << max(12, (len(data) - 1).bit_length())
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2}]
    stream = lzma.compress(bytes(data), format=lzma.FORMAT_ALONE, filters=filters)
    # The encoder writes "size unknown"; the firmware's decoder sizes its
    # output buffer from this field, so it carries the real size.
    return stream[:5] + struct.pack("<Q", len(data)) + stream[LZMA_HEADER_SIZE:]


# ---------------------------------------------------------------------------
# Parsed structures
# ---------------------------------------------------------------------------

class Volume:
    def __init__(self):
        self.parent = None      # Section (firmware volume image) or None at the top
        self.space = ""         # location prefix of the buffer the volume lies in
        self.offset = 0         # offset of the volume in that buffer
        self.data = b""
        self.fs_guid = ""
        self.name = None        # FvName of the extended header
        self.attributes = 0
        self.header_length = 0
        self.ext_offset = 0
        self.ext_size = 0
        self.revision = 0
        self.files = []
        self.files_start = 0
        self.files_end = 0      # end of the last file (not aligned)
        self.free_not_erased = None
        self.block_map = []

    @property
    def erase_byte(self):
        return 0xFF if self.attributes & EFI_FVB2_ERASE_POLARITY else 0x00

    @property
    def is_ffs(self):
        return self.fs_guid in FILE_SYSTEMS

    @property
    def where(self):
        return f"volume {self.name or self.fs_guid} at {loc(self.space, self.offset)}"

    @property
    def free(self):
        return len(self.data) - align_up(self.files_end, 8)


class FfsFile:
    def __init__(self):
        self.volume = None
        self.offset = 0         # offset in the volume
        self.data = b""         # the whole file, header included
        self.name = ""
        self.type = 0
        self.attributes = 0
        self.state = 0          # as stored
        self.header_length = FFS_HEADER_SIZE
        self.sections = None    # list of Section for sectioned types

    @property
    def abs_offset(self):
        return self.volume.offset + self.offset

    @property
    def where(self):
        return f"file {self.name} at {loc(self.volume.space, self.abs_offset)} in {self.volume.where}"

    @property
    def logical_state(self):
        return self.state ^ 0xFF if self.volume and self.volume.erase_byte == 0xFF else self.state

    @property
    def deleted(self):
        s = self.logical_state
        return bool(s & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID))

    def ui_name(self):
        for s in walk_sections(self.sections or []):
            if s.type == EFI_SECTION_USER_INTERFACE:
                return ucs2_text(s.body)
        return None


class Section:
    def __init__(self):
        self.parent = None      # FfsFile or Section (encapsulation)
        self.space = ""
        self.abs_offset = 0     # offset in the buffer named by space
        self.offset = 0         # offset in the parent's section area
        self.data = b""         # the whole section, header included
        self.type = 0
        self.header_length = 4
        self.guid = None
        self.data_offset = 0
        self.guid_attributes = 0
        self.compression_type = None
        self.children = None    # list of Section (encapsulation) or [Volume]
        self.unopened = None    # why an encapsulation was not opened
        self.contents = None    # contents of an encapsulation (decompressed)

    @property
    def body(self):
        return self.data[self.header_length:]

    @property
    def where(self):
        return f"section at {loc(self.space, self.abs_offset)}"


def walk_sections(sections):
    for s in sections:
        yield s
        if s.children and not isinstance(s.children[0], Volume):
            yield from walk_sections(s.children)


# ---------------------------------------------------------------------------
# Parsing
# ---------------------------------------------------------------------------

def parse_volume(buf, offset, space, limit, parent=None, abs_offset=None):
    """Parses the volume at BUF[OFFSET:], which may not reach past LIMIT;
    ABS_OFFSET is where BUF[OFFSET] lies in SPACE (OFFSET by default)."""
    if abs_offset is None:
        abs_offset = offset
    here = loc(space, abs_offset)
    if limit - offset < 56:
        raise FvError(f"volume at {here}: header runs past the end of its container "
                      f"(0x{limit - offset:x} bytes left)")
    if buf[offset + 40:offset + 44] != EFI_FVH_SIGNATURE:
        raise FvError(f"volume at {here}: no _FVH signature")
    fs_guid = guid_text(buf[offset + 16:offset + 32])
    fv_length, _, attributes, header_length, _, ext_offset, _, revision = struct.unpack_from(
        "<QIIHHHBB", buf, offset + 32)
    name = f"volume at {here}"
    if header_length < FV_HEADER_MIN or header_length % 2 or header_length > fv_length:
        raise FvError(f"{name}: header length 0x{header_length:x} does not fit volume length 0x{fv_length:x}")
    if offset + fv_length > limit:
        raise FvError(f"{name}: length 0x{fv_length:x} runs past the end of its container "
                      f"(0x{limit - offset:x} bytes left)")
    if sum16(buf[offset:offset + header_length]) != 0:
        raise FvError(f"{name}: FV header checksum does not hold (word sum 0x{sum16(buf[offset:offset + header_length]):04x})")
    v = Volume()
    v.parent = parent
    v.space = space
    v.offset = abs_offset
    v.data = bytes(buf[offset:offset + fv_length])
    v.fs_guid = fs_guid
    v.attributes = attributes
    v.header_length = header_length
    v.revision = revision
    # Block map: (NumBlocks, Length) pairs ended by a zero pair.
    pos = 56
    while True:
        if pos + 8 > header_length:
            raise FvError(f"{name}: block map runs past the header length 0x{header_length:x}")
        blocks, length = struct.unpack_from("<II", v.data, pos)
        pos += 8
        if blocks == 0 and length == 0:
            break
        v.block_map.append((blocks, length))
    v.files_start = align_up(header_length, 8)
    if ext_offset:
        if ext_offset < header_length or ext_offset + FV_EXT_HEADER_SIZE > fv_length:
            raise FvError(f"{name}: extended header offset 0x{ext_offset:x} lies outside the volume data")
        ext_size = struct.unpack_from("<I", v.data, ext_offset + 16)[0]
        if ext_size < FV_EXT_HEADER_SIZE or ext_offset + ext_size > fv_length:
            raise FvError(f"{name}: extended header size 0x{ext_size:x} runs past the volume")
        v.ext_offset = ext_offset
        v.ext_size = ext_size
        v.name = guid_text(v.data[ext_offset:ext_offset + 16])
        # The extended header sits in the data of the first (pad) file;
        # the files proper begin after it.
        v.files_start = align_up(ext_offset + ext_size, 8)
    if v.is_ffs:
        parse_files(v)
    return v


def parse_files(v):
    erase = bytes([v.erase_byte])
    pos = v.files_start
    v.files_end = pos
    size_total = len(v.data)
    while pos + FFS_HEADER_SIZE <= size_total:
        if v.data[pos:pos + FFS_HEADER_SIZE] == erase * FFS_HEADER_SIZE:
            break
        f = parse_file(v, pos)
        v.files.append(f)
        v.files_end = pos + len(f.data)
        pos = align_up(v.files_end, 8)
    tail = v.data[align_up(v.files_end, 8):]
    if tail.strip(erase):
        first = len(tail) - len(tail.lstrip(erase))
        v.free_not_erased = align_up(v.files_end, 8) + first


def parse_file_header(data, pos, where, allow_large):
    """Returns (name, type, attributes, state, size, header length) of the
    header at DATA[POS:] after checking its lengths and checksums."""
    if len(data) - pos < FFS_HEADER_SIZE:
        raise FvError(f"file at {where}: header runs past the end of its container")
    name = guid_text(data[pos:pos + 16])
    hdr_sum, file_sum, ftype, attributes = data[pos + 16:pos + 20]
    size = int.from_bytes(data[pos + 20:pos + 23], "little")
    state = data[pos + 23]
    header_length = FFS_HEADER_SIZE
    if attributes & FFS_ATTRIB_LARGE_FILE:
        if not allow_large:
            raise FvError(f"file {name} at {where}: large file in a volume that is not FFS3")
        if len(data) - pos < FFS_HEADER2_SIZE:
            raise FvError(f"file {name} at {where}: large-file header runs past the end of its container")
        header_length = FFS_HEADER2_SIZE
        size = struct.unpack_from("<Q", data, pos + 24)[0]
    if size < header_length or pos + size > len(data):
        raise FvError(f"file {name} at {where}: size 0x{size:x} runs past the end of its container "
                      f"(0x{len(data) - pos:x} bytes left)")
    header = bytearray(data[pos:pos + header_length])
    header[17] = 0      # IntegrityCheck.Checksum.File and State are outside the header sum
    header[23] = 0
    if sum8(header) != 0:
        raise FvError(f"file {name} at {where}: header checksum 0x{hdr_sum:02x} does not hold "
                      f"(expected 0x{(hdr_sum - sum8(header)) & 0xFF:02x})")
    body = data[pos + header_length:pos + size]
    if attributes & FFS_ATTRIB_CHECKSUM:
        if (sum8(body) + file_sum) & 0xFF:
            raise FvError(f"file {name} at {where}: data checksum 0x{file_sum:02x} does not hold "
                          f"(expected 0x{(-sum8(body)) & 0xFF:02x})")
    elif file_sum != FFS_FIXED_CHECKSUM:
        raise FvError(f"file {name} at {where}: data checksum 0x{file_sum:02x} is not 0xaa "
                      f"and FFS_ATTRIB_CHECKSUM is clear")
    return name, ftype, attributes, state, size, header_length


def parse_file(v, pos):
    where = loc(v.space, v.offset + pos)
    name, ftype, attributes, state, size, header_length = parse_file_header(
        v.data, pos, f"{where} in {v.where}", v.fs_guid == FFS3_GUID)
    f = FfsFile()
    f.volume = v
    f.offset = pos
    f.data = v.data[pos:pos + size]
    f.name = name
    f.type = ftype
    f.attributes = attributes
    f.state = state
    f.header_length = header_length
    logical = f.logical_state
    if not logical & EFI_FILE_HEADER_VALID or logical & EFI_FILE_HEADER_INVALID:
        if not logical & EFI_FILE_DELETED:
            raise FvError(f"{f.where}: state 0x{state:02x} does not mark a valid header")
    if ftype in SECTIONED_FILE_TYPES and not f.deleted:
        f.sections = parse_sections(f.data, header_length, size, v.space, f.abs_offset, f, f.where)
    return f


def parse_sections(buf, start, end, space, base, parent, owner):
    """Parses the sections in BUF[START:END]; BASE + index is the offset in SPACE."""
    sections = []
    pos = start
    while pos < end:
        pos = start + align_up(pos - start, 4)
        if pos >= end:
            break
        here = loc(space, base + pos)
        if end - pos < 4:
            raise FvError(f"section at {here} of {owner}: header runs past the end of its container")
        size = int.from_bytes(buf[pos:pos + 3], "little")
        stype = buf[pos + 3]
        header_length = 4
        if size == 0xFFFFFF:
            if end - pos < 8:
                raise FvError(f"section at {here} of {owner}: large header runs past the end of its container")
            size = struct.unpack_from("<I", buf, pos + 4)[0]
            header_length = 8
        if size < header_length or pos + size > end:
            raise FvError(f"section at {here} of {owner}: size 0x{size:x} runs past the end of its container "
                          f"(0x{end - pos:x} bytes left)")
        s = Section()
        s.parent = parent
        s.space = space
        s.abs_offset = base + pos
        s.offset = pos - start
        s.data = bytes(buf[pos:pos + size])
        s.type = stype
        s.header_length = header_length
        open_section(s, owner)
        sections.append(s)
        pos += size
    return sections


def open_section(s, owner):
    body = s.body
    here = s.abs_offset
    if s.type == EFI_SECTION_COMPRESSION:
        if len(body) < 5:
            raise FvError(f"{s.where} of {owner}: compression header runs past the section")
        length, ctype = struct.unpack_from("<IB", body, 0)
        s.compression_type = ctype
        if ctype == EFI_NOT_COMPRESSED:
            s.contents = body[5:]
            if len(s.contents) != length:
                raise FvError(f"{s.where} of {owner}: uncompressed length 0x{length:x} is not the "
                              f"0x{len(s.contents):x} bytes it holds")
            s.children = parse_sections(s.contents, 0, len(s.contents), s.space,
                                        here + s.header_length + 5, s, owner)
        else:
            s.unopened = f"compression type {ctype} is not one this tool decompresses"
    elif s.type == EFI_SECTION_GUID_DEFINED:
        if len(body) < 20:
            raise FvError(f"{s.where} of {owner}: GUID-defined header runs past the section")
        s.guid = guid_text(body[:16])
        s.data_offset, s.guid_attributes = struct.unpack_from("<HH", body, 16)
        if s.data_offset < s.header_length + 20 or s.data_offset > len(s.data):
            raise FvError(f"{s.where} of {owner}: data offset 0x{s.data_offset:x} lies outside the section")
        if s.guid == LZMA_GUID:
            s.contents = lzma_decompress(s.data[s.data_offset:], s.where)
            space = f"{s.space}lzma@0x{here:x}:"
            s.children = parse_sections(s.contents, 0, len(s.contents), space, 0, s, owner)
        elif not s.guid_attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED:
            # The contents stand as they are after the GUID-specific header.
            s.contents = s.data[s.data_offset:]
            s.children = parse_sections(s.contents, 0, len(s.contents), s.space,
                                        here + s.data_offset, s, owner)
        else:
            s.unopened = f"GUID-defined section {s.guid} is not one this tool can process"
    elif s.type == EFI_SECTION_DISPOSABLE:
        s.contents = body
        s.children = parse_sections(body, 0, len(body), s.space, here + s.header_length, s, owner)
    elif s.type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
        s.contents = body
        s.children = [parse_volume(s.data, s.header_length, s.space, len(s.data), s,
                                   here + s.header_length)]


def parse_image(data):
    """Finds and parses every volume at the top of a flash image."""
    volumes = []
    pos = 0
    while True:
        idx = data.find(EFI_FVH_SIGNATURE, pos + 40)
        if idx < 0:
            break
        start = idx - 40
        if start % 8:
            pos = start + 1
            continue
        v = parse_volume(data, start, "", len(data))
        volumes.append(v)
        pos = start + len(v.data)
    if not volumes:
        raise FvError("no firmware volume (_FVH signature) in the image")
    return volumes


def all_volumes(volumes):
    for v in volumes:
        yield v
        for f in v.files:
            for s in walk_sections(f.sections or []):
                if s.children and isinstance(s.children[0], Volume):
                    yield from all_volumes(s.children)


def unopened_sections(volumes):
    for v in all_volumes(volumes):
        for f in v.files:
            for s in walk_sections(f.sections or []):
                if s.unopened:
                    yield f, s


# ---------------------------------------------------------------------------
# list
# ---------------------------------------------------------------------------

def describe_depex(body):
    out = []
    i = 0
    while i < len(body):
        op = body[i]
        i += 1
        name = DEPEX_NAMES.get(op, f"0x{op:02x}?")
        if op in (EFI_DEP_PUSH, EFI_DEP_BEFORE, EFI_DEP_AFTER):
            if i + 16 > len(body):
                out.append(name + " <truncated>")
                break
            out.append(f"{name} {guid_text(body[i:i + 16])}")
            i += 16
        else:
            out.append(name)
    return " ".join(out)


def list_volume(v, depth, out):
    pad = "  " * depth
    fs = FILE_SYSTEMS.get(v.fs_guid, v.fs_guid)
    line = (f"{pad}volume {loc(v.space, v.offset)} size 0x{len(v.data):x} "
            f"name {v.name or '-'} fs {fs} erase-polarity {1 if v.erase_byte else 0}")
    if v.is_ffs:
        line += f" files {sum(1 for f in v.files if f.type != EFI_FV_FILETYPE_FFS_PAD)} free 0x{v.free:x}"
        if v.free_not_erased is not None:
            line += f" (free space not erased at {loc(v.space, v.offset + v.free_not_erased)})"
    out.append(line)
    for f in v.files:
        tname = FILE_TYPES.get(f.type, f"0x{f.type:02x}")
        line = f"{pad}  file {loc(v.space, f.abs_offset)} {f.name} type {tname} size 0x{len(f.data):x}"
        align = file_alignment(f.attributes)
        if align > 1:
            line += f" align 0x{align:x}"
        if f.deleted:
            line += " deleted"
        ui = f.ui_name()
        if ui is not None:
            line += f' name "{ui}"'
        out.append(line)
        list_sections(f.sections or [], depth + 2, out)


def list_sections(sections, depth, out):
    pad = "  " * depth
    for s in sections:
        tname = SECTION_TYPES.get(s.type, f"unknown-0x{s.type:02x}")
        line = f"{pad}section {loc(s.space, s.abs_offset)} {tname} size 0x{len(s.data):x}"
        if s.type == EFI_SECTION_GUID_DEFINED:
            line += f" guid {s.guid}{' (LZMA)' if s.guid == LZMA_GUID else ''}"
            if s.guid_attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED:
                line += " processing-required"
            if s.contents is not None and s.guid == LZMA_GUID:
                line += f" uncompressed 0x{len(s.contents):x}"
        elif s.type == EFI_SECTION_COMPRESSION:
            line += f" compression-type {s.compression_type}"
        elif s.type == EFI_SECTION_USER_INTERFACE:
            line += f' "{ucs2_text(s.body)}"'
        elif s.type == EFI_SECTION_VERSION and len(s.body) >= 2:
            line += f' build {struct.unpack_from("<H", s.body)[0]} "{ucs2_text(s.body[2:])}"'
        elif s.type in DEPEX_SECTIONS:
            line += f" [{describe_depex(s.body)}]"
        if s.unopened:
            line += f" (not opened: {s.unopened})"
        out.append(line)
        if s.children:
            if isinstance(s.children[0], Volume):
                list_volume(s.children[0], depth + 1, out)
            else:
                list_sections(s.children, depth + 1, out)


def list_ffs_files(data, path, out):
    """Lists a file that holds FFS files one after another (as 'ffs' makes)."""
    pos = 0
    while pos < len(data):
        f = read_ffs_input(path, data[pos:], pos)
        out.append(f"file 0x{pos:x} {f.name} type {FILE_TYPES.get(f.type, f'0x{f.type:02x}')} size 0x{len(f.data):x}"
                   + (f' name "{f.ui_name()}"' if f.ui_name() is not None else ""))
        list_sections(f.sections or [], 1, out)
        pos = align_up(pos + len(f.data), 8)


def cmd_list(args):
    data = read_input(args.image)
    out = []
    if data.find(EFI_FVH_SIGNATURE) < 0:
        list_ffs_files(data, args.image, out)
    else:
        for v in parse_image(data):
            list_volume(v, 0, out)
    sys.stdout.write("\n".join(out) + "\n")


# ---------------------------------------------------------------------------
# depex
# ---------------------------------------------------------------------------

DEFINE_RE = re.compile(r"#\s*define\s+(\w+)\s+(\{[^;]*?\}\s*\})")
GUID_VAR_RE = re.compile(r"\bEFI_GUID\s+(g\w+)\s*=\s*(\w+|\{[^;]*?\}\s*\})\s*;")
C_GUID_RE = re.compile(r"^\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*\{((?:\s*0x[0-9A-Fa-f]+\s*,){7}\s*0x[0-9A-Fa-f]+)\s*\}\s*\}$")


def c_guid(text):
    m = C_GUID_RE.match(text.strip())
    if not m:
        return None
    d1, d2, d3 = (int(x, 16) for x in m.groups()[:3])
    d4 = [int(x, 16) for x in m.group(4).split(",")]
    if d1 > 0xFFFFFFFF or d2 > 0xFFFF or d3 > 0xFFFF or any(b > 0xFF for b in d4):
        return None
    return struct.pack("<IHH8B", d1, d2, d3, *d4)


def load_guid_names(include_dirs):
    """Maps the GUID names of the C++ headers under INCLUDE_DIRS to their
    values: '#define NAME_GUID { ... }' with 'inline EFI_GUID gName = NAME_GUID;'
    or 'inline EFI_GUID gName = { ... };'."""
    names = {}
    for d in include_dirs:
        if not os.path.isdir(d):
            raise FvError(f"include directory {d} does not exist")
        for root, dirs, files in os.walk(d):
            dirs.sort()
            for fn in sorted(files):
                if not fn.endswith((".h", ".hpp")):
                    continue
                path = os.path.join(root, fn)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
                text = re.sub(r"//[^\n]*", " ", text)
                text = text.replace("\\\n", " ")
                macros = {}
                for m in DEFINE_RE.finditer(text):
                    value = c_guid(m.group(2))
                    if value is not None:
                        macros[m.group(1)] = value
                for m in GUID_VAR_RE.finditer(text):
                    ref = m.group(2)
                    value = c_guid(ref) if ref.startswith("{") else macros.get(ref)
                    if value is not None:
                        names.setdefault(m.group(1), []).append((value, path))
    return names


TOKEN_RE = re.compile(r"\s*(?:(\{[0-9A-Fa-f-]+\})|(\w+)|([()])|(\S))")


def tokenize_depex(text, path):
    tokens = []
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0]
        pos = 0
        while True:
            m = TOKEN_RE.match(line, pos)
            if not m or m.end() == pos:
                break
            pos = m.end()
            literal, word, paren, other = m.groups()
            if other:
                raise FvError(f"{path}:{lineno}: unexpected character '{other}'")
            tokens.append((literal or word or paren, lineno))
    return tokens


class DepexCompiler:
    """Compiles the [Depex] text of a module manifest to the opcode stream.
    NOT binds tightest, then AND, then OR; parentheses group. BEFORE and
    AFTER take one GUID and stand alone."""

    KEYWORDS = ("AND", "OR", "NOT", "TRUE", "FALSE", "BEFORE", "AFTER")

    def __init__(self, tokens, names, path):
        self.tokens = tokens
        self.names = names
        self.path = path
        self.i = 0
        self.out = bytearray()

    def peek(self):
        return self.tokens[self.i][0] if self.i < len(self.tokens) else None

    def line(self):
        if self.i < len(self.tokens):
            return self.tokens[self.i][1]
        return self.tokens[-1][1] if self.tokens else 1

    def fail(self, message):
        raise FvError(f"{self.path}:{self.line()}: {message}")

    def take(self):
        tok = self.tokens[self.i][0]
        self.i += 1
        return tok

    def guid(self):
        tok = self.peek()
        if tok is None:
            self.fail("a GUID name is missing at the end of the expression")
        if tok in self.KEYWORDS or tok in "()":
            self.fail(f"a GUID name is expected, not '{tok}'")
        if tok.startswith("{"):
            try:
                value = guid_bytes(tok)
            except FvError:
                self.fail(f"'{tok}' is not a GUID in registry format")
        else:
            found = self.names.get(tok)
            if not found:
                self.fail(f"unknown GUID name '{tok}'")
            values = {v for v, _ in found}
            if len(values) > 1:
                self.fail(f"GUID name '{tok}' has different values in "
                          + " and ".join(sorted({p for _, p in found})))
            value = found[0][0]
        self.take()
        return value

    def compile(self):
        if not self.tokens:
            raise FvError(f"{self.path}:1: the dependency expression is empty")
        if self.peek() in ("BEFORE", "AFTER"):
            word = self.take()
            self.out += bytes([EFI_DEP_BEFORE if word == "BEFORE" else EFI_DEP_AFTER]) + self.guid()
            if self.peek() is not None:
                self.fail(f"{word} stands alone: it cannot be combined with other terms")
        else:
            self.or_expr()
        if self.peek() is not None:
            tok = self.peek()
            if tok in ("BEFORE", "AFTER"):
                self.fail(f"{tok} stands alone: it cannot be combined with other terms")
            self.fail(f"unexpected '{tok}'")
        self.out.append(EFI_DEP_END)
        return bytes(self.out)

    def or_expr(self):
        self.and_expr()
        while self.peek() == "OR":
            self.take()
            self.and_expr()
            self.out.append(EFI_DEP_OR)

    def and_expr(self):
        self.not_expr()
        while self.peek() == "AND":
            self.take()
            self.not_expr()
            self.out.append(EFI_DEP_AND)

    def not_expr(self):
        if self.peek() == "NOT":
            self.take()
            self.not_expr()
            self.out.append(EFI_DEP_NOT)
        else:
            self.primary()

    def primary(self):
        tok = self.peek()
        if tok is None:
            self.fail("the expression ends where a term is expected")
        if tok == "(":
            self.take()
            self.or_expr()
            if self.peek() != ")":
                self.fail("')' is missing")
            self.take()
        elif tok == "TRUE":
            self.take()
            self.out.append(EFI_DEP_TRUE)
        elif tok == "FALSE":
            self.take()
            self.out.append(EFI_DEP_FALSE)
        elif tok in ("BEFORE", "AFTER"):
            self.fail(f"{tok} stands alone: it cannot be combined with other terms")
        elif tok in ("AND", "OR", ")"):
            self.fail(f"a term is expected, not '{tok}'")
        else:
            self.out.append(EFI_DEP_PUSH)
            self.out += self.guid()


def compile_depex(text, names, path):
    return DepexCompiler(tokenize_depex(text, path), names, path).compile()


def cmd_depex(args):
    with open(args.expr, encoding="utf-8") as fh:
        text = fh.read()
    names = load_guid_names(args.include)
    write_atomically(args.output, compile_depex(text, names, args.expr))


# ---------------------------------------------------------------------------
# ffs
# ---------------------------------------------------------------------------

def make_section(stype, body):
    if 4 + len(body) < SECTION_MAX_SMALL:
        return (4 + len(body)).to_bytes(3, "little") + bytes([stype]) + body
    return b"\xff\xff\xff" + bytes([stype]) + struct.pack("<I", 8 + len(body)) + body


def join_sections(parts):
    out = bytearray()
    for p in parts:
        out += b"\0" * (align_up(len(out), 4) - len(out))
        out += p
    return bytes(out)


def make_file(name, ftype, attributes, state, body, allow_large=True, where="file"):
    """Builds a file: header (small or large), checksums, BODY."""
    attributes &= ~FFS_ATTRIB_LARGE_FILE
    if FFS_HEADER_SIZE + len(body) <= FFS_MAX_SIZE:
        size = FFS_HEADER_SIZE + len(body)
        header = bytearray(name + bytes([0, 0, ftype, attributes]) + size.to_bytes(3, "little") + b"\0")
    else:
        if not allow_large:
            raise FvError(f"{where}: 0x{FFS_HEADER2_SIZE + len(body):x} bytes is more than a file of an FFS2 volume holds")
        attributes |= FFS_ATTRIB_LARGE_FILE
        size = FFS_HEADER2_SIZE + len(body)
        header = bytearray(name + bytes([0, 0, ftype, attributes]) + b"\0\0\0\0" + struct.pack("<Q", size))
    header[16] = (-sum8(header)) & 0xFF
    header[17] = (-sum8(body)) & 0xFF if attributes & FFS_ATTRIB_CHECKSUM else FFS_FIXED_CHECKSUM
    header[23] = state
    return bytes(header) + body


def check_pe32(data, path):
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise FvError(f"{path} is not a PE32 image (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 4 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        raise FvError(f"{path} is not a PE32 image (no PE signature at 0x{pe:x})")


def cmd_ffs(args):
    ftype = FFS_TYPE_CHOICES[args.type]
    name = guid_bytes(args.guid)
    pe32 = read_input(args.pe32)
    check_pe32(pe32, args.pe32)
    parts = [make_section(EFI_SECTION_PE32, pe32)]
    if args.depex:
        if args.type not in ("driver", "smm"):
            raise FvError(f"--depex belongs to driver and smm files, not to a file of type {args.type}")
        depex = read_input(args.depex)
        if not depex or depex[-1] != EFI_DEP_END:
            raise FvError(f"{args.depex} is not a dependency expression (it does not end with END)")
        parts.append(make_section(EFI_SECTION_DXE_DEPEX if args.type == "driver" else EFI_SECTION_SMM_DEPEX,
                                  depex))
    if args.ui is not None:
        parts.append(make_section(EFI_SECTION_USER_INTERFACE, ucs2_bytes(args.ui)))
    if args.version is not None:
        parts.append(make_section(EFI_SECTION_VERSION, struct.pack("<H", 0) + ucs2_bytes(args.version)))
    # A file outside a volume carries the states of erase polarity 0; insert
    # writes them in the polarity of the volume it goes into.
    data = make_file(name, ftype, FFS_ATTRIB_CHECKSUM, FILE_STATE_VALID, join_sections(parts))
    write_atomically(args.output, data)


# ---------------------------------------------------------------------------
# insert
# ---------------------------------------------------------------------------

def make_pad_file(size, erase_byte):
    state = FILE_STATE_VALID ^ 0xFF if erase_byte == 0xFF else FILE_STATE_VALID
    return make_file(PAD_FILE_NAME, EFI_FV_FILETYPE_FFS_PAD, 0, state,
                     bytes([erase_byte]) * (size - FFS_HEADER_SIZE))


def place(cursor, min_offset, alignment, header_length):
    """First offset at or after CURSOR and MIN_OFFSET (8-aligned) where a file
    fits: its data aligned, and the gap before it empty or wide enough for a
    pad file."""
    start = align_up(cursor, 8)
    off = align_up(max(start, min_offset), 8)
    while True:
        gap = off - start
        if (off + header_length) % alignment == 0 and (gap == 0 or gap >= FFS_HEADER_SIZE):
            return off
        off += 8


class NoRoom(FvError):
    pass


def lay_out(v, keep_until, items):
    """New bytes of volume V: V's bytes before KEEP_UNTIL stay as they are;
    ITEMS, (file bytes, lowest offset), follow in order, each at the first
    offset that fits, with pad files in the gaps; the rest is free space
    erased to the volume's erase polarity. The volume keeps its size."""
    erase = bytes([v.erase_byte])
    out = bytearray(v.data[:keep_until])
    cursor = keep_until
    for data, min_offset in items:
        attributes = data[19]
        header_length = FFS_HEADER2_SIZE if attributes & FFS_ATTRIB_LARGE_FILE else FFS_HEADER_SIZE
        off = place(cursor, min_offset, file_alignment(attributes), header_length)
        out += erase * (align_up(cursor, 8) - cursor)
        gap = off - len(out)
        if gap:
            out += make_pad_file(gap, v.erase_byte)
        out += data
        cursor = off + len(data)
    old_end = align_up(v.files_end, 8)
    if cursor > len(v.data):
        raise NoRoom(f"{v.where}: no room: {cursor - old_end} bytes needed, {v.free} bytes free")
    out += erase * (len(v.data) - len(out))
    update_used_size(v, out, cursor)
    return bytes(out)


def update_used_size(v, out, used):
    """Keeps an EFI_FV_EXT_TYPE_USED_SIZE_TYPE entry of the extended header
    in step with the files."""
    if not v.ext_offset:
        return
    pos = v.ext_offset + FV_EXT_HEADER_SIZE
    end = v.ext_offset + v.ext_size
    changed = False
    while pos + 4 <= end:
        entry_size, entry_type = struct.unpack_from("<HH", out, pos)
        if entry_size < 4 or pos + entry_size > end:
            break
        if entry_type == EFI_FV_EXT_TYPE_USED_SIZE_TYPE and entry_size >= 8:
            struct.pack_into("<I", out, pos + 4, align_up(used, 8))
            changed = True
        pos += entry_size
    if changed:
        # The extended header lies in the data of the first file; keep that
        # file's data checksum true.
        pad = align_up(v.header_length, 8)
        if pad + FFS_HEADER_SIZE <= v.ext_offset and out[pad + 19] & FFS_ATTRIB_CHECKSUM:
            size = int.from_bytes(out[pad + 20:pad + 23], "little")
            out[pad + 17] = (-sum8(out[pad + FFS_HEADER_SIZE:pad + size])) & 0xFF


def rebuild_volume_with_file(v, f, new_file):
    """The volume V with its file F replaced by NEW_FILE: files before F stay
    put, F keeps its offset, files after it move forward only as far as
    needed; pad files after F are made anew."""
    index = v.files.index(f)
    items = [(new_file, f.offset)]
    for later in v.files[index + 1:]:
        if later.type != EFI_FV_FILETYPE_FFS_PAD:
            items.append((later.data, later.offset))
    return lay_out(v, f.offset, items)


def section_area(container):
    """Bytes of the section series that CONTAINER (file or encapsulation) holds."""
    if isinstance(container, FfsFile):
        return container.data[container.header_length:]
    return container.contents


def replace_section(container, old, new_bytes):
    """CONTAINER's section series with OLD replaced by NEW_BYTES: what lies
    before OLD keeps its offsets, the sections after it follow at 4-byte
    alignment."""
    sections = container.sections if isinstance(container, FfsFile) else container.children
    area = section_area(container)
    out = bytearray(area[:old.offset]) + new_bytes
    for s in sections[sections.index(old) + 1:]:
        out += b"\0" * (align_up(len(out), 4) - len(out))
        out += s.data
    return bytes(out)


def rebuild_encapsulation(s, contents):
    if s.type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE or s.type == EFI_SECTION_DISPOSABLE:
        return make_section(s.type, contents)
    if s.type == EFI_SECTION_COMPRESSION and s.compression_type == EFI_NOT_COMPRESSED:
        return make_section(s.type, struct.pack("<IB", len(contents), EFI_NOT_COMPRESSED) + contents)
    if s.type == EFI_SECTION_GUID_DEFINED and s.guid == LZMA_GUID:
        stream = lzma_compress(contents)
        large = 4 + 20 + len(stream) >= SECTION_MAX_SMALL
        data_offset = (8 if large else 4) + 20
        body = uuid.UUID(s.guid).bytes_le + struct.pack("<HH", data_offset, s.guid_attributes) + stream
        return make_section(s.type, body)
    if s.type == EFI_SECTION_GUID_DEFINED:
        raise FvError(f"{s.where}: GUID-defined section {s.guid} is not one this tool can rewrite")
    raise FvError(f"{s.where}: section type 0x{s.type:02x} is not one this tool can rewrite")


def rebuild_upwards(node, new_bytes, image):
    """Puts NEW_BYTES in place of NODE and rebuilds every enclosing level.
    Returns the new image."""
    while True:
        if isinstance(node, Volume):
            if len(new_bytes) != len(node.data):
                raise FvError(f"{node.where}: rebuilt volume changed size")
            if node.parent is None:
                return image[:node.offset] + new_bytes + image[node.offset + len(new_bytes):]
            section = node.parent
            # Bytes of the section that follow the volume, if any, stay.
            contents = new_bytes + section.contents[len(node.data):]
            node, new_bytes = section, rebuild_encapsulation(section, contents)
        elif isinstance(node, Section):
            container = node.parent
            area = replace_section(container, node, new_bytes)
            if isinstance(container, FfsFile):
                v = container.volume
                new_file = make_file(uuid.UUID(container.name).bytes_le, container.type, container.attributes,
                                     container.state, area, v.fs_guid == FFS3_GUID, container.where)
                node, new_bytes = v, rebuild_volume_with_file(v, container, new_file)
            else:
                node, new_bytes = container, rebuild_encapsulation(container, area)
        else:
            raise AssertionError(node)


def read_ffs_input(path, data=None, base=0):
    """One FFS file made by 'ffs' (or another FFS file outside a volume)."""
    whole = data is None
    if whole:
        data = read_input(path)
    where = f"0x{base:x} of {path}"
    name, ftype, attributes, state, size, header_length = parse_file_header(data, 0, where, True)
    if whole and len(data) > align_up(size, 8):
        raise FvError(f"file {name} in {path}: size 0x{size:x} does not match the 0x{len(data):x} bytes of {path}")
    if state not in (FILE_STATE_VALID, FILE_STATE_VALID ^ 0xFF):
        raise FvError(f"file {name} in {path}: state 0x{state:02x} is not that of a valid file")
    f = FfsFile()
    f.name, f.type, f.attributes, f.state, f.header_length = name, ftype, attributes, state, header_length
    f.data = data[:size]
    if ftype in SECTIONED_FILE_TYPES:
        f.sections = parse_sections(f.data, header_length, size, "", base, f, f"file {name} at {where}")
    return f


def cmd_insert(args):
    if os.path.exists(args.output) and os.path.samefile(args.output, args.image):
        raise FvError(f"output {args.output} is the input image; the input is never modified")
    image = read_input(args.image)
    target = guid_text(guid_bytes(args.volume))
    volumes = parse_image(image)
    matches = [v for v in all_volumes(volumes) if v.name == target]
    if not matches:
        why = "".join(f"; {s.where} of {f.where} was not opened: {s.unopened}"
                      for f, s in unopened_sections(volumes))
        raise FvError(f"no volume named {target} in {args.image}{why}")
    if len(matches) > 1:
        raise FvError(f"{len(matches)} volumes are named {target}: "
                      + ", ".join(loc(v.space, v.offset) for v in matches))
    v = matches[0]
    if not v.is_ffs:
        raise FvError(f"{v.where}: file system {v.fs_guid} is not FFS2 or FFS3")
    present = {f.name: f for f in v.files if not f.deleted and f.type != EFI_FV_FILETYPE_FFS_PAD}
    items = []
    for path in args.files:
        f = read_ffs_input(path)
        if f.name in present:
            other = present[f.name]
            raise FvError(f"file {f.name} of {path} is already present in {v.where}"
                          + (f" (at {loc(v.space, other.abs_offset)})" if other.volume else " (given twice)"))
        if f.attributes & FFS_ATTRIB_LARGE_FILE and v.fs_guid != FFS3_GUID:
            raise FvError(f"file {f.name} of {path} is a large file; {v.where} is not FFS3")
        present[f.name] = f
        state = FILE_STATE_VALID ^ 0xFF if v.erase_byte == 0xFF else FILE_STATE_VALID
        items.append((f.data[:23] + bytes([state]) + f.data[24:], 0))
    new_volume = lay_out(v, v.files_end, items)
    out = rebuild_upwards(v, new_volume, image)
    # Read back what is about to be written: every level must parse, and the
    # target volume must hold the new files.
    check = [x for x in all_volumes(parse_image(out)) if x.name == target]
    names = {f.name for f in check[0].files} if len(check) == 1 else set()
    missing = [n for n in present if n not in names]
    if missing:
        raise FvError(f"internal error: {', '.join(missing)} not found in the rebuilt {v.where}")
    write_atomically(args.output, out)


# ---------------------------------------------------------------------------

def read_input(path):
    try:
        with open(path, "rb") as fh:
            return fh.read()
    except OSError as e:
        raise FvError(f"cannot read {path}: {e.strerror}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="fvtool.py", description="PI firmware volume tool")
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("list", help="volumes, files and sections of an image")
    p.add_argument("image")
    p.set_defaults(run=cmd_list)

    p = sub.add_parser("depex", help="compile a dependency expression")
    p.add_argument("--phase", choices=("dxe", "smm"), required=True)
    p.add_argument("--include", action="append", required=True, metavar="DIR")
    p.add_argument("expr", metavar="EXPR_FILE")
    p.add_argument("-o", dest="output", required=True)
    p.set_defaults(run=cmd_depex)

    p = sub.add_parser("ffs", help="make one FFS file")
    p.add_argument("--type", choices=tuple(FFS_TYPE_CHOICES), required=True)
    p.add_argument("--guid", required=True)
    p.add_argument("--pe32", required=True)
    p.add_argument("--depex")
    p.add_argument("--ui")
    p.add_argument("--version")
    p.add_argument("-o", dest="output", required=True)
    p.set_defaults(run=cmd_ffs)

    p = sub.add_parser("insert", help="insert FFS files into a volume of an image")
    p.add_argument("image")
    p.add_argument("--volume", required=True, metavar="GUID")
    p.add_argument("files", nargs="+", metavar="FILE.ffs")
    p.add_argument("-o", dest="output", required=True)
    p.set_defaults(run=cmd_insert)

    args = parser.parse_args(argv)
    try:
        args.run(args)
    except FvError as e:
        print(f"fvtool: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"fvtool: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
