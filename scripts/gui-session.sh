# Sourced by the scripts that show the GUI under a virtual X server: a temporary home with its
# own XDG folders (no real configuration is read or written), the display instead of the
# offscreen platform, and a clean-up on exit that ends every process listed in pids.
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

# A sanitized program checks for leaks when it ends, with the tests' suppressions. The display's
# GL driver is unloaded when the display connection closes, and the blocks its variables still
# point at would then look leaked: the program is started with the driver preloaded
# (LD_PRELOAD="$gl_driver"), which keeps it loaded to the end, a library ahead of the sanitizer's.
export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/test/sanitizers/leaks.supp:print_suppressions=0"
gl_driver="$(find /usr/lib -path '*/dri/swrast_dri.so' -print -quit 2>/dev/null)"

# Asks the running program (its process id $1, a child of this shell, its output in the file $2)
# to quit and waits up to 60 s for its end. Calls the script's own fail when it does not end, ends
# with an error (the sanitizer's exit code for a leak, too) or its output holds a sanitizer's
# report, which is then printed.
quit_program() {
    local pid="$1" output="$2" status=0
    "$program" --quit >/dev/null 2>&1 || true
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not quit"
    wait "$pid" || status=$?
    if [ "$status" -ne 0 ] || grep -q "ERROR: [A-Za-z]*Sanitizer" "$output"; then
        sed -n '/ERROR: [A-Za-z]*Sanitizer/,$p' "$output" >&2
        fail "the program ended with exit code $status or a sanitizer's report (in its output above)"
    fi
}

# Where the usage events of a run go unless the run names a collector of its own: the discard
# port on loopback, where nothing listens. Every configuration a run writes names one, so that no
# run ever posts to the public collection host.
unused_collector=127.0.0.1:9

