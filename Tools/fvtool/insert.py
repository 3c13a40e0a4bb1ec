"""The insert command: FFS files laid into a volume's free space (pad files, alignment,
the used-size extension), with every encapsulation above the volume rebuilt upwards."""

import struct
import sys

from build import make_file, make_section
from compression import lzma_compress
from pi import *  # noqa: F401,F403
from volume import *  # noqa: F401,F403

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


def type_name(ftype):
    return FILE_TYPES.get(ftype, f"0x{ftype:02x}")


def file_words(f):
    """A file as list names it: GUID, type, size and user-interface name."""
    ui = f.ui_name()
    return f"{f.name} type {type_name(f.type)} size 0x{len(f.data):x}" + (f' name "{ui}"' if ui is not None else "")


def insert_warnings(image_path, volumes, v, new_files):
    """Lines for files that go where nothing may start them: an SMM file into
    an image without the core that dispatches it, a DXE or SMM driver into a
    volume that holds no file of the DXE phase (such as a PEI volume)."""
    types = image_file_types(volumes) | {f.type for f in new_files}
    volume_types = {f.type for f in live_files(v)}
    warnings = []
    for f in new_files:
        ui = f.ui_name()
        what = f"file {f.name}" + (f' "{ui}"' if ui is not None else "") + f" (type {type_name(f.type)})"
        core = SMM_CORE_OF.get(f.type)
        if core is not None and core not in types:
            warnings.append(f"{what} goes into an image with no SMM core (no {type_name(core)} file in "
                            f"{image_path}): it will never be dispatched")
        if f.type in DISPATCHED_IN_DXE and not volume_types & DXE_PHASE_FILE_TYPES:
            held = "only " + ", ".join(sorted(type_name(t) for t in volume_types)) if volume_types else "no file"
            warnings.append(f"{what} goes into {v.where}, which holds no DXE-phase file ({held}): "
                            f"the DXE dispatcher may never see it")
    return warnings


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
    present = {f.name: f for f in live_files(v)}
    items, new_files = [], []
    for path in args.files:
        f = read_ffs_input(path)
        if f.name in present:
            other = present[f.name]
            raise FvError(f"file {f.name} of {path} is already present in {v.where}"
                          + (f" (at {loc(v.space, other.abs_offset)})" if other.volume else " (given twice)"))
        if f.attributes & FFS_ATTRIB_LARGE_FILE and v.fs_guid != FFS3_GUID:
            raise FvError(f"file {f.name} of {path} is a large file; {v.where} is not FFS3")
        present[f.name] = f
        new_files.append(f)
        state = FILE_STATE_VALID ^ 0xFF if v.erase_byte == 0xFF else FILE_STATE_VALID
        items.append((f.data[:23] + bytes([state]) + f.data[24:], 0))
    new_volume = lay_out(v, v.files_end, items)
    out = rebuild_upwards(v, new_volume, image)
    # Read back what is about to be written: every level must parse, and the
    # target volume must hold the new files.
    check = [x for x in all_volumes(parse_image(out)) if x.name == target]
    placed = {f.name: f for f in check[0].files} if len(check) == 1 else {}
    missing = [n for n in present if n not in placed]
    if missing:
        raise FvError(f"internal error: {', '.join(missing)} not found in the rebuilt {v.where}")
    write_atomically(args.output, out)
    for line in insert_warnings(args.image, volumes, v, new_files):
        print(f"fvtool: warning: {line}", file=sys.stderr)
    rebuilt = check[0]
    for f in new_files:
        print(f"inserted file {loc(rebuilt.space, placed[f.name].abs_offset)} {file_words(placed[f.name])}")
    print(f"into {rebuilt.where}: free 0x{rebuilt.free:x} of 0x{len(rebuilt.data):x} bytes (0x{v.free:x} before)")
    print(f"wrote {args.output}")
