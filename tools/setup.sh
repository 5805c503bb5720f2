#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (only the missing ones),
# then configures and builds into build/. Pass --sanitize for an ASan+UBSan build in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config python3 universal-ctags clang-format qt6-base-dev qt6-declarative-dev
  qt6-declarative-dev-tools
  qt6-webengine-dev qt6-5compat-dev qml6-module-qtquick
  qml6-module-qtquick-window qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtqml-xmllistmodel qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  libimobiledevice-dev libplist-dev libusbmuxd-dev libminizip-dev zlib1g-dev libcurl4-openssl-dev fonts-wqy-microhei
  fonts-noto-cjk qt6-translations-l10n xvfb xauth desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin
  dpkg-dev file libssl-dev libimobiledevice-utils ideviceinstaller lintian
  # The window tests: a window manager with a system tray, X clicks and window properties.
  jwm xterm xdotool x11-utils
  # The benchmarks' yardsticks and timer (bench/run-all.sh); curl also judges the proxy rule (tst_proxyrule).
  curl time unzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

build=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  extra=(-DQUILLON_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" -G Ninja "${extra[@]}"
cmake --build "$build" --parallel "$(nproc)"
