#!/usr/bin/env bash
# Package reading and icon conversion (build first: cmake --build build).
# Prints: the time to read a package's metadata and icon next to `unzip -p` of the same three
# entries (medians of separate process runs), the peak memory of one read for a 30 MB and a
# large package, and the CgBI conversion time next to a plain zlib inflate + deflate.
# Usage: bench/run-package.sh [runs] [large MB]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
large=${2:-600}
cmake --build build --target bench_package bench_package_read >/dev/null
make_tool=$PWD/build/bench/bench_package
read_tool=$PWD/build/bench/bench_package_read
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
# The package reader loads the CoreFoundation layer at run time, from the built folder.
export QUILLON_PLATFORM_DIR=$PWD/build/platform

"$make_tool" make "$work/small.ipa" 30
"$make_tool" make "$work/large.ipa" "$large"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
time_runs() { # command...: median wall time of separate runs, in ms
  local i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    "$@" >/dev/null
    t1=$EPOCHREALTIME
    awk "BEGIN {printf \"%.3f\n\", ($t1 - $t0) * 1000}"
  done | median
}

startup=$(time_runs "$read_tool" --start-only)
echo "start-up of the reader tool alone: $startup ms"
entries=(iTunesMetadata.plist Payload/Bench.app/Info.plist Payload/Bench.app/Icon@2x.png)
for size in small large; do
  pkg=$work/$size.ipa
  ours=$(time_runs "$read_tool" "$pkg")
  theirs=$(time_runs unzip -p "$pkg" "${entries[@]}")
  inside=$("$read_tool" "$pkg" "$runs" | awk '{print $2}')
  echo "read metadata+icon, $(( $(stat -c %s "$pkg") / 1048576 )) MB package: ours $ours ms as a process," \
       "$inside ms in process; unzip -p $theirs ms; ratio $(awk "BEGIN {printf \"%.2f\", $ours / $theirs}") as processes," \
       "$(awk "BEGIN {printf \"%.2f\", $inside / $theirs}") in process"
done
small_rss=$("$read_tool" "$work/small.ipa" | awk '{print $4}')
large_rss=$("$read_tool" "$work/large.ipa" | awk '{print $4}')
echo "peak RSS of one read: 30 MB package $small_rss kB, $large MB package $large_rss kB, difference $(( large_rss - small_rss )) kB"
"$make_tool" cgbi 1024 "$runs"
"$make_tool" cgbi 180 $(( runs * 10 ))
