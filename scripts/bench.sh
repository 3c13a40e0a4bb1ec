#!/usr/bin/env bash
# Every performance figure with its goal and its anchor, printed in groups
# (sizes, the boot figures of each machine, the host figures) whose lines
# stay within 120 columns (scripts/bench_table.py). The measurements stay in
# build/bench-run as JSON.
#
#   bash scripts/bench.sh           the full run
#   bash scripts/bench.sh --quick   one boot, short benchmark runs (the test command's check that it runs)
#
# Sizes: our images (build/bench-efi, the efi preset's configuration) against
# OVMF's own drivers, read from the flash image with UEFIExtract. Boot: one
# OVMF boot of the harness in benchmark mode at a time, three per machine;
# every boot row is a ratio of two times of one boot (the median is shown). Host: Google Benchmark
# (build/bench-host, optimised) and valgrind --tool=callgrind for the type
# 203 search's instructions per record. Runtime and boot cost: one boot of
# the test flash image to Linux (SMIs raised by the OS against an empty SMI;
# the modules' dispatch between counter fixtures against Ready To Boot), the
# same with a boot order (the storage connect helper's own time, with and
# without one, from the counters around it; without one also on a kept
# variable store: its first boot and its steady state), the compressed section of the
# DXE volume against the stock image's, and (full form only) the inventory's
# dispatch on the test image with its SATA drives only (no platform storage
# service, as on the product image), then eight interleaved pairs each of
# the product against the stock image and of the product image with a boot
# order against none, timed from QEMU's start to the first OS line, and
# (full form only) the set-up cost of the EDK2 tree: OVMF built from
# Debian's edk2 source with the package from nothing, then with the same
# inputs again (scripts/edk2_ovmf.py, in build/bench-run/edk2). A
# benchmark, not a test: a figure never fails it; only a step that cannot run
# at all does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
fi

EFI=build/bench-efi
HOST=build/bench-host
RUN=build/bench-run
FLASH=/usr/share/OVMF/OVMF_CODE_4M.secboot.fd
mkdir -p "$RUN"
rm -rf "$RUN"/boot-* "$RUN"/host.json "$RUN"/callgrind.json "$RUN"/ovmf-drivers.json \
  "$RUN"/firmware-test "$RUN"/firmware-test-* "$RUN"/flash.json "$RUN"/outside*.json "$RUN"/machine-*.json \
  "$RUN"/inside.json "$RUN"/edk2.json "$RUN"/edk2.log

step() { printf '== %s\n' "$*" >&2; }

step "building the UEFI images ($EFI)"
cmake --preset efi -B "$EFI" >"$RUN/efi-build.log" 2>&1
cmake --build "$EFI" >>"$RUN/efi-build.log" 2>&1 || { cat "$RUN/efi-build.log" >&2; exit 1; }

step "building the host benchmarks ($HOST, optimised)"
cmake --preset host -B "$HOST" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -gdwarf-4 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -gdwarf-4 -DNDEBUG" \
  >"$RUN/host-build.log" 2>&1
cmake --build "$HOST" --target HostBench >>"$RUN/host-build.log" 2>&1 || { cat "$RUN/host-build.log" >&2; exit 1; }

