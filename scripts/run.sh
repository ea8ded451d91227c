#!/usr/bin/env bash
# Set-up, build and start the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_DIR=${CCACHE_DIR:-${HOME:-/root}/.cache/corvane-ccache}
"$here/scripts/setup.sh" "$here/build"
cmake --build "$here/build" -j "$(nproc)" --target corvane
exec "$here/build/bin/corvane" "$@"
