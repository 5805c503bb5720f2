# Sourced by the bench scripts that run the whole program as the demo does: a work folder
# under build/ (on disk, not tmpfs), the local store, and the registry stand-in pointing at the
# simulated device. After `demo_setup NAME`: $work, $store (the store's address) and
# QUILLON_REGISTRY_FILE; everything started goes at exit.

# Fresh per-user folders under $work; prints the folder.
fresh_root() {
    local root
    root=$(mktemp -d "$work/run.XXXXXX")
    mkdir -p "$root"/{home,data,config,cache,runtime}
    chmod 700 "$root/runtime"
    echo "$root"
}

# The first line a background program writes to the file $1 (waits up to 10 s).
first_line() {
    for _ in $(seq 200); do
        [ -s "$1" ] && break
        sleep 0.05
    done
    head -n 1 "$1"
}

demo_setup() {
    work=$(mktemp -d "$PWD/build/bench-$1.XXXXXX")
    demo_pids=()
    trap 'for p in "${demo_pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
    ./build/tools/storeserver/quillon-localstore >"$work/store.out" &
    demo_pids+=($!)
    store=$(first_line "$work/store.out")
    [ -n "$store" ] || { echo "the local store did not start" >&2; exit 1; }
    cat >"$work/registry.ini" <<INI
[HKEY_LOCAL_MACHINE]
SOFTWARE\Apple%20Inc.\Apple%20Mobile%20Device%20Support\InstallDir=$PWD/build/platform/simdevice
SOFTWARE\Apple%20Inc.\Apple%20Application%20Support\InstallDir=$PWD/build/platform/corefoundation
INI
    export QUILLON_REGISTRY_FILE="$work/registry.ini"
}

# The time a program logged for a start-up mark ("<n> ms <mark>"), in ms; empty when not logged.
mark() { grep -oE "^[^0-9]*[0-9]+ ms $2\$" "$1" | grep -oE '[0-9]+ ms' | head -n1 | cut -d' ' -f1; }

# Waits for the program PID (logging to ROOT/log) to show its first window and QUIT_AFTER more
# seconds, sends SIGTERM and sets quit_ms to the milliseconds from the signal to its exit (not in a
# subshell: only the program's parent can wait for it); ends the script when the program fails.
quit_after_expose() {
    local root=$1 pid=$2 quit_after=$3 start end
    quit_ms=
    for _ in $(seq 1200); do
        [ -n "$(mark "$root/log" "first expose")" ] && break
        sleep 0.05
    done
    sleep "$quit_after"
    start=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid" || { echo "exit status $? from pid $pid" >&2; cat "$root/log" >&2; exit 1; }
    end=$(date +%s%N)
    quit_ms=$(((end - start) / 1000000))
}
