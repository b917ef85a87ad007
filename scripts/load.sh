#!/usr/bin/env bash
# Puts the example server under load on loopback beside two peers doing the
# same work, and prints a table of medians and ratios:
#   tarnwell  tarnwell_echo_server (built in Release in build/release, or the
#             binary named by ECHO_SERVER)
#   beast     bench/peers/beast_echo_server, the same answers from Boost.Beast
#             (checked byte for byte against tarnwell's before each set of rounds)
#   baseline  another tarnwell_echo_server binary, when ECHO_BASELINE names one:
#             an older build, say, measured in the same rounds
#   nginx     Debian's nginx, from a configuration generated under
#             build/release/load/, answering `return 200` with a body of the
#             echo's size
# Then the proxy cells: in front of one upstream (tarnwell_echo_server with two
# threads, pinned to the two cores after the proxy's), the same wrk rounds
# against
#   proxy        tarnwell_proxy (build/release, or the binary PROXY names)
#   nginx-proxy  Debian's nginx as a reverse proxy, keeping upstream
#                connections alive as tarnwell_proxy does
#   haproxy      Debian's HAProxy, configured under build/release/load/haproxy/
#                with `nbthread N`, `http-reuse always` and keep-alive on
#                both sides
# Each server runs with 1 and then 4 threads (nginx: worker processes) pinned
# to cores 0..N-1, and wrk pinned to the last four cores; each proxy with 1
# and then 2. Cells: 64 and 256
# connections, and 64 connections pipelining 8 requests per write
# (scripts/load/pipeline.lua). In each cell every server gets a warm-up round,
# then LOAD_ROUNDS rounds, the servers taking turns round by round, so that a
# change in the machine's load falls on all of them alike. The tables give
# each median with the lowest and highest round. After each set of cells,
# each server's system calls are counted over LOAD_STRACE_SECONDS of wrk at
# 64 connections (perf's tracepoints, or strace -c without them), and a last
# table gives them per request.
#
# Fails on any wrk socket error or answer other than 2xx/3xx, when two
# servers' answers differ, or when tarnwell's resident memory after a cell's
# last round is more than 512 KiB above that after its warm-up (the proxy's:
# 36 KiB more per connection, see cell()): with several
# threads, glibc's per-thread arenas can make it creep by a few hundred KiB
# over the first rounds, ever more slowly (it stays flat with
# MALLOC_ARENA_MAX=1), while a leak grows with every connection.
#
# Environment:
#   LOAD_SECONDS  length of each round, warm-ups included (default 5)
#   LOAD_ROUNDS   measured rounds per server and cell (default 5)
#   LOAD_THREADS  server thread counts (default "1 4"; empty: no echo server cells)
#   LOAD_SERVERS  which servers to run (default "tarnwell beast nginx")
#   ECHO_SERVER   the tarnwell_echo_server binary to measure; nothing is built for it
#   ECHO_BASELINE a second one to measure beside it, as "baseline" (default: none)
#   LOAD_PROXY_THREADS  proxy thread counts (default "1 2"; empty: no proxy cells)
#   PROXY         the tarnwell_proxy binary to measure; nothing is built for it
#   PROXY_BASELINE  a second tarnwell_proxy binary, measured beside it as
#                 "proxy-baseline" (default: none)
#   LOAD_PROXIES  which proxies to run (default "proxy nginx-proxy haproxy",
#                 and proxy-baseline with PROXY_BASELINE)
#   LOAD_STRACE_SECONDS  length of each system-call count (default 3; 0: none)
set -euo pipefail
# Paths given from wherever the script was started.
[ -z "${ECHO_SERVER:-}" ] || ECHO_SERVER=$(realpath -m -- "$ECHO_SERVER")
[ -z "${ECHO_BASELINE:-}" ] || ECHO_BASELINE=$(realpath -m -- "$ECHO_BASELINE")
[ -z "${PROXY:-}" ] || PROXY=$(realpath -m -- "$PROXY")
[ -z "${PROXY_BASELINE:-}" ] || PROXY_BASELINE=$(realpath -m -- "$PROXY_BASELINE")
cd "$(dirname "$0")/.."
source scripts/setup.sh

