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
# The desktop's notifications show at the bottom right, not at the top right over the tray
# icon that the scripts look at and measure (the test panels reserve no room at the top).
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-notifyd.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-notifyd" version="1.0">
  <property name="notify-location" type="uint" value="3"/>
</channel>
EOF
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
EOF
        folder_settings demo "$folder" /
    } >"$file"
}

# Prints the lines of the account's sync folder $1 at the local folder $2, synced with the
# server's folder $3, for the end of a configuration write_demo_config wrote.
folder_settings() {
    cat <<EOF
0\\Folders\\$1\\localPath=$2
0\\Folders\\$1\\targetPath=$3
0\\Folders\\$1\\paused=false
0\\Folders\\$1\\ignoreHiddenFiles=false
0\\Folders\\$1\\virtualFilesMode=off
0\\Folders\\$1\\version=2
EOF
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
    tray_kind=xembed
    # The tray owns its selection once its window is up.
    timeout 15 xdotool search --sync --class trayer >/dev/null
}

# Starts the Xfce desktop's window manager (once) and its panel at the top right of the screen,
# 200 pixels wide and 25 high as trayer's, holding only its status tray, which shows the
# program's icon as a StatusNotifier item (Qt then talks to the panel over the session bus and
# the panel draws the icon and its menu itself); the panel light (#EFEFEF) or, with $1 "dark",
# #1E2126. The panel's settings daemon is started here, so that it reads this session's files.
start_status_tray() {
    local rgba=(0.937255 0.937255 0.937255) folder="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    if [ "${1:-light}" = dark ]; then
        rgba=(0.117647 0.129412 0.149020)
    fi
    mkdir -p "$folder"
    cat >"$folder/xfce4-panel.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=2;x=0;y=0"/>
      <property name="length" type="double" value="15.625"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="24"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="${rgba[0]}"/><value type="double" value="${rgba[1]}"/>
        <value type="double" value="${rgba[2]}"/><value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
EOF
    start_window_manager
    "$(find /usr/lib -name xfconfd -type f -print -quit)" >"$work/xfconfd.txt" 2>&1 &
    settings_daemon_pid=$!
    pids+=("$settings_daemon_pid")
    wait_for "the panel's settings daemon" 'bus_name_owned org.xfce.Xfconf'
    xfce4-panel --sm-client-disable >"$work/panel.txt" 2>&1 &
    tray_pid=$!
    pids+=("$tray_pid")
    tray_kind=status
    wait_for "the panel's status tray" status_notifier_host_registered
}

# Starts the Xfce window manager, once.
start_window_manager() {
    if [ -z "${window_manager_pid:-}" ]; then
        xfwm4 --compositor=off --sm-client-disable >"$work/xfwm4.txt" 2>&1 &
        window_manager_pid=$!
        pids+=("$window_manager_pid")
    fi
}

# Starts the LXQt panel, a second StatusNotifier host (its status notifier plugin is the
# session's watcher as well), at the top right of the screen, 200 pixels wide and 24 high as the
# others, holding only that plugin, with the Xfce window manager. Its output, where it tells of
# calls to the items that went unanswered, goes to $work/lxqt-panel.txt.
start_lxqt_panel() {
    mkdir -p "$XDG_CONFIG_HOME/lxqt"
    cat >"$XDG_CONFIG_HOME/lxqt/panel.conf" <<'EOF'
[General]
__userfile__=true
panels=panel1

[panel1]
alignment=1
plugins=statusnotifier
position=Top
width=200
width-percent=false
panelSize=24
iconSize=22
hidable=false

[statusnotifier]
type=statusnotifier
EOF
    start_window_manager
    lxqt-panel >>"$work/lxqt-panel.txt" 2>&1 &
    tray_pid=$!
    pids+=("$tray_pid")
    tray_kind=lxqt
    wait_for "the LXQt panel's status tray" status_notifier_host_registered
}

# Starts the tray of the kind $1, "xembed" (trayer), "status" (the Xfce panel's status tray) or
# "lxqt" (the LXQt panel, in its own look), with a panel of the look $2, "light" or "dark".
start_tray_of_kind() {
    if [ "$1" = status ]; then
        start_status_tray "$2"
    elif [ "$1" = lxqt ]; then
        start_lxqt_panel
    else
        start_tray "$2"
    fi
}

