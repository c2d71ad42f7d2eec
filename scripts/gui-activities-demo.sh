#!/usr/bin/env bash
# The tray's activity stream, tried as a user meets it: under a virtual X server with a system
# tray (trayer), the GUI program runs with one account of alice's on the test server, whose
# user has 120 activities (rich subjects, a PDF and an image preview; from the 96th on older
# than 30 days). The first page is answered three seconds late: opening the tray window shows
# the fetching row, then the activities. Turning the mouse wheel to the end of the first page
# fetches the next one (the server records "since" with the last id of the first page); the
# list stops at the first activity older than 30 days and ends with the more-activities row;
# the scroll-to-top button brings the first row back.
# Screenshots land in <build>/screenshots/activities for review; the server's requests in
# <build>/screenshots/activities/requests.txt.
# Usage: scripts/gui-activities-demo.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=activities
source "$root/scripts/gui-demo.sh"

# Saves the tray window as $out/$1.png once its frame is on the screen.
shoot() {
    sleep 0.5 # the frame reaches the screen
    import -window "$tray_window" "$out/$1.png"
}

start_tray

# Activities 120 down to 1, ten minutes apart; from the 96th (id 25) on older than 30 days.
# Ann changes notes; id 118 carries a PDF preview, id 117 an image preview of alice's photo.
mkdir -p "$work/server/alice" "$work/sync" "$work/config"
convert -size 96x64 gradient:orange-purple "$work/server/alice/photo.png"
{
    printf '{"activities": {"alice": ['
    for id in $(seq 120 -1 1); do
        n=$((121 - id))
        age=$((n * 600))
        [ "$n" -ge 96 ] && age=$((31 * 24 * 3600 + n * 600))
        file="note-$id.txt" previews="" mime="text/plain"
        if [ "$id" -eq 118 ]; then
            file="report.pdf" mime="application/pdf"
        fi
        if [ "$id" -eq 117 ]; then
            file="photo.png" mime="image/png"
        fi
        if [ "$id" -ge 117 ] && [ "$id" -le 118 ]; then
            previews=", \"previews\": [{\"link\": \"/f/$id\", \"mimeType\": \"$mime\", \"fileId\": $id, \"view\": \"files\", \"filename\": \"$file\", \"source\": \"/remote.php/dav/files/alice/photo.png\", \"isMimeTypeIcon\": false}]"
        fi
        [ "$id" -ne 120 ] && printf ','
        printf '{"activity_id": %d, "app": "files", "type": "file_changed", "user": "ann", "age": %d,
          "subject": "Ann changed %s", "subject_rich": ["{user} changed {file}", {
            "user": {"type": "user", "id": "ann", "name": "Ann"},
            "file": {"type": "file", "id": "%d", "name": "%s", "path": "Notes/%s", "link": "/f/%d"}}],
          "message": "", "object_type": "files", "object_id": %d, "object_name": "/Notes/%s",
          "link": "/apps/files/?dir=/Notes", "icon": "/icons/change.svg"%s}\n' \
            "$id" "$age" "$file" "$id" "$file" "$file" "$id" "$id" "$file" "$previews"
    done
    printf ']},\n "slow": [{"method": "GET", "path": "/ocs/v2.php/apps/activity/api/v2/activity", "delayMs": 3000, "times": 1}]}\n'
} >"$work/fixtures.json"
start_test_server --fixtures "$work/fixtures.json"

# No synced folder: the list holds nothing before the first page, so the fetching row shows.
write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
sed -i '/\\Folders\\/d' "$work/config/varenta-solvane-kesh.cfg"
start_program

# Opening the tray window fetches the first page; while the server takes its time, the list
# shows the fetching row.
open_tray_window "$log"
wait_for "the first activity request" 'grep -q "Start fetching activities for" "$log"'
shoot fetching
first_page="GET /ocs/v2.php/apps/activity/api/v2/activity?previews=true&since=0&limit=50&format=json 200"
wait_for "the first page" 'grep -qxF "$first_page" "$requests"'
# The rows are drawn once their icons are asked for.
wait_for "the first page's rows" 'grep -q "^GET /icons/change.svg 200$" "$requests"'
shoot first-page

# The wheel over the list brings its end into view, which fetches the page after id 71.
eval "$(xdotool getwindowgeometry --shell "$tray_window")"
xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT * 2 / 3))"
second_page="GET /ocs/v2.php/apps/activity/api/v2/activity?previews=true&since=71&limit=50&format=json 200"
wait_for "the second page" 'xdotool click --repeat 5 --delay 20 5; grep -qxF "$second_page" "$requests"'
wait_for "the more-activities row" 'grep -q "end with the more-activities row" "$log"'
# The end of the list: the oldest activity kept (id 25, over 30 days old), then the row that
# leads to the Activity app.
for _ in $(seq 40); do xdotool click --repeat 10 --delay 10 5; done
shoot end
# Paging is done: no page after id 25 was asked for (the tray's timer may refresh the first).
! grep -q "^GET /ocs/v2.php/apps/activity/api/v2/activity?previews=true&since=25&" "$requests" \
    || fail "the list asked for more activities after the more-activities row"

# The scroll-to-top button, 30 pixels round, sits in the bottom right corner of the list, over
# its scroll bar.
button_x=$((X + WIDTH - 26)) button_y=$((Y + HEIGHT - 26))
xdotool mousemove "$button_x" "$button_y"
sleep 0.3
import -window "$tray_window" "$out/scroll-to-top-button.png"
xdotool click 1
wait_for "the list back at its first row" 'grep -q "The activity list is back at its first row" "$log"'
shoot top
quit_program "$program_pid" "$work/output.txt"
echo "OK: fetching row, first page, second page after id 71, more-activities row, back to the top"
echo "Screenshots in $out"
