#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the client while a loopback server answers
#   stats    the device-report POST with a 2 GiB body,
#   version  the version query with a body that never ends,
#   updater  the updater download with a 1.5 GiB body, announced (Content-Length) and not,
# beside the client's idle peak and curl's peak for the same 2 GiB body to /dev/null (the
# yardstick of a reader that keeps nothing). Then the whole program (offscreen, no device, the
# window up for PROGRAM_S seconds, 15 by default) against the local store:
#   sound     its feeds and icons as they are (the program's idle figure),
#   feeds     the recommended-apps feed endless and the help feed 1.5 GiB announced,
#   icons     sound feeds whose 24 icons are 512 MiB announced (half) or endless (half),
# its peak (the largest of its processes, /usr/bin/time) beside the sound run's.
# Medians of several runs; quote the load average.
# Usage: bench/run-replybounds.sh [runs]   (build first: bash tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
program_s=${PROGRAM_S:-15}
cmake --build build --target bench_replybounds quillon quillon-localstore >/dev/null

port_file=$(mktemp)
python3 - "$port_file" <<'PY' &
import http.server, socketserver, sys
CHUNK = b"x" * (1 << 20)
SIZES = {"/API/UserInfo.ashx": 2 << 30, "/ZEZuzUpdate/Upgrade.exe": 3 << 29, "/api/pcwebversion.aspx": None}
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self):
        path = self.path.split("?")[0]
        announce = not path.startswith("/nolength/")
        path = path[len("/nolength"):] if not announce else path
        if path not in SIZES:
            self.send_error(404)
            return
        size = SIZES[path]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if size is not None and announce:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if size is None:
                self.wfile.write(b"<version><name>9.9.9.9</name></version>")
                while True:
                    self.wfile.write(CHUNK)
            sent = 0
            while sent < size:
                part = CHUNK[: min(len(CHUNK), size - sent)]
                self.wfile.write(part)
                sent += len(part)
        except (BrokenPipeError, ConnectionResetError):
            pass
    def do_GET(self):
        self.answer()
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.answer()
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null; rm -f "$port_file"' EXIT
for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
port=$(cat "$port_file")
base="http://127.0.0.1:$port"

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The data folder (where the updater is written) on disk, not on a tmpfs.
mkdir -p build/bench-tmp
run_client() {
    local root
    root=$(mktemp -d build/bench-tmp/replybounds.XXXXXX)
    env HOME="$root" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" \
        TESSALY_API_URL="$2" TESSALY_UPDATER_SHA256= build/bench/bench_replybounds "$1" 2>/dev/null | awk '{ print $3 }'
    rm -rf "$root"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
idle=$(for _ in $(seq "$runs"); do run_client idle "$base"; done | median)
printf '%-34s peak %8s kB\n' "client idle" "$idle"
for mode in stats version updater updater-nolength; do
    url=$base
    [ "$mode" = updater-nolength ] && url="$base/nolength"
    peak=$(for _ in $(seq "$runs"); do run_client "${mode%-nolength}" "$url"; done | median)
    printf '%-34s peak %8s kB  (+%d MB over idle)\n' "client $mode" "$peak" $(((${peak%.*} - ${idle%.*}) / 1024))
done
curl_peak=$(for _ in $(seq "$runs"); do
    /usr/bin/time -f '%M' curl -s -o /dev/null -X POST --data x "$base/API/UserInfo.ashx" 2>&1 >/dev/null | tail -n1
done | median)
printf '%-34s peak %8s kB\n' "curl, 2 GiB body to /dev/null" "$curl_peak"

# The whole program against a local store that plays the faults of one mode.
store_faults() {
    case $1 in
    feeds)
        echo --misbehave /API/ZEZuzRecommend.aspx=endless=1
        echo --misbehave /API/ZEZuzReview.aspx=oversize=1610612736
        ;;
    icons)
        for id in $(seq 1001 1024); do
            if [ $((id % 2)) -eq 0 ]; then
                echo --misbehave "/icons/$id.png=endless=1"
            else
                echo --misbehave "/icons/$id.png=oversize=536870912"
            fi
        done
        ;;
    esac
}
run_program() {
    local root store_pid store peak
    root=$(mktemp -d build/bench-tmp/replybounds.XXXXXX)
    mkdir -p "$root"/{home,data,config,cache,runtime}
    chmod 700 "$root/runtime"
    # shellcheck disable=SC2046
    build/tools/storeserver/quillon-localstore $(store_faults "$1") >"$root/store.out" &
    store_pid=$!
    for _ in $(seq 200); do [ -s "$root/store.out" ] && break; sleep 0.05; done
    store=$(head -n1 "$root/store.out")
    peak=$(env -u QUILLON_SIMDEVICE_SCENARIO HOME="$root/home" XDG_DATA_HOME="$root/data" \
        XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
        TESSALY_STORE_URL="$store" TESSALY_API_URL="$store" QUILLON_TEST_MSGBOX=auto:0 \
        QUILLON_REGISTRY_FILE="$root/registry.ini" QUILLON_QUIT_AFTER_EXPOSE_MS=$((program_s * 1000)) \
        QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
        /usr/bin/time -f '%M' build/quillon 2>&1 >/dev/null </dev/null | tail -n1)
    kill "$store_pid" 2>/dev/null || true
    wait "$store_pid" 2>/dev/null || true
    rm -rf "$root"
    echo "$peak"
}
sound=$(for _ in $(seq "$runs"); do run_program sound; done | median)
printf '%-34s peak %8s kB\n' "program, sound feeds and icons" "$sound"
for mode in feeds icons; do
    peak=$(for _ in $(seq "$runs"); do run_program "$mode"; done | median)
    printf '%-34s peak %8s kB  (+%d MB over the sound run)\n' "program, oversized $mode" "$peak" \
        $(((${peak%.*} - ${sound%.*}) / 1024))
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