build=build/release
seconds=${LOAD_SECONDS:-5}
rounds=${LOAD_ROUNDS:-5}
thread_counts=${LOAD_THREADS-1 4}
proxy_thread_counts=${LOAD_PROXY_THREADS-1 2}
servers=${LOAD_SERVERS:-tarnwell${ECHO_BASELINE:+ baseline} beast nginx}
wrk_threads=4
depth=8
strace_seconds=${LOAD_STRACE_SECONDS:-3}
call_counter=strace
perf stat -e raw_syscalls:sys_enter true >/dev/null 2>&1 && call_counter=perf
proxies=${LOAD_PROXIES:-proxy${PROXY_BASELINE:+ proxy-baseline} nginx-proxy haproxy}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BUILD_TESTS=OFF >/dev/null
targets=()
[ -n "${ECHO_SERVER:-}" ] || targets+=(tarnwell_echo_server)
[ -n "${PROXY:-}" ] || [ -z "$proxy_thread_counts" ] || targets+=(tarnwell_proxy)
# The peer is built only where Boost.Beast was found.
beast_found=0
grep -q '^TARNWELL_HAVE_BEAST:INTERNAL=1$' "$build/CMakeCache.txt" && beast_found=1
[ "$beast_found" -eq 0 ] || targets+=(beast_echo_server)
[ ${#targets[@]} -eq 0 ] || cmake --build "$build" --target "${targets[@]}" -j 3 >/dev/null
echo_server=${ECHO_SERVER:-$build/examples/tarnwell_echo_server}
beast_server=$build/bench/beast_echo_server
proxy=${PROXY:-$build/examples/tarnwell_proxy}
[ -z "$proxy_thread_counts" ] || [ -x "$proxy" ] || { echo "load: no proxy at $proxy"; exit 1; }
[ -x "$echo_server" ] || { echo "load: no server at $echo_server"; exit 1; }
[ -z "${ECHO_BASELINE:-}" ] || [ -x "$ECHO_BASELINE" ] || { echo "load: no server at $ECHO_BASELINE"; exit 1; }

if [[ " $servers " == *" beast "* && "$beast_found" -eq 0 ]]; then
    echo "load: Boost.Beast was not found, so neither is its server; leaving it out"
    servers=${servers//beast/}
fi
read -ra servers <<<"$servers"

tmp=$(mktemp -d)
nginx_dir=$PWD/$build/load/nginx
haproxy_dir=$PWD/$build/load/haproxy
declare -A pid port
stop_servers() {
    local s
    for s in "${!pid[@]}"; do
        kill "${pid[$s]}" 2>/dev/null || true
        wait "${pid[$s]}" 2>/dev/null || true
        unset "pid[$s]"
    done
}
trap 'stop_servers; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

cores=$(nproc)
wrk_cpus=$((cores - wrk_threads))-$((cores - 1))
wrk_pin=()
[ "$cores" -le "$wrk_threads" ] || wrk_pin=(taskset -c "$wrk_cpus")
# Sets `pin` to the command prefix that pins a server of $1 threads, onto
# cores apart from wrk's where there are enough. A prefix rather than a
# function, so that $! is the server itself (taskset execs it).
pin_for() {
    pin=()
    [ $(($1 + wrk_threads)) -gt "$cores" ] || pin=(taskset -c "0-$(($1 - 1))")
}

# Starts an echo server (tarnwell or beast), or with more arguments the
# proxy, and reads the port it picked.
start_echo() {
    local name=$1 binary=$2 threads=$3 i
    shift 3
    pin_for "$threads"
    "${pin[@]}" "$binary" --port 0 --threads "$threads" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
    pid[$name]=$!
    for i in $(seq 100); do
        grep -q '^listening on' "$tmp/$name.out" && break
        sleep 0.05
    done
    port[$name]=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/$name.out")
    [ -n "${port[$name]}" ] || { cat "$tmp/$name.err"; echo "load: $name did not start"; exit 1; }
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx needs its port in the configuration: take one the system has just
# handed out, and try again if someone else took it meanwhile. Answers
# itself, or with an upstream port as $3 passes each request on to it.
start_nginx() {
    local name=$1 threads=$2 upstream=${3:-} attempt i p location upstream_block=""
    mkdir -p "$nginx_dir/logs"
    for attempt in 1 2 3 4 5; do
        p=$(free_port)
        # The body is what the echo answers wrk's request with on that port.
        location="return 200 \"GET / HTTP/1.1\\nHost: 127.0.0.1:$p\\n\";"
        if [ -n "$upstream" ]; then
            upstream_block="upstream echo { server 127.0.0.1:$upstream; keepalive 1024; }"
            location="proxy_pass http://echo; proxy_http_version 1.1; proxy_set_header Connection \"\";"
        fi
        cat >"$nginx_dir/nginx.conf" <<EOF
daemon off;
worker_processes $threads;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $nginx_dir/client_body;
    proxy_temp_path $nginx_dir/proxy;
    fastcgi_temp_path $nginx_dir/fastcgi;
    uwsgi_temp_path $nginx_dir/uwsgi;
    scgi_temp_path $nginx_dir/scgi;
    default_type text/plain;
    server_tokens off;
    keepalive_requests 4294967295;
    keepalive_timeout 10s;
    $upstream_block
    server {
        listen 127.0.0.1:$p reuseport;
        location / { $location }
    }
}
EOF
        : >"$nginx_dir/logs/error.log"
        pin_for "$threads"
        "${pin[@]}" nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/logs/error.log" \
            </dev/null >/dev/null 2>>"$nginx_dir/logs/error.log" &
        pid[$name]=$!
        for i in $(seq 100); do
            curl -sf -o /dev/null "http://127.0.0.1:$p/" && { port[$name]=$p; return 0; }
            kill -0 "${pid[$name]}" 2>/dev/null || break
            sleep 0.05
        done
        kill "${pid[$name]}" 2>/dev/null || true
        wait "${pid[$name]}" 2>/dev/null || true
        unset "pid[$name]"
    done
    cat "$nginx_dir/logs/error.log"
    echo "load: nginx did not start"
    exit 1
}

# HAProxy in front of the upstream port $3, on a port picked as for nginx:
# one process of $2 threads, connections to the upstream kept and shared
# (`http-reuse always`), keep-alive with the client.
start_haproxy() {
    local name=$1 threads=$2 upstream=$3 attempt i p
    mkdir -p "$haproxy_dir"
    for attempt in 1 2 3 4 5; do
        p=$(free_port)
        cat >"$haproxy_dir/haproxy.cfg" <<EOF
global
    nbthread $threads
    maxconn 4096
    pidfile $haproxy_dir/haproxy.pid
defaults
    mode http
    option http-keep-alive
    http-reuse always
    timeout connect 5s
    timeout client 10s
    timeout server 10s
    timeout http-keep-alive 10s
frontend load
    bind 127.0.0.1:$p
    default_backend echo
backend echo
    server echo 127.0.0.1:$upstream
EOF
        pin_for "$threads"
        "${pin[@]}" haproxy -db -f "$haproxy_dir/haproxy.cfg" </dev/null >/dev/null 2>"$haproxy_dir/error.log" &
        pid[$name]=$!
        for i in $(seq 100); do
            curl -sf -o /dev/null "http://127.0.0.1:$p/" && { port[$name]=$p; return 0; }
            kill -0 "${pid[$name]}" 2>/dev/null || break
            sleep 0.05
        done
        kill "${pid[$name]}" 2>/dev/null || true
        wait "${pid[$name]}" 2>/dev/null || true
        unset "pid[$name]"
    done
    cat "$haproxy_dir/error.log"
    echo "load: haproxy did not start"
    exit 1
}

# Resident memory in KiB of a server and its child processes (nginx's workers).
rss_kib() {
    local p=$1
    { echo "$p"; pgrep -P "$p" || true; } |
        while read -r q; do awk '/^VmRSS:/ { print $2 }' "/proc/$q/status" 2>/dev/null || true; done |
        awk '{ n += $1 } END { print n + 0 }'
}

# wrk's latencies come with a unit; the table is in milliseconds.
to_ms() {
    awk -v t="$1" 'BEGIN {
        v = t + 0; u = t; sub(/^[0-9.]+/, "", u)
        f = u == "us" ? 0.001 : u == "ms" ? 1 : u == "s" ? 1000 : u == "m" ? 60000 : -1
        if (f < 0) { print "nan"; exit }
        printf "%.3f", v * f
    }'
}

failures=()
# Notes a failure; the run goes on, and the reasons are repeated at the end.
fail() {
    failures+=("$*")
    echo "load: $*"
}
# One wrk round against server $1; appends its figures to $tmp/results when
# $5 is a round number, and sets $rss.
round() {
    local server=$1 threads=$2 connections=$3 pipeline=$4 name=$5
    local script=() depth_arg=()
    [ "$pipeline" -eq 1 ] || { script=(-s scripts/load/pipeline.lua); depth_arg=(-- "$pipeline"); }
    if ! timeout $((seconds + 30)) "${wrk_pin[@]}" wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" \
        --timeout 5s --latency "${script[@]}" "http://127.0.0.1:${port[$server]}/" "${depth_arg[@]}" \
        >"$tmp/wrk.txt" 2>&1; then
        cat "$tmp/wrk.txt"
        fail "wrk failed against $server"
    fi
    local rps p50 p99 errors
    rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$tmp/wrk.txt")
    p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$tmp/wrk.txt")")
    p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$tmp/wrk.txt")")
    errors=$(awk '/Socket errors:/ { gsub(",", ""); n += $4 + $6 + $8 + $10 }
                  /Non-2xx or 3xx responses:/ { n += $5 } END { print n + 0 }' "$tmp/wrk.txt")
    rss=$(rss_kib "${pid[$server]}")
    printf '%7s %11s %5s %-9s %-7s %12s %9s %9s %6s %10s\n' "$threads" "$connections" "$pipeline" "$server" "$name" \
        "${rps:-?}" "$p50" "$p99" "$errors" "$rss"
    [ "$errors" -eq 0 ] && [ -n "$rps" ] || fail "$server had $errors errors at $connections connections, depth $pipeline"
    [ "$name" = warm-up ] || [ -z "$rps" ] || echo "$threads $connections $pipeline $server $rps $p50 $p99" >>"$tmp/results"
}

# Counts the system calls of each server (every process and thread of it)
# over $strace_seconds of wrk at 64 connections, one request per write, and
# appends per request: THREADS SERVER TOTAL RECV SEND EPOLL OTHER EAGAIN to
# $tmp/calls. With perf's system-call tracepoints where they can be read,
# which leave the timing as it is; else with strace -c, which stops the
# server at every call, so that a client's next request is more often there
# already when a read is tried (fewer EAGAIN than without it).
count_calls() {
    local threads=$1 s pids tracer requests
    [ "$strace_seconds" != 0 ] || return 0
    for s in "${servers[@]}"; do
        pids=$({ echo "${pid[$s]}"; pgrep -P "${pid[$s]}" || true; } | paste -sd,)
        if [ "$call_counter" = perf ]; then
            perf stat -x, -o "$tmp/calls.txt" -e raw_syscalls:sys_enter \
                -e syscalls:sys_enter_recvfrom,syscalls:sys_enter_read,syscalls:sys_enter_readv,syscalls:sys_enter_recvmsg \
                -e syscalls:sys_enter_sendto,syscalls:sys_enter_write,syscalls:sys_enter_writev,syscalls:sys_enter_sendmsg \
                -e syscalls:sys_enter_epoll_wait,syscalls:sys_enter_epoll_pwait,syscalls:sys_enter_epoll_ctl \
                -e raw_syscalls:sys_exit --filter 'ret == -11' -p "$pids" -- sleep $((strace_seconds + 2)) &
        else
            strace -c -f -o "$tmp/calls.txt" -p "${pids//,/ -p }" 2>/dev/null &
        fi
        tracer=$!
        sleep 1 # attached to every thread
        timeout $((strace_seconds + 30)) "${wrk_pin[@]}" wrk -t "$wrk_threads" -c 64 -d "${strace_seconds}s" \
            --timeout 5s "http://127.0.0.1:${port[$s]}/" >"$tmp/wrk.txt" 2>&1 || fail "wrk failed while $s was counted"
        [ "$call_counter" = perf ] || kill -INT "$tracer" 2>/dev/null || true
        wait "$tracer" 2>/dev/null || true
        requests=$(awk '/requests in/ { print $1 }' "$tmp/wrk.txt")
        [ -n "$requests" ] && [ "$requests" -gt 0 ] || { fail "no request answered by $s while counted"; continue; }
        awk -v r="$requests" -v t="$threads" -v s="$s" -v tool="$call_counter" -F'[ ,]+' '
            tool == "perf" && $1 ~ /^[0-9]+$/ {
                n = $1; e = $0
                if (e ~ /raw_syscalls:sys_enter/) total += n
                else if (e ~ /raw_syscalls:sys_exit/) again += n
                else if (e ~ /sys_enter_(recvfrom|read|readv|recvmsg),/) recv += n
                else if (e ~ /sys_enter_(sendto|write|writev|sendmsg),/) send += n
                else if (e ~ /sys_enter_epoll/) epoll += n
            }
            tool == "strace" && $2 ~ /^[0-9.]+$/ && $5 ~ /^[0-9]+$/ && $NF != "total" {
                name = $NF; calls = $5; total += calls
                if (name ~ /^(recvfrom|recvmsg|read|readv)$/) { recv += calls; again += NF == 7 ? $6 : 0 }
                else if (name ~ /^(sendto|sendmsg|write|writev)$/) send += calls
                else if (name ~ /^epoll_/) epoll += calls
            }
            END { printf "%s %s %.2f %.2f %.2f %.2f %.2f %.2f\n", t, s, total / r, recv / r, send / r, epoll / r,
                  (total - recv - send - epoll) / r, again / r }' "$tmp/calls.txt" >>"$tmp/calls"
        echo "        system calls ($call_counter), $s: $(tail -1 "$tmp/calls" | cut -d' ' -f3) per request over $requests requests"
    done
}

# One cell: a warm-up round per server, then the rounds in turn, then the
# memory check.
cell() {
    local threads=$1 connections=$2 pipeline=$3 s r
    declare -A warm
    for s in "${servers[@]}"; do
        round "$s" "$threads" "$connections" "$pipeline" warm-up
        warm[$s]=$rss
    done
    for r in $(seq "$rounds"); do
        for s in "${servers[@]}"; do
            round "$s" "$threads" "$connections" "$pipeline" "$r"
        done
    done
    local line="        resident KiB, warm-up → last round:"
    for s in "${servers[@]}"; do
        local now
        now=$(rss_kib "${pid[$s]}")
        line+=" $s ${warm[$s]} → $now;"
        # The proxy's connections each hold two 16 KiB read buffers, of which
        # small requests touch a page: as later rounds' connections land
        # elsewhere in the heap, more pages are touched, up to all of them.
        local allowed=512
        [ "$s" != proxy ] || allowed=$((512 + 36 * connections))
        if { [ "$s" = tarnwell ] || [ "$s" = proxy ]; } && [ $((now - warm[$s])) -gt "$allowed" ]; then
            fail "$s's resident memory grew from ${warm[$s]} KiB after the warm-up to $now KiB" \
                "($threads threads, $connections connections, depth $pipeline)"
        fi
    done
    echo "${line%;}"
}

echo "load: each round: ${wrk_pin[*]} wrk -t $wrk_threads -c C -d ${seconds}s --timeout 5s --latency" \
    "[-s scripts/load/pipeline.lua URL -- $depth: $depth requests per write]"
echo "load: $rounds rounds per server and cell after a warm-up; servers on cores 0..N-1 with N threads" \
    "where N + $wrk_threads <= $cores; tarnwell is $echo_server${ECHO_BASELINE:+, baseline is $ECHO_BASELINE}"
printf '%7s %11s %5s %-9s %-7s %12s %9s %9s %6s %10s\n' threads connections depth server round "requests/s" \
    "p50 ms" "p99 ms" errors "RSS KiB"
: >"$tmp/results"
for threads in $thread_counts; do
    for s in "${servers[@]}"; do
        case $s in
        tarnwell) start_echo tarnwell "$echo_server" "$threads" ;;
        baseline) start_echo baseline "${ECHO_BASELINE:?LOAD_SERVERS names baseline without ECHO_BASELINE}" "$threads" ;;
        beast) start_echo beast "$beast_server" "$threads" ;;
        nginx) start_nginx nginx "$threads" ;;
        *) echo "load: unknown server $s (LOAD_SERVERS takes tarnwell, baseline, beast, nginx)"; exit 2 ;;
        esac
    done
    if [ -n "${port[tarnwell]:-}" ] && [ -n "${port[beast]:-}" ]; then
        python3 scripts/load/same_answers.py "${port[tarnwell]}" "${port[beast]}" ||
            fail "tarnwell and beast answer differently"
    fi
    cell "$threads" 64 1
    cell "$threads" 256 1
    cell "$threads" 64 "$depth"
    count_calls "$threads"
    stop_servers
