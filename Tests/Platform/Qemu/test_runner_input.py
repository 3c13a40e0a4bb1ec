#!/usr/bin/env python3
"""The QEMU runner's refusals and its result folder, without booting anything.

    test_runner_input.py --decoder SmbiosDecode --host-runner RunScenario

- bad command lines and scenarios: exit status 2, one line on stderr naming the input, no traceback,
  nothing written (no result folder, nothing else in the working folder), for every form;
- the result folder: refused when it holds a file the runner did not write, the earlier run's files
  removed before a run, and kept by a run that cannot boot (an image refused, a tool missing, a failed
  build);
- a boot QEMU ends (a fake qemu-system-x86_64 on PATH): at the time-out while a fixture prints its line
  (the line named as cut, result.json written, the time-out printed), or at once with an error (its
  standard error kept in qemu-stderr.log and its tail printed);
- the Linux guest's ESP: a failing mtools step (fake mtools on PATH) leaves no image and no folder;
- SmbiosDecode and RunScenario given a folder or an unwritable output: one line, no abort; the cost
  tool's bad inputs.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
RUNNER = os.path.join(ROOT, "Tools", "qemu_run")
sys.path.insert(0, RUNNER)
import common  # noqa: E402
import firmware  # noqa: E402
import host  # noqa: E402
import lines  # noqa: E402
import linux_guest  # noqa: E402
import result_folder  # noqa: E402
from test_qemu_inventory import FAILURES, check  # noqa: E402

EXAMPLE = os.path.join(ROOT, "Tests", "Scenarios", "qemu-example.json")
with open(EXAMPLE) as f:
    MACHINE = json.load(f)


def variant(**changes):
    """The example machine with parts of its qemu section replaced (key None: removed)."""
    scenario = json.loads(json.dumps(MACHINE))
    for key, value in changes.items():
        if value is None:
            scenario["qemu"].pop(key, None)
        else:
            scenario["qemu"][key] = value
    return scenario


def sata(**drive):
    return dict({"controller": "ide", "port": 0, "serial": "S1", "model": "M", "sizeMiB": 16}, **drive)


def one_line_refusal(what, run, prog, expected):
    """Exit status 2, one line on stderr that starts with PROG and holds EXPECTED, no traceback."""
    lines_ = run.stderr.strip().split("\n")
    check(run.returncode == 2 and len(lines_) == 1 and lines_[0].startswith(prog + ": ") and
          expected in lines_[0] and "Traceback" not in run.stderr,
          "%s: exit %d, stderr %r (expected one line with %r)" % (what, run.returncode, run.stderr, expected))


def bad_command_lines(work):
    """Each row: what, the runner's arguments after the scenario, the scenario (a path, a JSON value, or
    bytes), what the one line must hold. Every row runs in a working folder of its own, --out inside it."""
    folder = os.path.join(work, "a-folder")
    os.makedirs(folder)
    plain_file = os.path.join(work, "a-file")
    with open(plain_file, "w") as f:
        f.write("not a folder\n")
    ide_drives = MACHINE["qemu"]["sata"]
    rows = [
        ("CMOS value out of range", ["--cmos", "300"], EXAMPLE, "argument --cmos: a CMOS byte is 0 to 0xFF, not 300"),
        ("CMOS value not a number", ["--cmos", "ten"], EXAMPLE, "argument --cmos: 'ten' is not a number"),
        ("time-out of 0 s", ["--timeout", "0"], EXAMPLE, "argument --timeout: the time-out is 1 s or more"),
        ("unknown option", ["--frobnicate"], EXAMPLE, "unrecognized arguments: --frobnicate"),
        ("scenario missing", [], os.path.join(work, "none.json"), "none.json: no such file"),
        ("scenario a folder", [], folder, "a-folder is a folder, not a file"),
        ("scenario not JSON", [], b'{"qemu": ', "is not JSON: Expecting value"),
        ("scenario not UTF-8", [], b'{"description": "\xff"}', "is not UTF-8 text (byte offset 17)"),
        ("scenario a list", [], [1, 2], "must hold one JSON object, not list"),
        ("CMOS QEMU cannot stage", [], dict(MACHINE, cmos={"0xC0": 9, "0xC4": 64}), "only as one value"),
        ("OVMF's own service left out", [], dict(MACHINE, services=["smbios"]), "cannot leave out OVMF's own smbios"),
        ("SATA drive on a controller the machine lacks", [],
         variant(sata=ide_drives + [sata(controller="ahci9", serial="LOST-1")]),
         "qemu.sata[%d]: controller 'ahci9' is not in the scenario (it has chipset, ide, ahci1)" % len(ide_drives)),
        ("SATA port used twice", [], variant(sata=ide_drives + [sata(port=ide_drives[0]["port"])]),
         "qemu.sata[%d]: port %d of ide is used twice (qemu.sata[0])" % (len(ide_drives), ide_drives[0]["port"])),
        ("SATA port past the controller's six", [], variant(sata=[sata(controller="ahci1", port=6)]),
         "qemu.sata[0]: port 6 of ahci1 does not exist"),
        ("NVMe controller without a serial", [], variant(nvme=[{"id": "nvme0", "addr": "0x4"}]),
         "qemu.nvme[0] has no serial"),
        ("namespace size not a number", [],
         variant(nvme=[{"id": "nvme0", "addr": "0x4", "serial": "N", "namespaces": [{"nsid": 1, "sizeMiB": "big"}]}]),
         "qemu.nvme[0].namespaces[0] sizeMiB is not a number: 'big'"),
        ("PCI slot used twice", [], variant(ahci=[{"id": "ahci1", "addr": "0x4"}]),
         "qemu.ahci[0]: PCI slot 0x4 is used twice (qemu.nvme[0])"),
        ("serial QEMU's option syntax would split", [], variant(sata=[sata(serial="A,rotation_rate=1")]),
         "serial must be a non-empty text without commas"),
        ("SMBIOS bytes not hex", [], dict(MACHINE, smbios=[{"type": 203, "handle": 1, "bytes": "zz"}]),
         "smbios[0] (type 203): its bytes are not hex"),
        ("boot order naming no device", [], variant(bootOrder=["esp", "nvme7"]), "bootOrder names nvme7"),
        ("flash image missing", ["--firmware-file", os.path.join(work, "none.fd")], EXAMPLE,
         "--firmware-file %s: no such file" % os.path.join(work, "none.fd")),
        ("guest cache a file", ["--guest-cache", plain_file], EXAMPLE, "--guest-cache %s: not a folder" % plain_file),
        ("result folder a file", ["--out", plain_file], EXAMPLE, "--out %s is not a folder" % plain_file),
        ("result folder under a file", ["--out", os.path.join(plain_file, "out")], EXAMPLE,
         "--out %s cannot be written: Not a directory" % os.path.join(plain_file, "out")),
    ]
    forms = [("firmware", []), ("harness", ["--harness", "--image-dir", folder]),
             ("host", ["--host", "--build-dir", os.path.join(work, "no-build")])]
    for what, arguments, scenario, expected in rows:
        for form, form_arguments in forms:
            if (form == "host" and "CMOS QEMU" in what) or (form != "firmware" and "OVMF's own" in what):
                continue  # the emulator runs those scenarios; only the flash image leaves services out
            row = tempfile.mkdtemp(prefix="row-", dir=work)
            path = scenario
            if not isinstance(scenario, str):
                path = os.path.join(row, "scenario.json")
                with open(path, "wb") as f:
                    f.write(scenario if isinstance(scenario, bytes) else json.dumps(scenario).encode())
            before = sorted(os.listdir(row))
            out = [] if "--out" in arguments else ["--out", os.path.join(row, "out")]
            run = subprocess.run([sys.executable, RUNNER, path] + arguments + out + form_arguments, cwd=row,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
            name = "%s (%s form)" % (what, form)
            one_line_refusal(name, run, "qemu_run", expected)
            check(sorted(os.listdir(row)) == before, "%s: wrote %s" % (name, sorted(set(os.listdir(row)) - set(before))))
            check(not os.path.exists(os.path.join(plain_file, "out")), "%s: made a folder under a file" % name)
    # --vars and --secure-boot pair the flash image with a store: the forms that boot no flash image refuse them.
    missing = os.path.join(work, "none-vars.fd")
    for arguments, expected in ((["--vars", missing], "--vars %s: no such file" % missing),
                                (["--vars", folder], "--vars %s: not a file" % folder),
                                (["--harness", "--secure-boot"], "--secure-boot boots the flash image: --harness does "
                                                                  "not take it"),
                                (["--host", "--vars", plain_file], "--vars boots the flash image: --host does not "
                                                                   "take it")):
        row = tempfile.mkdtemp(prefix="row-", dir=work)
        run = subprocess.run([sys.executable, RUNNER, EXAMPLE] + arguments + ["--out", os.path.join(row, "out")],
                             cwd=row, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        one_line_refusal(" ".join(arguments), run, "qemu_run", expected)
        check(os.listdir(row) == [], "%s: wrote %s" % (" ".join(arguments), os.listdir(row)))


def result_folder_rules(work):
    """Claim a folder for a form: what it refuses, what it removes, what its manifest then lists."""
    def folder_with(name, files, manifest=None):
        path = os.path.join(work, name)
        os.makedirs(path)
        for file_name in files:
            with open(os.path.join(path, file_name), "w") as f:
                f.write("from before\n")
        if manifest is not None:
            with open(os.path.join(path, result_folder.MANIFEST), "w") as f:
                f.write("".join(n + "\n" for n in manifest))
        return path

    def refused(path, form, expected, own=False):
        try:
            result_folder.claim(path, form, own)
        except common.InputError as error:
            return check(expected in str(error), "%s: refused with %r, expected %r" % (path, str(error), expected))
        check(False, "%s: claimed, expected a refusal with %r" % (path, expected))

    def listed(path):
        with open(os.path.join(path, result_folder.MANIFEST)) as f:
            return f.read().split()

    new = os.path.join(work, "new", "results")
    result_folder.claim(new, "firmware")
    check(listed(new) == sorted(result_folder.FORM_FILES["firmware"]), "a new folder's manifest %s" % listed(new))
    empty = folder_with("empty", [])
    result_folder.claim(empty, "harness")
    check(sorted(os.listdir(empty)) == [result_folder.MANIFEST], "an empty folder holds %s" % os.listdir(empty))

    # An administrator's own smbios.bin in the folder: refused, and nothing in it is touched.
    admin = folder_with("admin", ["smbios.bin", "notes.txt"])
    refused(admin, "firmware", "holds 2 file(s) the runner did not write (notes.txt, smbios.bin)")
    check(sorted(os.listdir(admin)) == ["notes.txt", "smbios.bin"], "the refused folder holds %s" % os.listdir(admin))
    # The runner's own files beside one it did not write: refused, its own kept too.
    mixed = folder_with("mixed", ["result.json", "mine.bin"], manifest=["result.json"])
    refused(mixed, "harness", "(mine.bin)")
    check(os.path.exists(os.path.join(mixed, "result.json")), "a refused folder lost its result.json")
    # A name the manifest lists that is now a folder is not the runner's.
    now_folder = folder_with("now-folder", [], manifest=["trace.json"])
    os.makedirs(os.path.join(now_folder, "trace.json"))
    refused(now_folder, "firmware", "(trace.json)")
    # A manifest never names a file outside its folder.
    outside = folder_with("outside", ["keep.txt"])
    escape = folder_with("escape", [], manifest=["../outside/keep.txt"])
    result_folder.claim(escape, "firmware")
    check(os.path.exists(os.path.join(outside, "keep.txt")), "a manifest's ../ name removed a file outside")

    # The firmware form's earlier run, then a harness run: every file of the earlier run goes, so no
    # smbios.bin or trace.json of it is left beside the new run's result.json.
    earlier = result_folder.FORM_FILES["firmware"]
    switch = folder_with("switch", earlier, manifest=earlier)
    result_folder.claim(switch, "harness")
    check(sorted(os.listdir(switch)) == [result_folder.MANIFEST], "after a claim the folder holds %s" %
          sorted(os.listdir(switch)))
    check(listed(switch) == sorted(result_folder.FORM_FILES["harness"]), "the harness form's manifest %s" %
          listed(switch))

    # The default folder under build/: an earlier runner's results without a manifest are its own,
    # any other file is not.
    default = folder_with("default", ["smbios.bin", "result.json"])
    result_folder.claim(default, "firmware", own_folder=True)
    check(sorted(os.listdir(default)) == [result_folder.MANIFEST], "the default folder holds %s" %
          sorted(os.listdir(default)))
    refused(folder_with("default-other", ["smbios.bin", "other.txt"]), "firmware", "(other.txt)", own=True)


def earlier_results_kept(work, decoder):
    """A run that cannot boot (an image the runner refuses, a tool missing, a failed build) leaves the
    earlier run's results in place: the image and the tools are checked before the folder is claimed."""
    os.makedirs(work)
    not_ovmf = os.path.join(work, "notovmf.fd")
    with open(not_ovmf, "wb") as f:
        f.write(b"not a firmware volume\n" * 64)
    no_images = os.path.join(work, "no-images")
    os.makedirs(no_images)
    failing = os.path.join(work, "failing-bin")
    os.makedirs(failing)
    with open(os.path.join(failing, "cmake"), "w") as f:
        f.write("#!/bin/sh\necho 'cmake: configure failed'\nexit 1\n")
    os.chmod(os.path.join(failing, "cmake"), 0o755)
    with_failing_cmake = failing + os.pathsep + os.environ["PATH"]
    rows = [  # (what, the runner's arguments, PATH, what its one line holds)
        ("firmware form, an image that is no OVMF image", ["--firmware-file", not_ovmf], None,
         "%s is no OVMF flash image fvtool can read" % not_ovmf),
        ("libvirt form, an image that is no OVMF image", ["--libvirt", "--firmware-file", not_ovmf], None, not_ovmf),
        ("firmware form, QEMU missing", ["--firmware-file", not_ovmf], os.path.join(work, "no-programs"),
         "the firmware-image boot needs: qemu-system-x86_64"),
        ("harness form, no harness image", ["--harness", "--image-dir", no_images], None,
         "missing image " + os.path.join(no_images, "InventoryHarness.efi")),
        ("host form, the scenario runner's build fails", ["--host", "--build-dir", os.path.join(work, "no-build")],
         with_failing_cmake, "Configuring the host build failed"),
    ]
    earlier = result_folder.FORM_FILES["firmware"]
    for index, (what, arguments, path, expected) in enumerate(rows):
        out = os.path.join(work, "out-%d" % index)
        os.makedirs(out)
        for name in earlier:
            with open(os.path.join(out, name), "w") as f:
                f.write("from before\n")
        with open(os.path.join(out, result_folder.MANIFEST), "w") as f:
            f.write("".join(n + "\n" for n in earlier))
        env = dict(os.environ, PATH=path) if path else None
        run = subprocess.run([sys.executable, RUNNER, EXAMPLE, "--out", out, "--decoder", decoder, "--quiet"] +
                             arguments, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        last = run.stderr.strip().split("\n")[-1]
        check(run.returncode == 1 and last.startswith("qemu_run: ") and expected in last and
              "Traceback" not in run.stderr, "%s: exit %d, stderr %r (expected %r)" % (what, run.returncode,
                                                                                      run.stderr, expected))
        kept = sorted(n for n in os.listdir(out) if n != result_folder.MANIFEST)
        check(kept == sorted(earlier), "%s: the earlier run's results %s are gone" % (what,
                                                                                   sorted(set(earlier) - set(kept))))


FAKE_QEMU = r'''#!/usr/bin/env python3
# A stand-in for qemu-system-x86_64: FAKE_QEMU=cut prints part of a marked line on the debug console
# (flash-image boot) or the serial console (harness boot) and waits to be ended; FAKE_QEMU=fail prints
# QEMU's error and exits 1.
import os, sys, time
args = sys.argv[1:]
if os.environ.get("FAKE_QEMU") == "fail":
    sys.stderr.write("qemu-system-x86_64: -device ide-hd,bus=ahci9.0: warming up\n"
                     "qemu-system-x86_64: -device ide-hd,bus=ahci9.0: Bus 'ahci9.0' not found\n")
    sys.exit(1)
text = "@@INV BEGIN\n@@INV FIXTURE name=PlatformStorageFixtureDxe status=0x0\n@@INV STORAGE slot=3 watts=25 capa"
debugcon = [a[5:] for a in args if a.startswith("file:") and a.endswith("debugcon.log")]
if debugcon:
    with open(debugcon[0], "w") as f:
        f.write(text)
else:
    sys.stdout.write(text)
    sys.stdout.flush()
time.sleep(60)
'''


# The runner with the Linux guest given, not made (the boots below never start it): the guest is not
# what these rows test, and making it downloads a kernel.
RUNNER_WITH_GUEST = """import sys
sys.path.insert(0, %r)
import linux_guest
linux_guest.prepare = lambda *args, **kwargs: {"kernel": "-", "initrd": "-", "esp": %r, "cache": "-"}
from cli import main
sys.exit(main(sys.argv[1:]))
"""


def ended_boots(work, decoder):
    """Both boot forms with the fake QEMU: cut at the time-out, and ended at once with an error."""
    if not all(os.path.exists(p) for p in (firmware.SMM_CODE, firmware.SMM_VARS)) or common.find_ovmf() is None:
        print("(OVMF is not installed: the ended-boot rows are skipped)")
        return
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    qemu = os.path.join(bin_dir, common.QEMU)
    with open(qemu, "w") as f:
        f.write(FAKE_QEMU)
    os.chmod(qemu, 0o755)
    runner = os.path.join(work, "runner_with_guest.py")
    with open(runner, "w") as f:
        f.write(RUNNER_WITH_GUEST % (RUNNER, os.path.join(work, "esp.img")))
    images = os.path.join(work, "images")
    os.makedirs(images)
    for name in ("InventoryHarness.efi", "StorageInventoryDxe.efi", "ProcessorInfoSmm.efi"):
        with open(os.path.join(images, name), "wb") as f:
            f.write(b"MZ fake image\n")
    # Debian's SMM build of OVMF: a flash image the runner pairs with its variable store (the fake QEMU
    # never runs it).
    forms = {"firmware": ["--firmware-file", firmware.SMM_CODE],
             "harness": ["--harness", "--image-dir", images]}
    for mode, form in [(m, f) for m in ("cut", "fail") for f in forms]:
        name = "%s boot, QEMU %s" % (form, "ended at the time-out inside a marked line" if mode == "cut" else
                                     "exits at once")
        out = os.path.join(work, "out-%s-%s" % (form, mode))
        # An earlier run's smbios.bin, which this failed run must not leave beside its result.json.
        os.makedirs(out)
        with open(os.path.join(out, "smbios.bin"), "w") as f:
            f.write("earlier run\n")
        with open(os.path.join(out, result_folder.MANIFEST), "w") as f:
            f.write("smbios.bin\n")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], FAKE_QEMU=mode)
        started = time.time()
        run = subprocess.run([sys.executable, runner, EXAMPLE, "--out", out, "--decoder", decoder, "--timeout", "3",
                              "--quiet"] + forms[form], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, timeout=120)
        check(run.returncode == 1 and "Traceback" not in run.stderr, "%s: exit %d, %s" % (name, run.returncode,
                                                                                          run.stderr))
        check(not os.path.exists(os.path.join(out, "smbios.bin")), "%s: the earlier smbios.bin is left" % name)
        result_path = os.path.join(out, "result.json")
        if not check(os.path.exists(result_path), "%s: no result.json (%s)" % (name, run.stderr.strip())):
            continue
        with open(result_path) as f:
            result = json.load(f)
        with open(os.path.join(out, "qemu-stderr.log")) as f:
            kept = f.read()
        if mode == "cut":
            timeout_line = ("the guest did not power off within 3 s" if form == "firmware" else
                            "QEMU timed out after 3 s before the harness finished")
            check(run.stderr.count("\n") == 1 and timeout_line in run.stderr and "cut short" in run.stderr,
                  "%s: stderr %r" % (name, run.stderr))
            check(result["timedOut"] is True and result["cutLine"] == "STORAGE slot=3 watts=25 capa" and
                  result["storage"] == [] and result["unreadable"] == [] and len(result["fixtures"]) == 1,
                  "%s: timedOut %s, cutLine %r, storage %s, unreadable %s" %
                  (name, result["timedOut"], result["cutLine"], result["storage"], result["unreadable"]))
            check(time.time() - started < 60, "%s: the runner waited %.0f s" % (name, time.time() - started))
        else:
            check("Bus 'ahci9.0' not found" in kept, "%s: qemu-stderr.log holds %r" % (name, kept))
            check("QEMU's standard error (all of it in %s):" % os.path.join(out, "qemu-stderr.log") in run.stderr and
                  run.stderr.rstrip().endswith("qemu-system-x86_64: -device ide-hd,bus=ahci9.0: Bus 'ahci9.0' "
                                               "not found"), "%s: stderr %r" % (name, run.stderr))


