#!/usr/bin/env python3
"""Firmware volume tool: PI firmware volumes, FFS files and dependency expressions.

    fvtool list IMAGE
    fvtool depex --phase dxe|smm --include DIR [--include DIR ...] EXPR_FILE -o OUT.depex
    fvtool ffs --type driver|smm|application|freeform --guid GUID --pe32 FILE.efi
              [--depex FILE.depex] [--ui NAME] [--version TEXT] -o OUT.ffs
    fvtool insert IMAGE --volume GUID FILE.ffs [FILE.ffs ...] -o OUT

insert prints a line per file inserted (its location, GUID, type, size and
user-interface name, as list names files), the volume with the free space
left, and the output written. It warns (on standard error, and still writes
OUT) when an SMM file goes into an image with no SMM core to dispatch it, and
when a DXE or SMM driver goes into a volume that holds no DXE-phase file.

Layouts follow the PI specification, volume 3: the firmware volume header with
its block map and extended header, FFS files (EFI_FFS_FILE_HEADER and the large
EFI_FFS_FILE_HEADER2 of FFS3 volumes), file states under the volume's erase
polarity, header and data checksums, pad files, sections (with the large
EFI_COMMON_SECTION_HEADER2), encapsulation sections and dependency expressions.
Only the Python standard library is used.

Every refusal (an input it cannot read or use, a command line it does not
take) is one line on stderr naming the input and why, with exit status 2, and
nothing written.

Offsets are printed as LOCATION: a plain number is an offset in the image;
"lzma@0x90:0x7c" is offset 0x7c inside the decompressed contents of the
GUID-defined section at image offset 0x90 (nested decompressions chain).
"""

import argparse
import sys

from build import cmd_ffs
from insert import cmd_insert, read_ffs_input
from depex import cmd_depex, describe_depex
from pi import *  # noqa: F401,F403
from volume import *  # noqa: F401,F403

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

class OneLineParser(argparse.ArgumentParser):
    """A command line it cannot read is refused in one line (exit status 2), as every other input is."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} (see {self.prog.split()[0]} --help)\n")


def main(argv=None):
    parser = OneLineParser(prog="fvtool", description="PI firmware volume tool")
    sub = parser.add_subparsers(dest="command", required=True, parser_class=OneLineParser)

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
        return 2
    except OSError as e:
        print(f"fvtool: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 2
    return 0

