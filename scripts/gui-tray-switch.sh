#!/usr/bin/env bash
# The tray icon through many switches between a light and a dark desktop, on the two kinds of
# system tray a Linux desktop offers: the Xfce panel's status tray, which takes the icon as a
# StatusNotifier item over the session bus and draws its menu itself (with the Xfce window
# manager), and trayer, which embeds the icon's window (XEmbed), each with a light and with a
# dark panel. On each, the program starts on a desktop as light or dark as the panel with one
# synced folder of alice's on the test server, which has a notification for her: while the desktop
# shows it, the icon must stand out from the panel by 4.5:1 (a tenth of what it draws, at least).
# The menu is opened with a right-click at once, twice; then the desktop turns to the other scheme
# and back again, round after round, every other pair of rounds with the settings window and the
# tray window open, and after each switch the menu is opened again.
# Fails when the program ends before it is asked to (a crash), when a menu shows shorter than its
# entries (one entry tall, with scroll arrows) or does not show, when the program does not follow
# a switch within 20 s, or on any message of the QML engine. Screenshots of each menu land in
# <build>/screenshots/tray-switch for review, <tray>-<panel>-<step>.png.
# Usage: scripts/gui-tray-switch.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building,
# TDC_SWITCH_ROUNDS sets the number of switches on each tray and panel (8).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"
rounds="${TDC_SWITCH_ROUNDS:-8}"

demo_name=tray-switch
source "$root/scripts/gui-demo.sh"

# The menu's entries with one folder, running: the tray window, "Pause sync", "Settings" and
# "Exit" (the brand names no help page). An entry is at least 25 pixels tall in both trays' menus
# (the status tray's are 25, and a menu sized for one entry fewer is 83 pixels tall there).
menu_entries=4
entry_height=25

# Fails unless the program still runs.
check_alive() {
    kill -0 "$program_pid" 2>/dev/null && return 0
    local status=0
    wait "$program_pid" || status=$?
    sed -n '/ERROR: [A-Za-z]*Sanitizer/,$p' "$work/output.txt" >&2
    tail -n 20 "$work/output.txt" >&2
    fail "the program ended with exit code $status on the $tray tray $1"
}

# Opens the tray icon's menu with a right-click, waits up to 5 s for it, saves it as
# $out/$tray-$1.png and fails when it is shorter than its entries; then closes it.
check_menu() {
    local menu="" height
    click_tray_icon 3
    for _ in $(seq 50); do
        menu="$(tray_menu_window || true)"
        [ -n "$menu" ] && break
        sleep 0.1
    done
    [ -n "$menu" ] || fail "a right-click on the $tray tray's icon showed no menu ($1)"
    sleep 0.5 # the menu is drawn, and grows to its entries if it is going to
    import -window root "$out/$tray-$panel-$1.png"
    height="$(xwininfo -id "$menu" 2>/dev/null | sed -n 's/^ *Height: //p' || true)"
    check_alive "with its menu open ($1)"
    [ -n "$height" ] || fail "the $tray tray's menu closed by itself ($1)"
    echo "$tray, $1: the menu is $height pixels tall"
    [ "$height" -ge $((menu_entries * entry_height)) ] \
        || fail "the $tray tray's menu showed $height pixels tall, less than its $menu_entries entries ($1)"
    xdotool key Escape
    for _ in $(seq 50); do
        tray_menu_shown || return 0
        sleep 0.1
    done
    fail "the $tray tray's menu did not close ($1)"
}

# Saves the screen as $out/$tray-$panel-$1.png and fails unless the tray icon on it reads on the
# panel: a tenth of what it draws stands out from the panel by a contrast of 4.5 (the panel's
# colour read at its right end). The program's icons are outlined glyphs, whose smoothed edges
# are much of what a 22-pixel icon draws: about 0.2 of them reach 4.5:1 on the light panels
# here and 0.75 or more on the dark ones, the desktop's grey attention bulb 0.02 on a light one.
check_icon_contrast() {
    local shot="$out/$tray-$panel-$1.png" background share
    import -window root "$shot"
    background="$(convert "$shot" -crop 1x1+1275+12 +repage -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | tr -d '#')"
    share="$(readable_share "$shot" "$(tray_icon_rect)" "$background" 4.5)"
    echo "$tray tray, $panel panel, $1: $share of the icon stands out by 4.5:1 from #$background"
    awk -v share="$share" 'BEGIN { exit !(share >= 0.1) }' \
        || fail "only $share of the tray icon stands out by 4.5:1 from the $panel panel on the $tray tray ($1)"
}

