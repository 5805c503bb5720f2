#!/usr/bin/env bash
# Sets up (packages, build) and starts the client. Without a display it runs under xvfb-run.
#
# With TESSALY_STORE_URL unset it starts the demo: the local store on a loopback port serves
# both store servers, and a simulated jailbroken device is attached (QUILLON_SIMDEVICE_SCENARIO
# picks another scenario). With --real it uses the real device library and the configured servers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

real=0
if [ "${1:-}" = "--real" ]; then
  real=1
  shift
fi

# Chromium refuses to start its sandbox as root (a container, a CI machine): run without it there.
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

run() {
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    xvfb-run -a ./build/quillon "$@"
  else
    ./build/quillon "$@"
  fi
}

if [ "$real" = 1 ] || [ -n "${TESSALY_STORE_URL:-}" ]; then
  run "$@"
  exit $?
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/quillon-demo.XXXXXX")
store_pid=""
cleanup() {
  [ -n "$store_pid" ] && kill "$store_pid" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT

./build/tools/storeserver/quillon-localstore > "$demo/store.out" &
store_pid=$!
for _ in $(seq 100); do
  [ -s "$demo/store.out" ] && break
  sleep 0.05
done
base=$(head -n 1 "$demo/store.out")
[ -n "$base" ] || { echo "the local store did not start" >&2; exit 1; }
echo "demo store at $base"

sim="$PWD/build/platform/simdevice"
cf="$PWD/build/platform/corefoundation"
cat > "$demo/registry.ini" <<INI
[HKEY_LOCAL_MACHINE]
SOFTWARE\Apple%20Inc.\Apple%20Mobile%20Device%20Support\InstallDir=$sim
SOFTWARE\Apple%20Inc.\Apple%20Application%20Support\InstallDir=$cf
INI
export TESSALY_STORE_URL="$base" TESSALY_API_URL="$base"
# The demo store is on this computer: reached directly, whatever proxy the environment names.
no_proxy="${no_proxy:-${NO_PROXY:-}}"
[ "$no_proxy" = "*" ] || no_proxy="${no_proxy:+$no_proxy,}127.0.0.1"
export no_proxy
export QUILLON_REGISTRY_FILE="$demo/registry.ini"
export QUILLON_SIMDEVICE_SCENARIO="${QUILLON_SIMDEVICE_SCENARIO:-$PWD/platform/simdevice/scenarios/jailbroken-device.json}"
run "$@"
