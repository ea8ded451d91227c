#!/usr/bin/env bash
# Set-up, build everything (benchmarks included) and run every test, then the
# suites marked for the sanitizers under AddressSanitizer+UBSan and ThreadSanitizer,
# then every fuzz target for a short, fixed time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-${HOME:-/root}/.cache/corvane-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

"$here/scripts/setup.sh" "$here/build"
cmake --build "$here/build" -j "$jobs"
ctest --test-dir "$here/build" -j "$jobs" --output-on-failure --no-tests=error

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != 1 ]; then
  for s in address thread; do
    "$here/scripts/setup.sh" "$here/build-$s" -DCORVANE_SANITIZE=$s -DCMAKE_BUILD_TYPE=Debug -DCORVANE_BUILD_BENCH=OFF
    cmake --build "$here/build-$s" -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir "$here/build-$s" -j "$jobs" --output-on-failure
  done
fi

# Last: a crash, leak or undefined behaviour found here fails the run and the
# log shows the input.
if [ "${CORVANE_SKIP_FUZZ:-0}" != 1 ]; then
  "$here/scripts/fuzz.sh" 20
fi
