#!/usr/bin/env bash
# The account wizard as a new user meets it: the program starts with an empty configuration
# under a virtual X server with a system tray (trayer) and a keyring of the run's own
# (test/support/with-keyring.sh); xdotool types the test server's address, alice's name and
# password, and presses "Connect". Checks that the account and its folder are saved and that
# Docs/welcome.txt arrives; screenshots of the three pages and of the tray window land in
# <build>/wizard-shots for review.
# Usage: scripts/gui-wizard-trial.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

if [ -z "${TDC_TRIAL_INNER:-}" ]; then
    exec env TDC_TRIAL_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" \
        sh "$root/test/support/with-keyring.sh" "$0" "$build"
fi

source "$root/scripts/gui-session.sh"
shots="$build/wizard-shots"
mkdir -p "$shots"

fail() {
    echo "FAIL: $1" >&2
    cat "$work/output.txt" >&2 || true
    tail -n 80 "$work/run.log" >&2 || true
    exit 1
}

# Waits up to 60 s for the command to succeed.
wait_for() {
    for _ in $(seq 600); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

page_entered() { grep -Eq "Current Wizard page changed to +$1\$" "$work/run.log"; }
# The page's first paint has reached the window (the program tells it once it is on screen).
page_drawn() { grep -Eq "Wizard page +$1 +is drawn" "$work/run.log"; }
# A PROPFIND has finished since the page was entered (the advanced page asks for the folder's size).
propfind_since_page() {
    awk -v page="$1" '$0 ~ "Current Wizard page changed to +" page "$" { entered = 1 }
        entered && /PROPFIND of .* FINISHED WITH STATUS/ { found = 1 } END { exit !found }' "$work/run.log"
}

trayer --edge top --align right --height 24 --widthtype pixel --width 200 --transparent false >/dev/null 2>&1 &
pids+=($!)
timeout 15 xdotool search --sync --class trayer >/dev/null

mkdir -p "$work/server/alice/Docs"
printf 'Welcome!\n' >"$work/server/alice/Docs/welcome.txt"
"$build/bin/cirrane_test_server" --root "$work/server" --listen 127.0.0.1:0 --user alice:secret --basic-auth \
    >"$work/server.txt" 2>&1 &
pids+=($!)
wait_for test -s "$work/server.txt" || fail "the test server did not start"
server_url="$(head -1 "$work/server.txt")"

"$program" --confdir "$work/config" --logfile "$work/run.log" --logflush --logdebug >"$work/output.txt" 2>&1 &
pids+=($!)

wizard="$(timeout 60 xdotool search --sync --onlyvisible --name '^Add Varenta Solvane Kesh account$' | head -1)" \
    || fail "the account wizard did not open by itself"
wait_for page_entered 1 || fail "the server address page was not entered"
wait_for page_drawn 1 || fail "the server address page was not drawn"
import -window root "$shots/wizard-1-server-address.png"

xdotool windowactivate --sync "$wizard" 2>/dev/null || xdotool windowfocus --sync "$wizard"
xdotool type --delay 30 "$server_url"
xdotool key Return
wait_for page_entered 2 || fail "the address did not lead to the password page"
wait_for page_drawn 2 || fail "the password page was not drawn"
import -window root "$shots/wizard-2-credentials.png"

xdotool type --delay 30 alice
xdotool key Tab
xdotool type --delay 30 secret
xdotool key Return
wait_for page_entered 8 || fail "alice's password did not lead to the folder page"
wait_for page_drawn 8 || fail "the folder page was not drawn"
wait_for propfind_since_page 8 || fail "the size of the server folder did not come in"
import -window root "$shots/wizard-3-advanced.png"

xdotool key Return
wait_for grep -q "successfully created!" "$work/run.log" || fail "Connect did not create the folder"
wait_for sh -c "! xdotool search --onlyvisible --name '^Add Varenta Solvane Kesh account\$'" \
    || fail "the wizard stayed open"
wait_for grep -q "The tray window is drawn" "$work/run.log" || fail "the tray window did not show the new account"
sleep 0.5
import -window root "$shots/wizard-4-tray-window.png"

settings="$work/config/varenta-solvane-kesh.cfg"
grep -q "^0\\\\url=$server_url\$" "$settings" || fail "the settings hold no account on $server_url"
grep -q "^0\\\\Folders\\\\.*\\\\localPath=$HOME/Varenta Solvane Kesh/\$" "$settings" || fail "the settings hold no folder"
grep -q "^0\\\\Folders\\\\.*\\\\targetPath=/\$" "$settings" || fail "the folder does not sync the server root"
wait_for test -f "$HOME/Varenta Solvane Kesh/Docs/welcome.txt" || fail "Docs/welcome.txt did not arrive"

"$program" --quit >/dev/null 2>&1 || true
echo "OK: the wizard added alice's account and its folder synced; screenshots in $shots"
