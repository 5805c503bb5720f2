#!/usr/bin/env bash
# Builds the Debian package of the program into build/package/ (tessaly_<version>_<arch>.deb).
# The packaged binaries are built in a folder of their own, <build>/deb, with the flags Debian's
# own package builds use: those dpkg-buildflags gives with every hardening feature on (bindnow,
# fortify, stack protector, relro, PIE). Only what the package holds is built there. The
# Depends come from dpkg-shlibdeps; install it with `apt install ./build/package/tessaly_*.deb`.
# Usage: tools/package.sh [build folder]   (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v dpkg-buildflags >/dev/null && command -v cpack >/dev/null || bash tools/setup.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
deb=$build/deb
# Build type None: the optimisation and debug flags are dpkg-buildflags' own, as in Debian.
cmake -S . -B "$deb" -G Ninja -DCMAKE_BUILD_TYPE=None "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_STRIP="$PWD/tools/debstrip.sh" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$deb" --parallel "$(nproc)" \
  --target quillon CoreFoundation iTunesMobileDevice quillon_icons quillon_documents
cpack -G DEB --config "$deb/CPackConfig.cmake" -B "$build/package"
ls -l "$build"/package/*.deb
