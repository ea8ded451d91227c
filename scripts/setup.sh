#!/usr/bin/env bash
# Installs the missing Debian packages (nothing when all are there) and
# configures the Ninja build tree. Usage: scripts/setup.sh [build-dir] [cmake args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true

mapfile -t wanted < <(grep -v '^\s*#' "$here/scripts/packages.txt" | sed '/^\s*$/d')
# One question to the package database for all of them (one per package took seconds).
declare -A installed=()
while read -r name state; do
  [ "$state" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Configure only a missing tree or one asked for with other options: Ninja itself
# runs CMake again when a build file or a globbed folder changed.
stamp="$build/.corvane-configure-args"
wanted_args="$(printf '%s\n' "$@")"
if [ ! -f "$build/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted_args" ]; then
  # Other options start from a fresh CMake cache: CMake itself throws the cache
  # away when the compiler changes and then configures without the options given
  # (a sanitizer tree switched to clang came out as a plain build). The objects
  # stay; Ninja rebuilds what the new options change.
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
  printf '%s' "$wanted_args" >"$stamp"
  echo "Configured $build"
fi
