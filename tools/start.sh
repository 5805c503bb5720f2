#!/usr/bin/env bash
# Sets up (packages, build) and starts the client. Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a ./build/quillon "$@"
fi
exec ./build/quillon "$@"
