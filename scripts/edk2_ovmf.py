#!/usr/bin/env python3
"""OVMF built from Debian's own edk2 source with the NorvPlatformPkg package.

    python3 scripts/edk2_ovmf.py [--suite SUITE] [--package DIR] [--out DIR] [--jobs N]

Steps, each kept for the next run:
  - the source of the release's edk2 package with Debian's patches
    (scripts/edk2-source.sh, build/edk2/src/edk2-<version>/);
  - BaseTools, built once per source folder;
  - the package (default: build/efi/NorvPlatformPkg/, which the efi build's
    Edk2Package target assembles; built first when no --package is given)
    copied into the source tree as NorvPlatformPkg/, and the public headers
    beside it (the folder Include/ next to the package's) as Include/;
  - a copy of the OvmfPkg DSC and FDF that Debian builds its 4 MB SMM code
    image (OVMF_CODE_4M.secboot.fd) from, with the package's include lines
    and the lines of its reference platform code (Reference/, built from
    source, with the library classes of Library/), built with the flags
    debian/rules gives that image.
The result, build/edk2/ovmf/<version>/ (OVMF_CODE.fd, OVMF_VARS.fd and the
package's FFS files as EDK2 made them, in ffs/<stem>.ffs), is keyed by the
source version and a digest of the package, the DSC and FDF copies and the
flags: with the same inputs nothing runs; after a change EDK2's own build
remakes only what changed. The last line printed is the result folder.
"""

import argparse
import fcntl
import glob
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "NorvPlatformPkg"
# The image of Debian's ovmf package that the build reproduces.
DEBIAN_IMAGE = "OVMF_CODE_4M.secboot.fd"
# Where the package's lines go in the DSC and FDF copies.
DSC_INCLUDE = "!include %s/%s.dsc.inc" % (PACKAGE, PACKAGE)
FDF_INCLUDE = "!include %s/%s.fdf.inc" % (PACKAGE, PACKAGE)
FDF_RULES_INCLUDE = "!include %s/%sRules.fdf.inc" % (PACKAGE, PACKAGE)


class BuildError(Exception):
    pass


def log(text):
    print("== " + text, file=sys.stderr, flush=True)


