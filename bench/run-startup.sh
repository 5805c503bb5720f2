#!/usr/bin/env bash
# Start and quit of the program beside a minimal QQuickWidget program that loads one small QML
# file (the yardstick), offscreen with software Quick and fresh per-user folders, the program
# with the local store as both servers and the simulated device attached.
#  - Start: time from process start to the first expose of the main window; both report
#    "<ms> ms first expose" in the quillon.startup category and quit at once after it; the whole
#    run (start to exit) is timed from outside too. The program's main document over the UI
#    tests' stand-in context objects is shown for information (what the documents alone cost).
#  - Quit: SIGTERM after the window has been up for a while (QUIT_AFTER_S, 8 s), to the
#    process's exit, timed from outside; and from the quit's start to every window hidden
#    ("quit asked" and "windows hidden" marks). The program quits once against the live local
#    store and once against an API server that accepts and never answers (its statistics posts
#    end at their time-out, 5 s).
# Medians of several runs, the programs taking turns so that they see the same machine load.
# Usage: bench/run-startup.sh [runs]   (build first: bash tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
quit_runs=${QUIT_RUNS:-5}
quit_after=${QUIT_AFTER_S:-8}
cmake --build build --target quillon bench_startup_baseline quillon-localstore quillon_simdevice >/dev/null

. bench/demo-env.sh
demo_setup startup
live=$store
# A server that accepts every connection and never answers.
python3 -c '
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(64)
print("http://127.0.0.1:%d" % s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$work/hole.out" &
demo_pids+=($!)
hole=$(first_line "$work/hole.out")
[ -n "$hole" ] || { echo "the silent server did not start" >&2; exit 1; }
export QUILLON_SIMDEVICE_SCENARIO="$PWD/platform/simdevice/scenarios/jailbroken-device.json"

# The bench's environment for a run in the fresh folders $1 with the API server $2, in `run_env`.
set_run_env() {
    run_env=(HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config"
        XDG_CACHE_HOME="$1/cache" XDG_RUNTIME_DIR="$1/runtime"
        TESSALY_STORE_URL="$live" TESSALY_API_URL="$2" QUILLON_TEST_MSGBOX=auto:0
        QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1
        QT_LOGGING_RULES="quillon.startup.info=true")
}


# One start in fresh folders; prints "<first expose ms> <whole run ms>".
measure_start() {
    local root start end expose
    root=$(fresh_root)
    start=$(date +%s%N)
    set_run_env "$root" "$live"
    env "${run_env[@]}" QUILLON_QUIT_AFTER_EXPOSE_MS=0 "$@" >"$root/log" 2>&1 </dev/null
    end=$(date +%s%N)
    expose=$(mark "$root/log" "first expose")
    if [ -z "$expose" ]; then
        echo "no first expose reported by: $*" >&2
        cat "$root/log" >&2
        exit 1
    fi
    rm -rf "$root"
    echo "$expose $(((end - start) / 1000000))"
}

# One quit: start, wait for the first expose and QUIT_AFTER_S more, SIGTERM; prints
# "<signal to exit ms> <quit asked to windows hidden ms>".
measure_quit() {
    local api=$1 root pid asked hidden
    shift
    root=$(fresh_root)
    set_run_env "$root" "$api"
    # env runs the program in its own process: the signal goes to the program itself.
    env "${run_env[@]}" "$@" >"$root/log" 2>&1 </dev/null &
    pid=$!
    quit_after_expose "$root" "$pid" "$quit_after"
    asked=$(mark "$root/log" "quit asked")
    hidden=$(mark "$root/log" "windows hidden")
    if [ -z "$asked" ] || [ -z "$hidden" ]; then
        echo "no quit marks reported by: $*" >&2
        cat "$root/log" >&2
        exit 1
    fi
    rm -rf "$root"
    echo "$quit_ms $((hidden - asked))"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1" | median; }

program=(./build/quillon)
baseline=(./build/bench/bench_startup_baseline bench/startup_baseline.qml)
maindoc=(./build/bench/bench_startup_baseline --main-document)

# Warm the page cache, then alternate so that all see the same machine load.
measure_start "${program[@]}" >/dev/null
measure_start "${baseline[@]}" >/dev/null
measure_start "${maindoc[@]}" >/dev/null
program_runs=()
baseline_runs=()
maindoc_runs=()
for ((i = 0; i < runs; i++)); do
    program_runs+=("$(measure_start "${program[@]}")")
    maindoc_runs+=("$(measure_start "${maindoc[@]}")")
    baseline_runs+=("$(measure_start "${baseline[@]}")")
done

quit_live=()
quit_hole=()
quit_base=()
for ((i = 0; i < quit_runs; i++)); do
    quit_live+=("$(measure_quit "$live" "${program[@]}")")
    quit_base+=("$(measure_quit "$live" "${baseline[@]}")")
    quit_hole+=("$(measure_quit "$hole" "${program[@]}")")
done

printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'start: medians of %d runs (offscreen, software Quick, empty data folder)\n' "$runs"
printf '%-34s %18s %20s\n' "" "first expose (ms)" "start to exit (ms)"
printf '%-34s %18s %20s\n' "quillon" "$(column 1 "${program_runs[@]}")" "$(column 2 "${program_runs[@]}")"
printf '%-34s %18s %20s\n' "QQuickWidget + one QML file" "$(column 1 "${baseline_runs[@]}")" "$(column 2 "${baseline_runs[@]}")"
printf '%-34s %18s %20s\n' "(main.qml over stand-ins)" "$(column 1 "${maindoc_runs[@]}")" "$(column 2 "${maindoc_runs[@]}")"
awk -v q="$(column 1 "${program_runs[@]}")" -v b="$(column 1 "${baseline_runs[@]}")" \
    'BEGIN { printf "ratio of first expose quillon / QQuickWidget + one QML file: %.2f (goal <= 2.0)\n", (b > 0 ? q / b : 0) }'
printf 'quit: medians of %d runs, SIGTERM after %s s of running\n' "$quit_runs" "$quit_after"
printf '%-34s %18s %20s\n' "" "signal to exit (ms)" "windows hidden (ms)"
printf '%-34s %18s %20s\n' "quillon, live API server" "$(column 1 "${quit_live[@]}")" "$(column 2 "${quit_live[@]}")"
printf '%-34s %18s %20s\n' "quillon, silent API server" "$(column 1 "${quit_hole[@]}")" "$(column 2 "${quit_hole[@]}")"
printf '%-34s %18s %20s\n' "QQuickWidget + one QML file" "$(column 1 "${quit_base[@]}")" "$(column 2 "${quit_base[@]}")"
awk -v q="$(column 1 "${quit_live[@]}")" -v h="$(column 1 "${quit_hole[@]}")" -v b="$(column 1 "${quit_base[@]}")" \
    'BEGIN { printf "quit, live server: %d ms (goal <= 350 ms; ratio to the one-file program %.2f)\n", q, (b > 0 ? q / b : 0);
             printf "quit, silent server: %d ms (goal <= 5000 ms post time-out + 350 ms)\n", h }'
