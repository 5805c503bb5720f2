#!/usr/bin/env bash
# The program's device road against the device on the wire, beside Debian's stock client on the
# same wire device (one process for the whole bench, its files on disk) and the same package:
#  - installing a SIZE MiB package (default 100): the program's install road (bench_wire install:
#    the device bridge's installIpa through the library for real devices: disk-usage read,
#    afc2 upload in 100 KiB chunks, the installation service's install) against
#    `ideviceinstaller -i` (its afc upload to PublicStaging, then the same install);
#  - listing APPS installed apps (default 500) without icons: the program's road until the list is
#    in hand (bench_wire list noicons) against `ideviceinstaller -l`;
#  - the same list with icons: the program's listing (bench_wire list icons: icon requests sent
#    ahead in batches, 5 ms pause after each icon) against the stock library's way, since no stock
#    tool fetches icons (bench_wire stock-icons: instproxy_browse, then sbservices_get_icon_pngdata
#    for every app in turn on one springboard connection);
#  - peak memory (RSS) of both installs with a SMALL MiB (default 25) and the SIZE MiB package.
# Every figure is the median of RUNS runs (default 5), the clients taking turns, first quiet, then
# with every core busy (--contended N busy loops, default one per core); the 1-minute load average
# is quoted at the start and end of each condition. Each client runs as a whole process under
# /usr/bin/time (wall time, peak RSS); for ours the driver also gives its own time "in the
# program": from the command's call to its end, as in the running program, with the phone already
# attached (the whole process adds Qt's start, the library's loading and the phone's arrival).
# Ratio = the stock client's time / ours: 1.00 or more means ours is at least as fast.
# Usage: bench/run-wire.sh [--size MiB] [--small MiB] [--apps N] [--runs N] [--contended N]
#   (build first: cmake --build build; needs ideviceinstaller, as tools/setup.sh installs)
set -euo pipefail
cd "$(dirname "$0")/.."
size=100
small=25
apps=500
runs=5
contended=$(nproc)
usage="usage: $0 [--size MiB] [--small MiB] [--apps N] [--runs N] [--contended N]"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --apps) apps=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --contended) contended=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
for tool in ideviceinstaller /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool (bash tools/setup.sh)" >&2; exit 1; }
done
cmake --build build --target bench_wire quillon-wiredevice >/dev/null
bench=$PWD/build/bench/bench_wire