done

# The proxies, each in front of the same upstream on the two cores after its
# own; the upstream is not measured, so it stays out of the rounds.
all_servers=("${servers[@]}")
read -ra servers <<<"$proxies"
if [[ " ${servers[*]} " == *" haproxy "* ]] && ! command -v haproxy >/dev/null; then
    echo "load: haproxy is not installed; leaving it out"
    servers=("${servers[@]/haproxy/}")
    read -ra servers <<<"${servers[*]}"
fi
proxy_servers=("${servers[@]}")
for threads in $proxy_thread_counts; do
    upstream_cores=$threads-$((threads + 1))
    [ $((threads + 2 + wrk_threads)) -le "$cores" ] || upstream_cores=0-$((cores - 1))
    taskset -c "$upstream_cores" "$echo_server" --port 0 --threads 2 >"$tmp/upstream.out" 2>"$tmp/upstream.err" &
    pid[upstream]=$!
    for i in $(seq 100); do
        grep -q '^listening on' "$tmp/upstream.out" && break
        sleep 0.05
    done
    up=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/upstream.out")
    [ -n "$up" ] || { cat "$tmp/upstream.err"; echo "load: the upstream did not start"; exit 1; }
    for s in "${servers[@]}"; do
        case $s in
        proxy) start_echo proxy "$proxy" "$threads" --upstream "127.0.0.1:$up" ;;
        proxy-baseline) start_echo proxy-baseline "${PROXY_BASELINE:?LOAD_PROXIES names proxy-baseline without PROXY_BASELINE}" \
            "$threads" --upstream "127.0.0.1:$up" ;;
        nginx-proxy) start_nginx nginx-proxy "$threads" "$up" ;;
        haproxy) start_haproxy haproxy "$threads" "$up" ;;
        *) echo "load: unknown proxy $s (LOAD_PROXIES takes proxy, proxy-baseline, nginx-proxy, haproxy)"; exit 2 ;;
        esac
    done
    cell "$threads" 64 1
    cell "$threads" 256 1
    cell "$threads" 64 "$depth"
    count_calls "$threads"
    stop_servers
