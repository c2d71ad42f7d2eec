#!/usr/bin/env bash
# Shows that the test server is not the bottleneck of later benchmarks: the same curl
# workloads run against cirrane_test_server and against nginx serving the same files
# from a plain folder, side by side, and each figure is reported as a ratio.
#
#   bench/testserver_bench.sh path/to/cirrane_test_server
#
# Environment: BENCH_REQUESTS (small requests per run, default 2000),
# BENCH_LARGE_MB (size of the large transfer, default 512).
set -euo pipefail

server_bin="${1:?usage: $0 path/to/cirrane_test_server}"
requests="${BENCH_REQUESTS:-2000}"
large_mb="${BENCH_LARGE_MB:-512}"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
for tool in curl "$nginx_bin"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
if ldd "$server_bin" | grep -q libasan; then
    echo "note: $server_bin is built with sanitizers; build without them for representative figures" >&2
fi

work="$(mktemp -d)"
server_pid=""
nginx_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The same content for both servers: nginx serves static/, the test server data/bench/.
mkdir -p "$work/static/listing" "$work/data/bench" "$work/nginx-temp"
head -c 1024 /dev/urandom > "$work/static/small.txt"
for i in $(seq 1 100); do head -c 2048 /dev/urandom > "$work/static/listing/file-$i.txt"; done
head -c $((large_mb * 1024 * 1024)) /dev/urandom > "$work/large.bin"
cp -r "$work/static/." "$work/data/bench/"
cp "$work/large.bin" "$work/static/large.bin"
cp "$work/large.bin" "$work/data/bench/large.bin"

"$server_bin" --root "$work/data" --listen 127.0.0.1:0 --user bench:bench > "$work/server.out" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
server_url="$(head -n 1 "$work/server.out")/remote.php/dav/files/bench"

nginx_port=$(( (server_pid % 20000) + 30000 ))
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$work/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    client_max_body_size 0;
    client_body_temp_path $work/nginx-temp;
    proxy_temp_path $work/nginx-temp;
    fastcgi_temp_path $work/nginx-temp;
    uwsgi_temp_path $work/nginx-temp;
    scgi_temp_path $work/nginx-temp;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/static;
        autoindex on;
        dav_methods PUT;
        create_full_put_path on;
    }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port"
for _ in $(seq 1 100); do curl -s -o /dev/null "$nginx_url/small.txt" && break; sleep 0.05; done

now() { date +%s.%N; }

# Requests per second of $requests requests for one URL on one kept-alive connection.
rate() {
    local url="$1"; shift
    local config="$work/curl.cfg"
    : > "$config"
    for _ in $(seq 1 "$requests"); do printf 'url = "%s"\noutput = /dev/null\n' "$url" >> "$config"; done
    local start end
    start=$(now)
    curl -s -f "$@" -K "$config"
    end=$(now)
    awk -v n="$requests" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }'
}

# MiB per second of one transfer.
throughput() {
    local seconds
    seconds=$(curl -s -f -o /dev/null -w '%{time_total}' "$@")
    awk -v mb="$large_mb" -v s="$seconds" 'BEGIN { printf "%.0f", mb / s }'
}

row() {
    awk -v name="$1" -v unit="$2" -v ours="$3" -v base="$4" \
        'BEGIN { printf "%-34s %12s %12s %8.2f\n", name " (" unit ")", ours, base, ours / base }'
}

auth=(-u bench:bench)
echo "cirrane_test_server beside nginx on loopback, both driven by curl ($requests requests, $large_mb MiB transfers)"
printf "%-34s %12s %12s %8s\n" "workload" "test server" "nginx" "ratio"
row "small GET, 1 KiB" "req/s" "$(rate "$server_url/small.txt" "${auth[@]}")" "$(rate "$nginx_url/small.txt")"
row "PROPFIND depth 1 / index, 100" "req/s" \
    "$(rate "$server_url/listing/" "${auth[@]}" -X PROPFIND -H 'Depth: 1')" "$(rate "$nginx_url/listing/")"
row "large GET" "MiB/s" "$(throughput "${auth[@]}" "$server_url/large.bin")" "$(throughput "$nginx_url/large.bin")"
row "large PUT" "MiB/s" "$(throughput "${auth[@]}" -T "$work/large.bin" "$server_url/upload.bin")" \
    "$(throughput -T "$work/large.bin" "$nginx_url/upload.bin")"
