#!/usr/bin/env bash
# The server's notifications in the tray, tried as a user meets them: under a virtual X server
# with a system tray (trayer), the GUI program runs with one account of alice's on the test
# server, which holds a share offer with "Accept" and "Decline", a chat message, an
# announcement without actions and a call that has just started. The call opens the ringing
# call window; once alice joins the call from another device (a POST to the call, as her
# browser would make) the window closes at the next check. In the tray window, "Accept" sends
# the share's action and its row goes; a reply typed under the chat message reaches the
# conversation and shows under the row; dismissing the announcement removes it on the server.
# Screenshots land in <build>/screenshots/notifications for review; the server's requests in
# <build>/screenshots/notifications/requests.txt.
# Usage: scripts/gui-notifications-demo.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=notifications
source "$root/scripts/gui-demo.sh"

start_tray

mkdir -p "$work/server/alice" "$work/sync" "$work/config"
notifications=/ocs/v2.php/apps/notifications/api/v2/notifications
cat >"$work/fixtures.json" <<JSON
{"notifications": {"alice": [
  {"notification_id": 11, "app": "files_sharing", "object_type": "remote_share", "object_id": "7", "age": 600,
   "subject": "Bob shared Plans with you", "message": "", "link": "/apps/files/",
   "actions": [{"label": "Accept", "link": "$notifications/11/action/accept", "type": "POST", "primary": true},
               {"label": "Decline", "link": "$notifications/11/action/decline", "type": "DELETE", "primary": false}]},
  {"notification_id": 12, "app": "brisal", "object_type": "chat", "object_id": "room1/55", "age": 300,
   "subject": "Bob wrote in Team", "message": "Lunch at noon?", "link": "/call/room1",
   "subjectRichParameters": {"user": {"type": "user", "id": "bob", "name": "Bob"}},
   "actions": [{"label": "View chat", "link": "/call/room1", "type": "WEB", "primary": false}]},
  {"notification_id": 13, "app": "admin_notifications", "object_type": "admin_notifications", "object_id": "3",
   "age": 1200, "subject": "Maintenance tonight", "message": "The server restarts at 22:00.", "link": "",
   "actions": []},
  {"notification_id": 14, "app": "brisal", "object_type": "call", "object_id": "room2", "age": 1,
   "subject": "Bob is calling you", "message": "", "link": "/call/room2",
   "subjectRichParameters": {"user": {"type": "user", "id": "bob", "name": "Bob"}},
   "actions": [{"label": "Answer call", "link": "/call/room2", "type": "WEB", "primary": true}]}]},
 "conversations": {"room1": [], "room2": ["bob"]}}
JSON
start_test_server --fixtures "$work/fixtures.json" --user bob:secret

write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
start_program

# The call, a second old, rings in a window of its own, which checks the call every 5 s.
wait_for "the notifications" 'grep -q "^GET $notifications?format=json 200$" "$requests"'
call_window=""
wait_for "the call window" 'call_window="$(xdotool search --onlyvisible --name "^Incoming call$" 2>/dev/null | head -1)"; [ -n "$call_window" ]'
wait_for "the first check of the call" 'grep -q "^GET /ocs/v2.php/apps/brisal/api/v[14]/call/room2?format=json 200$" "$requests"'
sleep 0.5 # the window's frame reaches the screen
import -window "$call_window" "$out/call-window.png"
import -window root "$out/call-window-screen.png"
curl -sf -u alice:secret -H "OCS-APIREQUEST: true" -X POST \
    "$server_url/ocs/v2.php/apps/brisal/api/v4/call/room2?format=json" >/dev/null \
    || fail "alice could not join the call"
wait_for "the joined call's check" 'grep -q "Found own account ID in participants list" "$log"'
wait_for "the call window to close" '! xdotool search --onlyvisible --name "^Incoming call$" >/dev/null 2>&1'

# The tray lists the share offer, the call, the chat message and the announcement, newest and
# actionable first.
open_tray_window "$log"
eval "$(xdotool getwindowgeometry --shell "$tray_window")"
shoot() {
    sleep 0.5 # the frame reaches the screen
    import -window "$tray_window" "$out/$1.png"
}
shoot tray
# Clicks at ($1, $2) in the tray window and waits for a condition ($4, a shell command).
press() {
    local dx="$1" dy="$2" what="$3"
    shift 3
    xdotool mousemove "$((X + dx))" "$((Y + dy))" click 1
    wait_for "$what" "$@"
}
listed() {
    curl -sf -u alice:secret -H "OCS-APIREQUEST: true" "$server_url$notifications?format=json"
}

# "Accept" under the share offer sends its action; the row goes.
press 314 310 "the share's accept action" 'grep -q "^POST $notifications/11/action/accept 200$" "$requests"'
wait_for "the accepted share's row to go" 'grep -q "Notification Request to Server succeeded" "$log"'
! listed | grep -q '"notification_id":11' || fail "the accepted share is still listed on the server"
shoot accepted

# The announcement, now the last row, is dismissed with its close button.
press 411 466 "the announcement dismissed" 'grep -q "^DELETE $notifications/13" "$requests"'
! listed | grep -q '"notification_id":13' || fail "the dismissed announcement is still listed on the server"
shoot dismissed

# "Reply" under the chat message opens the reply field below the message; typed into it, Enter
# sends the text to the conversation.
press 400 407 "the reply field" 'sleep 0.5'
shoot reply-field
xdotool mousemove "$((X + 180))" "$((Y + 430))" click 1
xdotool type --delay 20 "See you there"
xdotool key Return
# The request layer sends a POST's items as its form body; the server keeps the message and
# answers it back, and the row shows it.
wait_for "the reply in the conversation" 'grep -q "^POST /ocs/v2.php/apps/brisal/api/v1/chat/room1 200$" "$requests"'
shoot replied
quit_program "$program_pid" "$work/output.txt"
echo "OK: the call window closed once alice joined; share accepted, announcement dismissed, chat answered"
echo "Screenshots in $out"
