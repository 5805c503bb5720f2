#!/usr/bin/env bash
# Installed-app list against the simulated device: time from attach to a complete list (rows,
# icon files, sizes, update check) for 50, 500 and 4,000 apps with 16 KB icons, next to tar -xf
# writing the same 500 icon files. The device bridge pauses 5 ms after each icon
# (0.25 s of the 50-app time, 2.5 s of the 500-app time, nominally) and the operation queue
# 100 ms after the list command; the bench times these pauses after each run, since sleeps
# overshoot on a loaded machine, and takes them off.
# Medians of several runs.
# Usage: bench/run-installedapps.sh [runs] (build first: cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmake --build build --target bench_installedapps quillon_simdevice >/dev/null

work=$(mktemp -d "$PWD/build/bench-installedapps.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/cache" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
       XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen

value() { awk -v k="$1" '$1 == k { print $2 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

r50=$(./build/bench/bench_installedapps 50 "$runs" "$work/icons50" 2>&1 >/dev/null)
r500=$(./build/bench/bench_installedapps 500 "$runs" "$work/icons500" 2>&1 >/dev/null)
r4000=$(./build/bench/bench_installedapps 4000 "$(( (runs + 1) / 2 ))" "$work/icons4000" 2>&1 >/dev/null)
t50=$(echo "$r50" | value list_ms)
t500=$(echo "$r500" | value list_ms)
w50=$(echo "$r50" | value without_pauses_ms)
w500=$(echo "$r500" | value without_pauses_ms)
w4000=$(echo "$r4000" | value without_pauses_ms)
p500=$(echo "$r500" | value pauses_ms)

(cd "$work/icons500" && tar -cf "$work/icons500.tar" .)
tar_ms=$(for _ in $(seq "$runs"); do
  rm -rf "$work/untar" && mkdir "$work/untar"
  sync
  start=$(date +%s%N)
  tar -xf "$work/icons500.tar" -C "$work/untar"
  end=$(date +%s%N)
  echo "scale=1; ($end - $start) / 1000000" | bc
done | median)
files=$(ls "$work/icons500" | wc -l)
bytes=$(du -sb "$work/icons500" | cut -f1)

awk -v a="$t50" -v b="$t500" -v wa="$w50" -v wb="$w500" -v wc="$w4000" -v p="$p500" -v t="$tar_ms" \
    -v f="$files" -v s="$bytes" 'BEGIN {
  printf "attach to complete installed-app list (median of runs)\n"
  printf "  50 apps                      %9.1f ms  (%.1f ms without the pauses)\n", a, wa
  printf "  500 apps                     %9.1f ms  (%.1f ms without the pauses, which took %.1f ms)\n", b, wb, p
  printf "  4000 apps without the pauses %9.1f ms  (ratio to 500 apps %.2f, 8.00 is linear)\n", wc, wc / wb
  printf "writing the same %d icon files (%.1f MB)\n", f, s / 1e6
  printf "  tar -xf                      %9.1f ms\n", t
  printf "  ratio list without pauses / tar %6.2f  (goal <= 4)\n", wb / t
}'
