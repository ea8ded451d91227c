#!/usr/bin/env bash
# scripts/setup.sh gives a build tree exactly the options asked for, also when
# they change its compiler (CMake then drops its cache on its own and, left to
# itself, configures without the options). Runs the real script on a one-file
# project so no package or real tree is touched.
set -euo pipefail
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$repo/scripts/setup.sh" "$work/scripts/"
echo cmake >"$work/scripts/packages.txt"
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(SetupProbe CXX)
set(PROBE_OPTION "" CACHE STRING "")
CMAKE

fail() { echo "FAILED: $*"; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$work/build/CMakeCache.txt"; }

"$work/scripts/setup.sh" "$work/build" -DPROBE_OPTION=first >/dev/null
[ "$(cached PROBE_OPTION)" = first ] || fail "first configure: PROBE_OPTION=$(cached PROBE_OPTION)"

"$work/scripts/setup.sh" "$work/build" -DPROBE_OPTION=second \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null 2>&1
[ "$(cached CMAKE_CXX_COMPILER)" = /usr/bin/clang++-14 ] || fail "compiler: $(cached CMAKE_CXX_COMPILER)"
[ "$(cached PROBE_OPTION)" = second ] || fail "after the compiler change: PROBE_OPTION='$(cached PROBE_OPTION)'"

# The same options again leave the tree as it is.
before=$(stat -c %Y "$work/build/CMakeCache.txt")
sleep 1
"$work/scripts/setup.sh" "$work/build" -DPROBE_OPTION=second \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
[ "$(stat -c %Y "$work/build/CMakeCache.txt")" = "$before" ] || fail "same options configured again"
echo passed
