#!/usr/bin/env bash
# Kill loop of the download side: downloads from the local store are killed (SIGKILL) at random
# moments, restarted, and finally left to finish; then every package must be listed once and be
# byte-identical, and no task may be left or lost. Run by hand:
#   bench/run-download-killloop.sh [build-dir] [kills, default 50]
# Prints one line per batch and the totals.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
want=${2:-50}
driver="$build/bench/bench_download_crash"
server="$build/tools/storeserver/quillon-localstore"
[ -x "$driver" ] && [ -x "$server" ] || { echo "build bench_download_crash and quillon-localstore first" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/killloop.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime" "$root/packages"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" QT_QPA_PLATFORM=offscreen

"$server" > "$root/server.out" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do [ -s "$root/server.out" ] && break; sleep 0.05; done
base=$(head -n1 "$root/server.out")
base=${base%/}

kills=0; batches=0; packages=0; identical=0; twice=0; missing=0; damaged=0; left=0
# A random pause of 50 to 1200 ms.
pause() { sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.05 + (r % 1151) / 1000 }')"; }

while [ "$kills" -lt "$want" ]; do
  batches=$((batches + 1))
  urls=()
  for i in 1 2 3 4; do
    size=$(( (512 + RANDOM % 1024) * 1024 ))
    urls+=("$base/file/b${batches}p${i}.ipa?size=$size&seed=$((batches * 10 + i))&rate=32768&interval=20")
  done
  out="$root/run.out"
  : > "$out"
  "$driver" --folder "$root/packages" --add "${urls[@]}" > "$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 200); do grep -q ADDED "$out" && break; sleep 0.02; done
  done_batch=0
  while :; do
    pause
    if kill -0 "$pid" 2>/dev/null && ! grep -q DONE "$out"; then
      kill -9 "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      kills=$((kills + 1))
    else
      wait "$pid" 2>/dev/null || true
      grep -q DONE "$out" && done_batch=1
    fi
    [ "$done_batch" = 1 ] && break
    if [ "$kills" -ge "$want" ]; then
      # Enough kills: the last run finishes undisturbed.
      : > "$out"
      timeout 300 "$driver" --folder "$root/packages" > "$out" 2>/dev/null || true
      break
    fi
    : > "$out"
    "$driver" --folder "$root/packages" > "$out" 2>/dev/null &
    pid=$!
  done
  line=$("$driver" --folder "$root/packages" --verify "${urls[@]}" 2>/dev/null || true)
  echo "batch $batches (kills so far $kills): $line"
  read -r _ p _ i _ t _ m _ d _ l <<< "$line"
  packages=$((packages + p)); identical=$((identical + i)); twice=$((twice + t))
  missing=$((missing + m)); damaged=$((damaged + d)); left=$((left + l))
done

lost=$((missing + left))
echo "rounds (kills) $kills, batches $batches, packages $packages, byte-identical $identical," \
     "listed twice $twice, damaged $damaged, tasks lost $lost"
[ "$identical" = "$packages" ] && [ "$twice" = 0 ] && [ "$lost" = 0 ]
