#!/usr/bin/env bash
# Removing an account as a user does it, under a virtual X server with a system tray (trayer):
# the program starts on an existing configuration with alice's account and its folder, the
# account's app password stored in a Secret Service of the run's own (test/support/with-keyring.sh)
# and read back from there at the start. Once the folder is synced, the account is removed from
# the tray window's account menu (the account's actions, "Remove account", then "Remove
# connection" in the question). The server must then have revoked the app password of this
# device (one DELETE /ocs/v2.php/core/apppassword, answered 200: the password signs in no more)
# and kept that of alice's other device; the account is gone from the settings. Then the same
# with a server that refuses the revocation (500): the removal completes all the same, and the
# failure is said once in the log and once to the user (a desktop notification).
# Screenshots land in <build>/screenshots/account-removal for review (tray-window.png,
# account-actions.png, question.png; refused-notification.png), with the server's requests and
# the program's logs.
# Usage: scripts/gui-account-removal.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=account-removal
source "$root/scripts/gui-demo.sh"

# Saves the screen as $out/$1.png once the latest frame is on it.
shoot() {
    sleep 0.5 # the frame reaches the screen
    import -window root "$out/$1.png"
}

# The HTTP status of a PROPFIND of alice's files with the password $1.
propfind_status() {
    curl -s -o /dev/null -w '%{http_code}' -u "alice:$1" -X PROPFIND -H 'Depth: 0' \
        "$server_url/remote.php/dav/files/alice/"
}

# Removes alice's account through the tray window's account menu and answers the question.
remove_account_from_tray() {
    local question=""
    open_tray_window "$log"
    shoot "${1}tray-window"
    eval "$(xdotool getwindowgeometry --shell "$tray_window")"
    # The current account's button left in the header; in its menu the account's row, whose
    # actions button is at the row's right; in the actions, "Remove account" below "Log out".
    xdotool mousemove "$((X + 100))" "$((Y + 90))" click 1
    sleep 1
    xdotool mousemove "$((X + 233))" "$((Y + 144))" click 1
    sleep 1
    shoot "${1}account-actions"
    xdotool mousemove "$((X + 317))" "$((Y + 202))" click 1
    wait_for "the question" \
        'question="$(xdotool search --onlyvisible --name "^Confirm Account Removal$" 2>/dev/null | head -1)"; [ -n "$question" ]'
    shoot "${1}question"
    eval "$(xdotool getwindowgeometry --shell "$question")"
    # "Remove connection", the box's right button.
    xdotool mousemove "$((X + WIDTH - 117))" "$((Y + HEIGHT - 31))" click 1
    wait_for "the account to leave the settings" '! grep -q "^0\\\\url=" "$work/config/varenta-solvane-kesh.cfg"'
}

revocations() {
    grep -c "^DELETE /ocs/v2.php/core/apppassword " "$requests" || true
}

# Starts the server (with the further arguments) and the program with alice's account.
start_session() {
    mkdir -p "$work/server/alice" "$work/sync" "$work/config"
    echo "minutes" >"$work/server/alice/minutes.txt"
    start_test_server --app-password alice:app-password-of-this-device \
        --app-password alice:app-password-of-another-device "$@"
    server_pid="${pids[-1]}"
    write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
    app_password=app-password-of-this-device start_program
    wait_for "the first sync" 'grep -q "SyncEngine finished without problem" "$log"'
}

start_tray

# The server revokes.
start_session
[ "$(propfind_status app-password-of-this-device)" = 207 ] || fail "the app password did not sign in before"
remove_account_from_tray ""
wait_for "the revocation" '[ "$(revocations)" -gt 0 ]'
wait_for "the revocation's answer in the log" 'grep -q "AppToken for user: .* has been removed\." "$log"'
grep "^DELETE /ocs/v2.php/core/apppassword " "$requests" >"$out/revocations.txt"
[ "$(cat "$out/revocations.txt")" = "DELETE /ocs/v2.php/core/apppassword 200" ] \
    || fail "the revocation was not one request answered 200: $(tr '\n' ' ' <"$out/revocations.txt")"
[ "$(propfind_status app-password-of-this-device)" = 401 ] || fail "the removed account's app password still signs in"
[ "$(propfind_status app-password-of-another-device)" = 207 ] || fail "the other device's app password was revoked too"
quit_program "$program_pid" "$work/output.txt"
fail_on_qml_messages
cp "$log" "$out/run.log"
cp "$requests" "$out/requests-revoked.txt"

# The server refuses the revocation: the account goes all the same, and the user hears of it.
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
rm -rf "$work/server" "$work/config" "$work/sync"
log="$work/run-refused.log"
cat >"$work/fixtures.json" <<'JSON'
{"replies": [{"method": "DELETE", "path": "/ocs/v2.php/core/apppassword", "status": 500,
  "body": {"ocs": {"meta": {"status": "failure", "statuscode": 500, "message": "Internal error"}, "data": []}}}]}
JSON
: >"$requests"
start_session --fixtures "$work/fixtures.json"
notifications_before="$(grep -c "Showing a desktop notification" "$log" || true)"
remove_account_from_tray "refused-"
wait_for "the refused revocation" 'grep -q "AppToken remove failed" "$log"'
wait_for "the notification" \
    '[ "$(grep -c "Showing a desktop notification" "$log" || true)" -gt "$notifications_before" ]'
shoot refused-notification
sleep 1 # nothing more comes
[ "$(grep -c "AppToken remove failed" "$log")" = 1 ] || fail "the failed revocation was logged more than once"
[ "$(grep -c "Showing a desktop notification" "$log")" = "$((notifications_before + 1))" ] \
    || fail "the user was told more than once"
[ "$(revocations)" = 1 ] || fail "the revocation was not one request"
[ "$(propfind_status app-password-of-this-device)" = 207 ] || fail "the refused revocation revoked"
quit_program "$program_pid" "$work/output.txt"
fail_on_qml_messages
cp "$log" "$out/run-refused.log"
echo "The account removal passed; screenshots in $out"
