#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build). Extra arguments go to CMake;
# BUILD_TARGETS (space-separated) builds only those targets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

export CCACHE_BASEDIR="$root"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
export CCACHE_NOHASHDIR=1
# The precompiled headers: the cache may take a header's definitions and time macros as they
# were when it was made, and a header (the precompiled one) written just before the compile.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Every source that uses a precompiled header has the cache hash it (200 MB and more), a hit
# included: kept by inode, size and times, each is read once per build instead of once a source.
export CCACHE_INODECACHE="${CCACHE_INODECACHE:-1}"
# rcc stores each file's modification time in the resources, and a new checkout's files are
# all new: with the commit's time instead, its resources compile to what the cache holds.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && commit_time="$(git -C "$root" log -1 --format=%ct 2>/dev/null)"; then
    export SOURCE_DATE_EPOCH="$commit_time"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Debug}" "$@" >/dev/null
targets=()
for target in ${BUILD_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build" -j "${JOBS:-$(nproc)}" "${targets[@]}"
