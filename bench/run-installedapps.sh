#!/usr/bin/env bash
# Installed-app list against the simulated device: time from attach to a complete list (rows,
# icon files, sizes, update check) for 50, 500 and 4,000 apps with 16 KB icons, next to tar -xf
# writing the same 500 icon files. The device bridge pauses 5 ms after each icon
# (0.25 s of the 50-app time, 2.5 s of the 500-app time, nominally) and the operation queue
# 100 ms after the list command; the bench times these pauses after each run, since sleeps
# overshoot on a loaded machine, and takes them off.
# Medians of several runs. Other list sizes than 50, 500 and 4,000 may be given (the middle one's
# icons are the ones tar writes).
# Usage: bench/run-installedapps.sh [runs] [small middle large]   (build first: cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
small=${2:-50}
middle=${3:-500}
large=${4:-4000}
cmake --build build --target bench_installedapps quillon_simdevice >/dev/null

work=$(mktemp -d "$PWD/build/bench-installedapps.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/cache" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
       XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen

value() { awk -v k="$1" '$1 == k { print $2 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

r_small=$(./build/bench/bench_installedapps "$small" "$runs" "$work/icons-small" 2>&1 >/dev/null)
r_middle=$(./build/bench/bench_installedapps "$middle" "$runs" "$work/icons-middle" 2>&1 >/dev/null)
r_large=$(./build/bench/bench_installedapps "$large" "$(( (runs + 1) / 2 ))" "$work/icons-large" 2>&1 >/dev/null)
t_small=$(echo "$r_small" | value list_ms)
t_middle=$(echo "$r_middle" | value list_ms)
w_small=$(echo "$r_small" | value without_pauses_ms)
w_middle=$(echo "$r_middle" | value without_pauses_ms)
w_large=$(echo "$r_large" | value without_pauses_ms)
p_middle=$(echo "$r_middle" | value pauses_ms)

(cd "$work/icons-middle" && tar -cf "$work/icons-middle.tar" .)
tar_ms=$(for _ in $(seq "$runs"); do
  rm -rf "$work/untar" && mkdir "$work/untar"
  sync
  start=$(date +%s%N)
  tar -xf "$work/icons-middle.tar" -C "$work/untar"
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", (e - s) / 1000000 }'
done | median)
files=$(ls "$work/icons-middle" | wc -l)
bytes=$(du -sb "$work/icons-middle" | cut -f1)

awk -v a="$t_small" -v b="$t_middle" -v wa="$w_small" -v wb="$w_middle" -v wc="$w_large" -v p="$p_middle" -v t="$tar_ms" \
    -v f="$files" -v s="$bytes" -v na="$small" -v nb="$middle" -v nc="$large" 'BEGIN {
  printf "attach to complete installed-app list (median of runs)\n"
  printf "  %4d apps                    %9.1f ms  (%.1f ms without the pauses)\n", na, a, wa
  printf "  %4d apps                    %9.1f ms  (%.1f ms without the pauses, which took %.1f ms)\n", nb, b, wb, p
  printf "  %4d apps without the pauses %8.1f ms  (ratio to %d apps %.2f, %.2f is linear)\n", nc, wc, nb, wc / wb, nc / nb
  printf "writing the same %d icon files (%.1f MB)\n", f, s / 1e6
  printf "  tar -xf                      %9.1f ms\n", t
  printf "  ratio list without pauses / tar %6.2f  (goal <= 4)\n", wb / t
}'
