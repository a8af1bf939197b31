#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VANTIC_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTIC_BUILD_TESTS=OFF -DVANTIC_BUILD_BENCH=OFF
cmake --build "$BUILD" --target vantic vantic-cli
exec "$BUILD/app/vantic" "$@"
