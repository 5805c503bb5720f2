#!/usr/bin/env bash
# The quit on a real X server: the demo (local store as both servers, simulated device) on an X
# server of its own (Xvfb) with a window manager and a tray (jwm), SIGTERM after QUIT_AFTER_S
# (8 s) of running, timed from outside from the signal to the process's exit; beside the same for
# a bare Qt Quick window (bench/startup_baseline.*). Medians of several runs, the two programs
# taking turns; once on a quiet machine and once with every core busy (one busy loop per core),
# with the load average quoted. Goal: the program's quit within 350 ms.
# Usage: bench/run-quit.sh [runs]   (build first: bash tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
quit_after=${QUIT_AFTER_S:-8}
cmake --build build --target quillon bench_startup_baseline quillon-localstore quillon_simdevice >/dev/null

. bench/demo-env.sh
demo_setup quit
export QUILLON_SIMDEVICE_SCENARIO="$PWD/platform/simdevice/scenarios/jailbroken-device.json"

# An X server and a desktop of the bench's own.
display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
demo_pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
cat >"$work/jwmrc" <<'JWM'
<?xml version="1.0"?>
<JWM>
  <Tray x="0" y="-1" height="32" autohide="off"><TaskList maxwidth="200"/><Dock/></Tray>
  <Desktops width="1" height="1"/>
</JWM>
JWM
jwm -f "$work/jwmrc" >"$work/jwm.log" 2>&1 &
demo_pids+=($!)


# One quit: start, wait for the first expose and QUIT_AFTER_S more, SIGTERM; prints the
# milliseconds from the signal to the exit.
measure_quit() {
    local root pid
    root=$(fresh_root)
    env HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
        XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
        TESSALY_STORE_URL="$store" TESSALY_API_URL="$store" QUILLON_TEST_MSGBOX=auto:0 \
        QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 QT_LOGGING_RULES="quillon.startup.info=true" \
        "$@" >"$root/log" 2>&1 </dev/null &
    pid=$!
    quit_after_expose "$root" "$pid" "$quit_after"
    rm -rf "$root"
    echo "$quit_ms"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

program=(./build/quillon)
baseline=(./build/bench/bench_startup_baseline bench/startup_baseline.qml)

# Prints "<program median> <baseline median> <load average>" for `runs` turns of each.
measure_set() {
    local ours=() bare=() i
    for ((i = 0; i < runs; i++)); do
        ours+=("$(measure_quit "${program[@]}")")
        bare+=("$(measure_quit "${baseline[@]}")")
    done
    echo "$(printf '%s\n' "${ours[@]}" | median) $(printf '%s\n' "${bare[@]}" | median) $(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')"
}

measure_quit "${program[@]}" >/dev/null # warm the page cache
quiet=$(measure_set)

busy=()
for ((i = 0; i < $(nproc); i++)); do
    (while :; do :; done) &
    busy+=($!)
    demo_pids+=($!)
done
loaded=$(measure_set)
kill "${busy[@]}" 2>/dev/null || true

printf 'quit on an X server with a window manager and a tray: SIGTERM after %s s of running,\n' "$quit_after"
printf 'to the exit, medians of %d runs (ms)\n' "$runs"
printf '%-28s %10s %22s %22s\n' "" "quillon" "bare Qt Quick window" "load average (1/5/15)"
read -r q b l <<<"$quiet"
printf '%-28s %10s %22s %22s\n' "as the machine was" "$q" "$b" "$l"
read -r q b l <<<"$loaded"
printf '%-28s %10s %22s %22s\n' "every core busy (+$(nproc))" "$q" "$b" "$l"
awk -v q="$(echo "$quiet" | cut -d' ' -f1)" 'BEGIN { printf "goal: quillon <= 350 ms (%s)\n", (q <= 350 ? "met" : "not met") }'
