#!/usr/bin/env bash
# Shows the brand gallery (test/gui/gallery) on real windows under a virtual X server and saves
# screenshots for review in <build>/gallery: gallery-light.png, gallery-dark.png and
# gallery-hover.png (light, the mouse over the enabled Primary button). Checks the Primary
# button's fill on the screen: normal, then the hover fill once xdotool moved the mouse there.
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
    echo "FAIL: $what: the Primary button's fill is #$seen, not #$wanted" >&2
    exit 1
}

# Starts the gallery in a mode and reads the Primary button's rectangle from its first line;
# px, py is a point inside its bevel, left of the label.
start() {
    "$program" "$1" >"$work/$1.out" 2>"$work/$1.err" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 300); do
        if read -r word x y width height <"$work/$1.out" 2>/dev/null && [ "$word" = primary ]; then
            px=$((x + 6)) py=$((y + height / 2))
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "FAIL: the gallery ($1) ended before its windows were drawn" >&2
            cat "$work/$1.err" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "FAIL: the gallery ($1) did not draw its windows" >&2
    cat "$work/$1.err" >&2
    exit 1
}

stop() {
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    if grep -q "^QML:" "$work/$1.err"; then
        echo "FAIL: the Style view reported warnings ($1)" >&2
        cat "$work/$1.err" >&2
        exit 1
    fi
}

# Dark first, with the mouse away from every window.
xdotool mousemove 1590 990
start --dark
expect_pixel "$px" "$py" 3D6BB0 "dark, normal"
import -window root "$out/gallery-dark.png"
stop --dark

start --light
expect_pixel "$px" "$py" 0F6CBD "light, normal"
import -window root "$out/gallery-light.png"
xdotool mousemove "$((x + width / 2))" "$py"
expect_pixel "$px" "$py" 115EA3 "light, hovered"
import -window root "$out/gallery-hover.png"
stop --light

echo "OK: screenshots in $out (gallery-light.png, gallery-dark.png, gallery-hover.png)"