def run(cmd, cwd=None, logfile=None):
    """Runs CMD; with LOGFILE its output goes there and its last lines are shown on a failure."""
    if logfile is None:
        result = subprocess.run(cmd, cwd=cwd, stdout=sys.stderr)
    else:
        with open(logfile, "w") as f:
            result = subprocess.run(cmd, cwd=cwd, stdout=f, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            with open(logfile, errors="replace") as f:
                lines = f.read().splitlines()
            # EDK2 logs every compiler command: its error lines and its last lines, cut short.
            shown = [l for l in lines if re.search(r"\berror\b", l, re.I)][:10] + lines[-6:]
            sys.stderr.write("".join(l[:300] + "\n" for l in shown))
    if result.returncode != 0:
        raise BuildError("%s failed (exit status %d)%s" % (
            shlex.join(cmd[:3]), result.returncode, "; log: " + logfile if logfile else ""))


# What EDK2's BaseTools and the OVMF build run or read, with the Debian package of each.
BUILD_NEEDS = [("gcc", "gcc"), ("make", "make"), ("nasm", "nasm"), ("iasl", "acpica-tools"),
               ("/usr/include/uuid/uuid.h", "uuid-dev")]


def missing_needs():
    missing = []
    for need, package in BUILD_NEEDS:
        found = os.path.exists(need) if need.startswith("/") else shutil.which(need)
        if not found:
            missing.append("%s (%s)" % (need, package))
    return missing


def debian_recipe(src):
    """The build command of debian/rules whose OVMF_CODE.fd Debian installs as DEBIAN_IMAGE:
    (architectures, DSC, name of the make variable with its flags, build type variable)."""
    with open(os.path.join(src, "debian", "rules")) as f:
        text = f.read().replace("\\\n", " ")
    last_build = None
    for line in text.splitlines():
        m = re.search(r"\bbuild((?:\s+-a\s+\S+)+)\s+-t\s+\S+\s+-p\s+(\S+)\s+((?:\$\(\w+\)\s*)+)-b\s+\S+", line)
        if m:
            arches = re.findall(r"-a\s+(\S+)", m.group(1))
            flag_vars = re.findall(r"\$\((\w+)\)", m.group(3))
            last_build = (arches, m.group(2), flag_vars)
        elif re.search(r"\bcp\b.*/OVMF_CODE\.fd\b.*/" + re.escape(DEBIAN_IMAGE) + r"\s*$", line):
            if last_build is None:
                break
            return last_build
    raise BuildError("debian/rules of %s has no build command for %s" % (src, DEBIAN_IMAGE))


def debian_flags(src, flag_vars):
    """The flags those make variables hold, as debian/rules' recipe shell splits them."""
    with tempfile.NamedTemporaryFile("w", suffix=".mk", delete=False) as mk:
        mk.write("norv-print-flags:\n\t@:%s\n" % "".join(
            " $(info $(%s))" % v for v in flag_vars))
    try:
        out = subprocess.run(["make", "--no-print-directory", "-s", "-C", src, "-f", "debian/rules",
                              "-f", mk.name, "norv-print-flags"],
                             capture_output=True, text=True)
    finally:
        os.unlink(mk.name)
    if out.returncode != 0:
        last = (out.stderr.strip().splitlines() or ["make exit status %d" % out.returncode])[-1]
        raise BuildError("debian/rules' flags could not be read: " + last)
    flags = []
    for line in out.stdout.splitlines():
        flags += shlex.split(line)
    return flags


def inf_define(path, name):
    with open(path) as f:
        m = re.search(r"(?m)^\s*%s\s*=\s*(\S+)" % name, f.read())
    return m.group(1) if m else None


def reference_lines(package):
    """The DSC and FDF lines of the package's reference platform code (Reference/*/*.inf) with the
    library classes of its Library/*/*.inf, which the image also carries: (DSC text, FDF lines)."""
    def infs(folder):
        return sorted(glob.glob(os.path.join(package, folder, "*", "*.inf")))
    rel = lambda path: PACKAGE + "/" + os.path.relpath(path, package).replace(os.sep, "/")
    classes = ["  %s|%s" % (inf_define(p, "LIBRARY_CLASS").split("|")[0], rel(p)) for p in infs("Library")]
    modules = [rel(p) for p in infs("Reference")]
    if not modules:
        return "", []
    dsc = "\n# The package's reference platform code, built from source.\n[LibraryClasses]\n%s\n\n" \
          "[Components.X64]\n%s\n" % ("\n".join(classes), "\n".join("  " + m for m in modules))
    return dsc, ["INF  " + m for m in modules]


def with_package(dsc_text, fdf_text, fdf_name, output_dir, reference=("", [])):
    """The DSC and FDF copies: the package's DSC lines after the DSC's last section, its FDF
    lines at the end of [FV.DXEFV], its rules at the end of the FDF; the copy's own flash
    definition and output folder. REFERENCE adds the reference code's lines after them."""
    dsc, n = re.subn(r"(?m)^(\s*FLASH_DEFINITION\s*=\s*)\S+", r"\g<1>OvmfPkg/" + fdf_name, dsc_text, count=1)
    if n != 1:
        raise BuildError("the DSC has no FLASH_DEFINITION")
    dsc, n = re.subn(r"(?m)^(\s*OUTPUT_DIRECTORY\s*=\s*)\S+", r"\g<1>" + output_dir, dsc, count=1)
    if n != 1:
        raise BuildError("the DSC has no OUTPUT_DIRECTORY")
    dsc = dsc.rstrip("\n") + "\n\n" + DSC_INCLUDE + "\n" + reference[0]
    lines = fdf_text.splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.strip().upper() == "[FV.DXEFV]")
    except StopIteration:
        raise BuildError("the FDF has no [FV.DXEFV]")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].lstrip().startswith("[")), len(lines))
    # Before the separator comments that end the section.
    while end > start + 1 and (not lines[end - 1].strip() or lines[end - 1].lstrip().startswith("#")):
        end -= 1
    lines[end:end] = ["", FDF_INCLUDE] + list(reference[1])
    fdf = "\n".join(lines).rstrip("\n") + "\n\n" + FDF_RULES_INCLUDE + "\n"
    return dsc, fdf


