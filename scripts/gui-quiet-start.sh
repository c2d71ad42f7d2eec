#!/usr/bin/env bash
# The program's start as a user meets it each time the desktop session begins, on the two
# StatusNotifier panels a Linux desktop offers, the Xfce panel's status tray and the LXQt panel:
# under a virtual X server with the Xfce window manager, the program starts again and again on an
# existing configuration (alice's account on the test server and one folder), its app password
# stored in a Secret Service of the run's own and read back from there at each start. Each start
# is measured from the launch until the folder's first sync is done and a further second passed:
# - no window of the program's is mapped before the user opens one (looked at every tenth of a
#   second);
# - the tray icon is registered with the panel's StatusNotifier watcher (the time it took);
# - the event loop never stops long (scripts/event-loop-probe.py times the program's answers on
#   its shell-integration socket); the longest stop is reported;
# - the panel left no call to the program's icon unanswered (its own log).
# The last start on each panel holds the panel still for a few seconds from the moment it
# registered the icon, as a panel busy with other work or with a call of its own to the program
# is: the program's event loop must run meanwhile (a program that asks such a panel and waits
# stands still until the panel answers, up to the bus's 25 s timeout).
# Fails when a window is mapped, when the icon is not registered within 30 s, when the event
# loop stops for longer than TDC_QUIET_MAX_STOP_MS (by default 8000, far below the bus's 25 s
# call timeout, above what a sanitized build takes to load its windows on a busy machine), when
# it stands still while the panel is busy, or when the panel logged an unanswered call. Each
# start's figures are printed and land in <build>/screenshots/quiet-start/starts.txt, with the
# logs.
# Usage: scripts/gui-quiet-start.sh [build folder]; TDC_DEMO_NO_BUILD=1 skips building,
# TDC_QUIET_STARTS sets the number of plain starts on each panel (3), TDC_QUIET_BUSY_SECONDS how
# long the panel is held still in the last one (6; 0 leaves it out), TDC_QUIET_PANELS the
# panels ("xfce lxqt").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bin/varenta_solvane_kesh"
starts="${TDC_QUIET_STARTS:-3}"
max_stop_ms="${TDC_QUIET_MAX_STOP_MS:-8000}"
busy_seconds="${TDC_QUIET_BUSY_SECONDS:-6}"

demo_name=quiet-start
source "$root/scripts/gui-demo.sh"
figures="$out/starts.txt"
: >"$figures"
# A panel held still goes on before the session ends, else it would outlive it stopped.
trap 'if [ -n "${held_panel:-}" ]; then kill -CONT "$held_panel" 2>/dev/null || true; fi; cleanup' EXIT

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# The items the panel's StatusNotifier watcher lists.
registered_items() {
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
        2>/dev/null || true
}

# Whether the panel's watcher lists an icon of the program with the process id $1 (an item is
# named by its bus connection).
icon_registered() {
    local name
    for name in $(registered_items | grep -o "'[^'/]*" | tr -d "'"); do
        gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -q "uint32 $1,)" && return 0
    done
    return 1
}

# Watches the program with the process id $1, launched at the time $2 (ms), until it ends or
# the file $3 appears: writes "registered <ms>" once its icon is registered and "mapped <ms>
# <window> <name>" for each of its windows seen mapped, into the file $4.
watch_start() {
    local pid="$1" launched="$2" stop="$3" events="$4" id
    while kill -0 "$pid" 2>/dev/null && [ ! -e "$stop" ]; do
        if ! grep -q "^registered" "$events" && icon_registered "$pid"; then
            echo "registered $(($(now_ms) - launched))" >>"$events"
        fi
        for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
            grep -q " $id " "$events" 2>/dev/null \
                || echo "mapped $(($(now_ms) - launched)) $id $(xdotool getwindowname "$id" 2>/dev/null || true)" >>"$events"
        done
        sleep 0.1
    done
}

# How many calls to an item the panels logged as unanswered so far.
unanswered_calls() {
    cat "$work/lxqt-panel.txt" "$work/panel.txt" | grep -c "NoReply" || true
}

# The process id of the panel's StatusNotifier watcher.
watcher_process() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.kde.StatusNotifierWatcher | sed 's/.*uint32 \([0-9]*\).*/\1/'
}

# Holds the panel still for $busy_seconds from the moment it registered the icon of the program
# with the process id $1 (noted in $events), as a panel busy with other work (or waiting for a
# call of its own to this program) is; sets frozen and resumed to the times (ms).
hold_panel_after_registration() {
    local panel_process
    panel_process="$(watcher_process)"
    for _ in $(seq 3000); do
        icon_registered "$1" && break
    done
    frozen="$(now_ms)"
    held_panel="$panel_process"
    kill -STOP "$panel_process"
    echo "registered $((frozen - launched))" >>"$events"
    sleep "$busy_seconds"
    resumed="$(now_ms)"
    kill -CONT "$panel_process"
    held_panel=""
}

