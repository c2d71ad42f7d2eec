#!/usr/bin/env bash
# Shows the brand gallery (test/gui/gallery) on real windows under a virtual X server and saves
# screenshots for review in <build>/gallery: gallery-light.png, gallery-dark.png and
# gallery-hover.png (light, the mouse over the enabled Primary button). Checks the Primary
# button's fill on the screen: normal, then the hover fill once xdotool moved the mouse there.
# Each gallery is quit as the program is (gui-session.sh's quit_program): a bad exit code or a
# sanitizer's report at its end fails the run.
# Usage: scripts/gui-gallery.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/gui_gallery"
[ -x "$program" ] || program="$build/test/gui/gui_gallery"

if [ -z "${TDC_GALLERY_INNER:-}" ]; then
    exec env TDC_GALLERY_INNER=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build"
fi

out="$build/gallery"
mkdir -p "$out"
source "$root/scripts/gui-session.sh"

# Ends the run as failed, with the errors of the gallery under way.
fail() {
    echo "FAIL: $*" >&2
    cat "$work/$mode.err" >&2 || true
    exit 1
}

# The colour of one screen pixel, as upper-case hex without "#".
screen_pixel() {
    import -window root "$work/screen.png"
    convert "$work/screen.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6
}

# Waits until the screen pixel has the colour; fails naming what it saw.
expect_pixel() {
    local x=$1 y=$2 wanted=$3 what=$4 seen=""
    for _ in $(seq 100); do
        seen="$(screen_pixel "$x" "$y")"
        [ "$seen" = "$wanted" ] && return 0
        sleep 0.1
    done
    fail "$what: the Primary button's fill is #$seen, not #$wanted"
}

# Starts the gallery in a mode and reads the Primary button's rectangle from its first line;
# px, py is a point inside its bevel, left of the label.
start() {
    mode="$1"
    LD_PRELOAD="$gl_driver" "$program" "$mode" >"$work/$mode.out" 2>"$work/$mode.err" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 300); do
        if read -r word x y width height <"$work/$mode.out" 2>/dev/null && [ "$word" = primary ]; then
            px=$((x + 6)) py=$((y + height / 2))
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || fail "the gallery ($mode) ended before its windows were drawn"
        sleep 0.1
    done
    fail "the gallery ($mode) did not draw its windows"
}

stop() {
    quit_program "$pid" "$work/$mode.err"
    if grep -q "^QML:" "$work/$mode.err"; then
        fail "the Style view reported warnings ($mode)"
    fi
}

# Dark first, with the mouse away from every window.
xdotool mousemove 1590 990
start --dark
expect_pixel "$px" "$py" 3D6BB0 "dark, normal"
import -window root "$out/gallery-dark.png"
stop

start --light
expect_pixel "$px" "$py" 0F6CBD "light, normal"
import -window root "$out/gallery-light.png"
xdotool mousemove "$((x + width / 2))" "$py"
expect_pixel "$px" "$py" 115EA3 "light, hovered"
import -window root "$out/gallery-hover.png"
stop

echo "OK: screenshots in $out (gallery-light.png, gallery-dark.png, gallery-hover.png)"
