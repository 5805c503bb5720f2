#!/usr/bin/env bash
# Download throughput and memory of the download engine against curl (and wget), on the same
# file from the same loopback server (the local store) in the same run, in the conditions a
# user meets: a quiet machine, a GUI thread busy for part of every 16 ms frame (--gui-busy, one
# condition per value), a machine loaded with busy processes (--contended N), and N parallel
# downloads (--parallel N, loaded when --contended is given) against curl --parallel.
# Prints for each condition: median wall times of curl and ours, the throughput ratio (curl
# time / our time; goal >= 1.0), and our peak memory; then how much our peak memory grows from a
# 16 MiB to a SIZE file. Every output is compared with the source byte for byte. The clients take
# turns within each run, so both see the same load.
# The local store serves with one thread and copies every byte; at loopback speed it is the
# slowest part, and both clients then only show its pace. --server nginx serves the same files
# with nginx (sendfile), so that the clients' own speed shows (needs nginx, e.g. nginx-light).
# Usage: bench/download_ratio.sh [--size MiB] [--runs N] [--gui-busy MS[,MS...]] [--contended N]
#                                [--parallel N] [--server local|nginx]   (build first)
set -euo pipefail
cd "$(dirname "$0")/.."
size=256
runs=5
parallel=0
busy_list=8,14
contended=0
server=local
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=${2%M}; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --gui-busy) busy_list=$2; shift 2 ;;
    --contended) contended=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    *) echo "usage: $0 [--size MiB] [--runs N] [--gui-busy MS[,MS...]] [--contended N] [--parallel N] [--server local|nginx]" >&2; exit 2 ;;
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

# Source, three outputs and the small file must fit; scale down otherwise.
free_mib=$(( $(df -Pk "$work" | awk 'NR==2 {print $4}') / 1024 ))
if [ $(( size * 4 + 64 )) -gt "$free_mib" ]; then
  size=$(( (free_mib - 64) / 4 ))
  echo "only $free_mib MiB free: using a $size MiB file"
fi
mkdir -p "$work/src" "$work/out"
head -c $(( size * 1048576 )) /dev/urandom > "$work/src/big.ipa"
head -c $(( 16 * 1048576 )) /dev/urandom > "$work/src/small.ipa"

base=
if [ "$server" = nginx ]; then
  command -v nginx >/dev/null || { echo "needs nginx (apt-get install nginx-light)" >&2; exit 1; }
  mkdir -p "$work/nginx"
  chmod a+x "$work" && chmod -R a+rX "$work/src" # its workers may run as another user
  for _ in $(seq 20); do
    port=$(( 20000 + RANDOM % 30000 ))
    cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 1;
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

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# run NAME FILE TAG [client options...]: one download; appends "seconds rss_kib" to TAG.NAME.FILE.txt
run() {
  local name=$1 file=$2 tag=$3 url="$base/files/$2" out
  shift 3
  rm -rf "$work/out/$name"; mkdir -p "$work/out/$name"
  out=$work/out/$name/$file
  case "$name" in
    curl) /usr/bin/time -f '%e %M' -o "$work/time" curl -s -o "$out" "$url" ;;
    wget) /usr/bin/time -f '%e %M' -o "$work/time" wget -q -O "$out" "$url" ;;
    ours) /usr/bin/time -f '%e %M' -o "$work/time" "$ours_tool" "$@" --out "$work/out/ours" "$url" >/dev/null ;;
  esac
  cmp -s "$out" "$work/src/$file" || { echo "$name: output differs from the source" >&2; exit 1; }
  tail -n 1 "$work/time" >> "$work/$tag.$name.$file.txt"
}

t() { awk '{print $1}' "$work/$1.txt" | median; }
m() { awk '{print $2}' "$work/$1.txt" | median; }
report() { # TAG LABEL
  awk -v c="$(t "$1.curl.big.ipa")" -v o="$(t "$1.ours.big.ipa")" -v k="$(m "$1.ours.big.ipa")" -v s="$size" -v l="$2" \
    'BEGIN {printf "  %-34s curl %6.2f s %7.1f MiB/s | ours %6.2f s %7.1f MiB/s, peak %5.1f MiB | ratio %.2f\n",
            l, c, (c > 0 ? s / c : 0), o, (o > 0 ? s / o : 0), k / 1024, (o > 0 ? c / o : 0)}'
}

for name in curl wget ours; do run "$name" big.ipa warm; done   # warm-up, discarded

