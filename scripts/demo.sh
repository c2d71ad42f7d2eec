#!/usr/bin/env bash
# A real two-way sync on this machine: installs what is missing, builds the console
# client and the test server, serves a small sample tree on a free loopback port,
# syncs a new local folder with it, changes a file on each side, syncs again and says
# what happened. The folders are kept for a look afterwards; the server is stopped.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-demo}"

say() { printf '%s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

say "== Setting up (packages, then a release build in $build)"
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# as scripts/build.sh: the cache takes the precompiled headers
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_INODECACHE="${CCACHE_INODECACHE:-1}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTDC_SANITIZE=OFF -DTDC_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target varenta_solvane_keshcmd cirrane_test_server >/dev/null
client="$build/bin/varenta_solvane_keshcmd"
server="$build/bin/cirrane_test_server"

work="$(mktemp -d "${TMPDIR:-/tmp}/solvane-kesh-demo.XXXXXX")"
server_root="$work/server"
server_files="$server_root/demo"
local_folder="$work/local"
mkdir -p "$server_files/Documents" "$server_files/Photos" "$local_folder"
printf 'Welcome to Solvane Kesh.\n' > "$server_files/Documents/welcome.txt"
printf '# Notes\n\n- first note\n' > "$server_files/Documents/notes.md"
printf 'Plans for the week.\n' > "$server_files/plans.txt"
head -c 262144 /dev/urandom > "$server_files/Photos/holiday.jpg"
head -c 131072 /dev/urandom > "$server_files/Photos/cat.png"

server_pid=""
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}
trap stop_server EXIT

say "== Starting cirrane_test_server with a sample tree of 5 files"
"$server" --root "$server_root" --listen 127.0.0.1:0 --user demo:demo-password > "$work/server.out" 2> "$work/server.log" &
server_pid=$!
url=""
for _ in $(seq 1 100); do
    url="$(head -n 1 "$work/server.out" 2>/dev/null || true)"
    [ -n "$url" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the test server did not start; see $work/server.log"
    sleep 0.1
done
[ -n "$url" ] || fail "the test server printed no address; see $work/server.log"
say "   serving $url"

# Runs the client once; its log goes to a file. Ends the demo with the reason when the
# run fails.
sync_once() {
    local log="$1"
    if "$client" --non-interactive --user demo --password demo-password "$local_folder" "$url" > "$log" 2>&1; then
        return 0
    fi
    local missing
    missing="$(grep -oE '(Downloading|Uploading|Creating|Moving|Deleting|Removing|Renaming)[^"]* is not available yet' "$log" | sort -u | head -n 3 || true)"
    if [ -n "$missing" ]; then
        fail "the sync engine cannot move files yet. It reports:
$missing
File transfers are still being built; the folders are in $work, the log in $log"
    fi
    fail "the sync failed; the log is in $log"
}

count_files() { find "$1" -type f ! -name '.sync_*' | wc -l; }

say "== First sync into the new folder $local_folder"
sync_once "$work/sync-1.log"
diff -r -x '.sync_*' "$local_folder" "$server_files" > /dev/null \
    || fail "after the first sync the folders differ; the log is in $work/sync-1.log"
say "   $(count_files "$local_folder") files came down; both sides are equal"

say "== Changing a file on each side"
printf -- '- written on this computer\n' >> "$local_folder/Documents/notes.md"
say "   here:       Documents/notes.md gets a new line"
sleep 1 # a new modification second, so the server sees a changed file
printf 'Plans for the week, revised on the server.\n' > "$server_files/plans.txt"
say "   on server:  plans.txt is rewritten"

say "== Second sync"
sync_once "$work/sync-2.log"
up="no"; down="no"
grep -q 'written on this computer' "$server_files/Documents/notes.md" && up="yes"
grep -q 'revised on the server' "$local_folder/plans.txt" && down="yes"
conflicts="$(find "$local_folder" -name '*(conflicted copy*' | wc -l)"
say "   went up:    Documents/notes.md ($up)"
say "   came down:  plans.txt ($down)"
say "   conflicts:  $conflicts"
[ "$up" = yes ] && [ "$down" = yes ] || fail "a change did not arrive; the log is in $work/sync-2.log"
diff -r -x '.sync_*' "$local_folder" "$server_files" > /dev/null \
    || fail "after the second sync the folders differ; the log is in $work/sync-2.log"

stop_server
say "== Done: both folders are equal; the server is stopped"
say "   local folder:  $local_folder"
say "   server files:  $server_files"
say "   client logs:   $work/sync-1.log, $work/sync-2.log"