# Ends the tray start_tray or start_status_tray started (the window manager stays).
stop_tray() {
    kill "$tray_pid" 2>/dev/null || true
    wait "$tray_pid" 2>/dev/null || true
    if [ "$tray_kind" = status ]; then
        kill "$settings_daemon_pid" 2>/dev/null || true
        wait "$settings_daemon_pid" 2>/dev/null || true
        # The panel's plugin runs in a process of its own, which ends after the panel: a window
        # search while its windows go fails on them.
        wait_for "the panel's windows to go" \
            '[ -z "$(xdotool search --classname "^(xfce4-panel|wrapper-2.0)\$" 2>/dev/null || true)" ]'
    fi
}

# Whether the session's StatusNotifier watcher has a host, a panel that shows the items.
status_notifier_host_registered() {
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
        2>/dev/null | grep -q true
}

# Whether a program owns the name $1 on the session bus.
bus_name_owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

# The program's icon: under trayer, its window embedded below trayer's panel (trayer keeps small
# windows of its own there too); on the status tray and the LXQt panel, the panel's window, where
# the panel draws the icon as its first item (see tray_icon_point).
tray_icon_window() {
    if [ "${tray_kind:-xembed}" != xembed ]; then
        gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
            --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
            2>/dev/null | grep -q "\['" || return 0
        if [ "$tray_kind" = lxqt ]; then
            xdotool search --onlyvisible --name '^LXQt Panel$' | head -1
        else
            xdotool search --onlyvisible --class xfce4-panel | head -1
        fi
        return
    fi
    # A window that goes while it is looked at is no icon: the look at it fails, not the script.
    for id in $(xdotool search --class trayer 2>/dev/null); do
        xwininfo -tree -id "$id" 2>/dev/null || true
    done | grep '"varenta_solvane_kesh"' | grep -o '0x[0-9a-f]*' | head -1 || true
}

# Where on tray_icon_window the icon is, as "x y".
tray_icon_point() {
    if [ "${tray_kind:-xembed}" != xembed ]; then
        echo "12 12"
    else
        echo "8 8"
    fi
}

# Where the icon is on the screen, as WxH+X+Y.
tray_icon_rect() {
    if [ "${tray_kind:-xembed}" != xembed ]; then
        echo "22x22+1081+1"
        return
    fi
    xwininfo -id "$(tray_icon_window)" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d\n", w, h, x, y }'
}

# Clicks the tray icon with the mouse button $1.
click_tray_icon() {
    local icon
    icon="$(tray_icon_window)"
    # shellcheck disable=SC2046 # the point is two arguments
    xdotool mousemove --window "$icon" $(tray_icon_point) click "$1"
}

