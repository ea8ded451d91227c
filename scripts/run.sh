#!/usr/bin/env bash
# Installs what is missing, builds the program and the service lab, starts the
# lab on a fresh state folder and the program in lab-test mode against it, and
# stops the lab when the program exits. Extra arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
if [ "$jobs" -gt 4 ]; then jobs=4; fi
"$here/scripts/setup.sh" "$here/build"
cmake --build "$here/build" -j "$jobs" --target corvane corvane-lab

bin="$here/build/bin"
state=$(mktemp -d "${TMPDIR:-/tmp}/corvane-lab-state.XXXXXX")
lab_pid=
cleanup() {
  if [ -n "$lab_pid" ] && kill -0 "$lab_pid" 2>/dev/null; then
    kill -TERM "$lab_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$lab_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$lab_pid" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap cleanup EXIT

"$bin/corvane-lab" --state "$state" --endpoints "$state/endpoints.json" --free-ports \
  >"$state/lab.out" 2>&1 &
lab_pid=$!
for _ in $(seq 1 300); do
  [ -s "$state/endpoints.json" ] && break
  kill -0 "$lab_pid" 2>/dev/null || { cat "$state/lab.out" >&2; exit 1; }
  sleep 0.1
done
[ -s "$state/endpoints.json" ] || { echo "the lab did not come up" >&2; cat "$state/lab.out" >&2; exit 1; }

echo "lab running (state $state); sign in as somchai / lab-pass-1 (see README)"
export CORVANE_ENDPOINTS="$state/endpoints.json"
# The browser engine refuses to run its sandbox as root.
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
status=0
"$bin/corvane" -labtest "$@" || status=$?
exit "$status"
