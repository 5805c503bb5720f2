#!/usr/bin/env bash
# Download speed, CPU and memory of the download engine against curl, on the same files from the
# same loopback server in the same run, written where users keep their packages: by default a
# folder on the file system of the user's download folder (--dir to choose another).
# Conditions: quiet, and every core busy (--contended N busy processes; default one per core);
# in each, one SIZE MiB download (curl against ours) and six 64 MiB downloads at most --parallel
# at once (curl --parallel against ours). --gui-busy MS[,MS...] adds conditions with the GUI
# thread busy MS of every 16 ms.
# For each: median wall seconds and median CPU seconds (user+sys) of both clients, the speed
# ratio (curl time / ours; goal >= 1.0), the CPU ratio (ours / curl; goal <= 1.1) and both peak
# memories; then how much our peak grows from a 16 MiB to a SIZE MiB file. Every output is
# compared with the source byte for byte; the clients take turns, so both see the same load.
# The local store serves with one thread; --server nginx serves the same files with nginx
# (sendfile), so that the clients' own pace shows (needs nginx, e.g. nginx-light).
# --ours PROGRAM measures another build of build/bench/store-dl-bench (an older one, say).
# --tiny: one run of each at a few MiB, with one busy process, to see that the bench still runs
# (CI); its figures mean nothing.
# Usage: bench/download_ratio.sh [--size MiB] [--runs N] [--dir FOLDER] [--contended N]
#          [--parallel N] [--gui-busy MS[,MS...]] [--server local|nginx] [--ours PROGRAM] [--tiny]
set -euo pipefail
cd "$(dirname "$0")/.."
size=256
part=64 # each of the six
small=16
runs=5
parallel=6
busy_list=
contended=$(nproc)
server=local
dir=
ours_tool=$PWD/build/bench/store-dl-bench
usage="usage: $0 [--size MiB] [--runs N] [--dir FOLDER] [--contended N] [--parallel N] [--gui-busy MS[,MS...]] [--server local|nginx] [--ours PROGRAM] [--tiny]"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=${2%M}; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --gui-busy) busy_list=$2; shift 2 ;;
    --contended) contended=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --ours) ours_tool=$(realpath "$2"); shift 2 ;;
    --tiny) size=4; part=1; small=1; runs=1; contended=1; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
cmake --build build --target store-dl-bench quillon-localstore >/dev/null
server_tool=$PWD/build/tools/storeserver/quillon-localstore
for tool in curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

# The user's download folder is under the XDG download folder or the home folder.
if [ -z "$dir" ]; then
  dir=$(xdg-user-dir DOWNLOAD 2>/dev/null || true)
  [ -n "$dir" ] && [ -d "$dir" ] && [ "$dir" != "$HOME" ] || dir=$HOME
fi
work=$(mktemp -d "$dir/quillon-dlbench.XXXXXX")
server_pid=
hog_pids=()
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}
start_hogs() { # N busy processes competing for the CPU with both clients
  local k
  for ((k = 0; k < $1; k++)); do
    (while :; do :; done) &
    hog_pids+=($!)
  done
}
cleanup() {
  stop_hogs
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Sources, two outputs of each and the small file must fit; scale down otherwise.
free_mib=$(( $(df -Pk "$work" | awk 'NR==2 {print $4}') / 1024 ))
if [ $(( size * 3 + 6 * part * 3 + small * 4 )) -gt "$free_mib" ]; then
  size=$(( (free_mib - small * 4 - 6 * part * 3) / 3 ))
  echo "only $free_mib MiB free: using a $size MiB file"
fi
mkdir -p "$work/src" "$work/out"
head -c $(( size * 1048576 )) /dev/urandom > "$work/src/big.ipa"
head -c $(( small * 1048576 )) /dev/urandom > "$work/src/small.ipa"
for ((k = 0; k < 6; k++)); do head -c $(( part * 1048576 )) /dev/urandom > "$work/src/p$k.ipa"; done

base=
if [ "$server" = nginx ]; then
  command -v nginx >/dev/null || { echo "needs nginx (apt-get install nginx-light)" >&2; exit 1; }
  mkdir -p "$work/nginx"
  chmod a+x "$work" && chmod -R a+rX "$work/src" # its workers may run as another user
  # Started by root, its workers would run as nobody, who may not enter the home folder.
  workers_user=
  [ "$(id -u)" -eq 0 ] && workers_user="user root;"
  for _ in $(seq 20); do
    port=$(( 20000 + RANDOM % 30000 ))
    cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 1;
$workers_user
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$port; location /files/ { alias $work/src/; } }
}
EOF
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null &
    server_pid=$!
    for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/files/small.ipa" && break; sleep 0.05; done
    if curl -sf -o /dev/null "http://127.0.0.1:$port/files/small.ipa"; then base=http://127.0.0.1:$port; break; fi
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=
  done
else
  "$server_tool" --serve-folder "$work/src" > "$work/server.out" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
  base=$(head -n 1 "$work/server.out")
fi
[ -n "$base" ] || { echo "the server did not start" >&2; exit 1; }

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
load() { cut -d' ' -f1 /proc/loadavg; }