# Prints the general section of a configuration whose collector is $1; more lines of that section
# ("key=value") may follow as further arguments.
general_settings() {
    local collector="$1"
    shift
    printf '[General]\nanalyticsCollectorHost=%s\n' "$collector"
    if [ $# -gt 0 ]; then
        printf '%s\n' "$@"
    fi
    printf '\n'
}

# Writes into the file $1 a configuration with one account of alice's on the server at $2 and
# one folder "demo" at the local folder $3 (ending in "/") synced with the server's root; more
# lines of the program's own section ("key=value") may follow as further arguments.
write_demo_config() {
    local file="$1" url="$2" folder="$3"
    shift 3
    {
        general_settings "$unused_collector"
        if [ $# -gt 0 ]; then
            printf '[Varenta Solvane Kesh]\n'
            printf '%s\n' "$@"
            printf '\n'
        fi
        cat <<EOF
[Accounts]
version=13
0\\url=$url
0\\authType=webflow
0\\webflow_user=alice
0\\dav_user=alice
0\\version=13
0\\Folders\\demo\\localPath=$folder
0\\Folders\\demo\\targetPath=/
0\\Folders\\demo\\paused=false
0\\Folders\\demo\\ignoreHiddenFiles=false
0\\Folders\\demo\\virtualFilesMode=off
0\\Folders\\demo\\version=2
EOF
    } >"$file"
}

# Waits up to 30 s for a condition (a shell command), else calls the script's own fail.
wait_for() {
    local what="$1"
    shift
    for _ in $(seq 300); do
        if eval "$@"; then
            return 0
        fi
        sleep 0.1
    done
    fail "timed out waiting for $what"
}

# Sets the desktop's colour scheme, $1 "light" or "dark" (qt6ct's "darker" scheme), as a desktop
# hands it to Qt programs: through the qt6ct platform theme, which programs started from here on
# take (QT_QPA_PLATFORMTHEME), and which a running one follows a few seconds after a change. The
# file is replaced in one step, so the theme, which watches its folder, reads it whole.
colour_scheme() {
    local folder="$XDG_CONFIG_HOME/qt6ct"
    mkdir -p "$folder"
    {
        printf '[Appearance]\nstyle=Fusion\n'
        if [ "$1" = dark ]; then
            printf 'custom_palette=true\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n'
        else
            printf 'custom_palette=false\n'
        fi
    } >"$folder/qt6ct.conf.new"
    mv "$folder/qt6ct.conf.new" "$folder/qt6ct.conf"
    export QT_QPA_PLATFORMTHEME=qt6ct
}

# TDC_COLOUR_SCHEME=dark: every session script runs on a dark desktop.
if [ "${TDC_COLOUR_SCHEME:-light}" = dark ]; then
    colour_scheme dark
fi

# Starts trayer as the system tray at the top right of the screen, its panel light (trayer's own
# grey) or, with $1 "dark", tinted almost black (#1D2025) as most desktops' panels are.
start_tray() {
    local look=(--transparent false)
    if [ "${1:-light}" = dark ]; then
        look=(--transparent true --tint 0x1E2126 --alpha 0)
    fi
    trayer --edge top --align right --height 24 --widthtype pixel --width 200 "${look[@]}" >/dev/null 2>&1 &
    tray_pid=$!
    pids+=("$tray_pid")
    # The tray owns its selection once its window is up.
    timeout 15 xdotool search --sync --class trayer >/dev/null
}

# The program's icon: its window embedded below trayer's panel (trayer keeps small windows of
# its own there too).
tray_icon_window() {
    for id in $(xdotool search --class trayer); do xwininfo -tree -id "$id"; done \
        | grep '"varenta_solvane_kesh"' | grep -o '0x[0-9a-f]*' | head -1
}

# Whether the program shows a popup of its own, as the tray icon's menu: a window of the program
# other than its icon that is mapped and left alone by window managers (override-redirect).
tray_menu_shown() {
    local id icon
    icon="$(tray_icon_window)"
    for id in $(xdotool search --onlyvisible --classname '^varenta_solvane_kesh$' 2>/dev/null); do
        [ "$id" -ne "$((icon))" ] && xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && return 0
    done
    return 1
}

# Picks the entry $1 (counted from the top) of the tray icon's menu with the keyboard.
tray_menu_entry() {
    local icon
    icon="$(tray_icon_window)"
    xdotool mousemove --window "$icon" 8 8 click 3
    sleep 0.5 # the menu opens
    xdotool key --repeat "$1" Down
    xdotool key Return
}

# Opens the settings window from the tray menu (its third entry: the window, "Pause sync",
# "Settings") and sets settings to its id; calls the script's own fail when none opens.
open_settings_window() {
    settings=""
    for _ in $(seq 10); do
        tray_menu_entry 3
        sleep 1
        settings="$(xdotool search --onlyvisible --name '^Varenta Solvane Kesh Settings$' 2>/dev/null | head -1 || true)"
        [ -n "$settings" ] && break
        xdotool key Escape
    done
    [ -n "$settings" ] || fail "the tray menu's Settings opened no settings window"
}

# Clicks the tray icon until the program, logging into $1, shows its tray window (again, when it
# was shown before) and draws it; sets tray_window to the window's id.
open_tray_window() {
    local log="$1" icon="" shown
    shown="$(grep -c "Showing the tray window" "$log" || true)"
    wait_for "the tray icon" 'icon="$(tray_icon_window)"; [ -n "$icon" ]'
    tray_window=""
    for _ in $(seq 100); do
        xdotool mousemove --window "$icon" 8 8 click 1 2>/dev/null || true
        for _ in $(seq 20); do
            # The icon carries the program's name too.
            if [ "$(grep -c "Showing the tray window" "$log" || true)" -gt "$shown" ]; then
                tray_window="$(xdotool search --onlyvisible --name '^Varenta Solvane Kesh$' 2>/dev/null \
                    | grep -vx "$((icon))" | head -1 || true)"
            fi
            [ -n "$tray_window" ] && break 2
            sleep 0.1
        done
    done
    [ -n "$tray_window" ] || fail "a click on the tray icon opened no tray window"
    wait_for "the tray window's first frame" 'grep -q "The tray window is drawn" "$log"'
}