# One start of the program on the panel $1, the $2th, with $3 "busy" the panel held still once
# it registered the icon: measures it as above and appends its figures to $figures; fails on a
# fault. A busy panel must not hold up the program: its event loop runs while the panel is still.
measure_start() {
    local panel="$1" number="$2" busy="${3:-}" launched stop events probe watcher longest first registered unanswered
    local frozen="" resumed="" label="$1 start $2"
    [ -n "$busy" ] && label="$label, the panel busy for $busy_seconds s once it registered the icon"
    log="$work/run-$panel-$number.log"
    events="$work/events-$panel-$number.txt"
    probe="$work/probe-$panel-$number.txt"
    stop="$work/stop-$panel-$number"
    unanswered="$(unanswered_calls)"
    : >"$events"
    XDG_DATA_HOME="$keyring_data_home" QT_QPA_PLATFORM=offscreen \
        "$build/bin/gui_store_app_password" "$work/config" "$server_url" alice 0 secret
    rm -f "$XDG_RUNTIME_DIR/varenta_solvane_kesh/socket"
    launched="$(now_ms)"
    LD_PRELOAD="$gl_driver" "$program" --confdir "$work/config" --logfile "$log" --logflush >"$work/output.txt" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
    python3 "$root/scripts/event-loop-probe.py" "$XDG_RUNTIME_DIR/varenta_solvane_kesh/socket" "$probe" &
    pids+=($!)
    probe_pid=$!
    watch_start "$program_pid" "$launched" "$stop" "$events" &
    watcher=$!
    pids+=("$watcher")
    if [ -n "$busy" ]; then
        hold_panel_after_registration "$program_pid"
    fi
    # A call that waits for the bus's timeout takes 25 s: the first sync may come later than
    # wait_for waits.
    for _ in $(seq 900); do
        grep -q "SyncEngine finished without problem" "$log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "SyncEngine finished without problem" "$log" || fail "no first sync within 90 s"
    wait_for "the tray icon's registration (registered: $(registered_items))" 'grep -q "^registered" "$events"'
    sleep 1 # what follows the first sync
    touch "$stop"
    wait "$watcher" || true
    kill "$probe_pid" 2>/dev/null || true
    wait "$probe_pid" 2>/dev/null || true
    quit_program "$program_pid" "$work/output.txt"
    fail_on_qml_messages
    cp "$log" "$events" "$probe" "$out/"

    registered="$(awk '/^registered/ { print $2; exit }' "$events")"
    first="$(awk -v launched="$launched" '$3 == "first" { print int($1 * 1000 + $2 - launched) }' "$probe")"
    longest="$(awk '$3 != "first" && $2 > max { max = $2 } END { printf "%d\n", max }' "$probe")"
    unanswered=$(($(unanswered_calls) - unanswered))
    printf '%s: icon registered after %d ms, event loop running after %d ms, longest stop %d ms, %d windows mapped, %d unanswered calls of the panel\n' \
        "$label" "$registered" "$first" "$longest" "$(grep -c "^mapped" "$events" || true)" "$unanswered" \
        | tee -a "$figures"
    if grep -q "^mapped" "$events"; then
        fail "a window was mapped at the start before the user opened one: $(grep "^mapped" "$events" | tr '\n' ' ')"
    fi
    [ "$longest" -le "$max_stop_ms" ] || fail "the event loop stopped for $longest ms after the launch"
    [ "$unanswered" -eq 0 ] || fail "the panel logged $unanswered calls to the program's icon that went unanswered"
    if [ -n "$busy" ]; then
        # An answer given in the second half of the panel's stillness: the loop ran meanwhile.
        awk -v from="$(((frozen + resumed) / 2))" -v to="$resumed" \
            '{ answered = $1 * 1000 + $2 } answered >= from && answered < to { found = 1 } END { exit !found }' "$probe" \
            || fail "the program's event loop stood still while the panel was busy (from $((frozen - launched)) ms to $((resumed - launched)) ms after the launch)"
    fi
}

mkdir -p "$work/server/alice" "$work/sync" "$work/config"
echo "minutes" >"$work/server/alice/minutes.txt"
start_test_server
write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$work/sync/"
: >"$work/panel.txt"
: >"$work/lxqt-panel.txt"
for panel in ${TDC_QUIET_PANELS:-xfce lxqt}; do
    if [ "$panel" = lxqt ]; then
        start_lxqt_panel
    else
        start_status_tray
    fi
    for number in $(seq "$starts"); do
        measure_start "$panel" "$number"
    done
    if [ "$busy_seconds" -gt 0 ]; then
        measure_start "$panel" "$((starts + 1))" busy
    fi
    stop_tray
done
cp "$work/panel.txt" "$work/lxqt-panel.txt" "$out/"
echo "The program started $starts times on each panel (and once more with the panel busy for $busy_seconds s) without a window or a long stop; figures in $figures"
