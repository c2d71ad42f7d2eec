#!/usr/bin/env bash
# The console client beside rclone (WebDAV back end) on the same work against one
# cirrane_test_server over loopback, in the same run:
#   (a) first upload of many small and a few large files,
#   (b) first download of the same,
#   (c) a run with no change over a large tree (rclone: a second "sync" of the same
#       tree; its bisync needs modification times, which rclone's generic WebDAV
#       back end does not offer), right after the first upload and once more later.
# Prints each time and the ratio client/rclone (below 1.0: the client is faster).
#
#   bench/console_vs_rclone.sh BUILD_DIR
#
# Build without sanitizers first (see README). Environment: BENCH_SMALL (small files,
# default 2000 of 16 KiB), BENCH_LARGE (large files, default 10 of 64 MiB),
# BENCH_TREE_FILES / BENCH_TREE_FOLDERS (default 20000 files in 1000 folders).
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR}"
client="$build/bin/varenta_solvane_keshcmd"
server="$build/bin/cirrane_test_server"
small="${BENCH_SMALL:-2000}"
large="${BENCH_LARGE:-10}"
tree_files="${BENCH_TREE_FILES:-20000}"
tree_folders="${BENCH_TREE_FOLDERS:-1000}"
parallel=6 # the client's default number of parallel transfers

for tool in "$client" "$server"; do
    [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done
command -v rclone >/dev/null || { echo "missing rclone (scripts/install-deps.sh installs it)" >&2; exit 1; }
if ldd "$client" | grep -q libasan; then
    echo "note: $client is built with sanitizers; build without them for representative figures" >&2
fi

work="$(mktemp -d)"
server_pid=""
keep=0
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    if [ "$keep" = 1 ]; then
        echo "a run failed: its logs are in $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

password=bench-password
"$server" --root "$work/server" --listen 127.0.0.1:0 --user client:$password --user rclone:$password \
    > "$work/server.out" 2> "$work/server.log" &
server_pid=$!
url=""
for _ in $(seq 1 100); do
    url="$(head -n 1 "$work/server.out" 2>/dev/null || true)"
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "the test server did not start" >&2; exit 1; }
mkdir -p "$work/server/client" "$work/server/rclone"

export RCLONE_CONFIG="$work/rclone.conf"
rclone config create bench webdav url "$url/remote.php/dav/files/rclone/" vendor other user rclone \
    pass "$(rclone obscure $password)" > /dev/null
rclone_opts=(--transfers "$parallel" --checkers "$parallel" --retries 1 --low-level-retries 1)

now() { date +%s.%N; }
# Runs a command, prints its time in seconds, or "failed" with the log's last lines.
timed() {
    local log="$1"
    shift
    local start end
    start="$(now)"
    if "$@" > "$log" 2>&1; then
        end="$(now)"
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }' 
    else
        echo "failed"
    fi
}
ratio() {
    if [[ "$1" == failed || "$2" == failed ]]; then echo "n/a"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; fi
}
client_sync() { "$client" --non-interactive --silent -u client -p $password "$1" "$url"; }
# A run counts only when both trees are equal afterwards.
same() { diff -r -x '.sync_*' -x '.rclone*' "$1" "$2" > /dev/null; }
checked() {
    local first="$1" second="$2" time="$3"
    if [ "$time" != failed ] && ! same "$first" "$second"; then time=failed; fi
    echo "$time"
}
report() {
    local name="$1" client_time="$2" rclone_time="$3" client_log="$4" client_log_folder="$5"
    printf '%-44s client %8s s   rclone %8s s   ratio %s\n' "$name" "$client_time" "$rclone_time" \
        "$(ratio "$client_time" "$rclone_time")"
    if [ "$client_time" = failed ]; then
        # Once more with a log, for the reason.
        "$client" --non-interactive -u client -p $password "$client_log_folder" "$url" > "$client_log" 2>&1 || true
        grep -hoE '[A-Z][a-z]+ing [^"]* is not available yet' "$client_log" | sort -u | sed 's/^/    client: /' || true
        keep=1
    fi
    if [ "$rclone_time" = failed ]; then
        keep=1
    fi
}

