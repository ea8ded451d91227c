#!/usr/bin/env bash
# Set-up, build everything (benchmarks included) and run every test, then the
# suites marked for the sanitizers under AddressSanitizer+UBSan and ThreadSanitizer,
# then every fuzz target for a short, fixed time. At the end (also after a
# failure) it prints the wall and CPU time of each phase.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The processors this run may use (taskset narrows them), not the machine's count.
jobs=$(nproc)
# Tests spend most of their time waiting on their peers, labs and timers (the
# normal pass used a quarter of two cores' time with one test per core), so
# three run per core, at most twelve at once.
test_jobs=$((jobs * 3 < 12 ? jobs * 3 : 12))

phases=$(mktemp)
summary() {
  local status=$?
  echo
  echo "Phase times in seconds (CPU: user+system of every process the phase waited for):"
  awk 'BEGIN { printf "  %-20s %8s %8s\n", "phase", "wall", "cpu" }
       { printf "  %-20s %8.1f %8.1f\n", $1, $2, $3 + $4; w += $2; c += $3 + $4 }
       END { printf "  %-20s %8.1f %8.1f\n", "total", w, c }' "$phases"
  rm -f "$phases"
  exit "$status"
}
trap summary EXIT

# phase <name> <command...>: runs the command and appends "name wall user sys".
exec 3>&2
phase() {
  local name=$1
  shift
  local TIMEFORMAT="$name %R %U %S"
  { time "$@" 2>&3; } 2>>"$phases"
}

phase setup "$here/scripts/setup.sh" "$here/build"
# The program's own target first, as scripts/run.sh builds it: on a fresh
# checkout this proves that it brings every file the program loads at start.
phase build-program cmake --build "$here/build" -j "$jobs" --target corvane
phase check-program "$here/scripts/check-program-files.sh" "$here/build/bin"
phase build cmake --build "$here/build" -j "$jobs"
phase test ctest --test-dir "$here/build" -j "$test_jobs" --output-on-failure --no-tests=error

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != 1 ]; then
  # The sanitizer builds are compiled by clang, in about half the time GCC takes
  # for them; the program and the normal pass stay with GCC.
  for s in address thread; do
    phase "setup-$s" "$here/scripts/setup.sh" "$here/build-$s" -DCORVANE_SANITIZE=$s \
      -DCMAKE_BUILD_TYPE=Debug -DCORVANE_BUILD_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    phase "build-$s" cmake --build "$here/build-$s" -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      phase "test-$s" ctest --test-dir "$here/build-$s" -j "$test_jobs" --output-on-failure
  done
fi

# Last: a crash, leak or undefined behaviour found here fails the run and the
# log shows the input. Ten seconds a target keep the whole run within a
# two-core machine's time; longer runs are for scripts/fuzz.sh by hand.
if [ "${CORVANE_SKIP_FUZZ:-0}" != 1 ]; then
  phase fuzz "$here/scripts/fuzz.sh" 10
fi
