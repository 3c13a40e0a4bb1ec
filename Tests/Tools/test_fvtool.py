#!/usr/bin/env python3
"""Tools/fvtool against small crafted volumes (dependency expressions, FFS
files, insertion at every nesting level, refusals) and, with --ovmf, against
Debian's OVMF flash image, checked independently with UEFIExtract.

    test_fvtool.py --tool Tools/fvtool --work DIR            small images
    test_fvtool.py --tool Tools/fvtool --work DIR --ovmf FD  the OVMF image
                                                                 (exit 77 without OVMF or UEFIExtract)
"""

import argparse
import hashlib
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

ARGS = None
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "Tools", "qemu_run"))
import programs  # noqa: E402

# uefitool-cli's extractor: UEFIExtract on Debian 12, uefiextract on later releases.
UEFIEXTRACT = programs.named("UEFIExtract", "uefiextract")

FFS2 = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
LZMA = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
DXE_VOLUME = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"


def g(text):
    return uuid.UUID(text).bytes_le


def s8(data):
    return sum(data) & 0xFF


# --- fixture builders (PI volume 3 layouts) ---------------------------------

def section(stype, body):
    return (4 + len(body)).to_bytes(3, "little") + bytes([stype]) + body


def sections(*parts):
    out = b""
    for p in parts:
        out += b"\0" * (-len(out) % 4) + p
    return out


def ffs(name, ftype, body, attributes=0x40, state=0x07):
    size = 24 + len(body)
    header = bytearray(g(name) + bytes([0, 0, ftype, attributes]) + size.to_bytes(3, "little") + b"\0")
    header[16] = -s8(header) & 0xFF
    header[17] = -s8(body) & 0xFF if attributes & 0x40 else 0xAA
    header[23] = state
    return bytes(header) + body


def volume(name, files, size=0x2000, polarity=1, pad_after=None):
    """FV with an extended header (in a pad file) and FILES one after another;
    PAD_AFTER = (index, bytes) puts a pad file of that size after file INDEX."""
    erase = 0xFF if polarity else 0x00
    valid = 0xF8 if polarity else 0x07
    attributes = 0x0004FEFF if polarity else 0x0004F6FF
    header = bytearray(bytes(16) + g(FFS2) + struct.pack("<Q4sIHHHBB", size, b"_FVH", attributes, 0x48, 0, 0x60, 0, 2)
                       + struct.pack("<IIII", size // 0x1000, 0x1000, 0, 0))
    header[50:52] = struct.pack("<H", -sum(struct.unpack("<36H", bytes(header))) & 0xFFFF)
    ext = g(name) + struct.pack("<I", 20)
    body = bytearray(header) + ffs("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", 0xF0, ext, 0, valid)
    for i, f in enumerate(files):
        body += bytes([erase]) * (-len(body) % 8)
        body += f[:23] + bytes([valid]) + f[24:]
        if pad_after and pad_after[0] == i:
            body += bytes([erase]) * (-len(body) % 8)
            body += ffs("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", 0xF0, bytes([erase]) * (pad_after[1] - 24), 0, valid)
    assert len(body) <= size
    return bytes(body) + bytes([erase]) * (size - len(body))


def lzma_section(contents):
    stream = lzma.compress(contents, format=lzma.FORMAT_ALONE,
                           filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}])
    stream = stream[:5] + struct.pack("<Q", len(contents)) + stream[13:]
    return section(0x02, g(LZMA) + struct.pack("<HH", 24, 1) + stream)


def tiny_pe32(marker=b""):
    """A PE32+ header for an EFI boot-service driver, no sections."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 0xF0, 0x2022)
    opt = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 0, 0, 0, 0, 0, 0, 0, 0, 0x1000, 0x200,
                      0, 0, 0, 0, 0, 0, 0, 0x1000, 0x200, 0, 11, 0, 0, 0, 0, 0, 0, 16) + bytes(16 * 8)
    return dos + coff + opt + marker


def parse_files(vol):
    """(offset, name, type, state, bytes) of every file of a volume, by a walk
    of our own: files start after the extended header, 8-byte aligned."""
    ext = struct.unpack_from("<H", vol, 52)[0]
    pos = (ext + struct.unpack_from("<I", vol, ext + 16)[0] + 7) & ~7
    erase = vol[-1]
    out = []
    while pos + 24 <= len(vol) and vol[pos:pos + 24] != bytes([erase]) * 24:
        size = int.from_bytes(vol[pos + 20:pos + 23], "little")
        out.append((pos, str(uuid.UUID(bytes_le=vol[pos:pos + 16])).upper(), vol[pos + 18], vol[pos + 23],
                    vol[pos:pos + size]))
        pos = (pos + size + 7) & ~7
    return out, pos


# --- running the tool --------------------------------------------------------

class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=ARGS.work)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name, data=None):
        p = os.path.join(self.dir, name)
        if data is not None:
            with open(p, "wb") as f:
                f.write(data)
        return p

    def run_tool(self, *args):
        return subprocess.run([sys.executable, ARGS.tool] + [str(a) for a in args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def ok(self, *args, warnings=()):
        """The tool's output of a run that succeeds with one warning line
        holding each of WARNINGS, in that order, and nothing else on stderr."""
        r = self.run_tool(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), len(warnings), r.stderr)
        for line, expected in zip(lines, warnings):
            self.assertTrue(line.startswith("fvtool: warning: "), line)
            self.assertIn(expected, line)
        return r.stdout

    def refused(self, expected, *args, output=None):
        """The tool refuses with one line naming EXPECTED and exit status 2,
        writes no output and leaves no temporary file beside it."""
        before = sorted(os.listdir(self.dir))
        r = self.run_tool(*args)
        self.assertEqual(r.returncode, 2, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith(("fvtool: ", "fvtool " + str(args[0]) + ": ")), lines[0])
        self.assertIn(expected, lines[0])
        if output:
            self.assertFalse(os.path.exists(output))
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        return lines[0]

    def read(self, p):
        with open(p, "rb") as f:
            return f.read()

    def make_ffs(self, name, guid, ftype="driver", depex=None, ui=None, marker=b""):
        args = ["ffs", "--type", ftype, "--guid", guid, "--pe32", self.path(name + ".efi", tiny_pe32(marker))]
        if depex is not None:
            args += ["--depex", self.path(name + ".depex", depex)]
        if ui is not None:
            args += ["--ui", ui, "--version", "1.0"]
        out = self.path(name + ".ffs")
        self.ok(*args, "-o", out)
        return out


# --- depex -------------------------------------------------------------------

ALPHA = "11111111-2222-3333-4455-66778899AABB"
BETA = "0A0B0C0D-0E0F-1011-1213-141516171819"
GAMMA = "F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F"
HEADER = """
// Protocol GUIDs the way the project's headers write them.
#define ALPHA_PROTOCOL_GUID \\
  { 0x11111111, 0x2222, 0x3333, { 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB } }
inline EFI_GUID  gAlphaProtocolGuid = ALPHA_PROTOCOL_GUID;
inline EFI_GUID  gBetaGuid = { 0x0A0B0C0D, 0x0E0F, 0x1011, { 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19 } };
/* inline EFI_GUID  gCommentedGuid = ALPHA_PROTOCOL_GUID; */
"""
HEADER2 = """
#define GAMMA_GUID { 0xF0E1D2C3, 0xB4A5, 0x9687, { 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F } }
inline EFI_GUID  gGammaGuid = GAMMA_GUID;
"""


def push(guid):
    return b"\x02" + g(guid)


class DepexTest(ToolCase):
    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.dir, "inc", "Protocol"))
        os.makedirs(os.path.join(self.dir, "inc2"))
        self.path("inc/Protocol/Alpha.h", HEADER.encode())
        self.path("inc2/Gamma.h", HEADER2.encode())

    def compile(self, text, phase="dxe"):
        out = self.path("out.depex")
        self.ok("depex", "--phase", phase, "--include", self.path("inc"), "--include", self.path("inc2"),
                self.path("expr.txt", text.encode()), "-o", out)
        data = self.read(out)
        os.unlink(out)
        return data

    def test_expressions(self):
        A, B, C = push(ALPHA), push(BETA), push(GAMMA)
        cases = [
            ("TRUE", b"\x06\x08"),
            ("# comment only line\ngAlphaProtocolGuid  # trailing comment\n", A + b"\x08"),
            ("gAlphaProtocolGuid AND gBetaGuid", A + B + b"\x03\x08"),
            # NOT binds tightest, then AND, then OR.
            ("gAlphaProtocolGuid OR gBetaGuid AND NOT gGammaGuid", A + B + C + b"\x05\x03\x04\x08"),
            ("(gAlphaProtocolGuid OR gBetaGuid) AND gGammaGuid", A + B + b"\x04" + C + b"\x03\x08"),
            ("gAlphaProtocolGuid AND\n  (gBetaGuid OR\n   gGammaGuid)", A + B + C + b"\x04\x03\x08"),
            ("NOT NOT FALSE OR TRUE", b"\x07\x05\x05\x06\x04\x08"),
            ("BEFORE gBetaGuid", b"\x00" + g(BETA) + b"\x08"),
            ("AFTER {" + GAMMA.lower() + "}", b"\x01" + g(GAMMA) + b"\x08"),
            ("{" + ALPHA + "} AND gGammaGuid", A + C + b"\x03\x08"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.compile(text).hex(), expected.hex())
        self.assertEqual(self.compile("gBetaGuid", "smm"), B + b"\x08")

    def test_project_headers(self):
        out = self.path("p.depex")
        self.ok("depex", "--phase", "dxe", "--include", os.path.join(REPO, "Kit/Include"),
                "--include", os.path.join(REPO, "Include"),
                self.path("p.txt", b"gEfiSmbiosProtocolGuid AND gEfiNvmExpressPassThruProtocolGuid\n"), "-o", out)
        self.assertEqual(self.read(out), push("03583FF6-CB36-4940-947E-B9B39F4AFAF7")
                         + push("52C78312-8EDC-4233-98F2-1A1AA5E388A5") + b"\x03\x08")

    def test_refusals(self):
        cases = [
            ("gAlphaProtocolGuid AND\n  gMissingGuid\n", "expr.txt:2: unknown GUID name 'gMissingGuid'"),
            ("gCommentedGuid", "expr.txt:1: unknown GUID name 'gCommentedGuid'"),
            ("gAlphaProtocolGuid AND BEFORE gBetaGuid", "expr.txt:1: BEFORE stands alone"),
            ("AFTER gBetaGuid\nOR gAlphaProtocolGuid", "expr.txt:2: AFTER stands alone"),
            ("(gAlphaProtocolGuid OR gBetaGuid", "')' is missing"),
            ("gAlphaProtocolGuid gBetaGuid", "expr.txt:1: unexpected 'gBetaGuid'"),
            ("gAlphaProtocolGuid AND", "the expression ends where a term is expected"),
            ("OR TRUE", "a term is expected, not 'OR'"),
            ("{1234-5678}", "not a GUID in registry format"),
            ("gAlpha; TRUE", "unexpected character ';'"),
            ("# nothing but a comment\n", "the dependency expression is empty"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                out = self.path("out.depex")
                self.path("expr.txt", text.encode())
                self.refused(expected, "depex", "--phase", "dxe", "--include", self.path("inc"),
                             self.path("expr.txt"), "-o", out, output=out)


# --- ffs ---------------------------------------------------------------------

def file_sections(data):
    pos, out = 24, []
    while pos < len(data):
        self_size = int.from_bytes(data[pos:pos + 3], "little")
        out.append((pos, data[pos + 3], data[pos + 4:pos + self_size]))
        pos = (pos + self_size + 3) & ~3
    return out


class FfsTest(ToolCase):
    GUID = "11BE58FA-466D-EE46-50CE-CB8B159AB240"

    def test_file_layouts(self):
        depex = b"\x06\x08"
        cases = [
            ("driver", depex, 0x07, [0x10, 0x13, 0x15, 0x14]),
            ("smm", depex, 0x0A, [0x10, 0x1C, 0x15, 0x14]),
            ("application", None, 0x09, [0x10, 0x15, 0x14]),
            ("freeform", None, 0x02, [0x10, 0x15, 0x14]),
        ]
        pe = tiny_pe32(b"odd-length tail")
        for ftype, dep, type_code, section_types in cases:
            with self.subTest(type=ftype):
                data = self.read(self.make_ffs(ftype, self.GUID, ftype, dep, "StorageInventoryDxe", b"odd-length tail"))
                self.assertEqual(data[:16], g(self.GUID))
                self.assertEqual(data[18], type_code)
                self.assertEqual(data[19], 0x40)                  # FFS_ATTRIB_CHECKSUM
                self.assertEqual(int.from_bytes(data[20:23], "little"), len(data))
                self.assertEqual(data[23], 0x07)                  # states of erase polarity 0
                self.assertEqual(s8(data[:17] + data[18:23]), 0)  # header sum without File and State
                self.assertEqual(s8(data[24:]) + data[17] & 0xFF, 0)
                secs = file_sections(data)
                self.assertEqual([t for _, t, _ in secs], section_types)
                self.assertTrue(all(off % 4 == 0 for off, _, _ in secs))
                self.assertEqual(secs[0][2], pe)
                if dep:
                    self.assertEqual(secs[1][2], dep)
                self.assertEqual(secs[-2][2], "StorageInventoryDxe\0".encode("utf-16-le"))
                self.assertEqual(secs[-1][2], b"\0\0" + "1.0\0".encode("utf-16-le"))
                listing = self.ok("list", self.path(ftype + ".ffs"))
                self.assertIn(f'{self.GUID} type {ftype} size 0x{len(data):x} name "StorageInventoryDxe"', listing)

    def test_refusals(self):
        out = self.path("x.ffs")
        junk = self.path("junk.efi", b"not a PE image at all" * 4)
        pe = self.path("ok.efi", tiny_pe32())
        dep = self.path("ok.depex", b"\x06\x08")
        cases = [
            (["--type", "driver", "--guid", self.GUID, "--pe32", junk], "is not a PE32 image (no MZ header)"),
            (["--type", "application", "--guid", self.GUID, "--pe32", pe, "--depex", dep],
             "--depex belongs to driver and smm files"),
            (["--type", "driver", "--guid", "11BE58FA-466D", "--pe32", pe], "is not a GUID in registry format"),
            (["--type", "driver", "--guid", self.GUID, "--pe32", pe, "--depex", self.path("bad.depex", b"\x06")],
             "does not end with END"),
        ]
        for args, expected in cases:
            with self.subTest(expected=expected):
                self.refused(expected, "ffs", *args, "-o", out, output=out)


# --- insert into small volumes ----------------------------------------------

TARGET = "5C60F367-A505-419A-859E-2A4FF6CA6FE5"
OUTER = "2E3C8B14-2F5E-4E48-9B0A-6D4C1A9E0B77"
OLD = "A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6"
NEW1 = "01234567-89AB-CDEF-0123-456789ABCDEF"
NEW2 = "FEDCBA98-7654-3210-FEDC-BA9876543210"
BEFORE_FILE = "B0B0B0B0-0000-4000-8000-000000000001"
AFTER_FILE = "A0A0A0A0-0000-4000-8000-000000000002"


def old_driver():
    return ffs(OLD, 0x07, sections(section(0x10, tiny_pe32(b"old")), section(0x15, "Old\0".encode("utf-16-le"))))


def nested_image(wrapper, pad=None, inner_size=0x1000):
    """Outer volume: a freeform file, the file that holds the target volume
    in an encapsulation section (LZMA, uncompressed compression section or a
    plain FV image section) between other sections, a raw file after it; then
    a second top-level volume."""
    inner = volume(TARGET, [old_driver()], size=inner_size)
    fv_section = section(0x17, inner)
    around = sections(section(0x19, b"lead"), fv_section, section(0x19, b"tail-section"))
    holder = {"lzma": lzma_section(around),
              "none": section(0x01, struct.pack("<IB", len(around), 0) + around),
              "plain": fv_section}[wrapper]
    files = [ffs(BEFORE_FILE, 0x02, section(0x19, b"before" * 10)),
             ffs("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B,
                 sections(holder, section(0x15, "Holder\0".encode("utf-16-le"))), attributes=0),
             ffs(AFTER_FILE, 0x01, b"after-" * 30)]
    # The second volume ends with a volume top file, as a flash image does.
    top = ffs("1BA0062E-C779-4582-8566-336AE8F78F09", 0x01, b"\x90" * (0x1000 - 0x78 - 24), attributes=0)
    return (volume(OUTER, files, size=0x4000, pad_after=(1, pad) if pad else None)
            + volume("763BED0D-DE9F-48F5-81F1-3E90E1B1A015", [top], 0x1000))


def holder_contents(vol):
    """The holder file's sections after its encapsulation is opened by our own
    means (the LZMA header checked), and the target volume in them."""
    files, _ = parse_files(vol)
    body = files[1][4][24:]
    size = int.from_bytes(body[:3], "little")
    if body[3] == 0x02:
        data_offset = struct.unpack_from("<H", body, 20)[0]
        stream = body[data_offset:size]
        props, length = stream[0], struct.unpack_from("<Q", stream, 5)[0]
        contents = lzma.decompress(stream, format=lzma.FORMAT_ALONE)
        assert props == 0x5D and length == len(contents), (props, length)
    elif body[3] == 0x01:
        contents = body[9:size]
    else:
        contents = body[:size]
    start = contents.index(b"_FVH") - 40
    return contents, contents[start:start + struct.unpack_from("<Q", contents, start + 32)[0]], body[size:]


class InsertTest(ToolCase):
    def test_two_files_into_a_volume(self):
        for polarity in (1, 0):
            with self.subTest(polarity=polarity):
                erase, valid = (0xFF, 0xF8) if polarity else (0x00, 0x07)
                image = volume(TARGET, [old_driver()], polarity=polarity)
                src = self.path(f"in{polarity}.fd", image)
                f1 = self.make_ffs("a", NEW1, "driver", b"\x06\x08", "Alpha")
                f2 = self.make_ffs("b", NEW2, "application", None, "Beta", marker=b"x" * 5)
                out = self.path(f"out{polarity}.fd")
                self.ok("insert", src, "--volume", TARGET.lower(), f1, f2, "-o", out)
                new = self.read(out)
                self.assertEqual(len(new), len(image))
                self.assertEqual(self.read(src), image)
                old_files, old_end = parse_files(image)
                files, end = parse_files(new)
                self.assertEqual(new[:old_end], image[:old_end])          # everything before stays put
                self.assertEqual([f[1] for f in files], [OLD, NEW1, NEW2])
                for (off, name, _, state, data), src_ffs in zip(files[1:], (f1, f2)):
                    made = self.read(src_ffs)
                    self.assertEqual(off % 8, 0)
                    self.assertEqual(state, valid)
                    self.assertEqual(data[:23] + data[24:], made[:23] + made[24:])
                self.assertEqual(files[1][0], old_end)
                self.assertEqual(new[end:], bytes([erase]) * (len(new) - end))  # free space erased
                listing = self.ok("list", out)
                self.assertIn(f'{NEW1} type driver', listing)
                self.assertIn(f'{NEW2} type application size 0x{len(files[2][4]):x} name "Beta"', listing)
                self.assertIn(f"free 0x{len(new) - end:x}", listing)

    def test_aligned_file_gets_a_pad_file(self):
        image = volume(TARGET, [old_driver()], size=0x4000)
        # Data alignment 4 KiB: FFS_ATTRIB_DATA_ALIGNMENT value 5.
        aligned = self.path("aligned.ffs", ffs(NEW1, 0x02, section(0x19, b"aligned data"), attributes=0x40 | 5 << 3))
        out = self.path("out.fd")
        self.ok("insert", self.path("in.fd", image), "--volume", TARGET, aligned, "-o", out)
        files, _ = parse_files(self.read(out))
        (pad_off, pad_name, pad_type, _, pad), (off, name, _, _, data) = files[1], files[2]
        _, old_end = parse_files(image)
        self.assertEqual((pad_type, pad_off, name), (0xF0, old_end, NEW1))
        self.assertEqual((off + 24) % 0x1000, 0)
        self.assertEqual(pad_off + len(pad), off)
        self.assertEqual(pad[24:], b"\xff" * (len(pad) - 24))

    def test_nested_volume_rebuilt_at_every_level(self):
        cases = [
            # wrapper, pad file after the holder, whether the file after it stays put:
            # the LZMA stream grows (into the pad file when there is one);
            # uncompressed, the holder keeps the size of the target volume.
            ("lzma", None, False),
            ("lzma", 0x800, True),
            ("none", None, True),
            ("plain", 0x400, True),
        ]
        for wrapper, pad, stays in cases:
            with self.subTest(wrapper=wrapper, pad=pad):
                image = nested_image(wrapper, pad)
                src = self.path("nested.fd", image)
                f1 = self.make_ffs("n", NEW1, "driver", b"\x06\x08", "Nested", marker=os.urandom(300))
                out = self.path("nested-out.fd")
                self.ok("insert", src, "--volume", TARGET, f1, "-o", out)
                new = self.read(out)
                self.assertEqual(len(new), len(image))
                self.assertEqual(new[0x4000:], image[0x4000:])                    # the other volume
                outer_old, end_old = parse_files(image[:0x4000])
                outer_new, end_new = parse_files(new[:0x4000])
                names = [f[1] for f in outer_new if f[2] != 0xF0]
                self.assertEqual(names, [BEFORE_FILE, "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", AFTER_FILE])
                self.assertEqual(new[:outer_old[1][0]], image[:outer_old[1][0]])  # before the holder
                self.assertEqual(outer_new[1][0], outer_old[1][0])
                after_old = next(f for f in outer_old if f[1] == AFTER_FILE)
                after_new = next(f for f in outer_new if f[1] == AFTER_FILE)
                self.assertEqual(after_new[4], after_old[4])
                if stays:
                    self.assertEqual(after_new[0], after_old[0])
                else:
                    self.assertGreater(after_new[0], after_old[0])
                self.assertEqual(new[end_new:0x4000], b"\xff" * (0x4000 - end_new))
                contents, inner, rest = holder_contents(new[:0x4000])
                if wrapper != "plain":
                    self.assertTrue(contents.startswith(section(0x19, b"lead")))
                    self.assertTrue(contents.endswith(section(0x19, b"tail-section")))
                # The UI section after the encapsulation follows it at 4-byte alignment.
                holder_size = len(outer_new[1][4]) - 24 - len(rest)
                self.assertEqual(rest, bytes(-holder_size % 4) + section(0x15, "Holder\0".encode("utf-16-le")))
                inner_files, _ = parse_files(inner)
                self.assertEqual(len(inner), 0x1000)
                self.assertEqual([f[1] for f in inner_files], [OLD, NEW1])
                self.assertEqual(inner_files[1][4][24:], self.read(f1)[24:])
                listing = self.ok("list", out)
                self.assertIn(f'{NEW1} type driver size 0x{len(self.read(f1)):x} name "Nested"', listing)

    def test_large_file_only_into_an_ffs3_volume(self):
        big = self.make_ffs("big", NEW1, "driver", marker=bytes(17 << 20))
        data = self.read(big)
        # EFI_FFS_FILE_HEADER2 (FFS_ATTRIB_LARGE_FILE, Size 0, ExtendedSize)
        # and EFI_COMMON_SECTION_HEADER2 (Size 0xFFFFFF, ExtendedSize).
        self.assertEqual((data[19] & 0x01, data[20:23], struct.unpack_from("<Q", data, 24)[0]), (1, b"\0\0\0", len(data)))
        self.assertEqual((data[32:36], struct.unpack_from("<I", data, 36)[0]), (b"\xff\xff\xff\x10", len(data) - 32))
        ffs2 = volume(TARGET, [old_driver()], size=20 << 20)
        ffs3 = bytearray(ffs2)
        ffs3[16:32] = g("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A")
        ffs3[50:52] = struct.pack("<H", (struct.unpack_from("<H", ffs2, 50)[0] + sum(struct.unpack("<8H", ffs2[16:32]))
                                         - sum(struct.unpack("<8H", ffs3[16:32]))) & 0xFFFF)
        out = self.path("big3.fd")
        self.ok("insert", self.path("ffs3.fd", bytes(ffs3)), "--volume", TARGET, big, "-o", out)
        at = parse_files(ffs2)[1]
        self.assertEqual(self.read(out)[at:at + len(data)], data[:23] + b"\xf8" + data[24:])
        self.assertIn(f"file 0x{at:x} {NEW1} type driver size 0x{len(data):x}", self.ok("list", out))
        self.refused("is a large file; volume", "insert", self.path("ffs2.fd", ffs2), "--volume", TARGET, big,
                     "-o", self.path("big2.fd"), output=self.path("big2.fd"))

    @unittest.skipUnless(shutil.which(UEFIEXTRACT), UEFIEXTRACT + " (uefitool-cli) is not installed")
    def test_independent_reader_accepts_the_result(self):
        image = nested_image("lzma", None)
        out = self.path("checked.fd")
        self.ok("insert", self.path("src.fd", image), "--volume", TARGET,
                self.make_ffs("a", NEW1, "driver", b"\x06\x08", "Alpha"),
                self.make_ffs("b", NEW2, "smm", b"\x06\x08", "Beta"), "-o", out, warnings=("no SMM core",))
        messages, report = uefiextract(out)
        self.assertEqual(messages, "")
        for name, ui in ((NEW1, "Alpha"), (NEW2, "Beta"), (OLD, "Old")):
            self.assertIn(ui, inside_volume(report, TARGET).get(name, ""))


def driver_file(name, ftype, ui):
    return ffs(name, ftype, sections(section(0x10, tiny_pe32(ui.encode())),
                                     section(0x15, (ui + "\0").encode("utf-16-le"))))


PEIM = "C0C0C0C0-0000-4000-8000-000000000003"
SMM_CORE = "C0C0C0C0-0000-4000-8000-000000000004"
MM_CORE = "C0C0C0C0-0000-4000-8000-000000000005"


class InsertReportTest(ToolCase):
    """What insert prints: a line per file in list's words, the volume with
    its free space, the output; and its warnings for files that nothing
    would start."""

    def test_lines_and_warnings(self):
        peim = ffs(PEIM, 0x06, section(0x19, b"peim"))
        smm_core = ffs(SMM_CORE, 0x0D, section(0x19, b"smm core"))
        no_smm = "goes into an image with no SMM core (no smm-core file in "
        no_dxe = "which holds no DXE-phase file"
        # (what, files already in the volume, (GUID, file type, UI name) inserted, warnings)
        cases = [
            ("driver beside a driver", [old_driver()], [(NEW1, 0x07, "Alpha")], []),
            ("SMM driver, no SMM core", [old_driver()], [(NEW1, 0x0A, "Beta")],
             [f'file {NEW1} "Beta" (type smm) ' + no_smm]),
            ("combined SMM/DXE file, no SMM core", [old_driver()], [(NEW1, 0x0C, "Both")],
             [f'file {NEW1} "Both" (type combined-smm-dxe) ' + no_smm]),
            ("SMM driver beside an SMM core", [old_driver(), smm_core], [(NEW1, 0x0A, "Beta")], []),
            ("SMM core inserted with the driver", [old_driver()], [(SMM_CORE, 0x0D, "Core"), (NEW1, 0x0A, "Beta")], []),
            ("standalone MM driver beside an SMM core", [old_driver(), smm_core], [(NEW1, 0x0E, "Mm")],
             [f'file {NEW1} "Mm" (type mm-standalone) goes into an image with no SMM core '
              '(no mm-core-standalone file']),
            ("driver into a PEI volume", [peim], [(NEW1, 0x07, "Alpha")],
             [f'file {NEW1} "Alpha" (type driver) goes into volume {TARGET} at 0x0, ' + no_dxe + " (only peim)"]),
            ("driver into an empty volume", [], [(NEW1, 0x07, "Alpha")], [no_dxe + " (no file)"]),
            ("application into a PEI volume", [peim], [(NEW1, 0x09, "App")], []),
            ("driver and SMM driver into a PEI volume", [peim], [(NEW1, 0x07, "Alpha"), (NEW2, 0x0A, "Beta")],
             [f"file {NEW1} " + '"Alpha" (type driver) goes into volume', f'file {NEW2} "Beta" (type smm) ' + no_smm,
              f'file {NEW2} "Beta" (type smm) goes into volume {TARGET} at 0x0, ' + no_dxe]),
        ]
        for what, present, inserted, warnings in cases:
            with self.subTest(what):
                image = volume(TARGET, present, size=0x4000)
                src = self.path("in.fd", image)
                paths = [self.path(f"f{i}.ffs", driver_file(*f)) for i, f in enumerate(inserted)]
                out = self.path("out.fd")
                lines = self.ok("insert", src, "--volume", TARGET, *paths, "-o", out, warnings=warnings).splitlines()
                _, before = parse_files(image)
                files, end = parse_files(self.read(out))
                by_name = {f[1]: f for f in files}
                expected = []
                for name, ftype, ui in inserted:
                    offset, _, _, _, data = by_name[name]
                    kind = {0x06: "peim", 0x07: "driver", 0x09: "application", 0x0A: "smm", 0x0C: "combined-smm-dxe",
                            0x0D: "smm-core", 0x0E: "mm-standalone"}[ftype]
                    expected.append(f'inserted file 0x{offset:x} {name} type {kind} size 0x{len(data):x} name "{ui}"')
                expected += [f"into volume {TARGET} at 0x0: free 0x{0x4000 - end:x} of 0x4000 bytes "
                             f"(0x{0x4000 - before:x} before)", f"wrote {out}"]
                self.assertEqual(lines, expected)
                for p in paths + [out]:
                    os.unlink(p)

class BadCommandLineTest(ToolCase):
    def test_bad_command_lines(self):
        """Inputs the tool cannot read or use, each refused in one line (exit status 2, no traceback,
        nothing written)."""
        inc = self.path("inc")
        os.makedirs(inc)
        folder = self.path("folder")
        os.makedirs(folder)
        not_utf8 = self.path("latin1.txt", b"gAlpha AND \xe9t\xe9\n")
        nots = self.path("nots.txt", b"NOT " * 5000 + b"TRUE\n")
        parens = self.path("parens.txt", b"(" * 5000 + b"TRUE" + b")" * 5000 + b"\n")
        deep_enough = self.path("deep.txt", b"NOT (" * 50 + b"TRUE" + b")" * 50 + b"\n")
        ok_expr = self.path("ok.txt", b"TRUE\n")
        out = self.path("out.depex")
        depex = ["depex", "--phase", "dxe", "--include", inc]
        rows = [
            (depex + [not_utf8, "-o", out], "latin1.txt: not UTF-8 text (byte 0xe9 at offset 11)"),
            (depex + [nots, "-o", out], "nots.txt:1: the expression nests more than 100 deep (NOT and parentheses)"),
            (depex + [parens, "-o", out], "parens.txt:1: the expression nests more than 100 deep"),
            (depex + [folder, "-o", out], "cannot read %s: Is a directory" % folder),
            (depex + [self.path("none.txt"), "-o", out], "cannot read %s: No such file or directory"
             % self.path("none.txt")),
            (depex + [ok_expr, "-o", folder], "cannot write %s: it is a folder" % folder),
            (depex + [ok_expr, "-o", self.path("none/out.depex")], "cannot write %s: No such file or directory"
             % self.path("none/out.depex")),
            (["depex", "--phase", "dxe", "--include", ok_expr, ok_expr, "-o", out],
             "include directory %s is not a folder" % ok_expr),
            (["depex", "--phase", "pei", "--include", inc, ok_expr, "-o", out], "argument --phase: invalid choice"),
            (["list", folder], "cannot read %s: Is a directory" % folder),
            (["ffs", "--type", "driver", "--guid", FfsTest.GUID, "--pe32", folder, "-o", out],
             "cannot read %s: Is a directory" % folder),
            (["insert", folder], "the following arguments are required: --volume, FILE.ffs, -o"),
            (["unpack", ok_expr], "argument command: invalid choice: 'unpack'"),
        ]
        for args, expected in rows:
            with self.subTest(args=args[:2], expected=expected):
                line = self.refused(expected, *args, output=out)
                self.assertNotIn("Traceback", line)
        # Fifty levels of NOT and parentheses compile.
        self.ok(*depex, deep_enough, "-o", out)
        self.assertEqual(self.read(out), b"\x06" + b"\x05" * 50 + b"\x08")


class RefusalTest(ToolCase):
    def test_refusals(self):
        base = nested_image("lzma")
        files, _ = parse_files(base[:0x4000])
        before, holder = files[0][0], files[1][0]

        def edit(offset, fn):
            data = bytearray(base)
            fn(data, offset)
            return bytes(data)

        def flip(data, at):
            data[at] ^= 0x01

        def lie_file_size(data, at):
            data[at + 20:at + 23] = (0x5000).to_bytes(3, "little")
            data[at + 16] = 0
            data[at + 16] = -s8(data[at:at + 16] + data[at + 18:at + 23]) & 0xFF

        def lie_section_size(data, at):
            # The raw section of the file before the holder claims more than
            # the file holds; the file's data checksum is made to agree.
            data[at + 24:at + 27] = (0x100).to_bytes(3, "little")
            data[at + 17] = -s8(data[at + 24:at + int.from_bytes(data[at + 20:at + 23], "little")]) & 0xFF

        unknown_guid = volume(OUTER, [ffs("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B, section(
            0x02, g("3D532050-5CDA-4FD0-879E-0F7F630D5AFB") + struct.pack("<HH", 24, 1)
            + section(0x17, volume(TARGET, [], 0x1000))))])
        big = ffs(NEW2, 0x01, bytes(0x1000))
        cases = [
            ("truncated image", base[:0x4000 + 0x800], [], "length 0x1000 runs past the end of its container (0x800 bytes left)"),
            ("FV header checksum", edit(0x32, flip), [], "volume at 0x0: FV header checksum does not hold"),
            ("file header checksum", edit(before + 16, flip), [],
             f"file {BEFORE_FILE} at 0x{before:x} in volume {OUTER} at 0x0: header checksum"),
            ("file data checksum", edit(before + 30, flip), [], f"file {BEFORE_FILE} at 0x{before:x}"),
            ("file size past its volume", edit(before, lie_file_size), [], "size 0x5000 runs past the end"),
            ("section size past its file", edit(before, lie_section_size), [],
             f"section at 0x{before + 24:x} of file {BEFORE_FILE}"),
            ("unknown GUID-defined section", unknown_guid, [],
             "GUID-defined section 3D532050-5CDA-4FD0-879E-0F7F630D5AFB is not one this tool can process"),
            ("no such volume", volume(OUTER, []), [], f"no volume named {TARGET}"),
            ("file already present", base, [old_driver()], f"file {OLD} of "),
            ("same file twice", base, [ffs(NEW1, 0x01, b"1"), ffs(NEW1, 0x01, b"1")], "(given twice)"),
            ("volume full", base, [big], f"volume {TARGET} at lzma@0x"),
        ]
        for what, image, extra, expected in cases:
            with self.subTest(what):
                src = self.path("in.fd", image)
                ffs_paths = [self.path(f"x{i}.ffs", f) for i, f in enumerate(extra)] or \
                    [self.make_ffs("ok", NEW1, "driver", b"\x06\x08", "Ok")]
                out = self.path("out.fd")
                line = self.refused(expected, "insert", src, "--volume", TARGET, *ffs_paths, "-o", out, output=out)
                self.assertEqual(self.read(src), image)
                if what == "volume full":
                    # 0x1000 - (used) free bytes in the 4 KiB target; the file needs its 0x1018 bytes.
                    _, inner, _ = holder_contents(base[:0x4000])
                    _, used = parse_files(inner)
                    self.assertIn(f"no room: {0x1018} bytes needed, {0x1000 - used} bytes free", line)
                for f in ffs_paths:
                    os.unlink(f)

    def test_output_is_never_the_input(self):
        src = self.path("in.fd", volume(TARGET, []))
        self.refused("is the input image", "insert", src, "--volume", TARGET,
                     self.make_ffs("ok", NEW1, "driver", b"\x06\x08"), "-o", src)
        self.assertEqual(self.read(src), volume(TARGET, []))


# --- the OVMF image -------------------------------------------------------------

def uefiextract(image):
    """UEFIExtract's messages and its report (one line per volume, file and section)."""
    r = subprocess.run([UEFIEXTRACT, image, "report"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(image + ".report.txt", encoding="utf-8", errors="replace") as f:
        return r.stdout.strip(), f.read().splitlines()


def depth(line):
    name = line.split("|")[5] if line.count("|") >= 5 else ""
    return len(name) - len(name.lstrip(" -"))


def inside_volume(report, volume_name):
    """File GUID -> report line of every file directly inside the named volume."""
    files = {}
    start = next(i for i, l in enumerate(report) if l.startswith(" Volume") and volume_name in l)
    level = depth(report[start])
    for line in report[start + 1:]:
        if depth(line) <= level:
            break
        if line.startswith(" File") and depth(line) == level + 1:
            name = line.split("|")[5].strip(" -").split()[0]
            files[name] = line
    return files


def file_lines(report):
    return sorted(l.split("|", 1)[1].split("|")[0] + l.split("|")[5] for l in report if l.startswith(" File"))


class OvmfTest(unittest.TestCase):
    """One insertion into OVMF's DXE volume (inside the LZMA section of a file
    of the outer volume), read back by UEFIExtract and by list."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(dir=ARGS.work)
        helper = ToolCase()
        helper.dir = cls.dir
        cls.src = os.path.join(cls.dir, "ovmf.fd")
        shutil.copyfile(ARGS.ovmf, cls.src)
        cls.ffs = [helper.make_ffs("one", NEW1, "driver", b"\x06\x08", "FvToolDriverOne"),
                   helper.make_ffs("two", NEW2, "smm", b"\x06\x08", "FvToolSmmTwo", marker=bytes(range(256)) * 8)]
        cls.out = os.path.join(cls.dir, "out.fd")
        # Both files go in without a warning: the image holds an SMM core, the DXE volume DXE drivers.
        cls.inserted = helper.ok("insert", cls.src, "--volume", DXE_VOLUME, *cls.ffs, "-o", cls.out).splitlines()
        cls.messages_in, cls.report_in = uefiextract(cls.src)
        cls.messages, cls.report = uefiextract(cls.out)
        cls.listing = helper.ok("list", cls.out)
        # The DXE volume's size in the image given (0xc00000 in Debian 12's 4 MB builds, 0xe80000 in
        # Debian 13's): the insertion keeps it.
        cls.dxe_size = re.search(r"volume \S+ size (0x[0-9a-f]+) name %s" % DXE_VOLUME,
                                 helper.ok("list", cls.src)).group(1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_report_lists_the_new_files_in_the_dxe_volume(self):
        self.assertEqual(self.messages, "")
        dxe = inside_volume(self.report, DXE_VOLUME)
        self.assertIn("DXE driver", dxe[NEW1])
        self.assertIn("FvToolDriverOne", dxe[NEW1])
        self.assertIn("SMM module", dxe[NEW2])
        self.assertIn("FvToolSmmTwo", dxe[NEW2])
        self.assertEqual(len(dxe), len(inside_volume(self.report_in, DXE_VOLUME)) + 2)

    def test_insert_names_each_file_where_list_finds_it(self):
        self.assertEqual(len(self.inserted), 4, self.inserted)
        for line in self.inserted[:2]:
            self.assertTrue(line.startswith("inserted file lzma@0x"), line)
            self.assertIn(line[len("inserted "):], [l.strip() for l in self.listing.splitlines()])
        self.assertRegex(self.inserted[2], r"^into volume %s at lzma@0x[0-9a-f]+:0x[0-9a-f]+: free 0x[0-9a-f]+ of "
                                           r"%s bytes \(0x[0-9a-f]+ before\)$" % (DXE_VOLUME, self.dxe_size))
        self.assertEqual(self.inserted[3], "wrote " + self.out)

    def test_every_other_file_is_still_there(self):
        old = file_lines(self.report_in)
        new = file_lines(self.report)
        for line in old:
            self.assertIn(line, new)
        self.assertEqual(len(new), len(old) + 2)

    def test_outer_levels_keep_their_sizes(self):
        new, old = open(self.out, "rb").read(), open(self.src, "rb").read()
        self.assertEqual(len(new), len(old))
        self.assertEqual(new[0x348000:], old[0x348000:])          # the SEC volume
        self.assertEqual(new[:0x78], old[:0x78])                  # outer header and extended header
        vols = [l for l in self.listing.splitlines() if l.lstrip().startswith("volume")]
        self.assertEqual(len(vols), 4)
        self.assertIn(f"size {self.dxe_size} name {DXE_VOLUME}", self.listing)
        for guid, ui in ((NEW1, "FvToolDriverOne"), (NEW2, "FvToolSmmTwo")):
            self.assertIn(f'{guid} type {"driver" if guid == NEW1 else "smm"}', self.listing)
            self.assertIn(f'name "{ui}"', self.listing)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(REPO, "Tools", "fvtool"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--ovmf", default=None, help="OVMF flash image: run the OVMF tests only")
    ARGS, rest = parser.parse_known_args()
    if ARGS.work:
        os.makedirs(ARGS.work, exist_ok=True)
    if ARGS.ovmf:
        missing = [what for what, ok in (("OVMF image " + ARGS.ovmf, os.path.exists(ARGS.ovmf)),
                                         (UEFIEXTRACT, shutil.which(UEFIEXTRACT))) if not ok]
        if missing:
            print("SKIP: missing " + " and ".join(missing))
            return 77
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(OvmfTest)
    else:
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c)
                                   for c in (DepexTest, FfsTest, InsertTest, InsertReportTest, BadCommandLineTest, RefusalTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