echo "file: $size MiB over $base ($server server), $runs runs each after a warm-up, medians; ratio = curl time / our time (goal >= 1.0)"
# Quiet: curl, wget and ours, and the small file for the memory growth.
for ((i = 0; i < runs; i++)); do
  for name in curl wget ours; do run "$name" big.ipa quiet; done
  run ours small.ipa quiet
done
report quiet "quiet"
awk -v c="$(t quiet.curl.big.ipa)" -v w="$(t quiet.wget.big.ipa)" -v o="$(t quiet.ours.big.ipa)" \
  'BEGIN {printf "  %-34s wget %6.2f s, ratio wget/ours %.2f\n", "", w, (o > 0 ? w / o : 0)}'

# GUI thread busy for MS of every 16 ms (curl has no GUI thread: the same curl serves as anchor).
for busy in ${busy_list//,/ }; do
  [ "$busy" -gt 0 ] || continue
  for ((i = 0; i < runs; i++)); do
    run curl big.ipa "busy$busy"
    run ours big.ipa "busy$busy" --gui-busy "$busy"
  done
  report "busy$busy" "GUI thread busy $busy of every 16 ms"
done

if [ "$contended" -gt 0 ]; then
  start_hogs "$contended"
  for ((i = 0; i < runs; i++)); do
    run curl big.ipa loaded
    run ours big.ipa loaded
  done
  report loaded "loaded: $contended busy processes"
  busy=${busy_list%%,*}
  if [ "$busy" -gt 0 ]; then
    for ((i = 0; i < runs; i++)); do
      run curl big.ipa loadedbusy
      run ours big.ipa loadedbusy --gui-busy "$busy"
    done
    report loadedbusy "loaded, GUI thread busy $busy of 16 ms"
  fi
  stop_hogs
fi

awk -v b="$(m quiet.ours.big.ipa)" -v s="$(m quiet.ours.small.ipa)" -v c="$(m quiet.curl.big.ipa)" -v size="$size" \
  'BEGIN {printf "our peak memory: %.1f MiB (goal <= 64); memory ratio ours/curl: %.2f\n", b / 1024, b / c;
          printf "our peak memory, %d MiB file minus 16 MiB file: %.1f MiB (goal <= 16)\n", size, (b - s) / 1024}'

if [ "$parallel" -gt 0 ]; then
  urls=() curl_args=()
  for ((k = 0; k < 6; k++)); do
    head -c $(( 64 * 1048576 )) /dev/urandom > "$work/src/p$k.ipa"
    urls+=("$base/files/p$k.ipa")
    curl_args+=(-o "$work/out/pc/p$k.ipa" "$base/files/p$k.ipa")
  done
  [ "$contended" -gt 0 ] && start_hogs "$contended"
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$work/out/pc" "$work/out/po"; mkdir -p "$work/out/pc" "$work/out/po"
    /usr/bin/time -f '%e %M' -o "$work/time" curl -s --no-progress-meter -Z --parallel-max "$parallel" "${curl_args[@]}"
    [ "$i" -gt 0 ] && tail -n 1 "$work/time" >> "$work/pcurl.txt"
    /usr/bin/time -f '%e %M' -o "$work/time" "$ours_tool" --parallel "$parallel" --out "$work/out/po" "${urls[@]}" >/dev/null
    [ "$i" -gt 0 ] && tail -n 1 "$work/time" >> "$work/pours.txt"
    for ((k = 0; k < 6; k++)); do
      cmp -s "$work/out/pc/p$k.ipa" "$work/src/p$k.ipa" && cmp -s "$work/out/po/p$k.ipa" "$work/src/p$k.ipa" \
        || { echo "parallel: output $k differs" >&2; exit 1; }
    done
  done
  stop_hogs
  awk -v c="$(awk '{print $1}' "$work/pcurl.txt" | median)" -v o="$(awk '{print $1}' "$work/pours.txt" | median)" \
      -v m="$(awk '{print $2}' "$work/pours.txt" | median)" -v p="$parallel" -v h="$contended" \
    'BEGIN {printf "parallel, 6 x 64 MiB at most %d at once%s: curl --parallel %.2f s, ours %.2f s, ratio %.2f, our peak %.1f MiB\n",
            p, (h > 0 ? sprintf(", %d busy processes", h) : ""), c, o, (o > 0 ? c / o : 0), m / 1024}'
fi
