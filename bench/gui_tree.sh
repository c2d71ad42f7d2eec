#!/usr/bin/env bash
# The desktop program beside the console client on the first download of a large tree
# (<top> x 99 subfolders x 50 files, the tree of bench_console_tree), against one test server
# per tree, in the same run. Each tree is written once and serves every run of its size: it
# waits on the server beside the synced folder /sync and is moved into it (a WebDAV MOVE) for
# a run, and out again afterwards.
#   - the console client: a fresh local folder, its log (info level, as it writes without
#     --silent) to a file; time, CPU (user + system) and peak memory of the whole process.
#   - the desktop program, under a virtual X server with a keyring of its own, started as the
#     demos start it (--logfile, default log level): it signs in and syncs the empty /sync
#     first; then the tree is moved in and its next run (the remote poll) downloads it. Time:
#     from the log's "Sync started" line of that run to its "Sync finished" line. CPU: user +
#     system time of the process over that run (/proc/<pid>/stat). Peak memory: VmHWM of the
#     process at the end of the run, before it quits; beside it VmRSS then, and under its row
#     its VmRSS just before the tree is moved in. The program's first start in the run's home
#     holds about 10 MiB more than any later one (it fills its caches), so it is started once
#     against the first tree's server before the runs are measured.
#     "offscreen": QT_QPA_PLATFORM=offscreen, the tray window never shown.
#     "shown": a real system tray (trayer); the tray window is opened before the run starts
#     and stays shown throughout (checked at the end).
# Prints a row per run with the log volume (lines, MiB, warning lines; the desktop program's
# log covers its whole life) and PASS/FAIL against the targets, in each mode: time <= 1.1x
# and CPU <= 1.5x the console client's; peak memory <= the console client's + 150 MiB;
# from the first tree to the last, peak memory grows by at most 0.1 KiB per file more than
# the console client's does.
#
#   bench/gui_tree.sh BUILD_DIR [top...]     (default tops: 4 = 20,000 files, 20 = 100,000)
#
# Build without sanitizers first (see README). BENCH_GUI_MODES picks the desktop runs:
# "offscreen shown" (default), "offscreen" or "shown". On a busy machine a single run's CPU
# and time vary by a quarter or more: BENCH_GUI_PAIRS=N (default 1) runs the console client and
# the desktop program N times in turn on each tree and judges the median of the pairs' ratios
# (each desktop run against the console run just before it). The logs of the runs are kept in
# BUILD_DIR/screenshots/gui-tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR [top...]}" && pwd)"
program="$build/bin/varenta_solvane_kesh"
client="$build/bin/varenta_solvane_keshcmd"
make_tree="$build/bin/bench_make_tree"

if [ -z "${TDC_DEMO_INNER:-}" ]; then
    for tool in "$program" "$client" "$make_tree" "$build/bin/cirrane_test_server" "$build/bin/gui_store_app_password"; do
        [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
    done
    if ldd "$program" | grep -q libasan; then
        echo "note: $program is built with sanitizers; build without them for representative figures" >&2
    fi
    shift
    export BENCH_GUI_TOPS="${*:-4 20}" TDC_DEMO_NO_BUILD=1
fi
demo_name=gui-tree
source "$root/scripts/gui-demo.sh"
# The program runs as users start it: the GL driver is preloaded only for the leak check of a
# sanitized program, and would count here with its compiler.
gl_driver=

read -r -a tops <<<"$BENCH_GUI_TOPS"
read -r -a modes <<<"${BENCH_GUI_MODES:-offscreen shown}"
pairs="${BENCH_GUI_PAIRS:-1}"
ticks="$(getconf CLK_TCK)"

dav_move() {
    curl -sf -u alice:secret -X MOVE -H "Destination: $server_url/remote.php/dav/files/alice/$2" \
        "$server_url/remote.php/dav/files/alice/$1" >/dev/null || fail "the server did not move $1 to $2"
}

# The run's local folder holds what the server's tree holds.
check_tree() {
    diff -rq -x '.sync_*' "$1/tree" "$work/server/alice/tree" >/dev/null || fail "$1 does not hold the server's tree"
}

# Waits up to $3 s for a line of the program's log matching $1, written after byte $2; each
# line is read once. The log is read ten times a second rather than watched: a watch on it
# would cost the program a notification for every line it writes.
wait_for_line() {
    local pattern="$1" from="$2" seconds="$3" fd found=0
    exec {fd}< <(exec tail ---disable-inotify -s 0.1 -c +"$((from + 1))" -F "$log" 2>/dev/null)
    local tail_pid=$!
    timeout "$seconds" grep -m1 -q -- "$pattern" <&"$fd" && found=1
    kill "$tail_pid" 2>/dev/null || true
    exec {fd}<&-
    [ "$found" = 1 ]
}

# Seconds since the epoch of the log line's time ("yyyy-MM-dd hh:mm:ss:zzz").
line_time() {
    date -d "$(cut -c1-19 <<<"$1").$(cut -c21-23 <<<"$1")" +%s.%N
}

cpu_seconds() {
    awk -v ticks="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f\n", ($12 + $13) / ticks }' "/proc/$1/stat"
}

