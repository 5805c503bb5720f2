#!/usr/bin/env bash
# The quit on a real X server: the program (local store as both servers) on an X server of its
# own (Xvfb) with a window manager and a tray (jwm), SIGTERM after QUIT_AFTER_S (8 s) of running,
# timed from outside from the signal to the process's exit; beside the same for a bare Qt Quick
# window (bench/startup_baseline.*). The program quits
#  - with no device attached (the simulated library, no device);
#  - with a phone attached that answers (the device library a real phone uses, against the device
#    on the wire);
#  - with a phone attached that stops answering in the middle of a command (the same, the wire
#    device's springboard service holding its reply: the device worker waits in the icon read, and
#    the quit gives it up at its deadline);
#  - with a phone attached whose lockdown replies trickle in, a byte every 25 s, while its arrival
#    is read (the device library's event thread waits in that read; the quit does not wait for it).
# Each run of the program also gives its own exit-trace marks (quillon.startup): from the quit
# asked to the state saved, the device road stopped, the statistics answered and the exit; what
# the outside time adds to them is the signal's delivery and the process's end.
# Medians of several runs, the programs taking turns; once on a quiet machine and once with every
# core busy (one busy loop per core), with the load average quoted; --quiet-only skips the second.
# Usage: bench/run-quit.sh [runs] [--quiet-only]   (build first: bash tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
passes=both
[ "${2:-}" = --quiet-only ] && passes=quiet
quit_after=${QUIT_AFTER_S:-8}
cmake --build build --target quillon bench_startup_baseline quillon-localstore quillon_simdevice \
  quillon-wiredevice iTunesMobileDevice CoreFoundation >/dev/null

. bench/demo-env.sh
. bench/load-env.sh
demo_setup quit
unset QUILLON_SIMDEVICE_SCENARIO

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

# Three phones on the wire, each behind a usbmuxd socket of its own: one that answers, one whose
# springboard holds its reply until the program closes the connection (armed again before each
# run: a stall is taken by the reply it holds), one whose lockdown replies trickle.
cat >"$work/real-device.ini" <<INI
[HKEY_LOCAL_MACHINE]
SOFTWARE\Apple%20Inc.\Apple%20Mobile%20Device%20Support\InstallDir=$PWD/build/platform/mobiledevice
SOFTWARE\Apple%20Inc.\Apple%20Application%20Support\InstallDir=$PWD/build/platform/corefoundation
INI
# start_wire NAME: a wire device listening on $work/NAME.sock, its commands written to fd NAME_fd.
start_wire() {
    local name=$1
    mkfifo "$work/$name.ctl"
    build/tools/wiredevice/quillon-wiredevice --socket "$work/$name.sock" \
        --scenario platform/simdevice/scenarios/jailbroken-device.json \
        <"$work/$name.ctl" >"$work/$name.out" 2>"$work/$name.err" &
    demo_pids+=($!)
}
start_wire answering
exec 7>"$work/answering.ctl"
start_wire stalled
exec 8>"$work/stalled.ctl"
start_wire trickling
exec 9>"$work/trickling.ctl"
for name in answering stalled trickling; do
    [ "$(first_line "$work/$name.out")" = "UNIX:$work/$name.sock" ] || { echo "the wire device did not start" >&2; exit 1; }
done
echo "fault 1 trickle lockdown 25000" >&9

marks=("quit asked" "state saved" "device road stopped" "statistics answered" "exit")

# Waits until the program holds a connection to the stalled phone's service (its worker waits in
# that command), at most 60 s.
stalled_held() {
    local _
    for _ in $(seq 300); do
        echo "connections 1" >&8
        sleep 0.2
        grep -q 'services=[1-9]' <(tail -n 1 "$work/stalled.out") && return 0
    done
    return 1
}
# Waits until the program is reading the trickling phone's lockdown (its arrival read), at most 60 s.
trickle_held() {
    local _
    for _ in $(seq 300); do
        echo "connections 1" >&9
        sleep 0.2
        grep -q 'lockdown=[1-9]' <(tail -n 1 "$work/trickling.out") && return 0
    done
    return 1
}

# The stalled phone's springboard holds its next reply (taken by the run before, if any).
arm_stall() {
    echo "clear 1" >&8
    echo "fault 1 stall springboardservices 0" >&8
}