def cut_captures():
    """A console capture cut inside a marked line, and an unreadable line within it."""
    whole = "@@INV BEGIN\n@@INV STORAGE slot=1 watts=9 capacityMb=100 model=41 driveId=42 this=1\n"
    marked, cut = lines.read_marked(whole + "noise @@INV TRACE listener=dxe caller=11BE58FA-466D-EE46-50CE-CB8B")
    check(marked == ["BEGIN", "STORAGE slot=1 watts=9 capacityMb=100 model=41 driveId=42 this=1"] and
          cut == "TRACE listener=dxe caller=11BE58FA-466D-EE46-50CE-CB8B", "read_marked: %r, cut %r" % (marked, cut))
    check(lines.read_marked(whole) == (marked, None), "a whole capture: %r" % (lines.read_marked(whole),))
    result = lines.parse_harness(marked + ["STORAGE slot=2 watts=x", "SMBIOS 0104zz", "END"])
    check(len(result["storage"]) == 1 and result["unreadable"] == ["STORAGE slot=2 watts=x", "SMBIOS 0104zz"] and
          result["end"] is True, "parse_harness: storage %s, unreadable %s" % (result["storage"],
                                                                             result["unreadable"]))
    unreadable = []
    trace = lines.parse_trace(["TRACE listener=dxe caller=X type=zz"], unreadable)
    check(trace == [] and unreadable == ["TRACE listener=dxe caller=X type=zz"], "parse_trace: %s, %s" %
          (trace, unreadable))