memory_mib() {
    awk -v key="$2:" '$1 == key { printf "%.1f\n", $2 / 1024 }' "/proc/$1/status"
}

# Lines, MiB and warning lines of a log; the log level is the second field of the header.
log_volume() {
    printf '%s %s %s' "$(wc -l <"$1")" "$(awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1048576 }')" \
        "$(grep -c '^[^]]*\[ warning ' "$1" || true)"
}

# The most frequent warnings of a log by their source (category and place), each with its first
# message.
top_warnings() {
    grep '^[^]]*\[ warning ' "$1" | awk '{
            key = $5 " " $6
            if (!(key in count)) { text = $0; sub(/^[^]]*\][:]*[ \t]*/, "", text); first[key] = substr(text, 1, 110) }
            count[key]++
        }
        END { for (key in count) printf "%8d  %s  %s\n", count[key], key, first[key] }' | sort -rn | head -n 3 || true
}

row() {
    printf '  %-24s %9s %8s %9s %9s %10s %8s %8s\n' "$@"
}

# The console client's first download of the tree; sets figures to "seconds cpu peak rss
# lines MiB warnings".
console_run() {
    local top="$1" folder="$work/console-$top"
    mkdir -p "$folder"
    dav_move tree sync/tree
    /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$client" --non-interactive -u alice -p secret \
        --path /sync "$folder/" "$server_url" >"$work/console-$top.log" 2>&1 \
        || { cp "$work/console-$top.log" "$out/"; fail "the console client failed (its log is in $out)"; }
    dav_move sync/tree tree
    check_tree "$folder"
    figures="$(tail -n 1 "$work/time.txt" | awk '{ printf "%.2f %.2f %.1f -", $1, $2 + $3, $4 / 1024 }')"
    figures+=" $(log_volume "$work/console-$top.log")"
    cp "$work/console-$top.log" "$out/"
    rm -rf "$folder"
}

# Starts the desktop program in the mode $2 with a fresh configuration syncing /sync into the
# local folder $1, its log to $log, and waits for the run of the still empty /sync.
start_gui() {
    rm -rf "$work/config" && mkdir -p "$work/config" "$1"
    write_demo_config "$work/config/varenta-solvane-kesh.cfg" "$server_url" "$1/"
    sed -i 's|^0\\Folders\\demo\\targetPath=/$|0\\Folders\\demo\\targetPath=/sync|' "$work/config/varenta-solvane-kesh.cfg"
    [ "$2" = offscreen ] && export QT_QPA_PLATFORM=offscreen
    start_program
    unset QT_QPA_PLATFORM
    wait_for "the run of the empty folder" 'grep -q "Sync finished for folder" "$log"'
}

warm_up() {
    log="$work/warm-up.log"
    start_gui "$work/warm-up" offscreen
    quit_program "${pids[-1]}" "$work/output.txt"
    rm -rf "$work/warm-up"
}

# The desktop program's first download of the tree in the mode $2; sets figures as console_run.
gui_run() {
    local top="$1" mode="$2" folder="$work/gui-$top-$mode" pid from start_line end_line cpu_start cpu_end
    log="$work/gui-$top-$mode.log"
    start_gui "$folder" "$mode"
    pid="${pids[-1]}"
    [ "$mode" = shown ] && open_tray_window "$log"

    before_run="$(memory_mib "$pid" VmRSS)"
    from="$(stat -c %s "$log")"
    dav_move tree sync/tree
    wait_for_line "Sync started for folder" "$from" 120 || fail "no run started after the tree was moved in"
    cpu_start="$(cpu_seconds "$pid")"
    wait_for_line "Sync finished for folder" "$from" 7200 || fail "the run did not finish"
    cpu_end="$(cpu_seconds "$pid")"
    local peak rss
    peak="$(memory_mib "$pid" VmHWM)"
    rss="$(memory_mib "$pid" VmRSS)"
    if [ "$mode" = shown ] && ! xwininfo -id "$tray_window" | grep -q 'IsViewable'; then
        echo "  note: the tray window was hidden by the end of the run" >&2
    fi
    quit_program "$pid" "$work/output.txt"
    dav_move sync/tree tree
    check_tree "$folder"

    start_line="$(grep -m1 "Sync started for folder" < <(tail -c +"$((from + 1))" "$log"))"
    end_line="$(grep -m1 "Sync finished for folder" < <(tail -c +"$((from + 1))" "$log"))"
    figures="$(awk -v a="$(line_time "$start_line")" -v b="$(line_time "$end_line")" -v c0="$cpu_start" -v c1="$cpu_end" \
        'BEGIN { printf "%.2f %.2f", b - a, c1 - c0 }') $peak $rss $(log_volume "$log")"
    cp "$log" "$out/"
    rm -rf "$folder"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ", the median of the pairs' a b c" when there were several pairs.
of_pairs() { if [ "$#" -gt 1 ]; then printf ', the median of the pairs'"'"' %s' "$*"; fi; }
verdict() { if awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v <= limit) }'; then echo PASS; else echo FAIL; fi; }

