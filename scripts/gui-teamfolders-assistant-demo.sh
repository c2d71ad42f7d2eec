#!/usr/bin/env bash
# Team folders and the assistant in the tray window, tried as a user meets them: under a virtual
# X server with a system tray (trayer), the GUI program runs with one sync folder of alice's on
# the test server, which offers team folders ("Team" and "Projects/Design") and the assistant.
# The header's "Files" button shows its caret; clicked, its menu lists the account's two local
# sync folders (by their own names, the path above each below it) first and then the team folders,
# inside the tray window. The featured-app button opens the assistant panel; a
# question typed there is scheduled on the server, whose answer comes back as a bubble.
# Screenshots land in <build>/screenshots/teamfolders-assistant for review; the server's
# requests in <build>/screenshots/teamfolders-assistant/requests.txt.
# Usage: scripts/gui-teamfolders-assistant-demo.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=teamfolders-assistant
source "$root/scripts/gui-demo.sh"

# Saves the screen as $out/$1.png once the latest frame is on it.
shoot() {
    sleep 0.5 # the frame reaches the screen
    import -window root "$out/$1.png"
}

start_tray

notes="$work/Notizen der Abteilung für Forschung und Entwicklung 2026/"
mkdir -p "$work/server/alice/Docs" "$work/server/alice/Notes" "$work/sync" "$notes" "$work/config"
echo "minutes" >"$work/server/alice/Docs/minutes.txt"
cat >"$work/capabilities.json" <<'EOF'
{"groupfolders": {"hasGroupFolders": true}, "assistant": {"enabled": true, "version": "1.0.9"}}
EOF
# The team-folder app is not part of the test server: its list is a canned answer.
cat >"$work/fixtures.json" <<'EOF'
{"replies": [{"method": "GET", "path": "/index.php/apps/groupfolders/folders", "status": 200,
  "body": {"ocs": {"meta": {"status": "ok", "statuscode": 100},
           "data": {"1": {"id": 1, "mount_point": "Team"}, "2": {"id": 2, "mount_point": "Projects/Design"}}}}}]}
EOF
start_test_server --capabilities "$work/capabilities.json" --fixtures "$work/fixtures.json"
write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
# A second sync folder of alice's, for the server's folder Notes.
folder_settings notes "$notes" /Notes >>"$work/config/varenta-solvane-kesh.cfg"
start_program
wait_for "the team folders" 'grep -q "^GET /index.php/apps/groupfolders/folders?format=json&applicable=1 200$" "$requests"'
wait_for "the first sync" 'grep -q "SyncEngine finished without problem" "$log"'

open_tray_window "$log"
eval "$(xdotool getwindowgeometry --shell "$tray_window")"
# The header's buttons are 84 pixels wide and sit at the right of the row below the logo, 11
# pixels in from the window's edge: the featured app's at the far right, "Files" beside it.
button_y=$((Y + 84))
featured_x=$((X + WIDTH - 11 - 42))
files_x=$((featured_x - 84))
shoot tray-window

xdotool mousemove "$files_x" "$button_y" click 1
wait_for "the team-folder menu" 'grep -q "The team-folder menu is open" "$log"'
grep -q "The team-folder menu is open with 4 entries" "$log" \
    || fail "the team-folder menu did not list both sync folders and both team folders"
shoot team-folder-menu
xdotool key Escape
sleep 0.5

xdotool mousemove "$featured_x" "$button_y" click 1
wait_for "the assistant panel" 'grep -q "The assistant panel is shown" "$log"'
xdotool type --delay 20 "What is on the agenda?"
xdotool key Return
wait_for "the question on the server" 'grep -q "^POST /ocs/v2.php/taskprocessing/schedule" "$requests"'
wait_for "the answer bubble" 'grep -q "Assistant task .* answered" "$log"'
shoot assistant-answer
quit_program "$program_pid" "$work/output.txt"
echo "OK: the Files menu listed both sync folders and the team folders; the assistant answered"
echo "Screenshots in $out"
