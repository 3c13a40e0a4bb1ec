#!/usr/bin/env bash
# Runs the libFuzzer targets (built with the fuzz preset, build/fuzz).
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 60; without TARGETs every target runs, one
# after the other. Each target fuzzes a copy of its starting corpus in
# build/fuzz-work/<target>/corpus (its regression inputs are read as starting inputs
# too); its output goes to build/fuzz-work/<target>/log. The executions of
# each target are printed from libFuzzer's final "Done N runs" line. An input
# that fails (crash, sanitizer report, failed check, timeout, memory limit)
# is copied to Fuzz/regressions/<target>/ and the script exits non-zero.
#
# Several instances may run at once (one per target, for long runs): the
# build step holds a lock so that only one of them builds at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SECONDS_PER_TARGET=${1:-60}
shift || true
ALL_TARGETS=(processor_table type203 device_path nvme_inventory sata_inventory debug_messages storage_inventory)
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=("${ALL_TARGETS[@]}")
fi

for t in "${TARGETS[@]}"; do
  if [[ ! " ${ALL_TARGETS[*]} " == *" $t "* ]]; then
    echo "fuzz.sh: unknown target '$t' (targets: ${ALL_TARGETS[*]})" >&2
    exit 2
  fi
done

# Per-input time limit (seconds) and memory limit (MB); an input that needs
# more is a finding (an endless loop, runaway allocation).
INPUT_TIMEOUT=${FUZZ_INPUT_TIMEOUT:-10}
RSS_LIMIT_MB=${FUZZ_RSS_LIMIT_MB:-2048}

mkdir -p build/fuzz-work
if ! (
  flock 9
  if [ ! -f build/fuzz/build.ninja ]; then
    cmake --preset fuzz
  fi
  cmake --build --preset fuzz --target "${TARGETS[@]/#/fuzz_}"
) 9>build/.fuzz-build.lock >build/fuzz-work/build-$$.log 2>&1; then
  tail -30 build/fuzz-work/build-$$.log >&2
  echo "fuzz.sh: building the fuzz targets failed (build/fuzz-work/build-$$.log)" >&2
  exit 2
fi
rm -f build/fuzz-work/build-$$.log

status=0
summary=()
for t in "${TARGETS[@]}"; do
  work="$ROOT/build/fuzz-work/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$ROOT"/Fuzz/corpus/"$t"/* "$work/corpus/"
  inputs=()
  if compgen -G "$ROOT/Fuzz/regressions/$t/*" >/dev/null; then
    inputs+=("$ROOT/Fuzz/regressions/$t")
  fi

  set +e
  (cd "$work" && "$ROOT/build/fuzz/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -timeout="$INPUT_TIMEOUT" \
     -rss_limit_mb="$RSS_LIMIT_MB" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
     corpus "${inputs[@]}" >"$work/log" 2>&1)
  rc=$?
  set -e

  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$work/log" | tail -1 || true)
  execs=$(grep -E '^stat::number_of_executed_units:' "$work/log" | tail -1 | awk '{print $2}' || true)
  if [ $rc -ne 0 ]; then
    status=1
    found=$(ls "$work/artifacts" 2>/dev/null || true)
    mkdir -p "$ROOT/Fuzz/regressions/$t"
    for a in $found; do
      cp "$work/artifacts/$a" "$ROOT/Fuzz/regressions/$t/$a"
    done
    what=$(grep -m1 -E 'ERROR: |fuzz check failed' "$work/log" || echo "exit status $rc")
    summary+=("$t: FAILED after ${execs:-?} executions: $what; input(s): ${found:-none} -> Fuzz/regressions/$t/ (log $work/log)")
  else
    summary+=("$t: ${done_line:-no final stats} (${execs:-?} executions)")
  fi
done

printf '%s\n' "${summary[@]}"
exit $status
