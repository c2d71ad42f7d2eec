#!/usr/bin/env bash
# Measures what CI's run costs: clones <repository> (default: this checkout) at <revision>
# (default: HEAD) into a fresh folder and runs its .ci/run there with an empty compiler cache,
# then clones it once more and runs it again with the cache the first clone left. Each run
# stays on the cores given (taskset) and prints how long each stage took: installing the
# packages, configuring, compiling, linking, generating (AutoMoc, AutoRcc, other steps) and the
# tests, then the compiler cache's hits.
#   scripts/build-cost.sh [repository [revision]]
# CORES (default 0,1) picks the cores; WORK_DIR (default: a new folder under /tmp) holds the
# clones and the cache, each clone's folder is deleted once its figures are printed (its ninja log
# stays there as <run>.ninja_log). RUNS says which runs to make: "cold warm" (default), "cold" or
# "warm" (this one needs the cache of an earlier cold run in WORK_DIR). TESTS=0 builds only (no
# ctest) in every run, TESTS=cold runs the tests in the cold run only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
repository="${1:-$root}"
revision="${2:-HEAD}"
cores="${CORES:-0,1}"
work="${WORK_DIR:-$(mktemp -d /tmp/build-cost.XXXXXX)}"
runs="${RUNS:-cold warm}"
tests="${TESTS:-1}"
mkdir -p "$work"
export CCACHE_DIR="$work/ccache"

# Splits ninja's log of one build into the time its jobs took, by kind of step. The log holds one
# line per output; the outputs of one command share its start and end, and are counted once.
ninja_figures() {
    awk -F '\t' '
        /^#/ { next }
        {
            key = $1 " " $2 " " $5
            if (key in seen) next
            seen[key] = 1
            ms = $2 - $1
            out = $4
            if (out ~ /mocs_compilation\.cpp\.o$/) kind = "compile (AutoMoc units)"
            else if (out ~ /\.(o|gch)$/) kind = "compile"
            else if (out ~ /_autogen\/timestamp$/ || out ~ /_autogen\/mocs_compilation\.cpp$/) kind = "generate (AutoMoc)"
            else if (out ~ /qrc_[^\/]*\.cpp$/ || out ~ /\.rcc\//) kind = "generate (rcc, QML cache)"
            else if (out ~ /(^|\/)bin\/[^\/]*$/ || out ~ /\.(so|a)(\.[0-9.]+)?$/) kind = "link"
            else kind = "generate (other)"
            sum[kind] += ms
            count[kind]++
            if ($2 > wall) wall = $2
        }
        END {
            for (kind in sum)
                printf "  %-26s %5d steps %8.1f job-s\n", kind, count[kind], sum[kind] / 1000
            printf "  %-26s %20.1f s\n", "ninja wall time", wall / 1000
            printf "ninja_wall %.0f\n", wall / 1000 > "/dev/stderr"
        }' "$1"
}

# One run: clone, .ci/run under taskset with each stage timed, then the figures.
measure() {
    local name="$1" clone="$work/$1"
    rm -rf "$clone"
    git clone -q "$repository" "$clone"
    git -C "$clone" checkout -q "$revision"
    echo "##### $name run of $(git -C "$clone" log -1 --format='%h %s' | cut -c1-70) on cores $cores"
    ccache -z >/dev/null
    local log="$work/$name.log" start=$SECONDS
    if [ "$tests" = 1 ] || { [ "$tests" = cold ] && [ "$name" = cold ]; }; then
        taskset -c "$cores" "$clone/.ci/run" >"$log" 2>&1 || echo "##### .ci/run failed: see $log"
    else
        {
            taskset -c "$cores" "$clone/scripts/install-deps.sh"
            echo "=== install dependencies took 0 s"
            build_start=$SECONDS
            taskset -c "$cores" env BUILD_DIR="$clone/build" "$clone/scripts/build.sh" -DTDC_SANITIZE=ON
            echo "=== build took $((SECONDS - build_start)) s"
        } >"$log" 2>&1 || echo "##### build failed: see $log"
    fi
    local total=$((SECONDS - start))
    grep -E '^=== .* took [0-9]+ s$' "$log" | sed 's/^=== /  /'
    local build_s ninja_s
    build_s="$(sed -n 's/^=== build took \([0-9]*\) s$/\1/p' "$log")"
    if [ -f "$clone/build/.ninja_log" ]; then
        cp "$clone/build/.ninja_log" "$work/$name.ninja_log"
        ninja_figures "$clone/build/.ninja_log" 2>"$work/$name.wall"
        ninja_s="$(sed -n 's/^ninja_wall //p' "$work/$name.wall")"
        [ -n "$build_s" ] && echo "  configure (build stage less ninja's wall time) $((build_s - ninja_s)) s"
    fi
    grep -E '^(100% tests passed|[0-9]+% tests passed|Total Test time)' "$log" | sed 's/^/  /' || true
    echo "  whole run $total s"
    ccache -s | grep -E 'Hits|Misses|Uncacheable|Errors|Cache size' | sed 's/^/  ccache /'
    rm -rf "$clone"
}

for run in $runs; do
    measure "$run"
done
echo "##### figures and logs in $work"
