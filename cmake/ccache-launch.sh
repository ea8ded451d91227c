#!/bin/sh
# Compiler launcher in front of ccache: every build tree of the project caches
# in the project's one folder, whether the scripts build it or `cmake --build`
# does, unless CCACHE_DIR names another.
: "${CCACHE_DIR:=${HOME:-/root}/.cache/corvane-ccache}"
: "${CCACHE_MAXSIZE:=5G}"
export CCACHE_DIR CCACHE_MAXSIZE
exec "$@"
