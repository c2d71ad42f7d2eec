#!/usr/bin/env bash
# The account wizard as a new user meets it: the program starts from an empty configuration
# (only its usage-event collector is named: the test server) under a virtual X server with a
# system tray (trayer) and a keyring of the run's own (test/support/with-keyring.sh); xdotool
# types the test server's address and answers the pages, a script named by BROWSER stands for the
# web browser. Each run checks the server's request log, the program's log and its settings,
# that Docs/welcome.txt arrives in the new folder and that the program quits without a leak or
# other sanitizer's report; screenshots of the pages and the tray window, and the server's
# request log, land in <build>/screenshots/wizard-<login> for review.
#
# The login, the second argument:
#   password        the server asks for a password: alice's name and password on the password page;
#   browser         login flow v2 over TLS: the untrusted certificate is trusted, the browser
#                   script logs alice in on the server's login form, the wizard moves on by itself
#                   to the data-protection page; "Agree" there, and the collector records the
#                   login event;
#   browser-settings the same with "Settings" and "Save Settings" (anonymous use left off): the
#                   collector records nothing;
#   embedded        the server announces the embedded web login: its login form shows inside the
#                   wizard, xdotool types alice's name and password into it;
#   terms           alice has not accepted the terms of service: after the password page the
#                   terms page counts down, the script accepts the terms on the server, and the
#                   wizard moves on at the next check.
# With TDC_COLOUR_SCHEME=dark the desktop has a dark colour scheme (qt6ct's "darker") and the
# screenshots go to <build>/screenshots/wizard-<login>-dark.
# Usage: scripts/gui-wizard-trial.sh [build folder] [login]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
login="${2:-password}"
program="$build/bin/varenta_solvane_kesh"
case "$login" in
password | browser | browser-settings | embedded | terms) ;;
*)
    echo "unknown login: $login" >&2
    exit 2
    ;;
esac

if [ -z "${TDC_TRIAL_INNER:-}" ]; then
    exec env TDC_TRIAL_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" \
        sh "$root/test/support/with-keyring.sh" "$0" "$build" "$login"
fi

source "$root/scripts/gui-session.sh"
# The web engine refuses its sandbox when run as root, as CI does (the program never sets this),
# and frees some of its own objects through the wrong type, which the address sanitizer of a
# sanitized build would take for the program's fault.
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
export ASAN_OPTIONS="$ASAN_OPTIONS:new_delete_type_mismatch=0"
shots="$build/screenshots/wizard-$login"
if [ "${TDC_COLOUR_SCHEME:-light}" = dark ]; then
    shots="$shots-dark"
fi
rm -rf "$shots"
mkdir -p "$shots"
requests="$shots/requests.txt"
log="$work/run.log"

fail() {
    echo "FAIL ($login): $1" >&2
    cat "$work/output.txt" >&2 || true
    tail -n 80 "$log" >&2 || true
    import -window root "$shots/failure.png" 2>/dev/null || true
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

# Prints the id of the first visible window named by the pattern, waiting up to 60 s for it.
# (xdotool's own waiting gives up when a window vanishes while it looks at it.)
visible_window() {
    local id
    for _ in $(seq 600); do
        id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

page_entered() { grep -Eq "Current Wizard page changed to +$1\$" "$log"; }
# The page's first paint has reached the window (the program tells it once it is on screen).
page_drawn() { grep -Eq "Wizard page +$1 +is drawn" "$log"; }
# A PROPFIND has finished since the page was entered (the advanced page asks for the folder's size).
propfind_since_page() {
    awk -v page="$1" '$0 ~ "Current Wizard page changed to +" page "$" { entered = 1 }
        entered && /PROPFIND of .* FINISHED WITH STATUS/ { found = 1 } END { exit !found }' "$log"
}
requested() { grep -Eq "$1" "$requests"; }
shot() { import -window root "$shots/$1.png"; }
# Mapped is not yet drawn: a window whose first frame has not come is one flat colour ($2: the
# number of colours it has at most until it is drawn, 1 by default). (import waits for ever on
# a window that is gone: it gets a few seconds.)
window_drawn() {
    timeout 5 import -window "$1" "$work/window.png" && [ "$(convert "$work/window.png" -format %k info:)" -gt "${2:-1}" ]
}
wizard_window() { xdotool search --onlyvisible --name '^Add Varenta Solvane Kesh account$' | head -1; }
# Clicks at the point $2,$3 of the window $1.
click_in_window() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove "$((X + $2))" "$((Y + $3))" click 1
}
focus_window() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
# Enters page $1 and waits for its first paint; $2 says what led there.
reach_page() {
    wait_for page_entered "$1" || fail "$2 did not lead to page $1"
    wait_for page_drawn "$1" || fail "page $1 was not drawn"
}

trayer --edge top --align right --height 24 --widthtype pixel --width 200 --transparent false >/dev/null 2>&1 &
pids+=($!)
timeout 15 xdotool search --sync --class trayer >/dev/null

# The server: alice's welcome file, and what the login needs.
mkdir -p "$work/server/alice/Docs" "$work/config"
printf 'Welcome!\n' >"$work/server/alice/Docs/welcome.txt"
server_options=()
case "$login" in
password) server_options=(--basic-auth) ;;
browser | browser-settings) server_options=(--tls) ;;
embedded)
    printf '{"globalscale": {"desktoplogin": 1}}\n' >"$work/capabilities.json"
    server_options=(--capabilities "$work/capabilities.json")
    ;;
