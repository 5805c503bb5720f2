#!/usr/bin/env bash
# The app lists with a large library: the program (offscreen, software Quick, fresh per-user
# folders, the local store as both servers) with a simulated device of 2,000 apps beside the
# same program with the 3-app demo device. For each: resident memory and CPU time used
# SAMPLE_S seconds (25) after the start, and the time from the device's answer (the end of the
# app listing, "installed apps listed") to the first frame of the main view drawn after it
# ("installed list shown"), both from the quillon.startup trace; the large library answers
# after the window is up. The start's own first expose is printed too. The app manager page
# is made when its tab is first chosen, so this frame covers the list's model and the main
# view, not the rows of a list on the screen.
# Medians of several runs, the two taking turns so that they see the same machine load.
# Usage: bench/run-lists.sh [runs] [apps]   (build first: bash tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
apps=${2:-2000}
sample=${SAMPLE_S:-25}
cmake --build build --target quillon quillon-localstore quillon_simdevice >/dev/null

. bench/demo-env.sh
demo_setup lists
demo="$PWD/platform/simdevice/scenarios/jailbroken-device.json"
large="$work/large.json"
# The large library, with one 76 x 76 icon file for every app (the simulated device would
# otherwise draw and compress 2,000 icons on the program's own thread, which a real device does
# not) and 30 ms before each reply of the app service, so that the answer (100 pages) ends after
# the window is up, as when a device is plugged in while the program runs.
python3 - "$work" "$apps" platform/simdevice/scenarios/large-library.json >"$large" <<'PY'
import json, struct, sys, zlib
work, apps, template = sys.argv[1], int(sys.argv[2]), sys.argv[3]
size = 76
rows = b"".join(b"\0" + bytes((40, 120, 200, 255)) * size for _ in range(size))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(work + "/icon.png", "wb") as icon:
    icon.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
scenario = json.load(open(template))
scenario["generatedApps"]["count"] = apps
scenario["generatedApps"]["icon"] = {"file": work + "/icon.png"}
scenario["faults"] = [{"fault": "latency", "service": "installation_proxy", "arg": 30}]
json.dump(scenario, sys.stdout, indent=1)
PY

mark() { grep -oE "[0-9]+ ms $2\$" "$1" | head -n1 | cut -d' ' -f1; }
ticks=$(getconf CLK_TCK)

# One run with the scenario $1; prints "<rss MB> <cpu s> <listed to shown ms> <first expose ms>".
measure() {
    local scenario=$1 root pid rss cpu listed shown expose
    root=$(fresh_root)
    env HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
        XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
        TESSALY_STORE_URL="$store" TESSALY_API_URL="$store" QUILLON_TEST_MSGBOX=auto:0 \
        QUILLON_SIMDEVICE_SCENARIO="$scenario" \
        QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
        QT_LOGGING_RULES="quillon.startup.info=true" ./build/quillon >"$root/log" 2>&1 </dev/null &
    pid=$!
    sleep "$sample"
    rss=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
    cpu=$(awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$pid/stat")
    kill -TERM "$pid"
    wait "$pid" || true
    listed=$(mark "$root/log" "installed apps listed")
    shown=$(mark "$root/log" "installed list shown")
    expose=$(mark "$root/log" "first expose")
    if [ -z "$listed" ] || [ -z "$shown" ]; then
        echo "the list was not shown within ${sample} s ($scenario)" >&2
        grep -E "quillon\.startup" "$root/log" >&2 || true
        echo "$rss $cpu -1 ${expose:--1}"
    else
        echo "$rss $cpu $((shown - listed)) ${expose:--1}"
    fi
    rm -rf "$root"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1" | median; }

demo_runs=()
large_runs=()
for ((i = 0; i < runs; i++)); do
    demo_runs+=("$(measure "$demo")")
    large_runs+=("$(measure "$large")")
done

printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'medians of %d runs, sampled %s s after the start\n' "$runs" "$sample"
row() { printf '%-22s %14s %10s %22s %20s\n' "$@"; }
row "" "resident (MB)" "CPU (s)" "listed to shown (ms)" "first expose (ms)"
for c in 1 2 3 4; do demo_col[c]=$(column "$c" "${demo_runs[@]}"); large_col[c]=$(column "$c" "${large_runs[@]}"); done
row "demo device, 3 apps" "${demo_col[@]}"
row "$apps apps" "${large_col[@]}"
awk -v d="$(column 1 "${demo_runs[@]}")" -v l="$(column 1 "${large_runs[@]}")" -v s="$(column 3 "${large_runs[@]}")" -v n="$apps" \
    'BEGIN { printf "memory of %d apps over the demo: %+.1f MB (goal <= +60 MB)\n", n, l - d;
             printf "list shown %d ms after the device answer (goal <= 1000 ms)\n", s }'
