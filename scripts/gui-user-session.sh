#!/usr/bin/env bash
# A short session of the whole program as a user meets it, under a virtual X server with a
# system tray (trayer): the program signs in to the test server with alice's stored app
# password, syncs a folder, syncs changes made on both sides, meets a file edited on both sides
# (a conflict), shows the tray window and the settings window and exits. Then the dark pass: the
# desktop takes a dark colour scheme (qt6ct's "darker"), the program starts again on the same
# folder, meets another conflict, shows the same windows, pauses the sync from the tray menu and
# exits. The session fails on any warning or error of the QML engine in the program's log (a
# component that is not ready, a TypeError, a binding loop...).
# Screenshots land in <build>/screenshots/session for review (tray.png, settings.png and
# settings-account.png; tray-dark.png, settings-dark.png and settings-dark-account.png), with the
# server's requests in requests.txt there and the program's logs (run.log, run-dark.log).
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

start_tray
colour_scheme light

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
conflicted_copies() { ls "$work/sync" | grep -c "^list (conflicted copy .*)\.txt$" || true; }
make_conflict() {
    local ended copies
    ended="$(runs_ended)"
    copies="$(conflicted_copies)"
    printf 'a shared list, edited on the server (%s)\n' "$1" >"$server_files/list.txt"
    printf 'a shared list, edited here (%s)\n' "$1" >"$work/sync/list.txt"
    wait_for_run_after "$ended"
    wait_for "the conflicted copy" '[ "$(conflicted_copies)" -gt "$copies" ]'
}
make_conflict light

# Opens the tray window and saves the screen as $out/$1.png, then closes the window.
shoot_tray() {
    open_tray_window "$log"
    sleep 1 # the run's activities are the list's first rows
    import -window root "$out/$1.png"
    # One right-click on the icon while the tray window is open closes the window and shows the menu.
    xdotool mousemove --window "$(tray_icon_window)" 8 8 click 3
    wait_for "the tray menu after one right-click on the icon of the open tray window" tray_menu_shown
    wait_for "the tray window to close for the menu" 'xwininfo -id "$tray_window" | grep -q IsUnMapped'
    import -window root "$out/$1-menu.png"
    xdotool key Escape
    wait_for "the tray menu to close" '! tray_menu_shown'
}

# Opens the settings window from the tray menu (the window entry, "Pause sync", "Settings",
# "Help" and the exit) and saves it as $out/$1.png, then the account's page (the entry below
# "General", with the folder and "Add Folder Sync") as $out/$1-account.png, then closes it.
shoot_settings() {
    local settings
    open_settings_window
    shoot "$settings" "$1"
    eval "$(xdotool getwindowgeometry --shell "$settings")"
    xdotool mousemove "$((X + 128))" "$((Y + 170))" click 1
    shoot "$settings" "$1-account"
    xdotool windowclose "$settings" 2>/dev/null || xdotool key --window "$settings" Escape
}

shoot_tray tray
shoot_settings settings
quit_program "$program_pid" "$work/output.txt"
fail_on_qml_messages
cp "$log" "$out/run.log"

# The dark pass: the program starts anew on a dark desktop (gui-colour-switch.sh switches a
# running one).
colour_scheme dark
log="$work/run-dark.log"
start_program
wait_for "the first run after the start" '[ "$(runs_ended)" -gt 0 ]'
make_conflict dark
shoot_tray tray-dark
shoot_settings settings-dark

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
cp "$log" "$out/run-dark.log"
echo "The session passed; screenshots in $out"
