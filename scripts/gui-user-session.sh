#!/usr/bin/env bash
# A short session of the whole program as a user meets it, under a virtual X server with a
# system tray (trayer): the program signs in to the test server with alice's stored app
# password, syncs a folder, syncs changes made on both sides, meets a file edited on both sides
# (a conflict), shows the tray window and the settings window, pauses the sync from the tray
# menu and exits. The session fails on any warning or error of the QML engine in the program's
# log (a component that is not ready, a TypeError, a binding loop...).
# Screenshots land in <build>/screenshots/session for review, with the server's requests in
# requests.txt there; the program's log is kept there too when the session fails.
# Usage: scripts/gui-user-session.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=session
source "$root/scripts/gui-demo.sh"

# Saves the window $1 as $out/$2.png once its frame is on the screen.
shoot() {
    sleep 0.5 # the frame reaches the screen
    import -window "$1" "$out/$2.png"
}

# The number of runs of the folder that ended so far.
runs_ended() {
    grep -c "Sync finished for folder" "$log" 2>/dev/null || true
}

# Waits for the end of a run that starts after the call (one more than $1 ended).
wait_for_run_after() {
    local before="$1"
    wait_for "a run of the folder" '[ "$(runs_ended)" -gt "$before" ]'
}

# Picks the entry $1 (counted from the top) of the tray icon's menu with the keyboard.
tray_menu_entry() {
    local icon
    icon="$(tray_icon_window)"
    xdotool mousemove --window "$icon" 8 8 click 3
    sleep 0.5 # the menu opens
    xdotool key --repeat "$1" Down
    xdotool key Return
}

start_tray

server_files="$work/server/alice"
mkdir -p "$server_files/Documents" "$work/sync" "$work/config"
printf 'minutes of the meeting\n' >"$server_files/Documents/minutes.txt"
printf 'the plan, first draft\n' >"$server_files/plan.txt"
printf 'a shared list\n' >"$server_files/list.txt"
start_test_server

write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
start_program

# The first run brings the server's files down.
wait_for "the first run" '[ "$(runs_ended)" -gt 0 ] && [ -f "$work/sync/Documents/minutes.txt" ]'

# Changes on both sides: the server gets a new file and an edit, the folder a new file. The
# local change starts the next run, which brings the server's changes too.
ended="$(runs_ended)"
printf 'from the server\n' >"$server_files/Documents/agenda.txt"
printf 'the plan, second draft\n' >"$server_files/plan.txt"
printf 'written on this computer\n' >"$work/sync/Documents/local.txt"
wait_for_run_after "$ended"
wait_for "the server's new file" '[ -f "$work/sync/Documents/agenda.txt" ]'
wait_for "the local file on the server" '[ -f "$server_files/Documents/local.txt" ]'

# The same file edited on both sides before a run: the local edit starts the run, which keeps
# the server's version and the local one as a conflicted copy.
ended="$(runs_ended)"
printf 'a shared list, edited on the server\n' >"$server_files/list.txt"
printf 'a shared list, edited here\n' >"$work/sync/list.txt"
wait_for_run_after "$ended"
wait_for "the conflicted copy" 'ls "$work/sync" | grep -q "^list (conflicted copy .*)\.txt$"'

open_tray_window "$log"
# The run's activities are the list's first rows.
wait_for "the list's rows" 'grep -q "The tray window is drawn" "$log"'
sleep 1
import -window root "$out/tray.png"

# One right-click on the icon while the tray window is open closes the window and shows the menu.
xdotool mousemove --window "$(tray_icon_window)" 8 8 click 3
wait_for "the tray menu after one right-click on the icon of the open tray window" tray_menu_shown
wait_for "the tray window to close for the menu" 'xwininfo -id "$tray_window" | grep -q IsUnMapped'
import -window root "$out/tray-menu.png"
xdotool key Escape
wait_for "the tray menu to close" '! tray_menu_shown'

# The tray menu: the window entry, "Pause sync", "Settings", "Help" and the exit.
settings=""
for _ in $(seq 10); do
    tray_menu_entry 3
    sleep 1
    settings="$(xdotool search --onlyvisible --name '^Varenta Solvane Kesh Settings$' 2>/dev/null | head -1 || true)"
    [ -n "$settings" ] && break
    xdotool key Escape
done
[ -n "$settings" ] || fail "the tray menu's Settings opened no settings window"
shoot "$settings" settings
xdotool windowclose "$settings" 2>/dev/null || xdotool key --window "$settings" Escape

# A menu that opened before the pointer reached the icon takes no keys: the entry is picked again.
paused() { grep -q '^0\\Folders\\demo\\paused=true$' "$work/config/varenta-solvane-kesh.cfg"; }
for _ in $(seq 10); do
    tray_menu_entry 2
    for _ in $(seq 20); do paused && break 2; sleep 0.1; done
    xdotool key Escape
done
paused || fail "the tray menu's Pause sync did not pause the folder"

quit_program "$program_pid" "$work/output.txt"

fail_on_qml_messages
cp "$log" "$out/run.log"
echo "The session passed; screenshots in $out"