. bench/demo-env.sh
. bench/load-env.sh
work=$(mktemp -d "$PWD/build/bench-wire.XXXXXX")
wire_pid=
cleanup() {
  stop_busy
  if [ -n "$wire_pid" ]; then
    kill "$wire_pid" 2>/dev/null || true
    wait "$wire_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Fresh per-user folders: the bench driver writes the registry stand-in there.
root=$(fresh_root)
mkdir -p "$work/device"
export XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" \
       XDG_RUNTIME_DIR="$root/runtime" HOME="$root/home" QT_QPA_PLATFORM=offscreen

"$bench" package "$work/big.ipa" "$size"
"$bench" package "$work/small.ipa" "$small"
"$bench" scenario "$work/scenario.json" "$apps" "$work/device"
build/tools/wiredevice/quillon-wiredevice --socket "$work/usbmuxd" --scenario "$work/scenario.json" \
  > "$work/wire.out" 2> "$work/wire.err" &
wire_pid=$!
address=$(first_line "$work/wire.out")
[ "$address" = "UNIX:$work/usbmuxd" ] || { echo "the wire device did not start: $(cat "$work/wire.err")" >&2; exit 1; }
export USBMUXD_SOCKET_ADDRESS=$address

# timed TAG NAME COMMAND...: one run under /usr/bin/time, "wall_ms rss_kib" appended to TAG.NAME;
# the run's output is kept for the check after it.
timed() {
  local tag=$1 name=$2
  shift 2
  if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/out" 2>&1; then
    echo "$name failed:" >&2
    cat "$work/out" >&2
    exit 1
  fi
  tail -n 1 "$work/time" | awk '{ print $1 * 1000, $2 }' >> "$work/$tag.$name"
}
expect() { # TEXT: the last run's output holds it
  grep -q -- "$1" "$work/out" || { echo "unexpected output:" >&2; cat "$work/out" >&2; exit 1; }
}
inside() { # TAG NAME KEY: the driver's own time of the last run (from the command's call, the phone attached)
  awk -v k="$3" '$1 == k { print $2 }' "$work/out" >> "$work/$1.$2"
}
uninstall() { # the installed bench package goes again, outside the times
  ideviceinstaller -U com.example.bench > "$work/out" 2>&1
  expect "Uninstall: Complete"
}

condition() { # TAG
  local tag=$1 run
  echo "load_start $(load_average)" > "$work/$tag.load"
  for ((run = 0; run < runs; run++)); do
    timed "$tag" list_ours "$bench" list noicons
    expect "apps $apps"
    inside "$tag" list_in listed_ms
    timed "$tag" list_stock ideviceinstaller -l
    expect "com.example.app"
    timed "$tag" icons_ours "$bench" list icons
    expect "icons $apps"
    inside "$tag" icons_in icons_ms
    timed "$tag" icons_stock "$bench" stock-icons
    expect "icons $apps"
    timed "$tag" install_ours "$bench" install "$work/big.ipa"
    inside "$tag" install_in install_ms
    uninstall
    timed "$tag" install_stock ideviceinstaller -i "$work/big.ipa"
    expect "Install: Complete"
    uninstall
    timed "$tag" small_ours "$bench" install "$work/small.ipa"
    inside "$tag" small_in install_ms
    uninstall
    timed "$tag" small_stock ideviceinstaller -i "$work/small.ipa"
    expect "Install: Complete"
    uninstall
    "$bench" pauses "$apps" 2>> "$work/$tag.pauses"
  done
  echo "load_end $(load_average)" >> "$work/$tag.load"
}

wall() { cut -d' ' -f1 "$work/$1.$2" | median; }
in_program() { median < "$work/$1.$2"; }
rss() { cut -d' ' -f2 "$work/$1.$2" | median; }

report() { # TAG TITLE
  local tag=$1
  local pauses
  pauses=$(awk '{ print $2 }' "$work/$tag.pauses" | median)
  awk -v title="$2" -v size="$size" -v small="$small" -v apps="$apps" -v runs="$runs" \
      -v l0="$(awk '/load_start/ { print $2 }' "$work/$tag.load")" -v l1="$(awk '/load_end/ { print $2 }' "$work/$tag.load")" \
      -v ib="$(in_program "$tag" install_in)" -v io="$(wall "$tag" install_ours)" -v is="$(wall "$tag" install_stock)" \
      -v ism="$(in_program "$tag" small_in)" -v so="$(wall "$tag" small_ours)" -v ss="$(wall "$tag" small_stock)" \
      -v li="$(in_program "$tag" list_in)" -v lo="$(wall "$tag" list_ours)" -v ls="$(wall "$tag" list_stock)" \
      -v ci="$(in_program "$tag" icons_in)" -v co="$(wall "$tag" icons_ours)" -v cs="$(wall "$tag" icons_stock)" \
      -v p="$pauses" \
      -v mbo="$(rss "$tag" install_ours)" -v mbs="$(rss "$tag" install_stock)" \
      -v mso="$(rss "$tag" small_ours)" -v mss="$(rss "$tag" small_stock)" 'BEGIN {
    printf "%s (load average %s at the start, %s at the end; medians of %d runs)\n", title, l0, l1, runs
    printf "                                   ours: in the program / whole process   stock    ratio stock/ours\n"
    row("install, " size " MiB package", ib, io, is)
    row("install, " small " MiB package", ism, so, ss)
    row("list of " apps " apps, no icons", li, lo, ls)
    row("list of " apps " apps with icons", ci, co, cs)
    printf "  ours with icons / without: %.2f in the program, %.2f whole process\n", ci / li, co / lo
    printf "  (ours pauses 5 ms after each icon, for the phone: %d such pauses took %.0f ms here)\n", apps, p
    printf "  peak memory, %4d MiB install            %8.1f MiB     %8.1f MiB\n", small, mso / 1024, mss / 1024
    printf "  peak memory, %4d MiB install            %8.1f MiB     %8.1f MiB\n", size, mbo / 1024, mbs / 1024
    printf "  growth from %d to %d MiB              %+8.1f MiB     %+8.1f MiB\n", small, size, (mbo - mso) / 1024, (mbs - mss) / 1024
  }
  function row(name, inside, whole, stock) {
    printf "  %-32s %7.0f ms / %7.0f ms  %7.0f ms  %5.2f / %5.2f\n", name, inside, whole, stock, stock / inside, stock / whole
  }'
}

condition quiet
start_busy "$contended"
condition loaded
stop_busy

echo "The program's device road and the stock client (ideviceinstaller $(dpkg-query -W -f='${Version}' ideviceinstaller 2>/dev/null || echo '?')) on the same wire device"
report quiet "Quiet"
report loaded "Every core busy ($contended busy loops)"
