#!/usr/bin/env bash
# Opening a server file for local editing and the server's file actions, tried as a user meets
# them: under a virtual X server with a system tray (trayer), the GUI program runs with one
# folder of alice's on the test server. The desktop entry of the program and a recording
# text/plain handler are installed into a temporary XDG data folder; xdg-open hands the
# server's "varenta://open" link to the desktop, which starts a second instance of the program
# that forwards the link to the running one. That one has the server check the token, lists
# the file's folder (answered late, so that the loading window can be seen), syncs the file,
# locks it and opens it with the text/plain handler. Then "FILE_ACTIONS:<file>" sent with socat
# to the program's socket opens the file-actions window; a click on its action makes the
# request and shows the server's answer.
# Screenshots land in <build>/screenshots/editlocally for review; the server's requests in
# <build>/screenshots/editlocally/requests.txt.
# Usage: scripts/editlocally-demo.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

demo_name=editlocally
source "$root/scripts/gui-demo.sh"

start_tray

# The server: alice's report, a file action for text files that answers with a link, the
# listing of Docs answered eight seconds late, and a local-editor token for the report.
mkdir -p "$work/server/alice/Docs" "$work/sync" "$work/config"
echo "quarterly report" >"$work/server/alice/Docs/report.txt"
cat >"$work/capabilities.json" <<'EOF'
{"client_integration": {"demo": {"context-menu": [
    {"name": "Convert to PDF", "url": "/ocs/v2.php/apps/demo/convert", "method": "POST",
     "mimetype_filters": "text/", "params": {"fileId": "{fileId}", "filePath": "{filePath}"}, "icon": ""}]}}}
EOF
cat >"$work/fixtures.json" <<'EOF'
{"fileActions": {"apps/demo/convert": {"root": {"rows": [{"children": [
    {"element": "URL", "text": "Open report.pdf", "url": "/f/42"}]}]}}},
 "slow": [{"method": "PROPFIND", "path": "/remote.php/dav/files/alice/Docs*", "delayMs": 8000}]}
EOF
"$build/bin/cirrane_test_server" --root "$work/server" --listen 127.0.0.1:0 --user alice:secret \
    --capabilities "$work/capabilities.json" --fixtures "$work/fixtures.json" \
    --local-editor-token alice:Docs/report.txt --request-log "$requests" >"$work/server.txt" 2>&1 &
pids+=($!)
wait_for "the test server" '[ "$(wc -l <"$work/server.txt")" -ge 2 ]'
server_url="$(head -1 "$work/server.txt")"
token="$(sed -n 's/^local-editor-token: //p' "$work/server.txt")"
[ "${#token}" -eq 128 ] || fail "no local-editor token from the server"

write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
XDG_DATA_HOME="$keyring_data_home" QT_QPA_PLATFORM=offscreen \
    "$build/bin/gui_store_app_password" "$work/config" "$server_url" alice 0 secret

# The desktop: the program's entry as installed, found on PATH, and a text/plain handler that
# records what it is asked to open.
applications="$XDG_DATA_HOME/applications"
mkdir -p "$applications" "$XDG_CONFIG_HOME"
cp "$root/src/gui/varenta_solvane_kesh.desktop" "$applications/"
export PATH="$build/bin:$PATH"
cat >"$work/record-open.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.txt"
EOF
chmod +x "$work/record-open.sh"
cat >"$applications/record-open.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Recording editor
Exec=$work/record-open.sh %f
MimeType=text/plain;
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/varenta=varenta_solvane_kesh.desktop
text/plain=record-open.desktop
EOF
[ "$(xdg-mime query default x-scheme-handler/varenta)" = varenta_solvane_kesh.desktop ] \
    || fail "the desktop does not hand varenta links to the program"

LD_PRELOAD="$gl_driver" "$program" --confdir "$work/config" --logfile "$log" --logflush >"$work/output.txt" 2>&1 &
program_pid=$!
pids+=("$program_pid")
file="$work/sync/Docs/report.txt"
wait_for "the first sync of Docs/report.txt" '[ -f "$file" ]'
# The first run is over once the folder's database knows the file: the next run is the link's.
wait_for "the end of the first sync" 'grep -q "SyncEngine finished without problem" "$log"'

host_port="${server_url#*://}"
host_port="${host_port%%/*}"
# xdg-open waits for the second instance, which forwards the link and ends.
timeout 60 xdg-open "varenta://open/alice@$host_port/Docs/report.txt?token=$token" >"$work/xdg-open.txt" 2>&1 \
    || fail "xdg-open did not hand the link on within 60 s: $(cat "$work/xdg-open.txt")"
wait_for "the token check" 'grep -q "^POST /ocs/v2.php/apps/files/api/v1/openlocaleditor/$token" "$requests"'
# The listing of Docs takes eight seconds: the loading window, 320 pixels wide, is up meanwhile.
# (The link's check shows one briefly before the job shows its own.) The window is taken on its
# own: it is translucent, and without a compositor the screen shows none of it; import waits
# for ever on a window that is gone, so it gets a few seconds. Until its first frame comes, a
# window is one flat colour.
loading_window_shot() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
        if xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: 320x"; then
            timeout 5 import -window "$id" "$out/loading-window.png" 2>/dev/null \
                && [ "$(convert "$out/loading-window.png" -format %k info:)" -gt 1 ] && return 0
        fi
    done
    return 1
}
wait_for "the loading window's first frame" 'grep -q "The edit locally loading window is drawn" "$log"'
wait_for "the loading window's screenshot" loading_window_shot
wait_for "the report opened by the text/plain handler" 'grep -qx "$file" "$work/opened.txt" 2>/dev/null'
grep -q "^PROPFIND /remote.php/dav/files/alice/Docs" "$requests" || fail "no listing of Docs"
grep -q "^LOCK /remote.php/dav/files/alice/Docs/report.txt .* X-User-Lock-Type: 2$" "$requests" \
    || fail "no token lock of the report"
import -window root "$out/opened.png"

socket="$(find "$XDG_RUNTIME_DIR" -type s -name socket | head -1)"
[ -n "$socket" ] || fail "the program's socket is missing"
printf 'FILE_ACTIONS:%s\n' "$file" | socat -t 2 - "UNIX-CONNECT:$socket" >/dev/null
wait_for "the file-actions window" 'xdotool search --onlyvisible --name "^File actions for" >/dev/null 2>&1'
window="$(xdotool search --onlyvisible --name "^File actions for" | head -1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
sleep 0.5
import -window root "$out/file-actions.png"
# The first action's row lies below the header (file icon, path, close button) and its rule,
# about 85 pixels from the window's top with the brand's spacing; a click that misses it is
# tried a little higher or lower.
for dy in 85 75 95 105 65; do
    xdotool mousemove "$((X + WIDTH / 2))" "$((Y + dy))" click 1
    for _ in $(seq 20); do
        grep -q "^POST /ocs/v2.php/apps/demo/convert.* 200$" "$requests" && break 2
        sleep 0.1
    done
done
grep -q "^POST /ocs/v2.php/apps/demo/convert.* 200$" "$requests" || fail "the action's request did not reach the server"
sleep 1
import -window root "$out/file-action-answer.png"
# Closing the loading window left no message of the QML engine.
fail_on_qml_messages
quit_program "$program_pid" "$work/output.txt"
echo "OK: the link opened the report (token checked, listed, locked), the file action answered"
echo "Screenshots in $out"