# The tray icon's menu while it is shown, as its window's id: under trayer a popup of the
# program's own (a mapped window of the program other than its icon, left alone by window
# managers: override-redirect, and no tool tip or notification); on the status tray the popup
# menu of the panel's tray plugin (which runs in a process of its own, "wrapper-2.0"), built from
# the menu the program exports over the bus, and on the LXQt panel the panel's own; the plugin's
# tool tips are popups too, of another type.
tray_menu_window() {
    local id icon menu_class='^wrapper-2.0$'
    [ "${tray_kind:-xembed}" = lxqt ] && menu_class='^lxqt-panel$'
    if [ "${tray_kind:-xembed}" != xembed ]; then
        for id in $(xdotool search --onlyvisible --classname "$menu_class" 2>/dev/null); do
            xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU && echo "$id" && return 0
        done
        return 1
    fi
    icon="$(tray_icon_window)"
    for id in $(xdotool search --onlyvisible --classname '^varenta_solvane_kesh$' 2>/dev/null); do
        [ "$id" -ne "$((icon))" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes' \
            && ! xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -qE '_TOOLTIP|_NOTIFICATION' && echo "$id" && return 0
    done
    return 1
}

# Whether the tray icon's menu is shown.
tray_menu_shown() {
    tray_menu_window >/dev/null
}

# Picks the entry $1 (counted from the top) of the tray icon's menu with the keyboard, once the
# menu shows (up to 5 s): keys sent before reach no menu, and the menu that shows after them
# stays open over the icon, where the next click meant for the icon lands on the menu.
tray_menu_entry() {
    click_tray_icon 3 2>/dev/null || true # an icon that is just being replaced takes no click
    for _ in $(seq 50); do
        tray_menu_shown && break
        sleep 0.1
    done
    sleep 0.3 # the shown menu takes the keyboard
    xdotool key --repeat "$1" Down
    xdotool key Return
}

# Closes the tray icon's menu while it shows (up to 5 s).
close_tray_menu() {
    for _ in $(seq 25); do
        tray_menu_shown || return 0
        xdotool key Escape
        sleep 0.2
    done
}

# Opens the settings window from the tray menu, its entry $1 (by default its third: the window,
# "Pause sync", "Settings"), and sets settings to its id; calls the script's own fail when none
# opens.
open_settings_window() {
    settings=""
    for _ in $(seq 10); do
        tray_menu_entry "${1:-3}"
        sleep 1
        settings="$(xdotool search --onlyvisible --name '^Varenta Solvane Kesh Settings$' 2>/dev/null | head -1 || true)"
        [ -n "$settings" ] && break
        close_tray_menu
    done
    [ -n "$settings" ] || fail "the tray menu's Settings opened no settings window"
    # A window that came late answers an earlier try, whose menu may still show.
    close_tray_menu
}

# Clicks the tray icon until the program, logging into $1, shows its tray window (again, when it
# was shown before) and draws it; sets tray_window to the window's id.
open_tray_window() {
    local log="$1" icon="" shown
    shown="$(grep -c "Showing the tray window" "$log" || true)"
    wait_for "the tray icon" 'icon="$(tray_icon_window)"; [ -n "$icon" ]'
    tray_window=""
    for _ in $(seq 100); do
        click_tray_icon 1 2>/dev/null || true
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
    if [ -z "$tray_window" ]; then
        # What the clicks met, for the review: the screen, the icon and the tray's windows.
        import -window root "$out/no-tray-window.png" 2>/dev/null || true
        {
            echo "icon: $(tray_icon_window)"
            xdotool getmouselocation
            for id in $(xdotool search --class trayer 2>/dev/null); do xwininfo -tree -id "$id"; done
            xwininfo -root -tree
        } >"$out/no-tray-window.txt" 2>&1 || true
        fail "a click on the tray icon opened no tray window (the program told of $(grep -c "The tray icon was activated" "$log" || true) activations)"
    fi
    wait_for "the tray window's first frame" 'grep -q "The tray window is drawn" "$log"'
}

# The share (0 to 1) of what is drawn in the rectangle $2 (WxH+X+Y) of the image $1 over a
# panel of the colour $3 (RRGGBB) that stands out from the panel by the contrast ratio $4 (by
# relative luminance, 1 to 21): a pixel counts as drawn where it differs from the panel by 1.1.
readable_share() {
    convert "$1" -crop "$2" +repage txt:- | awk -v background="$3" -v floor="$4" '
        function digit(hex) { return index("0123456789abcdef", hex) - 1 }
        function channel(hex) {
            hex = tolower(hex)
            value = (digit(substr(hex, 1, 1)) * 16 + digit(substr(hex, 2, 1))) / 255
            return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ^ 2.4
        }
        function luminance(rgb) {
            return 0.2126 * channel(substr(rgb, 1, 2)) + 0.7152 * channel(substr(rgb, 3, 2)) \
                + 0.0722 * channel(substr(rgb, 5, 2))
        }
        BEGIN { panel = luminance(background) }
        match($0, /#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]/) {
            shown = luminance(substr($0, RSTART + 1, 6))
            ratio = shown > panel ? (shown + 0.05) / (panel + 0.05) : (panel + 0.05) / (shown + 0.05)
            if (ratio >= 1.1) {
                drawn++
                if (ratio >= floor) readable++
            }
        }
        END { printf "%.2f\n", drawn ? readable / drawn : 0 }'
}
