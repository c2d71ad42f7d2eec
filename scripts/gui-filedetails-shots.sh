#!/usr/bin/env bash
# Shows a synced file's details window, the conflict dialog and the case-clash dialog on real
# windows under a virtual X server (test/gui/filedetailsshots), driven by xdotool, and saves the
# screenshots for review in <build>/filedetails-shots.
# Usage: scripts/gui-filedetails-shots.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/gui_filedetails_shots"
[ -x "$program" ] || program="$build/test/gui/gui_filedetails_shots"

if [ -z "${TDC_SHOTS_INNER:-}" ]; then
    exec env TDC_SHOTS_INNER=1 xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$build"
fi

out="$build/filedetails-shots"
mkdir -p "$out"
source "$root/scripts/gui-session.sh"
xdotool mousemove 1270 890
"$program" "$out"
echo "OK: screenshots in $out"
