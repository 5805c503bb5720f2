#!/usr/bin/env bash
# Runs one test program with a fresh home and XDG folders, so no test touches the real
# user's files or another test's. CTest runs every test through it; by hand:
#   tests/isolate.sh build/tests/<folder>/tst_<name> [test function] [QtTest options]
# The build, source and device-library folders CTest hands over are found here when unset: the
# build folder is the one above the test program holding CMakeCache.txt.
set -u
if [ -z "${QUILLON_BUILD_DIR:-}" ]; then
  for arg in "$@"; do
    [ -f "$arg" ] && [ -x "$arg" ] || continue
    dir=$(cd "$(dirname "$arg")" && pwd)
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    [ -f "$dir/CMakeCache.txt" ] && export QUILLON_BUILD_DIR=$dir && break
  done
  [ -n "${QUILLON_BUILD_DIR:-}" ] || { echo "$0: no test program of a build folder in: $*" >&2; exit 2; }
fi
export QUILLON_SOURCE_DIR=${QUILLON_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
export QUILLON_PLATFORM_DIR=${QUILLON_PLATFORM_DIR:-$QUILLON_BUILD_DIR/platform}
root=$(mktemp -d "${TMPDIR:-/tmp}/quillon-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" QUILLON_TEST_ROOT="$root"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu --no-sandbox"
unset TESSALY_STORE_URL TESSALY_API_URL QUILLON_TEST_MSGBOX
# The program reaches servers through the proxies these name; a test names its own.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
"$@"
