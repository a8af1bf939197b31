#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, skipping
# those already present. Safe to run repeatedly.
set -euo pipefail

PACKAGES=(
  cmake ninja-build pkg-config g++
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev
  libswscale-dev libswresample-dev libavdevice-dev
  qt6-base-dev libsdl2-dev libturbojpeg0-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--tests" ]]; then
  # Fixture generation, independent output checks, a virtual display and
  # the clang runtime for the sanitizer and fuzzing builds; a D-Bus session,
  # the accessibility bus and its Python binding, screenshots and pointer
  # input for the end-to-end journey.
  PACKAGES+=(ffmpeg xvfb xauth clang clang-format libclang-rt-14-dev
    dbus dbus-x11 at-spi2-core python3-pyatspi imagemagick xdotool)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
