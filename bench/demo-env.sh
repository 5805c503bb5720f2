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
