#!/usr/bin/env bash
# Installs what is missing, builds (with the sanitizers) and runs every test.
# Extra arguments go to ctest, e.g. scripts/test.sh -R journal or -L interop.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DTDC_SANITIZE="${TDC_SANITIZE:-ON}"
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
