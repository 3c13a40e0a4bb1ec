#!/usr/bin/env python3
"""The public headers (Include/) as a platform's C code in an EDK2 tree uses
them and as the modules' C++ does: each header alone, as C11 with EDK2's
GCC5 X64 flags against MdePkg, and as C++ with the firmware build's flags
against the kit. Beside that, the GUIDs of NorvPlatformPkg.dec against the
headers' *_GUID definitions, and the processor driver's file GUID there
against the one its FFS file is built with.

Exit status 0 all good, 1 a failure (printed), 77 no MdePkg (the reason is
printed; the C++ compiles and the DEC checks still run first).
"""

import argparse
import os
import re
import subprocess
import sys

from edk2_tree import edk2_tree

# EDK2's GCC5 X64 compile flags (tools_def's GCC5_X64_CC_FLAGS and its RELEASE
# additions), less the -include of the module's AutoGen.h: a header is
# compiled alone. -std=gnu11 is the dialect a platform's C uses.
EDK2_GCC5_X64 = ["-std=gnu11", "-g", "-Os", "-fshort-wchar", "-fno-builtin", "-fno-strict-aliasing", "-Wall",
                 "-Werror", "-Wno-array-bounds", "-fno-common", "-ffunction-sections", "-fdata-sections",
                 "-fno-stack-protector", "-m64", "-march=x86-64", "-DEFIAPI=__attribute__((ms_abi))",
                 "-maccumulate-outgoing-args", "-mno-red-zone", "-Wno-address", "-mcmodel=small", "-fpie",
                 "-fno-asynchronous-unwind-tables", "-DUSING_LTO", "-Wno-unused-but-set-variable",
                 "-Wno-unused-const-variable", "-DMDEPKG_NDEBUG"]

# The firmware build's C++ flags (cmake/Firmware.cmake, FW_CXX_FLAGS) for the images' target.
KIT_CXX = ["-std=c++20", "--target=x86_64-unknown-windows", "-ffreestanding", "-fno-exceptions", "-fno-rtti",
           "-fno-strict-aliasing", "-fshort-wchar", "-Wall", "-Wextra", "-Werror", "-Wno-unused-parameter",
           "-Wno-missing-field-initializers"]

GUID_DEFINE = re.compile(r"#define\s+(\w+_GUID)\s*\\\s*\{\s*(0x\w+),\s*(0x\w+),\s*(0x\w+),\s*\{([^}]*)\}\s*\}")
GUID_VARIABLE = re.compile(r"inline EFI_GUID\s+(g\w+)\s*=\s*(\w+);")
DEC_GUID = re.compile(r"^\s*(g\w+)\s*=\s*\{\s*(0x\w+)\s*,\s*(0x\w+)\s*,\s*(0x\w+)\s*,\s*\{([^}]*)\}\s*\}", re.M)
FFS_GUID = re.compile(r"FFS\s+smm\s+GUID\s+([0-9A-Fa-f-]{36})")


def registry(d1, d2, d3, tail):
    b = [int(x, 16) for x in tail.split(",")]
    return "%08X-%04X-%04X-%02X%02X-%s" % (int(d1, 16), int(d2, 16), int(d3, 16), b[0], b[1],
                                           "".join("%02X" % x for x in b[2:]))


def headers(include):
    out = []
    for folder, _, files in os.walk(include):
        out += [os.path.relpath(os.path.join(folder, f), include) for f in files if f.endswith(".h")]
    return sorted(out)


def compile_alone(compiler, flags, includes, header, language):
    cmd = [compiler, "-x", language] + flags + ["-I" + i for i in includes] + ["-fsyntax-only", header]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    return None if proc.returncode == 0 else proc.stderr.strip()


def header_guids(include):
    """GUID variable -> registry text, from each header's variable and the *_GUID it is set from."""
    out = {}
    for header in headers(include):
        with open(os.path.join(include, header)) as f:
            text = f.read()
        values = {m.group(1): registry(*m.group(2, 3, 4, 5)) for m in GUID_DEFINE.finditer(text)}
        for m in GUID_VARIABLE.finditer(text):
            out[m.group(1)] = values[m.group(2)]
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--edk2", help="an edk2 source tree holding MdePkg (default: scripts/edk2-source.sh's)")
    args = parser.parse_args()
    include = os.path.join(args.source, "Include")
    failures = []

    with open(os.path.join(args.source, "NorvPlatformPkg", "NorvPlatformPkg.dec")) as f:
        dec = {m.group(1): registry(*m.group(2, 3, 4, 5)) for m in DEC_GUID.finditer(f.read())}
    for name, value in sorted(header_guids(include).items()):
        if dec.get(name) != value:
            failures.append("%s: %s in the headers, %s in NorvPlatformPkg.dec" % (name, value, dec.get(name)))
    with open(os.path.join(args.source, "Universal", "ProcessorInfoSmm", "CMakeLists.txt")) as f:
        ffs = FFS_GUID.search(f.read()).group(1).upper()
    if dec.get("gNorvProcessorInfoSmmFileGuid") != ffs:
        failures.append("gNorvProcessorInfoSmmFileGuid: %s in NorvPlatformPkg.dec, the FFS file is %s"
                        % (dec.get("gNorvProcessorInfoSmmFileGuid"), ffs))

    kit_includes = [os.path.join(args.source, "Kit", "Include"), include]
    for header in headers(include):
        error = compile_alone("clang++", KIT_CXX, kit_includes, os.path.join(include, header), "c++")
        if error:
            failures.append("%s as C++ against the kit:\n%s" % (header, error))

    edk2, reason = edk2_tree(args.source, args.edk2)
    checked = 0
    if edk2 is not None:
        mdepkg = os.path.join(edk2, "MdePkg")
        c_includes = [os.path.join(mdepkg, "Include"), os.path.join(mdepkg, "Include", "X64"), include]
        for header in headers(include):
            checked += 1
            error = compile_alone("gcc", EDK2_GCC5_X64, c_includes, os.path.join(include, header), "c")
            if error:
                failures.append("%s as C against MdePkg:\n%s" % (header, error))

    for failure in failures:
        print("FAIL " + failure)
    if failures:
        return 1
    print("%d headers as C++ against the kit, %d as C against MdePkg, %d GUIDs as in the DEC" %
          (len(headers(include)), checked, len(header_guids(include))))
    if edk2 is None:
        print("SKIP: %s: the C compiles did not run" % reason)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