make_files() {
    local dir="$1"
    mkdir -p "$dir/small" "$dir/large"
    for i in $(seq 1 "$small"); do head -c 16384 /dev/urandom > "$dir/small/f$i.bin"; done
    for i in $(seq 1 "$large"); do head -c $((64 * 1024 * 1024)) /dev/urandom > "$dir/large/l$i.bin"; done
}
echo "preparing $small files of 16 KiB and $large of 64 MiB"
make_files "$work/up-client"
cp -r "$work/up-client" "$work/up-rclone"

# (a) first upload
a_client="$(checked "$work/up-client" "$work/server/client" "$(timed "$work/a-client.log" client_sync "$work/up-client/")")"
a_rclone="$(checked "$work/up-rclone" "$work/server/rclone/up" \
    "$(timed "$work/a-rclone.log" rclone copy "${rclone_opts[@]}" "$work/up-rclone" bench:up)")"
report "(a) first upload" "$a_client" "$a_rclone" "$work/a-client.log" "$work/up-client/"

# (b) first download of the same files into new folders
mkdir -p "$work/down-client" "$work/down-rclone"
# The client's folder on the server gets the files whether or not its upload worked.
rm -rf "$work/server/client" && cp -r "$work/up-client" "$work/server/client" && rm -f "$work/server/client"/.sync_*
b_client="$(checked "$work/down-client" "$work/server/client" "$(timed "$work/b-client.log" client_sync "$work/down-client/")")"
b_rclone="$(checked "$work/down-rclone" "$work/server/rclone/up" \
    "$(timed "$work/b-rclone.log" rclone copy "${rclone_opts[@]}" bench:up "$work/down-rclone")")"
report "(b) first download" "$b_client" "$b_rclone" "$work/b-client.log" "$work/down-client/"

# (c) a run without change over a large tree, once both sides are in sync
echo "preparing $tree_files files in $tree_folders folders"
rm -rf "$work/server/client/"* "$work/server/rclone/"*
for d in $(seq 1 "$tree_folders"); do
    mkdir -p "$work/tree-client/d$d"
    for f in $(seq 1 $((tree_files / tree_folders))); do echo "$d/$f" > "$work/tree-client/d$d/f$f.txt"; done
done
cp -r "$work/tree-client" "$work/tree-rclone"
mkdir -p "$work/server/client" "$work/server/rclone/tree"
first="$(checked "$work/tree-client" "$work/server/client" "$(timed "$work/c0-client.log" client_sync "$work/tree-client/")")"
timed "$work/c0-rclone.log" rclone sync "${rclone_opts[@]}" "$work/tree-rclone" bench:tree > /dev/null
# One timed run of each side over the tree; the client's only when its previous run worked.
tree_round() {
    local name="$1" tag="$2" client_time=failed rclone_time
    if [ "$client_last" != failed ]; then
        client_time="$(checked "$work/tree-client" "$work/server/client" \
            "$(timed "$work/$tag-client.log" client_sync "$work/tree-client/")")"
    fi
    rclone_time="$(checked "$work/tree-rclone" "$work/server/rclone/tree" \
        "$(timed "$work/$tag-rclone.log" rclone sync "${rclone_opts[@]}" "$work/tree-rclone" bench:tree)")"
    report "$name" "$client_time" "$rclone_time" "$work/$tag-client-again.log" "$work/tree-client/"
    client_last="$client_time"
}
client_last="$first"
tree_round "(c) no change, $tree_files files" c
# That run still records what the first upload could not know (the server's permissions
# and folder ETags), so it lists every folder; once more for the steady state.
tree_round "(c) no change, $tree_files files, one run later" c3
