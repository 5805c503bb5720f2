#!/usr/bin/env bash
# Runs the whole test suite of an existing build (build/, or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