# Turns the desktop to the scheme $1 and waits up to 20 s for the program to follow.
switch_scheme() {
    local seen
    seen="$(grep -c "The desktop's colours turned $1" "$log" || true)"
    colour_scheme "$1"
    for _ in $(seq 200); do
        [ "$(grep -c "The desktop's colours turned $1" "$log" || true)" -gt "$seen" ] && return 0
        check_alive "after the switch to a $1 desktop"
        sleep 0.1
    done
    fail "the program did not follow the switch to a $1 desktop within 20 s on the $tray tray"
}

server_files="$work/server/alice"
mkdir -p "$server_files/Documents" "$work/sync" "$work/config"
printf 'minutes of the meeting\n' >"$server_files/Documents/minutes.txt"
# One notification of the server's, which the program shows on the desktop once it is connected.
cat >"$work/fixtures.json" <<'JSON'
{"notifications": {"alice": [
  {"notification_id": 13, "app": "admin_notifications", "object_type": "admin_notifications", "object_id": "3",
   "age": 60, "subject": "Maintenance tonight", "message": "The server restarts at 22:00.", "link": "", "actions": []}]}}
JSON
start_test_server --fixtures "$work/fixtures.json"
write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"

for pass in "status light" "status dark" "xembed light" "xembed dark"; do
    read -r tray panel <<<"$pass"
    start_tray_of_kind "$tray" "$panel"
    # On a dark desktop no change of the colours follows the start, which on a light one made
    # the menu whole before the panel first read it.
    colour_scheme "$panel"
    other=dark
    [ "$panel" = dark ] && other=light
    log="$work/run-$tray-$panel.log"
    start_program
    wait_for "the tray icon" '[ -n "$(tray_icon_window)" ]'
    # While the desktop shows a notification the icon stays the program's own.
    wait_for "the server's notification" 'grep -q "Showing a desktop notification" "$log"'
    # On the status tray the program hands it to the desktop's notification daemon, whose window
    # may take a moment; under trayer the program shows it beside the icon itself.
    if [ "$tray" = status ]; then
        wait_for "the notification on the desktop" 'xdotool search --onlyvisible --classname xfce4-notifyd >/dev/null 2>&1'
    fi
    check_icon_contrast notification
    # The first right-clicks after a start, while the program still sets up its menu and icon.
    check_menu start-1
    check_menu start-2
    wait_for "the first run" 'grep -q "Sync finished for folder" "$log"'
    for round in $(seq "$rounds"); do
        scheme=$other
        [ $((round % 2)) -eq 0 ] && scheme=$panel
        with_windows=$(((round - 1) / 2 % 2))
        if [ "$with_windows" -eq 1 ] && [ $((round % 2)) -eq 1 ]; then
            open_settings_window
            open_tray_window "$log"
        fi
        switch_scheme "$scheme"
        check_alive "after round $round"
        check_menu "round-$round-$scheme"
        if [ "$with_windows" -eq 1 ] && [ $((round % 2)) -eq 0 ]; then
            # Closed as a user does, by the window manager's focus and Escape.
            xdotool windowactivate --sync "$settings" key Escape
            wait_for "the settings window to close" \
                '! xdotool search --onlyvisible --name "^Varenta Solvane Kesh Settings$" >/dev/null 2>&1'
        fi
        check_alive "after round $round"
    done
    quit_program "$program_pid" "$work/output.txt"
    fail_on_qml_messages
    cp "$log" "$out/run-$tray-$panel.log"
    stop_tray
done
echo "The program lived through $rounds switches on each tray and panel, its menu whole each time; screenshots in $out"
