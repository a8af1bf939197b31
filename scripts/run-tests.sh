#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the normal build with all tests (ctest);
#  2. the engine tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#  3. the threading tests under ThreadSanitizer;
#  4. the libFuzzer targets, each for a short bounded time (built with clang).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VANTIC_BUILD_DIR:-$ROOT/build}"
JOBS="${VANTIC_JOBS:-$(nproc)}"
bash "$ROOT/scripts/install-deps.sh" --tests

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
status=0

echo "== Formatting (clang-format, .clang-format)"
# Every C and C++ file of the tree as the checked-in style writes it;
# `clang-format -i FILE` fixes one.
mapfile -t SOURCES < <(cd "$ROOT" && find Src app widgets tools tests bench -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) 2>/dev/null | sort)
if ! (cd "$ROOT" && clang-format --dry-run --Werror "${SOURCES[@]}"); then
  echo "Unformatted files above: run clang-format -i on them."
  status=1
fi

echo "== Engine headers the application uses"
# The application, its windows and the command-line tool see the engine
# through its public headers: the shared core, the conversion component,
# the probe and the player. The transcoder and its video and audio stages
# stay inside the engine.
if (cd "$ROOT" && grep -rnE '#include "(transcode|audio|video)/' app widgets tools 2>/dev/null); then
  echo "Engine-internal headers included above: use the component's public headers."
  status=1
fi

# A developer machine with ccache rebuilds from its cache; CI has none.
CACHE=()
if command -v ccache >/dev/null; then
  CACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== Build and test (RelWithDebInfo)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CACHE[@]}"
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 || status=1

echo "== Engine tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$ROOT" -B "$BUILD-asan" -G Ninja "${CACHE[@]}" -DCMAKE_BUILD_TYPE=Debug -DVANTIC_ASAN=ON \
  -DVANTIC_BUILD_GUI=OFF -DVANTIC_BUILD_BENCH=OFF
ENGINE_TESTS=$(cd "$ROOT/tests" && ls test_*.cpp 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ')
if [[ -n "$ENGINE_TESTS" ]]; then
  # shellcheck disable=SC2086
  cmake --build "$BUILD-asan" -j "$JOBS" --target $ENGINE_TESTS
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$BUILD-asan" --output-on-failure --no-tests=error -j "$JOBS" --timeout 900 -L engine \
    || status=1
fi

echo "== Threading tests under ThreadSanitizer"
cmake -S "$ROOT" -B "$BUILD-tsan" -G Ninja "${CACHE[@]}" -DCMAKE_BUILD_TYPE=Debug -DVANTIC_TSAN=ON \
  -DVANTIC_BUILD_GUI=OFF -DVANTIC_BUILD_BENCH=OFF
# The engine suites that start threads carry the label "threads"
# (tests/CMakeLists.txt); core and window suites link Qt, which is not built
# for the sanitizer, and run in the normal stage only.
THREAD_TESTS=$(cd "$ROOT/tests" && grep -l '^// Test labels:.*threads' test_*.cpp | sed 's/\.cpp$//' | tr '\n' ' ')
# shellcheck disable=SC2086
cmake --build "$BUILD-tsan" -j "$JOBS" --target $THREAD_TESTS
TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/tests/tsan.supp" ctest --test-dir "$BUILD-tsan" --output-on-failure --no-tests=error --timeout 900 \
  -L threads -LE "^(core|gui)$" || status=1

echo "== Fuzz targets (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer)"
# Only the fuzz targets and the engine they link are built. Each target runs
# for VANTIC_FUZZ_SECONDS on a copy of its seed corpus (the tree is never
# written); a crash, a leak, a sanitizer report, an input slower than 10 s or
# more than 2 GB of memory fails the stage. Reproducers are kept beside the
# logs in $BUILD-fuzz/runs.
FUZZ_TARGETS="fuzz_options fuzz_ini fuzz_bmp fuzz_probe"
FUZZ_SECONDS="${VANTIC_FUZZ_SECONDS:-30}"
cmake -S "$ROOT" -B "$BUILD-fuzz" -G Ninja "${CACHE[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTIC_FUZZ=ON \
  -DVANTIC_BUILD_GUI=OFF -DVANTIC_BUILD_TESTS=OFF -DVANTIC_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build "$BUILD-fuzz" -j "$JOBS" --target $FUZZ_TARGETS
FUZZ_RUNS="$BUILD-fuzz/runs"
rm -rf "$FUZZ_RUNS"
mkdir -p "$FUZZ_RUNS"
for target in $FUZZ_TARGETS; do
  name="${target#fuzz_}"
  cp -r "$ROOT/tests/fuzz/corpus/$name" "$FUZZ_RUNS/corpus-$name"
  fuzz_args=(-max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$FUZZ_RUNS/$target-")
  if [[ -f "$ROOT/tests/fuzz/$name.dict" ]]; then
    fuzz_args+=(-dict="$ROOT/tests/fuzz/$name.dict")
  fi
  if "$BUILD-fuzz/tests/fuzz/$target" "${fuzz_args[@]}" "$FUZZ_RUNS/corpus-$name" \
       >"$FUZZ_RUNS/$target.log" 2>&1; then
    echo "$target: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$FUZZ_RUNS/$target.log")"
  else
    echo "$target FAILED (log and reproducer in $FUZZ_RUNS):"
    tail -n 60 "$FUZZ_RUNS/$target.log"
    status=1
  fi
done

exit $status
