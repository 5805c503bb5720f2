#!/usr/bin/env bash
# Download throughput and memory of the download engine against curl and wget, on the same
# file from the same loopback server (the local store) in the same run.
# Prints: median wall times, the throughput ratio (curl time / our time), our peak memory, and
# how much our peak memory grows from a 16 MiB to a SIZE file. Every output is compared with
# the source byte for byte.
# Usage: bench/download_ratio.sh [--size MiB] [--runs N] [--parallel N]   (build first)
set -euo pipefail
cd "$(dirname "$0")/.."
size=256
runs=5
parallel=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=${2%M}; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    *) echo "usage: $0 [--size MiB] [--runs N] [--parallel N]" >&2; exit 2 ;;
  esac
done
cmake --build build --target store-dl-bench quillon-localstore >/dev/null
ours_tool=$PWD/build/bench/store-dl-bench
server_tool=$PWD/build/tools/storeserver/quillon-localstore
for tool in curl wget /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-dlbench.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Source, three outputs and the small file must fit; scale down otherwise.
free_mib=$(( $(df -Pk "$work" | awk 'NR==2 {print $4}') / 1024 ))
if [ $(( size * 4 + 64 )) -gt "$free_mib" ]; then
  size=$(( (free_mib - 64) / 4 ))
  echo "only $free_mib MiB free: using a $size MiB file"
fi
mkdir -p "$work/src" "$work/out"
head -c $(( size * 1048576 )) /dev/urandom > "$work/src/big.ipa"
head -c $(( 16 * 1048576 )) /dev/urandom > "$work/src/small.ipa"

"$server_tool" --serve-folder "$work/src" > "$work/server.out" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
base=$(head -n 1 "$work/server.out")
[ -n "$base" ] || { echo "the local store did not start" >&2; exit 1; }

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# run NAME FILE: one download with the named client; appends "seconds rss_kib" to NAME.FILE.txt
run() {
  local name=$1 file=$2 url="$base/files/$2" out
  rm -rf "$work/out/$name"; mkdir -p "$work/out/$name"
  out=$work/out/$name/$file
  case "$name" in
    curl) /usr/bin/time -f '%e %M' -o "$work/time" curl -s -o "$out" "$url" ;;
    wget) /usr/bin/time -f '%e %M' -o "$work/time" wget -q -O "$out" "$url" ;;
    ours) /usr/bin/time -f '%e %M' -o "$work/time" "$ours_tool" --out "$work/out/ours" "$url" >/dev/null ;;
  esac
  cmp -s "$out" "$work/src/$file" || { echo "$name: output differs from the source" >&2; exit 1; }
  tail -n 1 "$work/time" >> "$work/$name.$file.txt"
}

for name in curl wget ours; do run "$name" big.ipa; done   # warm-up, discarded
rm -f "$work"/*.txt
for ((i = 0; i < runs; i++)); do
  for name in curl wget ours; do run "$name" big.ipa; done
  run ours small.ipa
done

t() { awk '{print $1}' "$work/$1.$2.txt" | median; }
m() { awk '{print $2}' "$work/$1.$2.txt" | median; }
echo "file: $size MiB over $base, $runs runs each after a warm-up, medians"
for name in curl wget ours; do
  printf '  %-5s %6.2f s  %8.1f MiB/s  peak %6.1f MiB\n' "$name" "$(t $name big.ipa)" \
    "$(awk -v s="$size" -v t="$(t $name big.ipa)" 'BEGIN {print (t > 0 ? s / t : 0)}')" \
    "$(awk -v k="$(m $name big.ipa)" 'BEGIN {print k / 1024}')"
done
awk -v c="$(t curl big.ipa)" -v o="$(t ours big.ipa)" -v w="$(t wget big.ipa)" \
  'BEGIN {printf "throughput ratio curl/ours: %.2f (goal >= 1.0); wget/ours: %.2f\n", (o > 0 ? c / o : 0), (o > 0 ? w / o : 0)}'
awk -v b="$(m ours big.ipa)" -v s="$(m ours small.ipa)" -v c="$(m curl big.ipa)" -v size="$size" \
  'BEGIN {printf "our peak memory: %.1f MiB (goal <= 64); memory ratio ours/curl: %.2f\n", b / 1024, b / c;
          printf "our peak memory, %d MiB file minus 16 MiB file: %.1f MiB (goal <= 16)\n", size, (b - s) / 1024}'

if [ "$parallel" -gt 0 ]; then
  urls=() curl_args=()
  for ((k = 0; k < 6; k++)); do
    head -c $(( 64 * 1048576 )) /dev/urandom > "$work/src/p$k.ipa"
    urls+=("$base/files/p$k.ipa")
    curl_args+=(-o "$work/out/pc/p$k.ipa" "$base/files/p$k.ipa")
  done
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/out/pc" "$work/out/po"; mkdir -p "$work/out/pc" "$work/out/po"
    /usr/bin/time -f '%e %M' -o "$work/time" curl -s -Z --parallel-max "$parallel" "${curl_args[@]}"
    [ "$i" -gt 0 ] && tail -n 1 "$work/time" >> "$work/pcurl.txt"
    /usr/bin/time -f '%e %M' -o "$work/time" "$ours_tool" --parallel "$parallel" --out "$work/out/po" "${urls[@]}" >/dev/null
    [ "$i" -gt 0 ] && tail -n 1 "$work/time" >> "$work/pours.txt"
    for ((k = 0; k < 6; k++)); do
      cmp -s "$work/out/pc/p$k.ipa" "$work/src/p$k.ipa" && cmp -s "$work/out/po/p$k.ipa" "$work/src/p$k.ipa" \
        || { echo "parallel: output $k differs" >&2; exit 1; }
    done
  done
  awk -v c="$(awk '{print $1}' "$work/pcurl.txt" | median)" -v o="$(awk '{print $1}' "$work/pours.txt" | median)" \
      -v m="$(awk '{print $2}' "$work/pours.txt" | median)" -v p="$parallel" \
    'BEGIN {printf "parallel, 6 x 64 MiB at most %d at once: curl %.2f s, ours %.2f s, ratio %.2f, our peak %.1f MiB\n", p, c, o, (o > 0 ? c / o : 0), m / 1024}'
fi
