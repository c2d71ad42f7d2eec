#!/usr/bin/env bash
# Starts the GUI program as a new user meets it: under a virtual X server with a system tray
# (trayer) and an empty configuration folder. Checks that the tray icon is embedded and that
# start-up opens the account wizard, and saves a screenshot of the screen as
# <build>/gui-smoke.png for review. Then starts it with a saved account whose app password sits in
# a keyring of the run's own (test/support/with-keyring.sh) and opens the tray window, then the
# settings window from the tray menu (General and the account's page) and the log window.
# Usage: scripts/gui-smoke.sh [build folder]; TDC_SMOKE_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

if [ -z "${TDC_SMOKE_INNER:-}" ]; then
    if [ -z "${TDC_SMOKE_NO_BUILD:-}" ]; then
        cmake --build "$build" --target varenta_solvane_kesh gui_store_app_password >/dev/null
    fi
    exec env TDC_SMOKE_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" \
        sh "$root/test/support/with-keyring.sh" "$0" "$build"
fi

# The keyring's data folder, before the session below moves the XDG folders.
keyring_data_home="$XDG_DATA_HOME"
source "$root/scripts/gui-session.sh"

start_tray

# The windows below trayer's panel: each embedded icon adds its own.
tray_windows() {
    for id in $(xdotool search --class trayer); do xwininfo -tree -id "$id"; done | grep -c '^ *0x' || true
}
before="$(tray_windows)"

# Ends the run as failed, with the program's output and log of the run under way.
fail() {
    echo "FAIL: $*" >&2
    cat "$output" "$log" >&2 || true
    exit 1
}

log="$work/run.log"
output="$work/output.txt"
mkdir -p "$work/config"
general_settings "$unused_collector" >"$work/config/varenta-solvane-kesh.cfg"
LD_PRELOAD="$gl_driver" "$program" --confdir "$work/config" --logfile "$log" --logflush >"$output" 2>&1 &
program_pid=$!
pids+=("$program_pid")

# With an empty configuration there is no account: start-up opens the account wizard; the icon
# sits in the tray.
embedded=false
for _ in $(seq 600); do
    if xdotool search --onlyvisible --name '^Add Varenta Solvane Kesh account$' >/dev/null 2>&1 \
        && [ "$(tray_windows)" -gt "$before" ]; then
        embedded=true
        break
    fi
    sleep 0.1
done
if ! $embedded; then
    echo "FAIL: the tray icon was not embedded, or the account wizard did not open" >&2
    cat "$work/output.txt" "$log" >&2 || true
    exit 1
fi
if ! grep -q "Tray icon shown, visible: true system tray available: true" "$log"; then
    echo "FAIL: the program did not log a visible tray icon" >&2
    grep -i "tray" "$log" >&2 || true
    exit 1
fi
import -window root "$build/gui-smoke.png"

quit_program "$program_pid" "$output"

# Second run: one saved account of alice's on the test server. A click on the tray icon opens
# the tray window beside it; a click on the account button opens the account menu.
"$build/bin/cirrane_test_server" --root "$work/server" --listen 127.0.0.1:0 --user alice:secret \
    >"$work/server.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/server.txt" ] && break; sleep 0.1; done
server_url="$(head -1 "$work/server.txt")"
mkdir -p "$work/config2"
# Update checks are skipped: nothing goes to the built-in update address.
{
    general_settings "$unused_collector" skipUpdateCheck=true
    printf '[Accounts]\nversion=13\n0\\url=%s\n0\\authType=webflow\n0\\webflow_user=alice\n0\\dav_user=alice\n0\\version=13\n' \
        "$server_url"
} >"$work/config2/varenta-solvane-kesh.cfg"
XDG_DATA_HOME="$keyring_data_home" QT_QPA_PLATFORM=offscreen \
    "$build/bin/gui_store_app_password" "$work/config2" "$server_url" alice 0 secret
before="$(tray_windows)"
log="$work/run2.log"
output="$work/output2.txt"
LD_PRELOAD="$gl_driver" "$program" --confdir "$work/config2" --logfile "$log" --logflush >"$output" 2>&1 &
program_pid=$!
pids+=("$program_pid")
# The account connects with the stored password (no login dialog asks for one).
connected=false
for _ in $(seq 600); do
    if [ "$(tray_windows)" -gt "$before" ] && grep -q "Tray icon shown" "$log" 2>/dev/null \
        && grep -q 'AccountState state change: .* -> "Connected"' "$log"; then
        connected=true
        break
    fi
    sleep 0.1
done
if ! $connected; then
    echo "FAIL: the saved account did not connect, or its tray icon was not embedded" >&2
    cat "$output" "$log" >&2 || true
    exit 1
fi
# A click on the icon's middle opens the window.
open_tray_window "$log"
window="$tray_window"
sleep 0.5 # the first frame reaches the screen
import -window root "$build/gui-smoke-tray.png"
# The account button sits below the logo at the left of the header.
xdotool mousemove --window "$window" 120 95 click 1
sleep 1
import -window root "$build/gui-smoke-account-menu.png"
xdotool key Escape
sleep 0.5

# The tray menu's "Settings" (its second entry with one account and no folder) opens the settings window on
# the General page; a click on the account's entry shows its page; F12 opens the log window.
open_settings_window 2
sleep 1
import -window root "$build/gui-smoke-settings-general.png"
# The account's entry lies below General, the gap and the separator.
xdotool mousemove --window "$settings" 120 215 click 1
sleep 1
import -window root "$build/gui-smoke-settings-account.png"
xdotool windowfocus "$settings" key F12
logwindow=""
for _ in $(seq 50); do
    logwindow="$(xdotool search --onlyvisible --name '^Log Output$' 2>/dev/null | head -1 || true)"
    [ -n "$logwindow" ] && break
    sleep 0.1
done
if [ -z "$logwindow" ]; then
    echo "FAIL: F12 in the settings window opened no log window" >&2
    exit 1
fi
sleep 0.5
import -window root "$build/gui-smoke-log-window.png"
if grep -q "updates/client" "$log"; then
    echo "FAIL: the program asked the update server although checks are skipped" >&2
    exit 1
fi

quit_program "$program_pid" "$output"
echo "OK: tray icon embedded, the account wizard opened; tray window, account menu, settings and log window shown"
echo "Screenshots: $build/gui-smoke.png $build/gui-smoke-tray.png $build/gui-smoke-account-menu.png"
echo "             $build/gui-smoke-settings-general.png $build/gui-smoke-settings-account.png $build/gui-smoke-log-window.png"
