#!/usr/bin/env python3
"""The kit against MdePkg: every structure, union, enumeration, typedef and
GUID that both declare must agree.

The names in common are found, not listed: clang's AST of a C translation
unit of MdePkg's headers and of a C++ one of the kit's headers (and of the
project's Include/ headers on both sides) gives every top-level typedef, tag,
enumeration and EFI_GUID variable of each side, and their intersection is the
table. From it this script writes two programs, one C file compiled against
MdePkg and one C++ file compiled against the kit, each printing one line per
fact with its own compiler's sizeof, offsetof and values:

  TYPE <name> size=N
  MEMBER <type>.<member>[.<member>] offset=N size=N   (bit-fields: bit=N width=N)
  ENUM <type>.<enumerator> value=N
  GUID <name> value=<registry format>

and the test compares the two tables line by line. The C side's GUIDs are
defined from the DECs (MdePkg.dec, NorvPlatformPkg.dec), as an EDK2 build's
AutoGen defines them; the C++ side's come from the kit's own definitions.

Every kit header is either found at the same path in MdePkg, named in
MDEPKG_HEADERS, or named in KIT_ONLY; a new kit header that is in none of
them fails the test, so that nothing the kit declares is left unchecked.

Exit status: 0 the tables agree, 1 they differ (the differences are printed),
77 no MdePkg (the reason is printed).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

from edk2_tree import edk2_tree

# Kit headers whose declarations MdePkg keeps under another path.
MDEPKG_HEADERS = {
    "Protocol/RscHandler.h": ["Protocol/ReportStatusCodeHandler.h"],
    "Protocol/VariableArch.h": ["Protocol/Variable.h", "Protocol/VariableWrite.h"],
    "Library/SmmMemoryAllocationLib.h": ["Library/MemoryAllocationLib.h"],
}

# Kit headers with nothing of MdePkg in them: the host kit's hooks, the kit's
# typed protocol lookup, and the SMM entry glue (MdePkg's SMM drivers use
# UefiDriverEntryPoint, whose declarations the kit's UEFI entry header has).
KIT_ONLY = {"Library/HostKitHooks.h", "Library/ProtocolLookup.h", "Library/SmmDriverEntryPoint.h"}

# Types whose definition in the kit follows the build: VA_LIST is the
# compiler's own list (the kit's variadic routines are not EFIAPI), which on
# the host is the System V one. Their rows are compared on the images' target
# instead: the kit's size there, checked at compile time, must be MdePkg's.
TARGET_DEPENDENT = {"VA_LIST"}
KIT_TARGET_FLAGS = ["--target=x86_64-unknown-windows", "-ffreestanding", "-fshort-wchar"]

# Rows of the kit that an older MdePkg lacks, because a later one added them
# (edk2 2025.02 declares the OEM and OS ranges of EFI_MEMORY_TYPE, 2022.11
# does not): accepted only while that MdePkg has no row of the name at all.
LATER_MDEPKG = {"ENUM EFI_MEMORY_TYPE.MEMORY_TYPE_OEM_RESERVED_MIN", "ENUM EFI_MEMORY_TYPE.MEMORY_TYPE_OEM_RESERVED_MAX",
                "ENUM EFI_MEMORY_TYPE.MEMORY_TYPE_OS_RESERVED_MIN", "ENUM EFI_MEMORY_TYPE.MEMORY_TYPE_OS_RESERVED_MAX"}

# MdePkg's own headers that declare what its other headers use before they
# include it (the DXE and SMM foundations).
MDEPKG_PRELUDE = ["PiDxe.h", "PiSmm.h"]

GUID_LINE = re.compile(r"^\s*(g\w+)\s*=\s*\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,"
                       r"\s*\{([^}]*)\}\s*\}")

EDK2_C_FLAGS = ["-std=gnu11", "-fshort-wchar", "-fno-strict-aliasing", "-fno-common", "-Wall", "-Werror",
                "-Wno-unused-function"]
KIT_CXX_FLAGS = ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-Wall", "-Werror", "-Wno-unused-function"]


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def headers_below(root):
    out = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".h"):
                out.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(out)


def header_lists(source, mdepkg):
    """The kit side's and the MdePkg side's headers; a kit header placed nowhere is an error."""
    kit, mde, unplaced = [], list(MDEPKG_PRELUDE), []
    for header in headers_below(os.path.join(source, "Kit", "Include")):
        if header in KIT_ONLY:
            continue
        kit.append(header)
        if header in MDEPKG_HEADERS:
            mde += MDEPKG_HEADERS[header]
        elif os.path.isfile(os.path.join(mdepkg, "Include", header)):
            mde.append(header)
        else:
            unplaced.append(header)
    own = headers_below(os.path.join(source, "Include"))
    return kit + own, [h for i, h in enumerate(mde) if h not in mde[:i]] + own, unplaced


def dec_guids(path):
    """C name -> GUID registry text of every GUID, protocol and PPI line of a DEC."""
    out = {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = GUID_LINE.match(line.split("#", 1)[0])
            if not m:
                continue
            tail = [int(x, 16) for x in m.group(5).split(",")]
            d1, d2, d3 = (int(m.group(i), 16) for i in (2, 3, 4))
            out[m.group(1)] = "%08X-%04X-%04X-%02X%02X-%s" % (d1, d2, d3, tail[0], tail[1],
                                                             "".join("%02X" % b for b in tail[2:]))
    return out


def guid_initializer(text):
    parts = text.split("-")
    tail = parts[3] + parts[4]
    return "{ 0x%s, 0x%s, 0x%s, { %s } }" % (parts[0], parts[1], parts[2],
                                              ", ".join("0x" + tail[i:i + 2] for i in range(0, 16, 2)))


class Side:
    """One translation unit's top-level declarations, from clang's JSON AST."""

    def __init__(self, ast):
        self.records = {}      # id -> record node (definitions)
        self.tags = {}         # tag name -> record or enum definition
        self.typedefs = {}     # typedef name -> node
        self.enums = {}        # id -> enum node
        self.guids = set()     # EFI_GUID / GUID variables
        for node in self.walk(ast.get("inner", [])):
            kind = node.get("kind")
            if node.get("isImplicit"):
                continue
            if kind in ("RecordDecl", "CXXRecordDecl") and node.get("completeDefinition"):
                self.records[node["id"]] = node
                if node.get("name"):
                    self.tags[node["name"]] = node
            elif kind == "EnumDecl" and "inner" in node:
                self.enums[node["id"]] = node
                if node.get("name"):
                    self.tags[node["name"]] = node
            elif kind == "TypedefDecl":
                self.typedefs[node["name"]] = node
            elif kind == "VarDecl" and node.get("type", {}).get("qualType", "").replace("const ", "") in \
                    ("EFI_GUID", "GUID"):
                self.guids.add(node["name"])

    @staticmethod
    def walk(nodes):
        for node in nodes:
            yield node
            if node.get("kind") in ("LinkageSpecDecl",):
                yield from Side.walk(node.get("inner", []))
            elif node.get("kind") in ("RecordDecl", "CXXRecordDecl"):
                # Named records declared inside others are still top-level names in C.
                yield from (n for n in Side.walk(node.get("inner", []))
                            if n.get("kind") in ("RecordDecl", "CXXRecordDecl", "EnumDecl"))

    def definition(self, decl):
        """The record or enum definition a type's decl reference names."""
        if decl["id"] in self.records:
            return self.records[decl["id"]]
        if decl["id"] in self.enums:
            return self.enums[decl["id"]]
        return self.tags.get(decl.get("name") or "\0")

    def typedef_target(self, name):
        """The record or enum definition behind a typedef, or None for any other type."""
        stack = list(self.typedefs[name].get("inner", []))
        while stack:
            node = stack.pop(0)
            if node.get("kind") in ("PointerType", "FunctionProtoType", "ConstantArrayType", "ParenType"):
                return None
            if "decl" in node and node["decl"].get("kind") in ("RecordDecl", "CXXRecordDecl", "EnumDecl"):
                return self.definition(node["decl"])
            stack = node.get("inner", []) + stack
        return None

    def record_named(self, qual):
        """The record definition a member's type names (a typedef or a tag), or None."""
        qual = qual.replace("const ", "").strip()
        if "*" in qual or "[" in qual or "(" in qual:
            return None
        for tag in ("struct ", "union "):
            if qual.startswith(tag):
                node = self.tags.get(qual[len(tag):])
                return node if node is not None and node["kind"] != "EnumDecl" else None
        if qual in self.typedefs:
            target = self.typedef_target(qual)
            return target if target is not None and target["kind"] != "EnumDecl" else None
        return None

    def members(self, record, prefix=""):
        """(path, is_bit_field) of every member: anonymous members flattened, the members of a member that
        is itself a structure or union dotted after its name (Mem.Read), arrays and pointers not entered."""
        out = []
        nested = None
        for node in record.get("inner", []):
            kind = node.get("kind")
            if kind in ("RecordDecl", "CXXRecordDecl") and node.get("completeDefinition"):
                nested = node
                continue
            if kind != "FieldDecl":
                continue
            qual = node.get("type", {}).get("qualType", "")
            name = node.get("name")
            inner = None
            if ("anonymous" in qual or "unnamed" in qual) and "[" not in qual and "*" not in qual:
                inner = nested
            elif name:
                inner = self.record_named(qual)
            if name:
                out.append((prefix + name, bool(node.get("isBitfield"))))
            if inner is not None:
                out += self.members(inner, prefix + (name + "." if name else ""))
            nested = None
        return out

    @staticmethod
    def enumerators(enum):
        return [n["name"] for n in enum.get("inner", []) if n.get("kind") == "EnumConstantDecl"]