FAKE_MTOOL = "#!/bin/sh\n[ \"$(basename \"$0\")\" = mmd ] && { echo \"mmd: disk full\"; exit 1; }\nexit 0\n"


def esp_on_failing_mtools(work):
    """make_esp with mmd failing: GuestError naming the step, and neither the image nor the folder left."""
    bin_dir = os.path.join(work, "mtools-bin")
    os.makedirs(bin_dir)
    for tool in ("mformat", "mmd", "mcopy"):
        with open(os.path.join(bin_dir, tool), "w") as f:
            f.write(FAKE_MTOOL)
        os.chmod(os.path.join(bin_dir, tool), 0o755)
    cache = os.path.join(work, "esp-cache")
    os.makedirs(cache)
    for name in ("vmlinuz", "initrd.img", "bootx64.efi"):
        with open(os.path.join(cache, name), "wb") as f:
            f.write(b"x" * 1024)
    path, saved = os.environ["PATH"], linux_guest.SYSTEMD_BOOT
    os.environ["PATH"] = bin_dir + os.pathsep + path
    linux_guest.SYSTEMD_BOOT = os.path.join(cache, "bootx64.efi")
    try:
        linux_guest.make_esp(os.path.join(cache, "esp.img"), os.path.join(cache, "vmlinuz"),
                             os.path.join(cache, "initrd.img"), True)
        error = None
    except linux_guest.GuestError as raised:
        error = str(raised)
    finally:
        os.environ["PATH"], linux_guest.SYSTEMD_BOOT = path, saved
    check(error is not None and error.startswith("mmd ::/EFI") and "disk full" in error, "make_esp: %r" % error)
    check(sorted(os.listdir(cache)) == ["bootx64.efi", "initrd.img", "vmlinuz"], "the cache holds %s after a failed "
          "mtools step" % sorted(os.listdir(cache)))


