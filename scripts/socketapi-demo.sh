#!/usr/bin/env bash
# The shell integration tried as a file manager's extension would, with socat: the GUI program
# runs (offscreen) with one folder of alice's on the test server; socat speaks the line protocol
# on the program's socket and the JSON protocol on the shell-extensions socket. The transcript
# is saved as <build>/socketapi-transcript.txt for review.
# Usage: scripts/socketapi-demo.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

if [ -z "${TDC_DEMO_INNER:-}" ]; then
    if [ -z "${TDC_DEMO_NO_BUILD:-}" ]; then
        "$root/scripts/install-deps.sh"
        cmake --build "$build" --target varenta_solvane_kesh gui_store_app_password cirrane_test_server >/dev/null
    fi
    exec env TDC_DEMO_INNER=1 sh "$root/test/support/with-keyring.sh" "$0" "$build"
fi

# The keyring's data folder, before the session below moves the XDG folders.
keyring_data_home="$XDG_DATA_HOME"
source "$root/scripts/gui-session.sh"
export QT_QPA_PLATFORM=offscreen
transcript="$build/socketapi-transcript.txt"
: >"$transcript"

fail() {
    echo "FAIL: $*" | tee -a "$transcript" >&2
    tail -n 40 "$log" >&2 || true
    exit 1
}

"$build/bin/cirrane_test_server" --root "$work/server" --listen 127.0.0.1:0 --user alice:secret \
    >"$work/server.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/server.txt" ] && break; sleep 0.1; done
server_url="$(head -1 "$work/server.txt")"
mkdir -p "$work/server/alice" "$work/sync" "$work/config"
echo "first version" >"$work/server/alice/notes.txt"
file="$work/sync/notes.txt"

# One account with one folder, polled every five seconds (the shortest interval allowed).
write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/" remotePollInterval=5000
XDG_DATA_HOME="$keyring_data_home" "$build/bin/gui_store_app_password" "$work/config" "$server_url" alice 0 secret

log="$work/run.log"
LD_PRELOAD="$gl_driver" "$program" --confdir "$work/config" --logfile "$log" --logflush >"$work/output.txt" 2>&1 &
program_pid=$!
pids+=("$program_pid")
for _ in $(seq 300); do [ -f "$file" ] && break; sleep 0.1; done
[ -f "$file" ] || fail "the folder's first sync did not bring notes.txt"
socket="$(find "$XDG_RUNTIME_DIR" -type s -name socket | head -1)"
shell_socket="$(find "$XDG_RUNTIME_DIR" -type s -name '*VfsShellExtensionsServer' | head -1)"
[ -n "$socket" ] && [ -n "$shell_socket" ] || fail "the program's sockets are missing"
# socat reads ":" in an address as a separator; the shell-extensions socket's name holds one.
ln -s "$shell_socket" "$work/shell-extensions"

# A long-lived extension connection: what it is sent lands in its own file.
mkfifo "$work/to-extension"
socat - "UNIX-CONNECT:$socket" <"$work/to-extension" >"$work/from-program.txt" &
pids+=($!)
exec 3>"$work/to-extension"
say() {
    printf '>>> %s\n' "$1" >>"$transcript"
    printf '%s\n' "$1" >&3
}
# Waits up to 30 s for a line the program sent after the last one expected, then copies the
# lines up to it into the transcript.
shown=0
expect() {
    local match
    for _ in $(seq 300); do
        match="$(tail -n "+$((shown + 1))" "$work/from-program.txt" | grep -nE -m1 "$1" | cut -d: -f1 || true)"
        if [ -n "$match" ]; then
            tail -n "+$((shown + 1))" "$work/from-program.txt" | head -n "$match" | sed 's/^/<<< /' >>"$transcript"
            shown=$((shown + match))
            return 0
        fi
        sleep 0.1
    done
    fail "the program never sent: $1"
}

expect "^REGISTER_PATH:$work/sync$"
say "RETRIEVE_FILE_STATUS:$file"
expect "^STATUS:OK:$file$"

echo "# the file changes on the server; the next poll syncs it" >>"$transcript"
echo "second version" >"$work/server/alice/notes.txt"
expect "^STATUS:SYNC:$file$"
expect "^STATUS:OK:$file$"
grep -q "second version" "$file" || fail "the change did not arrive"

say "GET_MENU_ITEMS:$file"
expect "^GET_MENU_ITEMS:END$"

say "LOCK_FILE:$file"
echo "# the lock is taken on the server; the folder syncs again and records it" >>"$transcript"
request="{\"version\":\"2.0\",\"customStateProviderRequest\":{\"filePath\":\"$file\"}}"
reply=""
for _ in $(seq 60); do
    reply="$(printf '%s' "$request" | socat -t 30 - "UNIX-CONNECT:$work/shell-extensions")"
    case "$reply" in *'"states":[0]'*) break ;; esac
    sleep 0.5
done
printf '>>> (shell extensions) %s\n' "$request" >>"$transcript"
printf '<<< (shell extensions) %s\n' "$reply" >>"$transcript"
exec 3>&-

case "$reply" in
*'"states":[0]'*) ;;
*) fail "the custom state of the locked file is not [0]: $reply" ;;
esac
quit_program "$program_pid" "$work/output.txt"
echo "OK: registration, states, a server change pushed, the menu, a lock and its custom state"
echo "Transcript: $transcript"
