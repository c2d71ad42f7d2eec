#!/usr/bin/env bash
# Long names that are not ASCII in the tray window, as a user meets them on the three kinds of
# system tray: trayer (XEmbed), the Xfce panel's status tray and the LXQt panel (StatusNotifier).
# alice's account on the test server syncs its root into one folder and /Notizen into a second
# one whose local name is long; the server offers two team folders, one deep and long. Before the
# first sync the same files exist on both sides with other contents, deep in
# "Übersicht/日本語/été/🎉 …" (one name with "été" decomposed): the sync keeps the server's and
# renames the local ones into conflict copies, each an activity row with a long title and a long
# description. On each tray the tray window is opened from the icon and saved with its activity
# rows; then the header's "Files" menu with its four entries, and the menu with the pointer
# on the long team folder, whose tool tip gives its whole path.
# Fails when the sync does not end with the conflicts, the tray window does not open or the menu
# does not list the four entries, when hovering the long team folder changes nothing on the
# screen beyond the entry's own row (no tool tip), or on any message of the QML engine. Screenshots land in
# <build>/screenshots/long-names for review: <tray>-tray-window.png, <tray>-folder-menu.png and
# <tray>-folder-tool-tip.png.
# Usage: scripts/gui-long-names-shots.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building,
# TDC_LONG_NAMES_TRAYS sets the trays ("xembed status lxqt").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=long-names
source "$root/scripts/gui-demo.sh"

# Saves the screen as $out/$tray-$1.png once the latest frame is on it.
shoot() {
    sleep 0.7 # the frame reaches the screen
    import -window root "$out/$tray-$1.png"
}

deep="Übersicht/日本語/été/🎉 Feier des Vereins für Heimatkunde und Denkmalpflege"
# "été" with its accents as combining marks.
decomposed="$(printf 'Einladung zum Sommerfest am See (e\xcc\x81te\xcc\x81) – endgültige Fassung.odt')"
notes="$work/Notizen der Abteilung für Forschung und Entwicklung – 日本語 été 🎉 2026/"
team_folder="Projekte/Öffentlichkeitsarbeit und Pressestelle der Geschäftsführung/Übersicht aller Veranstaltungen des Jahres 2026/日本語 été 🎉 Sommerfest am See"

cat >"$work/capabilities.json" <<'EOF'
{"groupfolders": {"hasGroupFolders": true}, "assistant": {"enabled": true, "version": "1.0.9"}}
EOF
cat >"$work/fixtures.json" <<EOF
{"replies": [{"method": "GET", "path": "/index.php/apps/groupfolders/folders", "status": 200,
  "body": {"ocs": {"meta": {"status": "ok", "statuscode": 100},
           "data": {"1": {"id": 1, "mount_point": "Team"}, "2": {"id": 2, "mount_point": "$team_folder"}}}}}]}
EOF

# The server's files and, in the folders, other contents under the same names; a configuration
# with both folders.
prepare_files() {
    rm -rf "$work/server" "$work/sync" "$notes" "$work/config"
    mkdir -p "$work/server/alice/$deep" "$work/server/alice/Notizen" "$work/sync/$deep" "$notes" "$work/config"
    local name
    for name in "Protokoll der Jahresversammlung 2026 – endgültige Fassung mit allen Anlagen.txt" "$decomposed"; do
        echo "the server's version" >"$work/server/alice/$deep/$name"
        echo "this device's version" >"$work/sync/$deep/$name"
    done
    echo "minutes" >"$work/server/alice/Notizen/minutes.txt"
    write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
    folder_settings notes "$notes" /Notizen >>"$work/config/varenta-solvane-kesh.cfg"
}

# The number of pixels inside the tray window (at X, Y, WIDTH x HEIGHT) that differ between the
# screenshots $1 and $2 outside the screen lines from $3 to $4.
changed_outside_rows() {
    convert "$1" "$2" -compose difference -composite -threshold 10% \
        -fill black -draw "rectangle 0,$3 1279,$4" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage \
        -format '%[fx:int(mean*w*h)]' info:
}

mkdir -p "$work/server/alice"
start_test_server --capabilities "$work/capabilities.json" --fixtures "$work/fixtures.json"
for tray in ${TDC_LONG_NAMES_TRAYS:-xembed status lxqt}; do
    start_tray_of_kind "$tray" light
    log="$work/run-$tray.log"
    prepare_files
    start_program
    wait_for "the team folders" 'grep -q "^GET /index.php/apps/groupfolders/folders?format=json&applicable=1 200$" "$requests"'
    wait_for "the conflicts" '[ "$(find "$work/sync" -name "*conflicted copy*" | wc -l)" -eq 2 ]'
    wait_for "the first syncs" '[ "$(grep -c "Sync finished for folder" "$log")" -ge 2 ]'

    open_tray_window "$log"
    eval "$(xdotool getwindowgeometry --shell "$tray_window")"
    # The window may have moved to its place by the icon after its first frame.
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$tray_window")"
    # The pointer away from the window, where it shows no tool tip.
    xdotool mousemove 100 400
    shoot tray-window

    # The header's buttons sit at the right of the row below the logo, 84 pixels wide, 11
    # pixels in from the window's edge: the featured app's at the far right, "Files" beside it.
    button_y=$((Y + 84))
    files_x=$((X + WIDTH - 11 - 42 - 84))
    seen="$(grep -c "The team-folder menu is open" "$log" || true)"
    xdotool mousemove "$files_x" "$button_y" click 1
    wait_for "the folder menu" '[ "$(grep -c "The team-folder menu is open" "$log" || true)" -gt "$seen" ]'
    grep "The team-folder menu is open" "$log" | tail -1 | grep -q "with 4 entries" \
        || fail "the folder menu did not list both sync folders and both team folders"
    # The pointer away from the window.
    xdotool mousemove 100 400
    shoot folder-menu
    # The entries follow each other below the button: the two sync folders (the second one's
    # name takes two lines), the long team folder and "Team". The pointer on the long team
    # folder highlights it and shows its whole path in a tool tip; beyond the entry's own row
    # the screen changes by the tool tip only.
    import -window root "$work/before.png"
    entry_y=$((Y + 242))
    xdotool mousemove "$((X + WIDTH / 2))" "$entry_y"
    shoot folder-tool-tip
    [ "$(changed_outside_rows "$work/before.png" "$out/$tray-folder-tool-tip.png" $((entry_y - 20)) $((entry_y + 20)))" -gt 400 ] \
        || fail "hovering the long team folder in the folder menu showed no tool tip on the $tray tray"
    xdotool key Escape
    quit_program "$program_pid" "$work/output.txt"
    fail_on_qml_messages
    cp "$log" "$out/run-$tray.log"
    stop_tray
done
echo "The long names showed on each tray; screenshots in $out"