terms) server_options=(--basic-auth --terms-unsigned alice) ;;
esac
"$build/bin/cirrane_test_server" --root "$work/server" --listen 127.0.0.1:0 --user alice:secret \
    --request-log "$requests" "${server_options[@]}" >"$work/server.txt" 2>&1 &
pids+=($!)
lines=1
[ "$login" = browser ] || [ "$login" = browser-settings ] && lines=2
wait_for sh -c "[ \$(wc -l <'$work/server.txt') -ge $lines ]" || fail "the test server did not start"
server_url="$(head -1 "$work/server.txt")"
certificate="$(sed -n 's/^certificate: //p' "$work/server.txt")"
host_port="${server_url#*://}"

# The browser: records each address it is asked to open. A login page of the server is fetched
# and, once the run has taken its picture of the waiting page ($work/approve), its form is
# posted with alice's name and password, as she would log in.
cat >"$work/browser.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/browsed.txt"
case "\$1" in
*/index.php/login/v2/flow/*)
    curl -sS --cacert "$certificate" -o "$work/login-page.html" "\$1" || exit 1
    for _ in \$(seq 600); do [ -e "$work/approve" ] && break; sleep 0.1; done
    curl -sS --cacert "$certificate" --data-urlencode user=alice --data-urlencode password=secret \
        -o "$work/login-done.html" "\$1"
    ;;
esac
EOF
chmod +x "$work/browser.sh"
export BROWSER="$work/browser.sh" DEFAULT_BROWSER="$work/browser.sh"

# An empty configuration but for the collector (the test server; the events go over https, so
# only the TLS server can take them), the measurement id, and the shortest poll interval there
# is (the browser login and the terms page check at that pace).
measurement_id=G-TRIALRUN01
general_settings "$host_port" "analyticsMeasurementId=$measurement_id" >"$work/config/varenta-solvane-kesh.cfg"
printf '[Varenta Solvane Kesh]\nremotePollInterval=5000\n' >>"$work/config/varenta-solvane-kesh.cfg"

LD_PRELOAD="$gl_driver" "$program" --confdir "$work/config" --logfile "$log" --logflush --logdebug \
    >"$work/output.txt" 2>&1 &
program_pid=$!
pids+=("$program_pid")

wizard="$(visible_window '^Add Varenta Solvane Kesh account$')" \
    || fail "the account wizard did not open by itself"
reach_page 1 "the start"
shot page-1-server-address
focus_window "$wizard"
xdotool type --delay 30 "$server_url"
xdotool key Return

case "$login" in
browser | browser-settings)
    # The self-signed certificate: "Trust this certificate anyway", then OK.
    dialog="$(visible_window '^Untrusted Certificate$')" \
        || fail "the untrusted-certificate dialog did not open"
    wait_for window_drawn "$dialog" || fail "the untrusted-certificate dialog was not drawn"
    shot certificate-dialog
    # The box lies above the dialog's buttons, 69 pixels above its bottom edge.
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    click_in_window "$dialog" 60 "$((HEIGHT - 69))"
    focus_window "$dialog"
    xdotool key Return
    wait_for grep -q "SSL-Connection is trusted:  true" "$log" || fail "the certificate was not trusted"
    reach_page 3 "the trusted certificate"
    wait_for grep -q "/index.php/login/v2/flow/" "$work/browsed.txt" || fail "page 3 did not open the browser"
    wait_for test -s "$work/login-page.html" || fail "the browser did not fetch the login page"
    shot page-3-browser-login
    touch "$work/approve"
    wait_for requested "^POST /index.php/login/v2/flow/[^ ]+ 200$" || fail "the browser's login was refused"
    # The wizard moves on by itself at its next poll.
    reach_page 4 "the approved login"
    shot page-4-data-protection
    # The consent buttons are centred below the text: "Settings" left of "Agree".
    if [ "$login" = browser ]; then
        click_in_window "$wizard" 375 292 # "Agree"
    else
        click_in_window "$wizard" 261 292 # "Settings"
        reach_page 5 "Settings"
        shot page-5-data-protection-settings
        click_in_window "$wizard" 360 393 # "Save Settings", the anonymous-use box left clear
    fi
    ;;
embedded)
    reach_page 6 "the address"
    wait_for requested "^GET /index.php/login/flow 200$" || fail "the web view did not load the login form"
    wait_for grep -q "Web view loaded \"$server_url/index.php/login/flow\" ok: true" "$log" \
        || fail "the login form did not load in the web view"
    # The web view gives the wizard a window of its own kind: it is made anew.
    wizard="$(wizard_window)"
    # The engine draws the loaded page on its own time: a blank page has a handful of colours,
    # the form's text many.
    wait_for window_drawn "$wizard" 16 || fail "the login form was not drawn"
    shot page-6-embedded-login
    focus_window "$wizard"
    xdotool type --delay 30 alice
    xdotool key Tab
    xdotool type --delay 30 secret
    xdotool key Return
    wait_for requested "^POST /index.php/login/flow 303$" || fail "the login form did not take alice's password"
    ;;
password | terms)
    reach_page 2 "the address"
    shot page-2-credentials
    xdotool type --delay 30 alice
    xdotool key Tab
    xdotool type --delay 30 secret
    xdotool key Return
    ;;
esac

if [ "$login" = terms ]; then
    reach_page 7 "alice's password"
    wait_for grep -q "termsofservicecheckwidget.*setting remote poll timer interval to 5000" "$log" \
        || fail "the terms page did not start its countdown"
    wait_for grep -q "^$server_url" "$work/browsed.txt" || fail "the terms page did not open the server's web interface"
    sleep 1.5 # one tick of the countdown on the picture
    shot page-7-terms-countdown
    requested "^PROPFIND [^ ]+ 403$" || fail "the server did not refuse alice before she accepted the terms"
    curl -sS --data-urlencode user=alice --data-urlencode password=secret \
        "$server_url/index.php/apps/terms_of_service/accept" >/dev/null || fail "the terms could not be accepted"
fi

reach_page 8 "the login"
wait_for propfind_since_page 8 || fail "the size of the server folder did not come in"
shot page-8-advanced
focus_window "$wizard"
xdotool key Return # "Connect"
wait_for grep -q "successfully created!" "$log" || fail "Connect did not create the folder"
wait_for sh -c "! xdotool search --onlyvisible --name '^Add Varenta Solvane Kesh account\$'" \
    || fail "the wizard stayed open"
wait_for grep -q "The tray window is drawn" "$log" || fail "the tray window did not show the new account"
sleep 0.5
shot tray-window

settings="$work/config/varenta-solvane-kesh.cfg"
grep -q "^0\\\\url=$server_url\$" "$settings" || fail "the settings hold no account on $server_url"
grep -q "^0\\\\Folders\\\\.*\\\\localPath=$HOME/Varenta Solvane Kesh/\$" "$settings" || fail "the settings hold no folder"
grep -q "^0\\\\Folders\\\\.*\\\\targetPath=/\$" "$settings" || fail "the folder does not sync the server root"
wait_for test -f "$HOME/Varenta Solvane Kesh/Docs/welcome.txt" || fail "Docs/welcome.txt did not arrive"

collected="^POST /g/collect\\?.*"
case "$login" in
browser)
    grep -q "^sendData=true$" "$settings" || fail "Agree did not switch usage data on"
    wait_for requested "${collected}[?&]tid=$measurement_id(&|[ ])" || fail "the collector recorded no event"
    requested "${collected}[?&]en=login(&|[ ])" || fail "the collector recorded no login event"
    requested "${collected}[?&]ep.software_version=[0-9]" || fail "the event does not name the client's version"
    ;;
browser-settings)
    grep -q "^sendData=false$" "$settings" || fail "Save Settings did not keep usage data off"
    # The login event is dropped at once without consent; anything posted would have gone out
    # within the send interval of three seconds.
    sleep 4
    ! requested "^POST /g/collect" || fail "the collector recorded an event without consent"
    ;;
esac

quit_program "$program_pid" "$work/output.txt"
echo "OK ($login): the wizard added alice's account and its folder synced; screenshots in $shots"
