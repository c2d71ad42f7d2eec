#!/usr/bin/env bash
# Shows an account's connection settings and the ignored-files editor on real windows under a
# virtual X server (test/gui/connectionshots), driven by xdotool, and saves the screenshots for
# review in <build>/connection-shots.
# Usage: scripts/gui-connection-shots.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/gui_connection_shots"
[ -x "$program" ] || program="$build/test/gui/gui_connection_shots"

if [ -z "${TDC_SHOTS_INNER:-}" ]; then
    exec env TDC_SHOTS_INNER=1 xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$build"
fi

# No session bus: the first label asks for one for the accessibility bridge, and letting
# the D-Bus library start one forks the multi-threaded test program, whose child hung now and
# then before it could run the launcher (the step "connection security menu" never ended).
export DBUS_SESSION_BUS_ADDRESS="unix:path=$build/connection-shots/no-session-bus"
out="$build/connection-shots"
mkdir -p "$out"
source "$root/scripts/gui-session.sh"
xdotool mousemove 1270 890
"$program" "$out"
echo "OK: screenshots in $out"