# One quit: start in fresh folders, wait for the first expose and QUIT_AFTER_S more (and, with
# READY set, until that command succeeds), SIGTERM; prints the milliseconds from the signal to the
# exit, then the program's marks (empty for the bare window). A run whose READY never succeeds
# (the program did not reach that state) is killed and started again, at most three times.
measure_quit() {
    local try
    for try in 1 2 3; do
        measure_quit_once "$@" && return 0
        echo "run $try of $* did not reach its state; started again" >&2
    done
    echo "giving up: $*" >&2
    exit 1
}
measure_quit_once() {
    local root pid m line
    root=$(fresh_root)
    [ -z "${ARM:-}" ] || "$ARM"
    env HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
        XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
        TESSALY_STORE_URL="$store" TESSALY_API_URL="$store" QUILLON_TEST_MSGBOX=auto:0 \
        QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 QT_LOGGING_RULES="quillon.startup.info=true" \
        "$@" >"$root/log" 2>&1 </dev/null &
    pid=$!
    if [ -n "${READY:-}" ]; then
        for _ in $(seq 1200); do
            [ -n "$(mark "$root/log" "first expose" || true)" ] && break
            sleep 0.05
        done
        if ! "$READY"; then
            kill -KILL "$pid"
            wait "$pid" 2>/dev/null || true
            rm -rf "$root"
            return 1
        fi
    fi
    quit_after_expose "$root" "$pid" "$quit_after"
    line=$quit_ms
    for m in "${marks[@]}"; do line+=" $(mark "$root/log" "$m" || true)"; done
    rm -rf "$root"
    echo "$line"
}

program=(./build/quillon)
baseline=(./build/bench/bench_startup_baseline bench/startup_baseline.qml)
none=(env QUILLON_REGISTRY_FILE="$QUILLON_REGISTRY_FILE" "${program[@]}")
answering=(env QUILLON_REGISTRY_FILE="$work/real-device.ini" USBMUXD_SOCKET_ADDRESS="UNIX:$work/answering.sock" "${program[@]}")
stalled=(env QUILLON_REGISTRY_FILE="$work/real-device.ini" USBMUXD_SOCKET_ADDRESS="UNIX:$work/stalled.sock" "${program[@]}")
trickling=(env QUILLON_REGISTRY_FILE="$work/real-device.ini" USBMUXD_SOCKET_ADDRESS="UNIX:$work/trickling.sock" "${program[@]}")

# column N of the lines in file $1, median.
column_median() { awk -v n="$2" '$n != "" { print $n }' "$1" | median; }
# The marks' steps of the lines in file $1: medians of each step's milliseconds.
steps() {
    awk '{ if (NF == 6) printf "%d %d %d %d\n", $3 - $2, $4 - $3, $5 - $4, $6 - $5 }' "$1" >"$1.steps"
    echo "$(column_median "$1.steps" 1) $(column_median "$1.steps" 2) $(column_median "$1.steps" 3) $(column_median "$1.steps" 4)"
}

# One condition: `runs` turns of each program; prints its table.
measure_set() {
    local title=$1 i kind
    for kind in none answering stalled trickling bare; do : >"$work/$kind.runs"; done
    for ((i = 0; i < runs; i++)); do
        measure_quit "${none[@]}" >>"$work/none.runs"
        measure_quit "${answering[@]}" >>"$work/answering.runs"
        READY=stalled_held ARM=arm_stall measure_quit "${stalled[@]}" >>"$work/stalled.runs"
        READY=trickle_held measure_quit "${trickling[@]}" >>"$work/trickling.runs"
        measure_quit "${baseline[@]}" >>"$work/bare.runs"
    done
    printf '%s, load average %s at the end\n' "$title" "$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')"
    printf '  %-40s %8s   %s\n' "" "ms" "asked->saved, ->device road stopped, ->statistics answered, ->exit (ms)"
    for kind in none answering stalled trickling; do
        printf '  %-40s %8s   %s\n' "quillon, $(label "$kind")" "$(column_median "$work/$kind.runs" 1)" "$(steps "$work/$kind.runs")"
    done
    printf '  %-40s %8s\n' "bare Qt Quick window" "$(column_median "$work/bare.runs" 1)"
}
label() {
    case "$1" in
        none) echo "no device" ;;
        answering) echo "a phone that answers" ;;
        stalled) echo "a phone that stopped answering" ;;
        trickling) echo "a phone trickling as it arrives" ;;
    esac
}

measure_quit "${none[@]}" >/dev/null # warm the page cache

printf 'quit on an X server with a window manager and a tray: SIGTERM after %s s of running, to the\n' "$quit_after"
printf 'exit, medians of %d runs\n' "$runs"
measure_set "as the machine was"
[ "$passes" = quiet ] && exit 0
start_busy
demo_pids+=("${busy_pids[@]}")
measure_set "every core busy (+$(nproc))"
stop_busy
