#!/usr/bin/env bash
# The settings window's account page and General page on real windows under a virtual X server
# with trayer as the system tray, on a light and on a dark desktop (qt6ct's "darker" scheme): the
# program starts with one synced folder of alice's on the test server, the settings window opens
# from the tray menu on its General page, then shows the account's page.
# Screenshots land in <build>/screenshots/settings-<scheme> for review: account.png,
# general.png and general-focus.png (after three Tab presses), the settings window alone.
# Usage: scripts/gui-settings-shots.sh [build folder]; TDC_COLOUR_SCHEME=dark for the dark desktop,
# TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name="settings-${TDC_COLOUR_SCHEME:-light}"
source "$root/scripts/gui-demo.sh"

# Saves the settings window as $out/$1.png once its frame reached the screen.
shoot() {
    sleep 1
    import -window "$settings" "$out/$1.png"
}

server_files="$work/server/alice"
mkdir -p "$server_files/Documents" "$server_files/Photos" "$work/sync" "$work/config"
printf 'minutes of the meeting\n' >"$server_files/Documents/minutes.txt"
start_test_server
write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"

start_tray "${TDC_COLOUR_SCHEME:-light}"
start_program
wait_for "the first run" 'grep -q "Sync finished for folder" "$log"'
open_settings_window
xdotool windowmove "$settings" 40 60
xdotool windowsize "$settings" 900 760
xdotool mousemove 1270 790
shoot general
# The keyboard focus: three Tab presses from the page list reach the page's second check box.
xdotool key --window "$settings" Tab Tab Tab
shoot general-focus
# The account's page: the page list's entry below "General", with the account's avatar.
xdotool mousemove --window "$settings" 128 170 click 1
xdotool mousemove 1270 790
shoot account
quit_program "$program_pid" "$work/output.txt"
fail_on_qml_messages
echo "OK: screenshots in $out"
