#!/usr/bin/env bash
# Captures the exact request heads that real HTTP clients send, one file per
# client (<name>.http), for the client corpus test and the fuzz seeds.
#
# Every client talks only to a listener on 127.0.0.1 that this script starts
# (listener.py): it saves the head's bytes through the CR LF CR LF and answers
# a minimal response. The heads hold the listener's port, which differs from
# one capture to the next; nothing else about them should.
#
# Run as root (it installs missing Debian packages):
#   bash tests/data/clients/capture.sh
# then review `git diff tests/data/clients`, update the table in
# tests/clients_test.cpp for any new client, and regenerate the fuzz seeds
# with fuzz/make_seeds.py.
#
# The client mix of about 150 heads that the benchmarks cycle through (curl,
# wget, Python, Node and headless Chromium, varied as real traffic is) lives
# in mix/ and is captured by mix/capture.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

# Debian's own Python, not whatever python3 comes first on PATH: its
# http.client and urllib are the clients captured.
python=/usr/bin/python3
packages=(curl wget python3)
command -v node >/dev/null || packages+=(nodejs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "capture: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# capture NAME COMMAND...: starts a listener, runs COMMAND with the word URL
# replaced by the listener's address, and saves the head as NAME.http.
capture() {
  local name=$1
  shift
  local port_file=$scratch/$name.port
  "$python" listener.py "$port_file" "$scratch/$name.http" &
  local listener=$!
  local i
  for i in $(seq 100); do
    [ -s "$port_file" ] && break
    sleep 0.1
  done
  [ -s "$port_file" ] || { echo "capture: listener for $name did not start" >&2; exit 1; }
  local url="http://127.0.0.1:$(cat "$port_file")/clients/$name?q=1"
  local args=() a
  for a in "$@"; do args+=("${a//URL/$url}"); done
  timeout 60 "${args[@]}" >"$scratch/$name.out" 2>&1 || {
    echo "capture: $name failed:" >&2
    cat "$scratch/$name.out" >&2
    exit 1
  }
  wait "$listener"
  cp "$scratch/$name.http" "$here/$name.http"
  printf 'capture: %-20s %5d bytes\n' "$name.http" "$(wc -c <"$name.http")"
}

capture curl curl -sS -o /dev/null URL
capture curl_post curl -sS -o /dev/null -H 'X-Note: a: b' -H 'X-Dup: 1' -H 'X-Dup: 2' -d 'k=v' URL
capture wget wget -q -O /dev/null --tries=1 URL
capture python_http_client "$python" -c '
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.request("GET", u.path + "?" + u.query)
c.getresponse().read()
c.close()
' URL
capture python_urllib "$python" -c '
import sys, urllib.request
urllib.request.urlopen(sys.argv[1]).read()
' URL
capture node_http node -e '
const http = require("http");
http.get(process.argv[1], res => { res.resume(); res.on("end", () => process.exit(0)); });
' URL
# Node's fetch writes its header names in lower case, "host" included.
capture node_fetch node -e '
fetch(process.argv[1]).then(r => r.text()).then(() => process.exit(0));
' URL
