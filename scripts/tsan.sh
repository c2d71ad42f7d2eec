#!/usr/bin/env bash
# Builds the journal, discovery and engine tests with ThreadSanitizer into BUILD_DIR
# (default: build-tsan) and runs them. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build-tsan}"
tests=(common_tst_syncjournaldb common_tst_journalfilerecords common_tst_journaltransfers
       libsync_tst_discoveryjob libsync_tst_discoveryphase libsync_tst_discoverylistings
       libsync_tst_discovery_scenarios libsync_tst_syncengine libsync_tst_tandrelpropagator)

"$root/scripts/install-deps.sh"
BUILD_TARGETS="${tests[*]}" "$root/scripts/build.sh" -DTDC_SANITIZE=thread
cd "$BUILD_DIR"
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --output-on-failure -j"${JOBS:-$(nproc)}" -R "$pattern" "$@"
