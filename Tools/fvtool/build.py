"""Section building: sections, FFS files with their checksums and states, and the ffs
command that wraps a PE32 image with its dependency expression, name and version."""

import struct

from pi import *  # noqa: F401,F403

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

