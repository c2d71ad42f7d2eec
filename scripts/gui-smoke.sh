#!/usr/bin/env bash
# Starts the GUI program as a new user meets it: under a virtual X server with a system tray
# (trayer) and an empty configuration folder. Checks that the tray icon is embedded and a
# window is mapped, and saves a screenshot of the screen as <build>/gui-smoke.png for review.
# Usage: scripts/gui-smoke.sh [build folder]; TDC_SMOKE_NO_BUILD=1 skips building.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"

if [ -z "${TDC_SMOKE_INNER:-}" ]; then
    if [ -z "${TDC_SMOKE_NO_BUILD:-}" ]; then
        cmake --build "$build" --target varenta_solvane_kesh >/dev/null
    fi
    exec env TDC_SMOKE_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$build"
fi

source "$root/scripts/gui-session.sh"

trayer --edge top --align right --height 24 --widthtype pixel --width 200 --transparent false >/dev/null 2>&1 &
pids+=($!)
# The tray owns its selection once its window is up.
timeout 15 xdotool search --sync --class trayer >/dev/null

log="$work/run.log"
"$program" --confdir "$work/config" --logfile "$log" --logflush >"$work/output.txt" 2>&1 &
program_pid=$!
pids+=("$program_pid")

# Asked again until it answers: a window that goes while xdotool looks at it makes that search fail.
mapped=false
for _ in $(seq 600); do
    if xdotool search --onlyvisible --name 'Varenta Solvane Kesh' >/dev/null 2>&1; then
        mapped=true
        break
    fi
    sleep 0.1
done
if ! $mapped; then
    echo "FAIL: no window of the program was mapped" >&2
    cat "$work/output.txt" "$log" >&2 || true
    exit 1
fi
if ! grep -q "Tray icon shown, visible: true system tray available: true" "$log"; then
    echo "FAIL: the program did not log a visible tray icon" >&2
    grep -i "tray" "$log" >&2 || true
    exit 1
fi
# the picture once the window's first frame is on the screen
for _ in $(seq 300); do
    grep -q "The status window is drawn" "$log" && break
    sleep 0.1
done
import -window root "$build/gui-smoke.png"

"$program" --quit >/dev/null 2>&1 || true
wait "$program_pid"
echo "OK: tray icon embedded, window mapped; screenshot in $build/gui-smoke.png"