# timed TAG NAME COMMAND...: runs it under /usr/bin/time; appends "wall cpu rss_kib" to TAG.NAME.txt
timed() {
  local tag=$1 name=$2
  shift 2
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null
  tail -n 1 "$work/time" | awk '{print $1, $2 + $3, $4}' >> "$work/$tag.$name.txt"
}

# one TAG FILE CLIENT [client options...]: one download, checked against its source
one() {
  local tag=$1 file=$2 client=$3 url="$base/files/$2"
  shift 3
  rm -rf "$work/out/$client"; mkdir -p "$work/out/$client"
  case "$client" in
    curl) timed "$tag" curl curl -s -o "$work/out/curl/$file" "$url" ;;
    ours) timed "$tag" ours "$ours_tool" "$@" --out "$work/out/ours" "$url" ;;
  esac
  cmp -s "$work/out/$client/$file" "$work/src/$file" || { echo "$client: output differs from the source" >&2; exit 1; }
}

# six TAG CLIENT: the six files, at most $parallel at once
six() {
  local tag=$1 client=$2 k args=()
  rm -rf "$work/out/$client"; mkdir -p "$work/out/$client"
  if [ "$client" = curl ]; then
    for ((k = 0; k < 6; k++)); do args+=(-o "$work/out/curl/p$k.ipa" "$base/files/p$k.ipa"); done
    timed "$tag" curl curl -s --no-progress-meter -Z --parallel-max "$parallel" "${args[@]}"
  else
    for ((k = 0; k < 6; k++)); do args+=("$base/files/p$k.ipa"); done
    timed "$tag" ours "$ours_tool" --parallel "$parallel" --out "$work/out/ours" "${args[@]}"
  fi
  for ((k = 0; k < 6; k++)); do
    cmp -s "$work/out/$client/p$k.ipa" "$work/src/p$k.ipa" || { echo "$client: parallel output $k differs" >&2; exit 1; }
  done
}

col() { awk -v c="$2" '{print $c}' "$work/$1.txt" | median; }
loads=()
row() { # TAG LABEL: one line of the table, with the load average seen during the condition
  awk -v l="$2" -v cw="$(col "$1.curl" 1)" -v ow="$(col "$1.ours" 1)" -v cc="$(col "$1.curl" 2)" \
      -v oc="$(col "$1.ours" 2)" -v cm="$(col "$1.curl" 3)" -v om="$(col "$1.ours" 3)" -v la="$3" \
    'BEGIN {printf "| %-30s | %6.2f | %6.2f | %5.2f | %6.2f | %6.2f | %5.2f | %6.1f | %6.1f | %s |\n",
            l, cw, ow, (ow > 0 ? cw / ow : 0), cc, oc, (cc > 0 ? oc / cc : 0), cm / 1024, om / 1024, la}'
}

# condition TAG LABEL OUR_OPTIONS: SIZE MiB one at a time and six at once, RUNS of each
condition() {
  local tag=$1 label=$2 opts=$3 i before after
  before=$(load)
  # shellcheck disable=SC2086
  for ((i = 0; i < runs; i++)); do
    one "$tag" big.ipa curl
    one "$tag" big.ipa ours $opts
    six "$tag.six" curl
    six "$tag.six" ours
  done
  after=$(load)
  table+=("$(row "$tag" "$label, one" "$before-$after")")
  table+=("$(row "$tag.six" "$label, 6 at once" "$before-$after")")
}

one warm big.ipa curl; one warm big.ipa ours; six warm curl; six warm ours # warm-up, discarded

echo "folder: $work ($(df -PT "$work" | awk 'NR==2 {print $2 " on " $1}')); server: $server at $base"
echo "$size MiB for one, 6 x $part MiB at most $parallel at once; $runs runs each after a warm-up, medians; $(nproc) cores"
table=()
condition quiet "quiet" ""
for ((i = 0; i < runs; i++)); do one small small.ipa ours; done
for busy in ${busy_list//,/ }; do
  [ "$busy" -gt 0 ] || continue
  for ((i = 0; i < runs; i++)); do
    one "busy$busy" big.ipa curl
    one "busy$busy" big.ipa ours --gui-busy "$busy"
  done
  table+=("$(row "busy$busy" "GUI thread busy $busy of 16 ms" "$(load)")")
done
if [ "$contended" -gt 0 ]; then
  start_hogs "$contended"
  condition loaded "$contended busy processes" ""
  stop_hogs
fi
echo
echo "| condition                      | curl s | ours s | speed | curl CPU s | ours CPU s | CPU | curl MiB | ours MiB | load |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
echo "speed = curl wall / our wall (goal >= 1.0); CPU = our user+sys / curl's (goal <= 1.1); MiB = peak resident memory"
awk -v b="$(col quiet.ours 3)" -v s="$(col small.ours 3)" -v size="$size" -v small="$small" \
  'BEGIN {printf "our peak memory, %d MiB file minus %d MiB file: %.1f MiB (flat with size when near 0)\n", size, small, (b - s) / 1024}'
