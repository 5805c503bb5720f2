#!/usr/bin/env bash
# Idle cost of the device operation queue (build first: cmake --build build).
# Usage: bench/run-operationqueue.sh [idle seconds] [latency runs]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target bench_operationqueue >/dev/null
QT_QPA_PLATFORM=offscreen ./build/bench/bench_operationqueue "${1:-5}" "${2:-30}"
