#!/usr/bin/env bash
# Installs what is missing, builds (with the sanitizers) and runs every test, saying how
# long each stage took. Extra arguments go to ctest, e.g. scripts/test.sh -R journal or -L interop.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build}"

stage() {
    local name="$1"
    shift
    local start=$SECONDS
    echo "=== $name"
    "$@"
    echo "=== $name took $((SECONDS - start)) s"
}

stage "install dependencies" "$root/scripts/install-deps.sh"
stage "build" "$root/scripts/build.sh" -DTDC_SANITIZE="${TDC_SANITIZE:-ON}"
# Twice as many tests as cores: most of a test's time goes to waiting for its servers, clients
# and timers, and every test stays reliable beside a busy loop on each core
# (scripts/test-under-load.sh runs them so).
stage "test" bash -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j"$((2 * $(nproc)))" "$@"' ctest "$@"
echo "=== total $SECONDS s"