[[ " ${modes[*]} " == *" shown "* ]] && start_tray

declare -A peaks
results=()
first_top="${tops[0]}"
last_top="${tops[-1]}"
for top in "${tops[@]}"; do
    files=$((top * 100 * 50))
    echo "$files files in $((top * 100)) folders"
    rm -rf "$work/server" && mkdir -p "$work/server/alice/sync"
    "$make_tree" "$work/server/alice/tree" "$top" || fail "cannot write the tree"
    start_test_server
    server_pid="${pids[-1]}"
    [ "$top" = "$first_top" ] && warm_up

    row run "time s" "CPU s" "peak MiB" "RSS MiB" "log lines" "log MiB" warnings
    declare -A time_ratios=() cpu_ratios=() extras=() gui_peaks=()
    console_peaks=()
    for ((pair = 1; pair <= pairs; pair++)); do
        console_run "$top"
        read -r c_time c_cpu c_peak c_rss c_lines c_mib c_warnings <<<"$figures"
        row "console client" "$c_time" "$c_cpu" "$c_peak" "$c_rss" "$c_lines" "$c_mib" "$c_warnings"
        console_peaks+=("$c_peak")
        if [ "$c_warnings" -gt 0 ]; then
            echo "    its most frequent warnings:"
            top_warnings "$out/console-$top.log"
        fi
        for mode in "${modes[@]}"; do
            gui_run "$top" "$mode"
            read -r g_time g_cpu g_peak g_rss g_lines g_mib g_warnings <<<"$figures"
            row "desktop, $mode" "$g_time" "$g_cpu" "$g_peak" "$g_rss" "$g_lines" "$g_mib" "$g_warnings"
            echo "    RSS before the run: $before_run MiB"
            time_ratios[$mode]+=" $(ratio "$g_time" "$c_time")"
            cpu_ratios[$mode]+=" $(ratio "$g_cpu" "$c_cpu")"
            extras[$mode]+=" $(awk -v a="$g_peak" -v b="$c_peak" 'BEGIN { printf "%.1f", a - b }')"
            gui_peaks[$mode]+=" $g_peak"
            if [ "$g_warnings" -gt 0 ]; then
                echo "    its most frequent warnings:"
                top_warnings "$out/gui-$top-$mode.log"
            fi
        done
    done
    peaks[console,$top]="$(median "${console_peaks[@]}")"
    for mode in "${modes[@]}"; do
        # shellcheck disable=SC2086 # the lists are words
        peaks[$mode,$top]="$(median ${gui_peaks[$mode]})"
        read -r -a list <<<"${time_ratios[$mode]}"
        time_ratio="$(median "${list[@]}")"
        results+=("$(verdict "$time_ratio" 1.1) $files files, $mode: time ${time_ratio}x the console client's$(of_pairs "${list[@]}") (target <= 1.1x)")
        read -r -a list <<<"${cpu_ratios[$mode]}"
        cpu_ratio="$(median "${list[@]}")"
        results+=("$(verdict "$cpu_ratio" 1.5) $files files, $mode: CPU ${cpu_ratio}x the console client's$(of_pairs "${list[@]}") (target <= 1.5x)")
        read -r -a list <<<"${extras[$mode]}"
        extra="$(median "${list[@]}")"
        results+=("$(verdict "$extra" 150) $files files, $mode: peak memory the console client's + $extra MiB$(of_pairs "${list[@]}") (target <= + 150 MiB)")
    done
    kill "$server_pid" 2>/dev/null || true
    printf '%s\n' "${results[@]}" | sed 's/^/  /'
    results=()
done

if [ "$first_top" != "$last_top" ]; then
    more_files=$(((last_top - first_top) * 100 * 50))
    per_file() { awk -v a="${peaks[$1,$first_top]}" -v b="${peaks[$1,$last_top]}" -v n="$more_files" 'BEGIN { printf "%.3f", (b - a) * 1024 / n }'; }
    console_growth="$(per_file console)"
    echo "peak memory growth from $((first_top * 5000)) to $((last_top * 5000)) files, KiB per file: console client $console_growth"
    for mode in "${modes[@]}"; do
        growth="$(per_file "$mode")"
        beyond="$(awk -v a="$growth" -v b="$console_growth" 'BEGIN { printf "%.3f", a - b }')"
        echo "  $(verdict "$beyond" 0.1) $mode: $growth KiB per file, $beyond beyond the console client's (target <= 0.1)"
    done
fi
