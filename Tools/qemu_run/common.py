"""What every form of the runner shares: where the repository is, QEMU and OVMF on this
machine, the runner's error, scenario numbers, building with CMake and the result folder."""

import json
import os
import subprocess
import sys

import programs
from cmos_staging import uniform_cmos
from ovmf_builds import LAYOUTS, OVMF_DIR

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_SCENARIO = os.path.join(ROOT, "Tests", "Scenarios", "qemu-example.json")
QEMU = "qemu-system-x86_64"
OVMF_SINGLE = ["/usr/share/qemu/OVMF.fd", "/usr/share/ovmf/OVMF.fd"]
# The builds without SMM that the harness form boots when no whole-flash image is there, each with its store.
OVMF_SPLIT = [(os.path.join(OVMF_DIR, layout.plain_code), layout.store_path()) for layout in LAYOUTS]


class RunError(Exception):
    """A run that failed (a build, QEMU, the guest): one line, exit status 1."""


class InputError(RunError):
    """A command line, scenario or result folder the runner refuses before it builds, boots or writes
    anything: one line naming the input and why, exit status 2."""


def say(quiet, text):
    if not quiet:
        print(text, file=sys.stderr, flush=True)


# The statuses the runners name in their reports; any other prints as its number.
STATUS_NAMES = {0: "EFI_SUCCESS", 0x8000000000000002: "EFI_INVALID_PARAMETER", 0x8000000000000003: "EFI_UNSUPPORTED",
                0x8000000000000004: "EFI_BAD_BUFFER_SIZE", 0x8000000000000006: "EFI_NOT_READY",
                0x8000000000000009: "EFI_OUT_OF_RESOURCES", 0x800000000000000E: "EFI_NOT_FOUND"}


def status_text(status):
    return "%s (0x%x)" % (STATUS_NAMES[status], status) if status in STATUS_NAMES else "status 0x%x" % status


def number(value, what="a scenario number"):
    """A scenario number: an int, or a string in any base Python reads ("0x4"); InputError naming WHAT
    for anything else."""
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    if isinstance(value, str):
        try:
            return int(value, 0)
        except ValueError:
            pass
    raise InputError("%s is not a number: %r" % (what, value))


def load_scenario(path):
    """The scenario file at PATH (a JSON object); InputError, in one line, for a file that cannot be one."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        scenario = json.loads(text)
    except FileNotFoundError:
        raise InputError("scenario %s: no such file" % path)
    except IsADirectoryError:
        raise InputError("scenario %s is a folder, not a file" % path)
    except OSError as error:
        raise InputError("scenario %s cannot be read: %s" % (path, error.strerror or error))
    except UnicodeDecodeError as error:
        raise InputError("scenario %s is not UTF-8 text (byte offset %d)" % (path, error.start))
    except ValueError as error:
        raise InputError("scenario %s is not JSON: %s" % (path, error))
    if not isinstance(scenario, dict):
        raise InputError("scenario %s must hold one JSON object, not %s" % (path, type(scenario).__name__))
    return scenario


# ---------------------------------------------------------------- environment

def find_ovmf():
    """Firmware options for QEMU, or None when OVMF is not installed."""
    for path in OVMF_SINGLE:
        if os.path.exists(path):
            return {"bios": path}
    for code, variables in OVMF_SPLIT:
        if os.path.exists(code) and os.path.exists(variables):
            return {"code": code, "vars": variables}
    return None


def missing_tools():
    """What the OVMF bench needs and this machine lacks (empty when complete)."""
    missing = [programs.missing_entry(QEMU)]
    if find_ovmf() is None:
        missing.append("OVMF firmware (package %s)" % programs.package(OVMF_SINGLE[1]))
    return [m for m in missing if m]


def run_checked(command, quiet, what):
    say(quiet, "== " + what + ": " + " ".join(command))
    result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout)
        raise RunError(what + " failed (exit status %d)" % result.returncode)
    return result.stdout


def scenario_of(args):
    """The scenario of a run (--cmos N in place of its cmos section) and its result folder: --out, or
    build/<form folder>/<scenario>; the second value is True for that default folder."""
    scenario = load_scenario(args.scenario)
    if getattr(args, "cmos", None) is not None:
        scenario["cmos"] = uniform_cmos(args.cmos)
    name = os.path.splitext(os.path.basename(args.scenario))[0]
    default = os.path.join(ROOT, "build", "host-run" if getattr(args, "host", False) else "qemu-run", name)
    return scenario, os.path.abspath(args.out or default), args.out is None


def qemu_stopped(summary, console, errors, kept=None, lines=20):
    """The message of a QEMU boot that ended before the guest was done: SUMMARY; that QEMU printed nothing
    when CONSOLE (what the guest's consoles received) is empty; then QEMU's standard error ERRORS (its last
    LINES lines, and the file KEPT that holds all of it), which holds QEMU's own reason when it refused the
    machine or the firmware stopped it."""
    text = summary
    if not console.strip():
        text += "; QEMU printed nothing on the serial console"
    said = [line.rstrip() for line in errors.replace("\r", "").split("\n") if line.strip()]
    if said:
        shown = said[-lines:]
        text += "\nQEMU's standard error%s%s:\n" % ("" if len(shown) == len(said) else " (last %d lines)" % len(shown),
                                                 " (all of it in %s)" % kept if kept else "")
        text += "\n".join("  " + line for line in shown)
    else:
        text += "; QEMU wrote nothing on its standard error"
    return text


def warn(text):
    """A warning line on stderr (printed with --quiet too)."""
    print("qemu_run: " + text, file=sys.stderr, flush=True)


def boot_workers(boots):
    """How many of BOOTS QEMU guests to run side by side: one per processor this
    process may run on. A TCG guest keeps one processor busy, and guests that
    share one run past their time-outs."""
    return max(1, min(boots, len(os.sched_getaffinity(0))))