step "reading OVMF's driver sizes from $FLASH (UEFIExtract)"
python3 - "$FLASH" "$RUN" <<'EOF'
import json, os, shutil, subprocess, sys, tempfile
sys.path.insert(0, "Tools/qemu_run")
import programs
flash, run = sys.argv[1], sys.argv[2]
# uefitool-cli's extractor: UEFIExtract on Debian 12, uefiextract on later releases.
extract = programs.named("UEFIExtract", "uefiextract")
names = ["NvmExpressDxe", "AtaAtapiPassThruDxe", "SmbiosDxe", "DevicePathDxe"]
sizes = {}
work = tempfile.mkdtemp(prefix="bench-uefiextract-")
try:
    image = os.path.join(work, "code.fd")
    shutil.copy(flash, image)
    subprocess.run([extract, image, "report"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    guids = {}
    with open(image + ".report.txt", errors="replace") as f:
        for line in f:
            cells = [c.strip() for c in line.split("|")]
            if len(cells) >= 7 and cells[0] == "File" and cells[-1] in names:
                guids[cells[-1]] = cells[-2].strip("- ").strip()
    for name, guid in guids.items():
        out = os.path.join(work, name)
        # The body of the PE32 image section (type 0x10): the driver's image file.
        subprocess.run([extract, image, guid, "-o", out, "-m", "body", "-t", "10"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        body = os.path.join(out, "body.bin")
        if os.path.exists(body):
            sizes[name] = os.path.getsize(body)
finally:
    shutil.rmtree(work, ignore_errors=True)
with open(os.path.join(run, "ovmf-drivers.json"), "w") as f:
    json.dump(sizes, f, indent=2)
EOF

# Times vary from boot to boot (the host schedules QEMU among other work):
# every machine boots three times, and each row gives the median ratio.
scenarios=(qemu-example qemu-second)
boots=3
if [ "$quick" = 1 ]; then
  scenarios=(qemu-example)
  boots=1
fi
for s in "${scenarios[@]}"; do
  for ((n = 0; n < boots; n++)); do
    step "booting the harness in benchmark mode on $s ($((n + 1)) of $boots)"
    python3 Tools/qemu_run --harness --bench --image-dir "$EFI" --out "$RUN/boot-$s-$n" --quiet \
      "Tests/Scenarios/$s.json" >"$RUN/boot-$s-$n.log" 2>&1 || step "the boot failed (see $RUN/boot-$s-$n.log)"
  done
done

step "building the flash images ($EFI/firmware) and the SMBIOS decoder"
cmake --build "$EFI" --target firmware >>"$RUN/efi-build.log" 2>&1 || { cat "$RUN/efi-build.log" >&2; exit 1; }
cmake --build "$HOST" --target SmbiosDecode >>"$RUN/host-build.log" 2>&1 || { cat "$RUN/host-build.log" >&2; exit 1; }

step "booting the test image to Linux: SMIs raised by the OS, the modules' dispatch counters"
python3 Tools/qemu_run --firmware-dir "$EFI/firmware" --decoder "$HOST/Tools/SmbiosDecode" \
  --out "$RUN/firmware-test" --quiet Tests/Scenarios/qemu-example.json >"$RUN/firmware-test.log" 2>&1 \
  || step "the boot failed (see $RUN/firmware-test.log)"

# The example machine with a boot order (the ESP alone, as a VM manager
# gives it) and, for the full form, without the platform storage service.
python3 - Tests/Scenarios/qemu-example.json "$RUN" <<'EOF'
import json, sys
with open(sys.argv[1]) as f:
    scenario = json.load(f)
ordered = json.loads(json.dumps(scenario))
ordered["qemu"]["bootOrder"] = ["esp"]
sata = json.loads(json.dumps(scenario))
sata["services"] = ["platformStorage"]
for name, machine in (("boot-order", ordered), ("sata-only", sata)):
    with open("%s/machine-%s.json" % (sys.argv[2], name), "w") as f:
        json.dump(machine, f, indent=2)
EOF
step "booting the test image to Linux with a boot order (esp): the storage connect helper's counters"
python3 Tools/qemu_run --firmware-dir "$EFI/firmware" --decoder "$HOST/Tools/SmbiosDecode" \
  --out "$RUN/firmware-test-boot-order" --quiet "$RUN/machine-boot-order.json" \
  >"$RUN/firmware-test-boot-order.log" 2>&1 || step "the boot failed (see $RUN/firmware-test-boot-order.log)"
if [ "$quick" = 0 ]; then
  step "booting the test image to Linux without the platform storage service: the inventory's dispatch, SATA only"
  python3 Tools/qemu_run --firmware-dir "$EFI/firmware" --decoder "$HOST/Tools/SmbiosDecode" \
    --out "$RUN/firmware-test-sata-only" --quiet "$RUN/machine-sata-only.json" \
    >"$RUN/firmware-test-sata-only.log" 2>&1 || step "the boot failed (see $RUN/firmware-test-sata-only.log)"
fi

# A real machine keeps its variable store from boot to boot; every boot above
# starts from a fresh one, where the helper first writes its SysPrep option.
kept=4
if [ "$quick" = 1 ]; then
  kept=2
fi
step "booting the test image $kept times on one kept variable store: the storage connect helper's first boot and steady state"
python3 Tools/qemu_run/costs.py inside --image "$EFI/firmware/OVMF_CODE_TEST.fd" --boots "$kept" -o "$RUN/inside.json" \
  2>"$RUN/inside.log" || step "the kept-store boots failed (see $RUN/inside.log)"

step "flash: the compressed section of the DXE volume (Tools/fvtool list), stock against ours"
python3 Tools/qemu_run/costs.py flash "$FLASH" "$EFI/firmware/OVMF_CODE.fd" -o "$RUN/flash.json" \
  || step "the flash comparison failed"

if [ "$quick" = 0 ]; then
  pairs=8
  step "QEMU start to the first OS line: the product image against $FLASH, $pairs interleaved pairs"
  python3 Tools/qemu_run/costs.py outside --first "product=$EFI/firmware/OVMF_CODE.fd" --second "stock=$FLASH" \
    --boots "$pairs" -o "$RUN/outside.json" 2>"$RUN/outside.log" || step "the outside boots failed (see $RUN/outside.log)"
  step "QEMU start to the first OS line: the product image with a boot order (esp) against none, $pairs interleaved pairs"
  python3 Tools/qemu_run/costs.py outside --first "boot order esp=$EFI/firmware/OVMF_CODE.fd,esp" \
    --second "no boot order=$EFI/firmware/OVMF_CODE.fd" --boots "$pairs" -o "$RUN/outside-boot-order.json" \
    2>"$RUN/outside-boot-order.log" || step "the outside boots failed (see $RUN/outside-boot-order.log)"
fi

if [ "$quick" = 0 ]; then
  # The set-up cost of the EDK2 tree: a first build from nothing (the edk2
  # source fetched, BaseTools, OVMF with the package) in a folder of the
  # bench's own, then a second run with the same inputs, which builds nothing.
  step "OVMF from Debian's edk2 source with the package (scripts/edk2_ovmf.py): a first build in $RUN/edk2, then again"
  rm -rf "$RUN/edk2"
  python3 - "$RUN" "$EFI/NorvPlatformPkg" <<'EOF' || step "the EDK2 build failed (see $RUN/edk2.log)"
import json, os, subprocess, sys, time
run, package = sys.argv[1], sys.argv[2]
times = {"processors": len(os.sched_getaffinity(0))}
for name in ("firstSeconds", "cachedSeconds"):
    start = time.monotonic()
    with open(os.path.join(run, "edk2.log"), "a") as log:
        done = subprocess.run([sys.executable, "scripts/edk2_ovmf.py", "--package", package,
                               "--out", os.path.join(run, "edk2")], stdout=log, stderr=log)
    if done.returncode != 0:
        sys.exit(1)
    times[name] = round(time.monotonic() - start, 1)
with open(os.path.join(run, "edk2.json"), "w") as f:
    json.dump(times, f, indent=2)
EOF
fi

step "host benchmarks (Google Benchmark)"
min_time=0.5
if [ "$quick" = 1 ]; then
  min_time=0.01
fi
"$HOST/Tests/Bench/HostBench" --benchmark_min_time="$min_time" --benchmark_format=json \
  --benchmark_out="$RUN/host.json" --benchmark_out_format=json >/dev/null 2>"$RUN/host-bench.log" \
  || step "HostBench failed (see $RUN/host-bench.log)"

step "instructions per type 203 record (valgrind --tool=callgrind)"
small=100
large=1000
if [ "$quick" = 1 ]; then
  small=10
  large=100
fi
instructions() {
  local out="$RUN/callgrind.$1"
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='GetSmbiosHandlesFromType203*' \
    "$HOST/Tests/Bench/HostBench" --type203-once="$1" >/dev/null 2>&1 || return 1
  awk '/^summary:/ { print $2 }' "$out"
}
if a=$(instructions "$small") && b=$(instructions "$large") && [ -n "$a" ] && [ -n "$b" ]; then
  python3 -c "import json,sys; a,b,n,m=map(int,sys.argv[1:5]); json.dump({'small':n,'large':m,'instructionsSmall':a,'instructionsLarge':b,'perRecord':(b-a)/(m-n)}, open(sys.argv[5],'w'))" \
    "$a" "$b" "$small" "$large" "$RUN/callgrind.json"
else
  step "callgrind did not run"
fi

echo
python3 scripts/bench_table.py "$RUN" "$EFI" "${scenarios[@]}"
