#!/usr/bin/env bash
# Runs the libFuzzer targets, niced, a few at a time, each for the given minutes.
#   tests/fuzz/run-fuzz.sh [fuzz-build-dir] [minutes, default 10] [parallel, default 2] [target...]
# The build: CC=clang CXX=clang++ /work/dev/build.sh . build-fuzz -DQUILLON_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
# (then cmake --build build-fuzz --target fuzz_<target> fuzz_makeseeds ...).
# Each target starts from the generated seeds; its corpus grows in <build>/tests/fuzz/corpus/<target>.
# A crash, leak or time-out leaves its input in tests/fuzz/reproducers/<target>/ (replayed by CTest).
# Prints per target: executions, coverage (edges) and features, from the fuzzer's last status line.
set -uo pipefail
src=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-fuzz}" && pwd)
minutes=${2:-10}
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s < 1 ? 1 : s) }')
parallel=${3:-2}
shift 3 2>/dev/null || shift $#
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(package packageentries cgbi plist servicemessage devicereplies savedlists linkreply)
fuzzdir="$build/tests/fuzz"
seeds="$fuzzdir/seeds"
logs="$fuzzdir/logs"
mkdir -p "$logs"

root=$(mktemp -d "${TMPDIR:-/tmp}/quillon-fuzz-run.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/runtime" && chmod 700 "$root/runtime"
export HOME="$root" XDG_RUNTIME_DIR="$root/runtime" QT_QPA_PLATFORM=offscreen
export QUILLON_PLATFORM_DIR="$build/platform" QUILLON_BUILD_DIR="$build"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:verify_asan_link_order=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

"$fuzzdir/fuzz_makeseeds" "$seeds" >/dev/null 2>&1 || { echo "seed generation failed" >&2; exit 1; }

run_one() {
  local t=$1
  local corpus="$fuzzdir/corpus/$t" found="$src/reproducers/$t"
  mkdir -p "$corpus" "$found"
  nice -n 15 "$fuzzdir/fuzz_$t" "$corpus" "$seeds/$t" -max_total_time="$seconds" \
      -timeout=30 -report_slow_units=30 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$found/" > "$logs/$t.log" 2>&1
  local rc=$?
  local status execs cov ft
  status=$(grep -E "^#[0-9]+" "$logs/$t.log" | tail -n1)
  execs=$(grep -E "stat::number_of_executed_units" "$logs/$t.log" | awk '{print $2}')
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$status")
  echo "$t: exit $rc, executions ${execs:-?}, coverage (edges) ${cov:-?}, features ${ft:-?}, minutes $minutes"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
