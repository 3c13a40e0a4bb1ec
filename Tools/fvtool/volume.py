"""Volume and file parsing: firmware volumes, FFS files, sections and the encapsulation
sections opened on the way (LZMA GUID-defined sections, nested volume images)."""

import struct

from pi import *  # noqa: F401,F403
from compression import lzma_decompress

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


def live_files(v):
    """The files of volume V that are neither deleted nor pad files."""
    return [f for f in v.files if not f.deleted and f.type != EFI_FV_FILETYPE_FFS_PAD]


def image_file_types(volumes):
    """The type of every live file of every volume of an image, nested volumes included."""
    return {f.type for v in all_volumes(volumes) for f in live_files(v)}