def ast(compiler, flags, includes, source_text, workdir, stem):
    path = os.path.join(workdir, stem)
    with open(path, "w") as f:
        f.write(source_text)
    proc = subprocess.run([compiler] + flags + ["-I" + i for i in includes] +
                          ["-fsyntax-only", "-Xclang", "-ast-dump=json", path],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit("%s does not compile:\n%s" % (stem, proc.stderr))
    return json.loads(proc.stdout)


def table_program(side, names, cxx, guid_values):
    """The printing program of one side, for the names in common."""
    # MdePkg's X64 ProcessorBind.h makes every declaration hidden; printf is the C library's.
    lines = [('extern "C" ' if cxx else "") + '__attribute__ ((visibility ("default"))) int printf (const char *, ...);']
    for name in names["guids"]:
        if not cxx:
            lines.append("EFI_GUID %s = %s;" % (name, guid_initializer(guid_values[name])))
    lines.append("static void Guid (const char *Name, const EFI_GUID *G) {")
    lines.append('  printf ("GUID %s value=%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\\n", Name, '
                 "(unsigned)G->Data1, (unsigned)G->Data2, (unsigned)G->Data3, G->Data4[0], G->Data4[1], "
                 "G->Data4[2], G->Data4[3], G->Data4[4], G->Data4[5], G->Data4[6], G->Data4[7]);")
    lines.append("}")
    lines.append("static void Bits (const char *Path, const unsigned char *Bytes, unsigned long Size) {")
    lines.append("  long First = -1, Last = -1;")
    lines.append("  for (unsigned long I = 0; I < Size * 8; I++) {")
    lines.append("    if (Bytes[I / 8] & (1u << (I % 8))) { if (First < 0) First = (long)I; Last = (long)I; }")
    lines.append("  }")
    lines.append('  printf ("MEMBER %s bit=%ld width=%ld\\n", Path, First, Last - First + 1);')
    lines.append("}")
    lines.append("int main (void) {")
    for name, kind, target in names["types"]:
        ref = name if kind == "typedef" else ("struct " + name if kind == "struct" else "union " + name)
        lines.append('  printf ("TYPE %s size=%%lu\\n", (unsigned long)sizeof (%s));' % (name, ref))
        if target is None:
            continue
        if target["kind"] == "EnumDecl":
            for enumerator in side.enumerators(target):
                lines.append('  printf ("ENUM %s.%s value=%%lld\\n", (long long)%s);' % (name, enumerator, enumerator))
            continue
        for path, bit_field in side.members(target):
            if bit_field:
                lines.append("  { %s V; unsigned char *B = (unsigned char *)&V; for (unsigned long I = 0; "
                             "I < sizeof (V); I++) B[I] = 0; V.%s = -1; Bits (\"%s.%s\", B, sizeof (V)); }"
                             % (ref, path, name, path))
            else:
                lines.append('  printf ("MEMBER %s.%s offset=%%lu size=%%lu\\n", (unsigned long)__builtin_offsetof '
                             "(%s, %s), (unsigned long)sizeof (((%s *)0)->%s));" % (name, path, ref, path, ref, path))
    for name in names["guids"]:
        lines.append('  Guid ("%s", &%s);' % (name, name))
    lines.append("  return 0;")
    lines.append("}")
    return "\n".join(lines) + "\n"


def common_names(kit, mde):
    """The typedefs, tags and GUID variables both sides declare, in name order."""
    types = []
    for name in sorted(set(kit.typedefs) & set(mde.typedefs)):
        types.append((name, "typedef"))
    behind_typedefs = {id(kit.typedef_target(n)) for n in kit.typedefs}
    for name in sorted(set(kit.tags) & set(mde.tags)):
        # A tag is a row of its own only when no typedef of the kit names it (struct _EFI_FILE_PROTOCOL is
        # EFI_FILE_PROTOCOL's).
        if name in kit.typedefs or kit.tags[name]["kind"] == "EnumDecl" or id(kit.tags[name]) in behind_typedefs:
            continue
        types.append((name, kit.tags[name].get("tagUsed", "struct")))
    return types, sorted(kit.guids & mde.guids)


def target_check(kit_includes, kit_text, tables):
    """The TARGET_DEPENDENT rows of MdePkg's table as static_asserts of the kit on the images' target."""
    asserts = []
    for row in tables["MdePkg"]:
        kind, name = row.split()[:2]
        if kind == "TYPE" and name in TARGET_DEPENDENT:
            asserts.append('static_assert (sizeof (%s) == %s, "%s");' % (name, row.split("size=")[1], row))
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "kit-target.cpp")
        with open(path, "w") as f:
            f.write(kit_text + "\n".join(asserts) + "\n")
        proc = subprocess.run(["clang++"] + KIT_CXX_FLAGS + KIT_TARGET_FLAGS + ["-I" + i for i in kit_includes] +
                              ["-fsyntax-only", path], capture_output=True, text=True)
    if proc.returncode != 0:
        return ["on the images' target the kit differs from MdePkg:\n" + proc.stderr]
    return []


