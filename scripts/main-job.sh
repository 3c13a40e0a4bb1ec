#!/usr/bin/env bash
# The main job: builds the test flash image (Debian's SMM build of OVMF with
# both modules and the test fixtures in its DXE volume), boots the example
# machine on it to Linux and prints the inventory as the OS read it, the
# platform storage reports and the processor records served from SMRAM.
#
#   bash scripts/main-job.sh [SCENARIO] [--image product]   another machine, or the product image
#   bash scripts/main-job.sh --harness [SCENARIO]           the harness application loads both images
#                                                           after boot (OVMF without SMM)
#   bash scripts/main-job.sh --libvirt [SCENARIO]           the same machine as a libvirt domain (embedded
#                                                           QEMU driver, no daemon; always a boot order)
#   bash scripts/main-job.sh --host SCENARIO                the scenario on the host emulator
#   bash scripts/main-job.sh --cmos N [...]                 every CMOS byte 0xC0-0xEF = N (the debug
#                                                           selector and module masks); on the flash
#                                                           image the modules' trace as OVMF delivered
#                                                           it is printed after the inventory
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Checking the Debian packages (scripts/setup.sh)"
bash scripts/setup.sh
exec python3 Tools/qemu_run "$@"
