#!/usr/bin/env bash
# Device bridge against the simulated device: upload throughput of a 256 MiB package next to
# cp of the same file on the same disk, and the time to list 200 apps with icons (the bridge
# pauses 5 ms after each icon, so 1.0 s of it is by design). Medians of several runs.
# Usage: bench/run-devicebridge.sh [runs] (build first: cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmake --build build --target bench_devicebridge >/dev/null

work=$(mktemp -d "$PWD/build/bench-devicebridge.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/package.ipa"
bytes=$(stat -c %s "$work/package.ipa")

value() { awk -v k="$1" '$1 == k { print $2 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cp_ms=$(for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  cp "$work/package.ipa" "$work/copy.ipa"
  end=$(date +%s%N)
  rm -f "$work/copy.ipa"
  echo $(((end - start) / 1000000))
done | median)

mkdir -p "$work/device"
upload=$(./build/bench/bench_devicebridge upload "$work/package.ipa" "$runs" "$work/device" 2>&1 >/dev/null)
upload_ms=$(echo "$upload" | value upload_ms)
listing=$(./build/bench/bench_devicebridge listing 200 "$runs" 2>&1 >/dev/null)
listing_trace=$(QUILLON_DEVICE_TRACE=1 ./build/bench/bench_devicebridge listing 200 "$runs" 2>&1 >/dev/null)

awk -v b="$bytes" -v u="$upload_ms" -v c="$cp_ms" -v l="$(echo "$listing" | value listing_ms)" \
    -v t="$(echo "$listing_trace" | value listing_ms)" 'BEGIN {
  mib = b / 1048576
  printf "upload of a %d MiB package (median of runs)\n", mib
  printf "  bridge to simulated device  %8.0f ms  %7.1f MiB/s  (device files in a folder on the same disk)\n", u, mib / (u / 1000)
  printf "  cp on the same disk         %8.0f ms  %7.1f MiB/s\n", c, mib / (c / 1000)
  printf "  ratio bridge / cp           %8.2f\n", u / c
  printf "listing of 200 apps with icons (1000 ms of it are the 5 ms pauses)\n"
  printf "  trace off                   %8.0f ms\n", l
  printf "  trace on (to /dev/null)     %8.0f ms\n", t
}'
