#!/usr/bin/env bash
# A build tree compiles into the project's compiler cache folder even when it is
# built with `cmake --build` (or ninja) directly, not through the scripts, and
# into the folder CCACHE_DIR names when that is set. Configures the real project
# and compiles one object of it with each environment.
set -euo pipefail
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*"; exit 1; }
command -v ccache >/dev/null || fail "ccache is not installed"

cmake -G Ninja -S "$repo" -B "$work/tree" -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
object=$(ninja -C "$work/tree" -t targets all | grep -oE '^[^:]*checksum/Hex\.cpp\.o' | head -n 1 || true)
[ -n "$object" ] || fail "no object for sorbel/checksum/Hex.cpp"

# compile <home> [CCACHE_DIR]: compiles the object afresh with only that environment.
compile() {
  rm -f "$work/tree/$object"
  env -u CCACHE_DIR -u CCACHE_MAXSIZE HOME="$1" ${2:+CCACHE_DIR="$2"} \
    ninja -C "$work/tree" "$object" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "compile"; }
}
has_entries() { [ -n "$(find "$1" -type f -name '*R' 2>/dev/null | head -n 1)" ]; }

compile "$work/home"
has_entries "$work/home/.cache/corvane-ccache" || fail "nothing cached in \$HOME/.cache/corvane-ccache"
[ ! -e "$work/home/.cache/ccache" ] || fail "ccache's own default folder was used"
echo "default: \$HOME/.cache/corvane-ccache"

compile "$work/home2" "$work/chosen"
has_entries "$work/chosen" || fail "nothing cached in the folder CCACHE_DIR names"
[ ! -e "$work/home2/.cache/corvane-ccache" ] || fail "CCACHE_DIR was overridden"
echo "CCACHE_DIR: honoured"
echo "PASSED"
