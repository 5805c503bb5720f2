#!/usr/bin/env bash
# Builds the Debian package of the program into build/package/ (tessaly_<version>_<arch>.deb).
# Its Depends come from dpkg-shlibdeps; install it with `sudo apt install ./build/package/tessaly_*.deb`.
# Usage: tools/package.sh [build folder]   (default build/, made by tools/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CPackConfig.cmake" ] || bash tools/setup.sh
cmake --build "$build" --parallel "$(nproc)"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package"
ls -l "$build"/package/*.deb
