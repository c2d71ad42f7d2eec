# Sourced by the scripts that run the whole program against the test server under a virtual X
# server, after they set root, build, program and demo_name: builds what they run (unless
# TDC_DEMO_NO_BUILD is set) and starts the script anew under xvfb-run with a keyring of its own
# (test/support/with-keyring.sh); there it sets up the session (gui-session.sh), the folder
# $out = <build>/screenshots/<demo_name> for the screenshots and the server's request log
# $requests, the program's log $log, and fail, which keeps that log beside the screenshots.
if [ -z "${TDC_DEMO_INNER:-}" ]; then
    if [ -z "${TDC_DEMO_NO_BUILD:-}" ]; then
        cmake --build "$build" --target varenta_solvane_kesh gui_store_app_password cirrane_test_server >/dev/null
    fi
    exec env TDC_DEMO_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" \
        sh "$root/test/support/with-keyring.sh" "$0" "$build"
fi

# The keyring's data folder, before the session below moves the XDG folders.
keyring_data_home="$XDG_DATA_HOME"
source "$root/scripts/gui-session.sh"
out="$build/screenshots/$demo_name"
rm -rf "$out"
mkdir -p "$out"
requests="$out/requests.txt"
log="$work/run.log"

fail() {
    echo "FAIL: $*" >&2
    cp "$log" "$out/run.log" 2>/dev/null || true
    tail -n 40 "$log" >&2 || true
    exit 1
}

# Fails when the program's log holds any message of the QML engine (a component that is not
# ready, a TypeError, a binding loop...): each is a fault of a view. What a view itself logs at
# info level (console.info) is no such message. The messages are counted once each in
# $out/qml-messages.txt.
fail_on_qml_messages() {
    local messages
    messages="$(grep -E 'QQmlComponent|qrc:/|\.qml:[0-9]+|TypeError|ReferenceError|Binding loop' "$log" \
        | grep -vE '^[0-9-]+ [0-9:]+ \[ info ' || true)"
    [ -z "$messages" ] && return 0
    sed 's/^.*\][:][[:space:]]*//' <<<"$messages" | sort | uniq -c | sort -rn >"$out/qml-messages.txt"
    head -n 40 "$out/qml-messages.txt" >&2
    fail "the QML engine reported $(wc -l <<<"$messages") messages (all in $out/qml-messages.txt)"
}

# Starts the test server with alice's files in $work/server/alice, the requests logged to
# $requests and the further arguments given; sets server_url. An earlier server's file goes first:
# the new one truncates it only once it runs, and its old line must not be taken for the new.
start_test_server() {
    rm -f "$work/server.txt"
    "$build/bin/cirrane_test_server" --root "$work/server" --listen 127.0.0.1:0 --user alice:secret \
        --request-log "$requests" "$@" >"$work/server.txt" 2>&1 &
    pids+=($!)
    wait_for "the test server" '[ -s "$work/server.txt" ]'
    server_url="$(head -1 "$work/server.txt")"
    case "$server_url" in http://*) ;; *) fail "the test server did not start: $(cat "$work/server.txt")" ;; esac
}

# Stores alice's app password for the server in the run's keyring ($app_password, by default her
# password "secret"), starts the program with the configuration in $work/config (its id in
# program_pid) and waits until the account is connected.
start_program() {
    XDG_DATA_HOME="$keyring_data_home" QT_QPA_PLATFORM=offscreen \
        "$build/bin/gui_store_app_password" "$work/config" "$server_url" alice 0 "${app_password:-secret}"
    LD_PRELOAD="$gl_driver" "$program" --confdir "$work/config" --logfile "$log" --logflush >"$work/output.txt" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
    wait_for "the account's connection" 'grep -q "AccountState state change: .* -> \"Connected\"" "$log" 2>/dev/null'
}
