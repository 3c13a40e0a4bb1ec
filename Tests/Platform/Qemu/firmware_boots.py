"""Set-up of the tests that boot the flash images to Linux (test_firmware_boot,
test_firmware_trace, test_runtime_service): their common arguments, the skip
when QEMU or OVMF's SMM build is missing, the folder of the flash images, the
Linux guest prepared once before the boots share it, one QEMU runner call and
its result.json, and the closing line with the exit status.

Importing it puts Tools/qemu_run on sys.path, so that a test can import the
runner's modules next.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
RUNNER = os.path.join(ROOT, "Tools", "qemu_run")
SCENARIOS = os.path.join(ROOT, "Tests", "Scenarios")
sys.path.insert(0, RUNNER)
import firmware  # noqa: E402
import linux_guest  # noqa: E402
from test_qemu_inventory import FAILURES, check  # noqa: E402


def argument_parser(out_name, timeout, decoder_required=False):
    """--decoder, --efi-build-dir, --out (under build/qemu-test/OUT_NAME) and --timeout."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--decoder", required=decoder_required, help="SmbiosDecode binary")
    parser.add_argument("--efi-build-dir", default=os.environ.get("FW_EFI_BUILD_DIR"),
                        help="firmware build directory (default: the efi preset's)")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "qemu-test", out_name))
    parser.add_argument("--timeout", type=int, default=timeout, help="seconds each guest may run")
    return parser


def skipped():
    """True, with the SKIPPED line, when a tool the boots need is missing (the test then exits 77)."""
    missing = firmware.firmware_missing_tools()
    if missing:
        print("SKIPPED: the firmware-image boot needs " + ", ".join(missing))
    return bool(missing)


def efi_build_dir(args):
    return os.path.abspath(args.efi_build_dir or os.path.join(ROOT, "build", "efi"))


def firmware_dir(args):
    """The flash images' folder of the build that --efi-build-dir names."""
    return os.path.join(efi_build_dir(args), "firmware")


def prepare_guest(decoder=None):
    """The Linux guest with DECODER (SmbiosDecode) in it, once before the boots share it; False, with the
    FAIL line, when it cannot be had."""
    try:
        linux_guest.prepare(decoder=decoder)
    except linux_guest.GuestError as error:
        print("FAIL: " + str(error))
        return False
    return True


def start_guest_boots(parser):
    """PARSER's arguments for a test that boots the flash images to Linux with the decoder in the guest, and
    the guest prepared: (args, the flash images' folder, None), or (args, None, exit status) when the test
    ends here: 77 after the SKIPPED line, 1 after the FAIL line (argparse exits 2 without --decoder)."""
    args = parser.parse_args()
    if skipped():
        return args, None, 77
    if not args.decoder:
        parser.error("--decoder is required")
    if not prepare_guest(args.decoder):
        return args, None, 1
    return args, firmware_dir(args), None


def run(arguments, decoder, out, timeout):
    """One quiet run of the QEMU runner with ARGUMENTS, writing to OUT, a folder made anew (the runner
    refuses a folder that holds files it did not write): (exit status, its output, OUT)."""
    shutil.rmtree(out, ignore_errors=True)
    command = [sys.executable, RUNNER] + arguments + ["--decoder", decoder, "--out", out, "--quiet",
                                                      "--timeout", str(timeout)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout, out


def read_result(name, status, output, out):
    """The run's result.json; None, with a failed check, when the runner failed or wrote none."""
    result_path = os.path.join(out, "result.json")
    if not check(status == 0 and os.path.exists(result_path), "%s: runner exit status %d: %s" %
                 (name, status, output.strip())):
        return None
    with open(result_path) as f:
        return json.load(f)


def outcome(title):
    """The closing line and exit status: the count of failed checks and 1, or "TITLE: all checks passed" and 0."""
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print(title + ": all checks passed")
    return 0
