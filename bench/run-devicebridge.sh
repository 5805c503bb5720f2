#!/usr/bin/env bash
# Device bridge against the simulated device: upload throughput of a package (256 MiB) next to
# cp and dd (bs=100K, the bridge's own chunk) of the same file on the same disk, each writing a
# new file, and the time to list apps with icons (200; the bridge pauses 5 ms after each icon, so
# 1.0 s of it is that fixed pause). Medians of several runs, the three copies taking turns.
# Usage: bench/run-devicebridge.sh [runs] [MiB] [apps]   (build first: cmake --build build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
mib=${2:-256}
apps=${3:-200}
cmake --build build --target bench_devicebridge >/dev/null

work=$(mktemp -d "$PWD/build/bench-devicebridge.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/package.ipa"
bytes=$(stat -c %s "$work/package.ipa")

value() { awk -v k="$1" '$1 == k { print $2 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

timed() { # command...: wall time in ms
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
mkdir -p "$work/device"
: >"$work/cp.txt"; : >"$work/dd.txt"; : >"$work/upload.txt"
for _ in $(seq "$runs"); do
  timed cp "$work/package.ipa" "$work/copy.ipa" >>"$work/cp.txt"
  rm -f "$work/copy.ipa"
  timed dd if="$work/package.ipa" of="$work/copy.ipa" bs=102400 status=none >>"$work/dd.txt"
  rm -f "$work/copy.ipa"
  ./build/bench/bench_devicebridge upload "$work/package.ipa" 1 "$work/device" 2>&1 >/dev/null | value upload_ms >>"$work/upload.txt"
done
cp_ms=$(median <"$work/cp.txt")
dd_ms=$(median <"$work/dd.txt")
upload_ms=$(median <"$work/upload.txt")
listing=$(./build/bench/bench_devicebridge listing "$apps" "$runs" 2>&1 >/dev/null)
listing_trace=$(QUILLON_DEVICE_TRACE=1 ./build/bench/bench_devicebridge listing "$apps" "$runs" 2>&1 >/dev/null)

awk -v b="$bytes" -v apps="$apps" -v u="$upload_ms" -v c="$cp_ms" -v d="$dd_ms" -v l="$(echo "$listing" | value listing_ms)" \
    -v t="$(echo "$listing_trace" | value listing_ms)" 'BEGIN {
  mib = b / 1048576
  printf "upload of a %d MiB package (median of runs)\n", mib
  printf "  bridge to simulated device  %8.0f ms  %7.1f MiB/s  (device files in a folder on the same disk)\n", u, mib / (u / 1000)
  printf "  cp on the same disk         %8.0f ms  %7.1f MiB/s\n", c, mib / (c / 1000)
  printf "  dd bs=100K on the same disk %8.0f ms  %7.1f MiB/s\n", d, mib / (d / 1000)
  printf "  throughput ratio bridge/cp  %8.2f  (goal >= 0.8)\n", c / u
  printf "  throughput ratio bridge/dd  %8.2f  (goal >= 0.95)\n", d / u
  printf "listing of %d apps with icons (%d ms of it are the 5 ms pauses)\n", apps, apps * 5
  printf "  trace off                   %8.0f ms\n", l
  printf "  trace on (to /dev/null)     %8.0f ms\n", t
}'
