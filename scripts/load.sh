#!/usr/bin/env bash
# Puts the example server under load on loopback: builds it in Release
# (build/release), starts it with 1 and then 4 I/O threads, and runs wrk
# against it for LOAD_SECONDS (default 10) per round at 64 and then 256
# connections. For each thread and connection count: a warm-up round and two
# further identical rounds, each printed as requests per second, latency p50
# and p99, errors (socket errors plus answers other than 2xx/3xx) and the
# server's resident memory after the round. Fails when a round had errors or
# when the memory after the last round is more than 512 KiB above that after
# the warm-up: with several threads, glibc's per-thread arenas make it creep
# by up to a few hundred KiB over the first rounds, ever more slowly (it stays
# flat with MALLOC_ARENA_MAX=1), while a leak grows with every connection.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

build=build/release
seconds=${LOAD_SECONDS:-10}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tarnwell_echo_server -j "$(nproc)" >/dev/null

tmp=$(mktemp -d)
server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
trap 'stop_server; rm -rf "$tmp"' EXIT

start_server() {
    "$build/examples/tarnwell_echo_server" --port 0 --threads "$1" >"$tmp/server.out" 2>"$tmp/server.err" &
    server_pid=$!
    local i
    for i in $(seq 100); do
        grep -q '^listening on' "$tmp/server.out" && break
        sleep 0.05
    done
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/server.out")
    [ -n "$port" ] || { cat "$tmp/server.err"; echo "load: the server did not start"; exit 1; }
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }

failed=0
# One wrk round; prints its figures and sets $rss.
round() {
    local threads=$1 connections=$2 name=$3
    timeout $((seconds + 30)) wrk -t 4 -c "$connections" -d "${seconds}s" --timeout 5s --latency \
        "http://127.0.0.1:$port/" >"$tmp/wrk.txt"
    local rps p50 p99 errors
    rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$tmp/wrk.txt")
    p50=$(awk '$1 == "50%" { print $2 }' "$tmp/wrk.txt")
    p99=$(awk '$1 == "99%" { print $2 }' "$tmp/wrk.txt")
    errors=$(awk '/Socket errors:/ { gsub(",", ""); n += $4 + $6 + $8 + $10 }
                  /Non-2xx or 3xx responses:/ { n += $5 } END { print n + 0 }' "$tmp/wrk.txt")
    rss=$(rss_kib)
    printf '%7s %11s %-7s %12s %9s %9s %6s %10s\n' "$threads" "$connections" "$name" "$rps" "$p50" "$p99" \
        "$errors" "$rss"
    [ "$errors" -eq 0 ] || failed=1
}

echo "wrk -t 4 -c C -d ${seconds}s --latency against tarnwell_echo_server --threads N (Release)"
printf '%7s %11s %-7s %12s %9s %9s %6s %10s\n' threads connections round "requests/s" p50 p99 errors "RSS KiB"
for threads in 1 4; do
    start_server "$threads"
    for connections in 64 256; do
        round "$threads" "$connections" warm-up
        warm=$rss
        round "$threads" "$connections" 1
        round "$threads" "$connections" 2
        echo "        resident memory after the last round minus after the warm-up: $((rss - warm)) KiB"
        if [ $((rss - warm)) -gt 512 ]; then
            echo "load: resident memory grew from $warm KiB after the warm-up to $rss KiB"
            failed=1
        fi
    done
    stop_server
done
[ "$failed" -eq 0 ]
