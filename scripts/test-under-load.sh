#!/usr/bin/env bash
# Runs the tests of an existing build on a busy machine: one busy loop per core beside ctest, which
# runs twice as many tests at once as there are cores, RUNS times in a row (default 5). Prints each
# test that failed with its run number and its first failure line, and ends with a non-zero status
# if any did. Extra arguments go to ctest, e.g. one test again and again:
#   RUNS=1 scripts/test-under-load.sh -R gui_tst_flow2auth --repeat until-fail:20
# The cores are the ones this script may run on: under `taskset -c 0,1` it loads a 2-core machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-5}"
cores="$(nproc)"
logs="$build/Testing/under-load"

busy=()
stop_busy() {
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

# The first line of a failed test's output in CTest's log that tells why, else ctest's verdict.
failure_line() {
    local test="$1" log="$2" console="$3" line
    line="$(awk -v name="$test" '
        $0 ~ "^\"" name "\" start time:" { inside = 1; next }
        inside && /^<end of output>$/ { inside = 0; if (found) exit }
        inside && !found && /^(FAIL!|QFATAL|XPASS)|ERROR: [A-Za-z]+Sanitizer|runtime error:|^Error:/ { print; found = 1; next }
        inside && found == 1 && /^ *Loc: / { print; exit }
        inside && found == 1 { exit }
    ' "$log" | paste -sd ' ')"
    if [[ -z "$line" ]]; then
        line="$(grep -E "Test +#[0-9]+: $test \\.+" "$console" | grep -oE '\*\*\*.*|Failed.*' | head -1 || true)"
    fi
    echo "${line:-failed}"
}

mkdir -p "$logs"
for ((i = 0; i < cores; i++)); do
    bash -c 'while :; do :; done' &
    busy+=($!)
done
echo "=== $cores busy loops, ctest -j$((2 * cores)), $runs runs in $build"

failures=0
for ((run = 1; run <= runs; run++)); do
    console="$logs/run-$run.txt"
    start=$SECONDS
    rm -f "$build/Testing/Temporary/LastTestsFailed.log"
    (cd "$build" && ctest -j"$((2 * cores))" --output-on-failure "$@") >"$console" 2>&1 || true
    cp "$build/Testing/Temporary/LastTest.log" "$logs/run-$run-LastTest.log"
    failed=()
    if [[ -s "$build/Testing/Temporary/LastTestsFailed.log" ]]; then
        mapfile -t failed < <(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log")
    fi
    echo "=== run $run: $((SECONDS - start)) s, ${#failed[@]} failed ($(grep -E 'tests passed' "$console" || echo 'no summary'))"
    for test in "${failed[@]}"; do
        echo "run $run: $test: $(failure_line "$test" "$logs/run-$run-LastTest.log" "$console")"
    done
    failures=$((failures + ${#failed[@]}))
done
echo "=== $failures failures in $runs runs; logs in $logs"
((failures == 0))
