#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the normal build with all tests (ctest);
#  2. the engine tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#  3. the threading tests under ThreadSanitizer.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VANTIC_BUILD_DIR:-$ROOT/build}"
JOBS="${VANTIC_JOBS:-$(nproc)}"
bash "$ROOT/scripts/install-deps.sh" --tests

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
status=0

echo "== Build and test (RelWithDebInfo)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 || status=1

echo "== Engine tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$ROOT" -B "$BUILD-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTIC_ASAN=ON \
  -DVANTIC_BUILD_GUI=OFF -DVANTIC_BUILD_BENCH=OFF
ENGINE_TESTS=$(cd "$ROOT/tests" && ls test_*.cpp 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ')
if [[ -n "$ENGINE_TESTS" ]]; then
  # shellcheck disable=SC2086
  cmake --build "$BUILD-asan" -j "$JOBS" --target $ENGINE_TESTS
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$BUILD-asan" --output-on-failure -j "$JOBS" --timeout 900 -L engine \
    || status=1
fi

echo "== Threading tests under ThreadSanitizer"
cmake -S "$ROOT" -B "$BUILD-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTIC_TSAN=ON \
  -DVANTIC_BUILD_GUI=OFF -DVANTIC_BUILD_BENCH=OFF
if [[ -f "$ROOT/tests/test_component.cpp" ]]; then
  cmake --build "$BUILD-tsan" -j "$JOBS" --target test_component
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$BUILD-tsan" --output-on-failure --timeout 900 -L test_component || status=1
fi

exit $status
