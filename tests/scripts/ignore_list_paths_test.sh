#!/usr/bin/env bash
# The sanitizer ignore lists reach clang by a path relative to the build
# folder: the compiler cache keeps an absolute path in that option as it is, so
# a checkout in another folder would miss every object compiled with it.
# Configures the real project (AddressSanitizer and fuzz trees, nothing built)
# and reads the compile commands Ninja would run.
set -euo pipefail
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*"; exit 1; }

check() {
  local name=$1
  shift
  cmake -G Ninja -S "$repo" -B "$work/$name" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF "$@" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "$name: configure"; }
  mapfile -t lists < <(ninja -C "$work/$name" -t commands | grep -oE -- '-fsanitize-ignorelist=[^ ]+' | sort -u)
  [ "${#lists[@]}" -gt 0 ] || fail "$name: no compile command names an ignore list"
  for option in "${lists[@]}"; do
    local path=${option#-fsanitize-ignorelist=}
    case $path in
      /*) fail "$name: absolute path in $option" ;;
    esac
    [ -f "$work/$name/$path" ] || fail "$name: $path is not in the build folder"
  done
  echo "$name: ${lists[*]}"
}

check address -DCORVANE_SANITIZE=address
check fuzz -DCORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "PASSED"