def host_twin_refuses():
    """The host twin of a machine QEMU cannot build is refused as the boot forms refuse it, never made
    with the drive left out."""
    drives = MACHINE["qemu"]["sata"] + [sata(controller="ahci9", serial="LOST-1")]
    try:
        twin = host.host_twin(variant(sata=drives), "7.2.0")
        check(False, "host twin made without refusing: %d drive(s)" % sum(len(c["ports"]) for c in twin["ata"]))
    except common.InputError as error:
        check("controller 'ahci9' is not in the scenario" in str(error), "host twin refused with %r" % str(error))


def cost_tool(work):
    """The cost tool's bad inputs: one line naming the input, exit status 2."""
    costs = os.path.join(RUNNER, "costs.py")
    missing = os.path.join(work, "none.fd")
    rows = [(["flash", missing, missing], "costs.py: fvtool: cannot read %s: No such file or directory" % missing),
            (["outside", "--first", "product=" + missing, "--second", "stock=" + missing],
             "costs.py: flash image %s: no such file" % missing),
            (["outside", "--first", "product", "--second", "stock=" + missing],
             "costs.py: --first: 'product' is not LABEL=FLASH-IMAGE[,ORDER]"),
            (["outside", "--first", "a=" + missing, "--second", "a=" + missing],
             "costs.py: --first and --second need labels of their own, not both 'a'")]
    for arguments, expected in rows:
        run = subprocess.run([sys.executable, costs] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, timeout=60)
        check(run.returncode == 2 and run.stderr.strip() == expected and run.stdout == "",
              "costs.py %s: exit %d, stderr %r" % (arguments[0], run.returncode, run.stderr))


