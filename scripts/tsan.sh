#!/usr/bin/env bash
# Builds the tests of the code that runs threads or talks to them (thread hand-overs, checksums,
# journal, discovery, engine, folders and their watcher, socket API, hydration, push notifications,
# credentials, the hardware-token search, the tray's server images, the system proxy lookup, the
# opening of a file for local editing) with ThreadSanitizer into
# BUILD_DIR (default: build-tsan) and runs them. Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build-tsan}"
targets=(common_tst_threadhandover common_tst_checksums common_tst_syncjournaldb common_tst_journalfilerecords common_tst_journaltransfers
         libsync_tst_discoveryjob libsync_tst_discoveryphase libsync_tst_discoverylistings
         libsync_tst_discovery_scenarios libsync_tst_syncengine libsync_tst_tandrelpropagator
         gui_tst_folderman gui_tst_folder gui_tst_folderdefinition gui_tst_folderprompts gui_tst_folderrun
         gui_tst_folderwatcher gui_tst_socketapi gui_tst_socketapiactions
         vfs_tst_cfapihydration vfs_tst_suffixsync
         libsync_tst_pushnotifications gui_tst_userpush
         libsync_tst_abstractcredentials libsync_tst_httpcredentials gui_tst_credentialsfactory
         libsync_tst_clientsideencryptiontokenselector gui_tst_trayimages
         libsync_tst_clientproxy gui_tst_editlocally
         gui_tst_webflowcredentials gui_tst_webflowcredentialskeychain)
# Tests that run one of the programs above once more under other settings.
reruns=(gui_tst_folderman_casesensitive)

"$root/scripts/install-deps.sh"
BUILD_TARGETS="${targets[*]}" "$root/scripts/build.sh" -DTDC_SANITIZE=thread
cd "$BUILD_DIR"
tests=("${targets[@]}" "${reruns[@]}")
# A test split into parts runs its further parts as <test>_part<n>.
pattern="^($(IFS='|'; echo "${tests[*]}"))(_part[0-9]+)?\$"
ctest --output-on-failure -j"${JOBS:-$(nproc)}" -R "$pattern" "$@"
