#!/usr/bin/env bash
# The program on a light and on a dark panel, through switches between a light and a dark desktop
# while its windows are shown, under a virtual X server, on both kinds of system tray: trayer
# (XEmbed) and the Xfce panel's status tray (StatusNotifier, with the Xfce window manager). For
# each tray and panel the program starts on a light desktop with one synced folder of alice's on
# the test server; the settings window and the tray window with its account menu are open when
# the desktop turns dark (qt6ct's "darker" scheme) and again when it turns light; then, the
# windows closed, it turns dark once more and the sync is paused from the tray's menu.
# Fails when the settings window does not show a switch within 20 s, when the program ends early,
# or on any message of the QML engine.
# Screenshots land in <build>/screenshots/colour-switch for review: <tray>-<panel>-panel-<step>.png
# is the panel around the tray icon, <tray>-<panel>-<step>.png the whole screen.
# Usage: scripts/gui-colour-switch.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=colour-switch
source "$root/scripts/gui-demo.sh"

# Saves the screen as $out/$tray-$panel-$1.png and the tray's panel as
# $out/$tray-$panel-panel-$1.png.
shoot() {
    sleep 1 # the frame reaches the screen
    import -window root "$out/$tray-$panel-$1.png"
    convert "$out/$tray-$panel-$1.png" -crop 200x25+1080+0 +repage "$out/$tray-$panel-panel-$1.png"
}

# "dark" or "light": the scheme the settings window (moved to 40,60 by show_windows) shows, by
# the luminance of its background below its page list.
settings_scheme() {
    import -window root -crop 1x1+60+600 +repage "$work/pixel.png"
    convert "$work/pixel.png" -format '%[fx:luminance < 0.5 ? 1 : 0]' info: | sed 's/1/dark/; s/0/light/'
}

# Switches the desktop to the scheme $1 and waits up to 20 s for the settings window to show it.
switch_scheme() {
    colour_scheme "$1"
    for _ in $(seq 40); do
        [ "$(settings_scheme)" = "$1" ] && return 0
        sleep 0.5
    done
    fail "the program did not follow the switch to a $1 desktop within 20 s"
}

# Opens the settings window from the tray menu (its third entry: the window, "Pause sync",
# "Settings"), then the tray window with its account menu.
show_windows() {
    local settings
    open_settings_window
    xdotool windowmove "$settings" 40 60
    open_tray_window "$log"
    # The account button sits below the logo at the left of the header.
    xdotool mousemove --window "$tray_window" 120 95 click 1
}

server_files="$work/server/alice"
mkdir -p "$server_files/Documents" "$work/sync" "$work/config"
printf 'minutes of the meeting\n' >"$server_files/Documents/minutes.txt"
start_test_server
write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"

for pass in "xembed light" "xembed dark" "status light" "status dark"; do
    read -r tray panel <<<"$pass"
    start_tray_of_kind "$tray" "$panel"
    colour_scheme light
    log="$work/run-$tray-$panel.log"
    start_program
    wait_for "the first run" 'grep -q "Sync finished for folder" "$log"'
    shoot synced-light
    show_windows
    shoot windows-light
    switch_scheme dark
    shoot windows-switched-dark
    switch_scheme light
    shoot windows-switched-light
    xdotool key Escape
    switch_scheme dark
    # Pause sync: the tray menu's second entry.
    tray_menu_entry 2
    wait_for "the paused folder" 'grep -q "^0\\\\Folders\\\\demo\\\\paused=true$" "$work/config/varenta-solvane-kesh.cfg"'
    shoot paused-dark
    quit_program "$program_pid" "$work/output.txt"
    fail_on_qml_messages
    cp "$log" "$out/run-$tray-$panel.log"
    # Unpaused for the next pass.
    sed -i 's/^0\\Folders\\demo\\paused=true$/0\\Folders\\demo\\paused=false/' "$work/config/varenta-solvane-kesh.cfg"
    stop_tray
done
echo "The program followed every switch; screenshots in $out"