def run(cmd, what):
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (what, proc.stdout, proc.stderr))
    return proc.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the project's tree")
    parser.add_argument("--edk2", help="an edk2 source tree holding MdePkg (default: scripts/edk2-source.sh's)")
    parser.add_argument("--keep", help="write the two programs and tables into this folder")
    args = parser.parse_args()

    edk2, reason = edk2_tree(args.source, args.edk2)
    if edk2 is None:
        skip(reason)
    mdepkg = os.path.join(edk2, "MdePkg")
    kit_headers, mde_headers, unplaced = header_lists(args.source, mdepkg)
    if unplaced:
        sys.exit("kit headers with no MdePkg counterpart and not listed as kit-only: " + ", ".join(unplaced))

    guid_values = dec_guids(os.path.join(mdepkg, "MdePkg.dec"))
    guid_values.update(dec_guids(os.path.join(args.source, "NorvPlatformPkg", "NorvPlatformPkg.dec")))

    kit_includes = [os.path.join(args.source, "Kit", "Include"), os.path.join(args.source, "Include")]
    mde_includes = [os.path.join(mdepkg, "Include"), os.path.join(mdepkg, "Include", "X64"),
                    os.path.join(args.source, "Include")]
    kit_text = "".join("#include <%s>\n" % h for h in kit_headers)
    mde_text = "".join("#include <%s>\n" % h for h in mde_headers)

    with tempfile.TemporaryDirectory() as work:
        out = args.keep or work
        os.makedirs(out, exist_ok=True)
        kit = Side(ast("clang++", KIT_CXX_FLAGS, kit_includes, kit_text, out, "kit-headers.cpp"))
        mde = Side(ast("clang", ["-x", "c"] + EDK2_C_FLAGS, mde_includes, mde_text, out, "mdepkg-headers.c"))
        types, guids = common_names(kit, mde)
        missing = [g for g in guids if g not in guid_values]
        if missing:
            sys.exit("GUIDs with no value in a DEC: " + ", ".join(missing))

        def names_for(side):
            return {"types": [(n, k, side.typedef_target(n) if k == "typedef" else side.tags[n]) for n, k in types],
                    "guids": guids}

        tables = {}
        for label, side, compiler, flags, includes, text, stem in (
                ("kit", kit, "clang++", KIT_CXX_FLAGS, kit_includes, kit_text, "kit-table.cpp"),
                ("MdePkg", mde, "clang", ["-x", "c"] + EDK2_C_FLAGS, mde_includes, mde_text, "mdepkg-table.c")):
            program = os.path.join(out, stem)
            with open(program, "w") as f:
                f.write(text + table_program(side, names_for(side), label == "kit", guid_values))
            binary = program + ".bin"
            run([compiler] + flags + ["-I" + i for i in includes] + [program, "-o", binary], "compiling " + stem)
            tables[label] = run([binary], "running " + stem).splitlines()
            with open(os.path.join(out, label + "-table.txt"), "w") as f:
                f.write("\n".join(tables[label]) + "\n")

    failures = target_check(kit_includes, kit_text, tables)
    for label in tables:
        tables[label] = [r for r in tables[label] if r.split()[1].split(".")[0] not in TARGET_DEPENDENT]
    mde_names = {" ".join(r.split()[:2]) for r in tables["MdePkg"]}
    later = [r for r in tables["kit"] if " ".join(r.split()[:2]) in LATER_MDEPKG and " ".join(r.split()[:2]) not in mde_names]
    tables["kit"] = [r for r in tables["kit"] if r not in later]
    kit_rows, mde_rows = set(tables["kit"]), set(tables["MdePkg"])
    print("%d types and %d GUIDs in common, %d rows of the kit, %d of MdePkg" %
          (len(types), len(guids), len(kit_rows), len(mde_rows)))
    if later:
        print("%d rows of the kit that this MdePkg does not declare yet (a later one does)" % len(later))
    differing = sorted({row.split()[1].split(".")[0] for row in kit_rows ^ mde_rows})
    for name in differing:
        print("%s differs:" % name)
        for row in tables["MdePkg"]:
            if row not in kit_rows and row.split()[1].split(".")[0] == name:
                print("  MdePkg only: " + row)
        for row in tables["kit"]:
            if row not in mde_rows and row.split()[1].split(".")[0] == name:
                print("  kit only:    " + row)
    for failure in failures:
        print(failure)
    return 1 if differing or failures else 0


if __name__ == "__main__":
    sys.exit(main())
