#!/usr/bin/env bash
# Time from process start to the first expose of the main window (offscreen, software Quick,
# empty data folder), beside a minimal QQuickWidget program that loads the program's own
# main.qml over the UI tests' stand-in context objects (the yardstick), and one that loads a
# single small QML file. All report "<ms> ms first expose" in the quillon.startup category and
# quit at once after it; the whole run (start to exit) is timed from outside too. Medians of
# several runs, the programs taking turns.
# Usage: bench/run-startup.sh [runs]   (build first: bash tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
cmake --build build --target quillon bench_startup_baseline >/dev/null

# One run in fresh per-user folders; prints "<first expose ms> <whole run ms>".
measure() {
    local root out start end expose
    root=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench.XXXXXX")
    mkdir -p "$root"/{home,data,config,cache,runtime}
    chmod 700 "$root/runtime"
    start=$(date +%s%N)
    out=$(env HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
        XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
        QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
        QT_LOGGING_RULES="quillon.startup.info=true" QUILLON_QUIT_AFTER_EXPOSE_MS=0 \
        "$@" 2>&1 </dev/null)
    end=$(date +%s%N)
    rm -rf "$root"
    expose=$(grep -oE '[0-9]+ ms first expose' <<<"$out" | head -n1 | cut -d' ' -f1)
    if [ -z "$expose" ]; then
        echo "no first expose reported by: $*" >&2
        echo "$out" >&2
        exit 1
    fi
    echo "$expose $(((end - start) / 1000000))"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

program=(./build/quillon)
baseline=(./build/bench/bench_startup_baseline bench/startup_baseline.qml)
maindoc=(./build/bench/bench_startup_baseline --main-document)

# Warm the page cache, then alternate the two so both see the same machine load.
measure "${program[@]}" >/dev/null
measure "${baseline[@]}" >/dev/null
measure "${maindoc[@]}" >/dev/null
program_runs=()
baseline_runs=()
maindoc_runs=()
for ((i = 0; i < runs; i++)); do
    program_runs+=("$(measure "${program[@]}")")
    maindoc_runs+=("$(measure "${maindoc[@]}")")
    baseline_runs+=("$(measure "${baseline[@]}")")
done

column() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1" | median; }
printf 'medians of %d runs (offscreen, software Quick, empty data folder)\n' "$runs"
printf '%-34s %18s %20s\n' "" "first expose (ms)" "start to exit (ms)"
printf '%-34s %18s %20s\n' "quillon" "$(column 1 "${program_runs[@]}")" "$(column 2 "${program_runs[@]}")"
printf '%-34s %18s %20s\n' "QQuickWidget + main.qml, stand-ins" "$(column 1 "${maindoc_runs[@]}")" "$(column 2 "${maindoc_runs[@]}")"
printf '%-34s %18s %20s\n' "QQuickWidget + one QML file" "$(column 1 "${baseline_runs[@]}")" "$(column 2 "${baseline_runs[@]}")"
awk -v q="$(column 1 "${program_runs[@]}")" -v m="$(column 1 "${maindoc_runs[@]}")" -v b="$(column 1 "${baseline_runs[@]}")" \
    'BEGIN {printf "ratio of first expose quillon / QQuickWidget + main.qml with stand-ins: %.2f (goal <= 1.5)\n", (m > 0 ? q / m : 0);
            printf "ratio of first expose quillon / QQuickWidget + one QML file: %.2f\n", (b > 0 ? q / b : 0)}'
