#!/usr/bin/env bash
# Every test: the firmware images, the host emulator tests, the same tests
# under AddressSanitizer/UndefinedBehaviorSanitizer, and the real-firmware
# tests in OVMF on QEMU (part of the host test set), and a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

step() { printf '\n== %s\n' "$*"; }

step "building the UEFI images (build/efi)"
cmake --preset efi >/dev/null
cmake --build --preset efi

step "checking the module images: PE32+, subsystem 11, base relocations (sizes beside their budgets)"
python3 Tests/Images/check_pe_images.py build/efi

step "building the host emulator and tests (build/host)"
cmake --preset host >/dev/null
cmake --build --preset host

step "building the sanitizer configuration (build/host-asan)"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan

step "running the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --preset host-asan --label-exclude qemu -j "$(nproc)"

step "short fuzz run of every target (10 s each; long runs: scripts/fuzz.sh SECONDS)"
scripts/fuzz.sh 10

step "benchmark table, quick form (a benchmark: this only checks that it runs)"
bash scripts/bench.sh --quick

step "running the host tests, the fuzz regression inputs and the OVMF/QEMU tests (the harness test also with images built with FW_DEVICE_PATH_TEXT=BuiltIn)"
# One test slot per processor: the QEMU tests ask for one per guest they boot.
ctest --preset host -j "$(nproc)"

step "OVMF built from Debian's edk2 source with the package (scripts/edk2_ovmf.py; kept in build/edk2 by source version and package inputs), its FFS files against the efi build's, and its boots"
ctest --preset edk2 -j "$(nproc)"
