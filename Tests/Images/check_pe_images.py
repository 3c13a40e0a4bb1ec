#!/usr/bin/env python3
"""The module images of an efi build folder are loadable anywhere by firmware:
PE32+ (optional-header magic 0x20B), subsystem 11 (EFI boot service driver;
SMM drivers carry it too) and a non-empty base relocation directory. Prints
each image's size beside its budget (a figure, not a failure).

    check_pe_images.py BUILD_DIR [BUILD_DIR...]

Reads the headers with llvm-objdump -p. Exit status 1 when an image is
missing or a header check fails.
"""

import os
import re
import subprocess
import sys

BUDGETS = {"StorageInventoryDxe.efi": 24320, "ProcessorInfoSmm.efi": 12288}


def headers(path):
    out = subprocess.run(["llvm-objdump", "-p", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return out.returncode, out.stdout


def check_image(path):
    problems = []
    status, text = headers(path)
    if status != 0:
        return ["llvm-objdump failed: " + text.strip()]
    if not re.search(r"^Magic\s+020b\b", text, re.M):
        problems.append("not PE32+ (optional-header magic is not 0x20B)")
    if not re.search(r"^Subsystem\s+0000000b\b", text, re.M):
        problems.append("subsystem is not 11 (EFI boot service driver)")
    reloc = re.search(r"^Entry 5 ([0-9a-f]+) ([0-9a-f]+) Base Relocation Directory", text, re.M)
    if reloc is None or int(reloc.group(2), 16) == 0:
        problems.append("no base relocations")
    return problems


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    failed = False
    for build_dir in sys.argv[1:]:
        for name, budget in BUDGETS.items():
            path = os.path.join(build_dir, name)
            if not os.path.exists(path):
                print("FAIL: %s missing" % path)
                failed = True
                continue
            problems = check_image(path)
            size = os.path.getsize(path)
            print("%-60s %6d bytes (budget %d%s)%s" % (path, size, budget, "" if size <= budget else ", OVER",
                  "" if not problems else ": " + "; ".join(problems)))
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
