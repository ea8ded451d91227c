#!/usr/bin/env bash
# Checks that a program folder holds everything the program loads at start,
# besides the libraries it links: the resource pack, the streaming engine, the
# endpoints table and the web view's files. Usage: scripts/check-program-files.sh <bin-dir>
set -euo pipefail
bin=${1:?usage: $0 <bin-dir>}
missing=0
for f in corvane kestova.rcc libmerrow.so endpoints.json web/videoplayer.html; do
  if [ ! -s "$bin/$f" ]; then
    echo "missing from $bin: $f" >&2
    missing=1
  fi
done
# Every shared library the program links resolves.
if ldd "$bin/corvane" | grep -q 'not found'; then
  ldd "$bin/corvane" | grep 'not found' >&2
  missing=1
fi
if [ "$missing" != 0 ]; then
  exit 1
fi
echo "the program folder $bin is complete"
