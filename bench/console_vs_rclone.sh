#!/usr/bin/env bash
# The console client beside rclone (WebDAV back end) on the same work against one
# cirrane_test_server over loopback, in the same run:
#   (a) first upload of many small and a few large files,
#   (b) first download of the same,
#   (c) a run with no change over a large tree (rclone: bisync after its --resync).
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
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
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
report() {
    local name="$1" client_time="$2" rclone_time="$3" client_log="$4"
    printf '%-44s client %8s s   rclone %8s s   ratio %s\n' "$name" "$client_time" "$rclone_time" \
        "$(ratio "$client_time" "$rclone_time")"
    if [ "$client_time" = failed ]; then
        grep -hoE '[A-Z][a-z]+ing [^"]* is not available yet' "$client_log" | sort -u | sed 's/^/    client: /' || true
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
a_client="$(timed "$work/a-client.log" client_sync "$work/up-client/")"
a_rclone="$(timed "$work/a-rclone.log" rclone copy "${rclone_opts[@]}" "$work/up-rclone" bench:up)"
report "(a) first upload" "$a_client" "$a_rclone" "$work/a-client.log"

# (b) first download of the same files into new folders
mkdir -p "$work/down-client" "$work/down-rclone"
b_client="$(timed "$work/b-client.log" client_sync "$work/down-client/")"
b_rclone="$(timed "$work/b-rclone.log" rclone copy "${rclone_opts[@]}" bench:up "$work/down-rclone")"
report "(b) first download" "$b_client" "$b_rclone" "$work/b-client.log"

# (c) a run without change over a large tree, once both sides are in sync
echo "preparing $tree_files files in $tree_folders folders"
rm -rf "$work/server/client/"* "$work/server/rclone/"*
for d in $(seq 1 "$tree_folders"); do
    mkdir -p "$work/tree-client/d$d"
    for f in $(seq 1 $((tree_files / tree_folders))); do echo "$d/$f" > "$work/tree-client/d$d/f$f.txt"; done
done
cp -r "$work/tree-client" "$work/tree-rclone"
first="$(timed "$work/c0-client.log" client_sync "$work/tree-client/")"
timed "$work/c0-rclone.log" rclone bisync "${rclone_opts[@]}" --resync "$work/tree-rclone" bench:tree > /dev/null
if [ "$first" = failed ]; then
    c_client=failed
else
    c_client="$(timed "$work/c-client.log" client_sync "$work/tree-client/")"
fi
c_rclone="$(timed "$work/c-rclone.log" rclone bisync "${rclone_opts[@]}" "$work/tree-rclone" bench:tree)"
report "(c) no change, $tree_files files" "$c_client" "$c_rclone" "$work/c0-client.log"