def host_tools(work, decoder, host_runner):
    """SmbiosDecode and RunScenario on a folder and on an output they cannot write: one line, exit 1."""
    rows = [("SmbiosDecode on a folder", [decoder, work], "SmbiosDecode: cannot read %s: it is a folder" % work),
            ("RunScenario on a folder", [host_runner, work], "scenario: %s is a folder, not a file" % work),
            ("RunScenario with a --trace it cannot write",
             [host_runner, os.path.join(ROOT, "Tests", "Scenarios", "example.json"), "--trace",
              os.path.join(work, "none", "trace.json")], "%s: No such file or directory" %
             os.path.join(work, "none", "trace.json"))]
    for what, command, expected in rows:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        check(run.returncode == 1 and run.stderr.strip() == expected, "%s: exit %d, stderr %r" %
              (what, run.returncode, run.stderr))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--decoder", required=True, help="SmbiosDecode binary")
    parser.add_argument("--host-runner", required=True, help="RunScenario binary")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="runner-input-")
    try:
        os.makedirs(os.path.join(work, "rows"))
        bad_command_lines(os.path.join(work, "rows"))
        result_folder_rules(os.path.join(work, "folders"))
        earlier_results_kept(os.path.join(work, "kept"), args.decoder)
        cut_captures()
        ended_boots(os.path.join(work, "boots"), args.decoder)
        esp_on_failing_mtools(os.path.join(work, "esp"))
        host_tools(os.path.join(work, "rows"), args.decoder, args.host_runner)
        host_twin_refuses()
        cost_tool(os.path.join(work, "rows"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("Runner input, result folder and ended boots: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
