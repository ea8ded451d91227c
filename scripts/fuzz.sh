#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-14, AddressSanitizer+UBSan) in
# their own build tree and runs each over its seed corpus for a fixed time.
#
# Usage: scripts/fuzz.sh [seconds per target] [target...]   (default 20 s, all)
#   CORVANE_FUZZ_BUILD  build tree (default build-fuzz)
#   CORVANE_FUZZ_JOBS   targets run at once (default: the number of cores, at most 4)
#   CORVANE_FUZZ_KEEP   folder for the new inputs and logs (default: a temporary one, removed)
#
# New inputs a run finds go to a scratch folder, never into the repository's
# seeds. A crash, a leak, undefined behaviour, a timeout or an out-of-memory
# stops that target and fails the script; the log shows the report and the
# input (hex dump and base64).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
build=${CORVANE_FUZZ_BUILD:-$here/build-fuzz}
cores=$(nproc)
jobs=${CORVANE_FUZZ_JOBS:-$((cores < 4 ? cores : 4))}

CC=clang-14 CXX=clang++-14 "$here/scripts/setup.sh" "$build" -DCORVANE_FUZZ=ON \
  -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$((cores < 4 ? cores : 4))" --target fuzz

if (($# == 0)); then
  mapfile -t targets < <(sed '/^\s*$/d' "$build/fuzz-targets.txt")
else
  targets=("$@")
fi

if [ -n "${CORVANE_FUZZ_KEEP:-}" ]; then
  work=$CORVANE_FUZZ_KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# One target: new inputs into its scratch corpus, the seeds read alongside.
# Standard output is closed (-close_fd_mask=1): some readers report refusals there.
run_target() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus" "$here/fuzz/$name/corpus" >"$dir/log" 2>&1
}

report() {
  local name=$1 status=$2 dir=$work/$1
  local stats cov
  stats=$(grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$dir/log" |
    sed -E 's/^stat::([a-z_]+): +/\1 /' | paste -sd, - | sed 's/,/, /g' || true)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -1 || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $name: passed in ${seconds} s ($cov; $stats)"
    return 0
  fi
  echo "fuzz $name: FAILED (exit $status)"
  grep -vE '^#[0-9]+' "$dir/log" | tail -n 80
  local input
  for input in "$dir"/artifacts/*; do
    [ -f "$input" ] || continue
    echo "--- input $(basename "$input") ($(stat -c %s "$input") bytes), hex:"
    od -A x -t x1z -v "$input" | head -n 64
    echo "--- base64:"
    base64 -w 76 "$input" | head -n 200
  done
  return 1
}

failed=0
pids=()
names=()
finish_one() {
  local status=0
  wait "${pids[0]}" || status=$?
  report "${names[0]}" "$status" || failed=1
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for name in "${targets[@]}"; do
  if [ ! -x "$build/bin/fuzz_$name" ]; then
    echo "fuzz $name: no such target"
    failed=1
    continue
  fi
  run_target "$name" &
  pids+=($!)
  names+=("$name")
  if ((${#pids[@]} >= jobs)); then finish_one; fi
done
while ((${#pids[@]})); do finish_one; done
exit "$failed"
