#!/usr/bin/env bash
# The main job: boots both images in OVMF on QEMU on the example machine and
# prints its inventory. Any other scenario file may be given as an argument;
# with --host SCENARIO the scenario runs on the host emulator instead, with its
# formatted debug log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec python3 Platform/Qemu/run_qemu.py "$@"