done
servers=("${all_servers[@]}")

# Medians per cell and server, then the table: one row per cell.
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# pick THREADS CONNECTIONS DEPTH SERVER FIELD: the median of one figure.
pick() {
    awk -v t="$1" -v c="$2" -v p="$3" -v s="$4" -v f="$5" '$1 == t && $2 == c && $3 == p && $4 == s { print $f }' \
        "$tmp/results" | median
}
# spread THREADS CONNECTIONS DEPTH SERVER: the lowest and highest requests per
# second of its rounds, in thousands.
spread() {
    awk -v t="$1" -v c="$2" -v p="$3" -v s="$4" '$1 == t && $2 == c && $3 == p && $4 == s {
            if (n++ == 0 || $5 < lo) lo = $5; if ($5 > hi) hi = $5 }
        END { if (n) printf "%.1f–%.1fk", lo / 1000, hi / 1000 }' "$tmp/results"
}
commas() {
    awk -v n="$1" 'BEGIN { s = sprintf("%.0f", n); t = ""
        while (length(s) > 3) { t = "," substr(s, length(s) - 2) t; s = substr(s, 1, length(s) - 3) }
        print s t }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b ? a / b : 0 }'; }

echo
echo "Medians of $rounds rounds of $seconds s (lowest–highest): requests per second, p50 and p99 latency in"
echo "ms (not shown when pipelining: wrk then times a whole batch, and its correction for a slow server"
echo "loses samples)"
# table SUBJECT "THREAD COUNTS" SERVER...: one row per cell, each server's
# medians, and SUBJECT's requests per second over each other server's.
table() {
    local subject=$1 counts=$2 s threads cell connections pipeline header rule row
    shift 2
    local shown=("$@") ratios=()
    [[ " $* " != *" $subject "* ]] || for s in "$@"; do [ "$s" = "$subject" ] || ratios+=("$s"); done
    header="| threads | connections | depth |"
    rule="| --- | --- | --- |"
    for s in "${shown[@]}"; do
        header+=" $s req/s | p50 | p99 |"
        rule+=" --- | --- | --- |"
    done
    for s in "${ratios[@]}"; do
        header+=" $subject/$s |"
        rule+=" --- |"
    done
    echo "$header"
    echo "$rule"
    for threads in $counts; do
        for cell in "64 1" "256 1" "64 $depth"; do
            read -r connections pipeline <<<"$cell"
            row="| $threads | $connections | $pipeline |"
            for s in "${shown[@]}"; do
                row+=" $(commas "$(pick "$threads" "$connections" "$pipeline" "$s" 5)")"
                row+=" ($(spread "$threads" "$connections" "$pipeline" "$s")) |"
                if [ "$pipeline" -eq 1 ]; then
                    row+=" $(pick "$threads" "$connections" "$pipeline" "$s" 6) | $(pick "$threads" "$connections" "$pipeline" "$s" 7) |"
                else
                    row+=" - | - |"
                fi
            done
            for s in "${ratios[@]}"; do
                row+=" $(ratio "$(pick "$threads" "$connections" "$pipeline" "$subject" 5)" \
                    "$(pick "$threads" "$connections" "$pipeline" "$s" 5)") |"
            done
            echo "$row"
        done
    done
}
if [ -n "$thread_counts" ]; then
    table tarnwell "$thread_counts" "${servers[@]}"
    echo
    echo "Pipelined $depth deep over unpipelined, requests per second at 64 connections:"
    for threads in $thread_counts; do
        line="  $threads thread(s):"
        for s in "${servers[@]}"; do
            line+=" $s $(ratio "$(pick "$threads" 64 "$depth" "$s" 5)" "$(pick "$threads" 64 1 "$s" 5)"),"
        done
        echo "${line%,}"
    done
fi
if [ -n "$proxy_thread_counts" ]; then
    echo
    echo "Proxies in front of tarnwell_echo_server, medians as above:"
    table proxy "$proxy_thread_counts" "${proxy_servers[@]}"
fi
if [ -s "$tmp/calls" ]; then
    echo
    echo "System calls per request ($call_counter), ${strace_seconds} s of wrk at 64 connections (EAGAIN: calls that"
    echo "found nothing to read or no room to write):"
    echo "| threads | server | calls | recv | send | epoll | other | EAGAIN |"
    echo "| --- | --- | --- | --- | --- | --- | --- | --- |"
    awk '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8 }' "$tmp/calls"
fi
if [ ${#failures[@]} -ne 0 ]; then
    echo
    printf 'load: failed: %s\n' "${failures[@]}"
    exit 1
fi
