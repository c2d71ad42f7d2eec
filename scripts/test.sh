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
stage "test" bash -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" "$@"' ctest "$@"
echo "=== total $SECONDS s"