def write_if_changed(path, data):
    """Writes DATA (bytes) unless PATH holds it already, so that EDK2 sees no change."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sync_package(package, dest):
    """DEST becomes a copy of PACKAGE; unchanged files are left as they are."""
    wanted = set()
    for dirpath, _, files in os.walk(package):
        for name in files:
            rel = os.path.relpath(os.path.join(dirpath, name), package)
            wanted.add(rel)
            with open(os.path.join(package, rel), "rb") as f:
                write_if_changed(os.path.join(dest, rel), f.read())
    for dirpath, _, files in os.walk(dest):
        for name in files:
            rel = os.path.relpath(os.path.join(dirpath, name), dest)
            if rel not in wanted:
                os.unlink(os.path.join(dest, rel))


def digest(parts, package):
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else p.encode())
        h.update(b"\0")
    for dirpath, dirs, files in os.walk(package):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            h.update(os.path.relpath(path, package).encode() + b"\0")
            with open(path, "rb") as f:
                h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def package_ffs(fv_dir, package):
    """{BASE_NAME: path} of the FFS files EDK2 made for the package's modules, binary and
    reference (FV/Ffs/<GUID><BASE_NAME>/); a build has one file for each, whichever manifest
    of it the DSC chose."""
    found = {}
    for inf in glob.glob(os.path.join(package, "**", "*.inf"), recursive=True):
        guid, base = inf_define(inf, "FILE_GUID"), inf_define(inf, "BASE_NAME")
        ffs = os.path.join(fv_dir, "Ffs", "%s%s" % (guid, base), "%s.ffs" % guid)
        if guid and os.path.exists(ffs):
            found[base] = ffs
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--suite", help="the Debian release whose edk2 source to build (default: the host's)")
    ap.add_argument("--package", help="the assembled package folder (default: build/efi/%s, built first)" % PACKAGE)
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "edk2"), help="the folder for source and results")
    ap.add_argument("--jobs", type=int, default=os.cpu_count(), help="EDK2 build threads")
    args = ap.parse_args()
    if args.jobs < 1:
        print("edk2_ovmf.py: --jobs must be 1 or more", file=sys.stderr)
        return 2
    if args.package is not None and not os.path.isfile(os.path.join(args.package, PACKAGE + ".dsc.inc")):
        print("edk2_ovmf.py: %s is not the %s folder (no %s.dsc.inc)" % (args.package, PACKAGE, PACKAGE),
              file=sys.stderr)
        return 2
    missing = missing_needs()
    if missing:
        print("edk2_ovmf.py: missing %s; bash scripts/setup.sh installs them" % ", ".join(missing),
              file=sys.stderr)
        return 1
    # One run at a time in a folder (two tests may ask for the result at once): the source
    # fetch, the copies into the tree and EDK2's build are not safe side by side.
    os.makedirs(args.out, exist_ok=True)
    lock = open(os.path.join(args.out, ".lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        return build(args)
    except BuildError as e:
        print("edk2_ovmf.py: %s" % e, file=sys.stderr)
        return 1


def build(args):
    out = os.path.abspath(args.out)
    package = args.package
    if package is None:
        log("the package (cmake --build --preset efi --target Edk2Package)")
        if not os.path.isfile(os.path.join(ROOT, "build", "efi", "CMakeCache.txt")):
            run(["cmake", "--preset", "efi"], cwd=ROOT)
        run(["cmake", "--build", "--preset", "efi", "--target", "Edk2Package"], cwd=ROOT)
        package = os.path.join(ROOT, "build", "efi", PACKAGE)
    package = os.path.abspath(package)

    cmd = ["bash", os.path.join(ROOT, "scripts", "edk2-source.sh"), "--out", out]
    if args.suite:
        cmd += ["--suite", args.suite]
    source = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
    if source.returncode != 0:
        raise BuildError("the edk2 source could not be fetched")
    src = source.stdout.strip().splitlines()[-1]
    with open(os.path.join(src, ".norv-prepared")) as f:
        version = f.read().strip()

    arches, dsc_path, flag_vars = debian_recipe(src)
    flags = debian_flags(src, flag_vars)
    with open(os.path.join(src, dsc_path)) as f:
        dsc_text = f.read()
    m = re.search(r"(?m)^\s*FLASH_DEFINITION\s*=\s*(\S+)", dsc_text)
    if not m:
        raise BuildError("%s has no FLASH_DEFINITION" % dsc_path)
    with open(os.path.join(src, m.group(1))) as f:
        fdf_text = f.read()
    stem = os.path.splitext(os.path.basename(dsc_path))[0]
    copy_stem = "Norv" + stem
    output_dir = "Build/" + copy_stem
    dsc, fdf = with_package(dsc_text, fdf_text, copy_stem + ".fdf", output_dir, reference_lines(package))
    headers = os.path.join(os.path.dirname(package), "Include")

    result = os.path.join(out, "ovmf", version)
    key = digest([version, " ".join(arches), dsc_path, shlex.join(flags), dsc, fdf, digest([], headers)], package)
    key_file = os.path.join(result, "inputs.sha256")
    if os.path.exists(key_file) and open(key_file).read().strip() == key:
        log("OVMF of edk2 %s with the package: up to date" % version)
        print(result)
        return 0

    basetools = os.path.join(src, ".norv-basetools")
    if not os.path.exists(basetools):
        log("BaseTools of edk2 %s" % version)
        run(["bash", "-c", ". ./edksetup.sh >/dev/null && make -C BaseTools ARCH=X64 -j%d" % args.jobs],
            cwd=src, logfile=os.path.join(out, "basetools-%s.log" % version))
        open(basetools, "w").close()

    sync_package(package, os.path.join(src, PACKAGE))
    if os.path.isdir(headers):
        sync_package(headers, os.path.join(src, "Include"))
    write_if_changed(os.path.join(src, "OvmfPkg", copy_stem + ".dsc"), dsc.encode())
    write_if_changed(os.path.join(src, "OvmfPkg", copy_stem + ".fdf"), fdf.encode())
    build_cmd = ["build"] + [a for arch in arches for a in ("-a", arch)] + [
        "-t", "GCC5", "-p", "OvmfPkg/%s.dsc" % copy_stem] + flags + ["-b", "RELEASE", "-n", str(args.jobs)]
    log("edk2 %s: %s" % (version, shlex.join(build_cmd)))
    run(["bash", "-c", ". ./edksetup.sh >/dev/null && " + shlex.join(build_cmd)], cwd=src,
        logfile=os.path.join(out, "build-%s.log" % version))

    fv = os.path.join(src, output_dir, "RELEASE_GCC5", "FV")
    if os.path.exists(result):
        shutil.rmtree(result)
    os.makedirs(os.path.join(result, "ffs"))
    for name in ("OVMF_CODE.fd", "OVMF_VARS.fd"):
        shutil.copyfile(os.path.join(fv, name), os.path.join(result, name))
    for stem_name, path in package_ffs(fv, package).items():
        shutil.copyfile(path, os.path.join(result, "ffs", stem_name + ".ffs"))
    for name, text in ((copy_stem + ".dsc", dsc), (copy_stem + ".fdf", fdf)):
        with open(os.path.join(result, name), "w") as f:
            f.write(text)
    with open(key_file, "w") as f:
        f.write(key + "\n")
    log("OVMF of edk2 %s with the package: %s" % (version, result))
    print(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
