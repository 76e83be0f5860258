#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (root or sudo), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build ccache pkg-config python3
          qt6-base-dev libgl-dev libfmt-dev nlohmann-json3-dev
          libgtest-dev libbenchmark-dev
          clang clang-format libclang-rt-14-dev xvfb xauth fonts-dejavu-core fonts-symbola
          gcc-avr avr-libc simavr libsimavr-dev avrdude arduino-core-avr
          qt6-multimedia-dev libfftw3-dev desktop-file-utils appstream dpkg-dev file
          librsvg2-bin python3-pyvisa python3-pyvisa-py)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # Without --no-install-recommends the AVR tools pull in a whole IDE and a Java runtime.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DTAVREL_WERROR=$werror >/dev/null
cmake --build build
