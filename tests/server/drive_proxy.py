#!/usr/bin/env python3
"""Drives tarnwell_proxy as its users meet it, one group of cases per run.

    drive_proxy.py --proxy PATH --echo-server PATH [--threads N] [--sanitizer S] GROUP

Each group starts its upstreams (the echo server, a fake upstream in this
process, nginx serving files or Node's http server), then the proxy in front
of them on 127.0.0.1, port 0, reading ports from `listening on` lines. At the
end the proxy is stopped with SIGTERM: it must exit 0 with nothing on standard
error (a sanitizer report fails the group). Real clients (curl, wget,
http.client, Node) send what clients send; raw sockets send what no client
can be made to, and the fake upstream answers what no real server would.
Every wait is bounded and everything started is stopped on the way out.
Prints one line per case and `N passed, N failed` at the end.
"""

import argparse
import contextlib
import hashlib
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from drive_echo_server import (HOST, WAIT, Connection, Failure, Server, Skip, check, check_equal,  # noqa: E402
                               curl, expected_echo, get, named_cases, run, run_cases, smuggling_cases, tool)

VIA = "1.1 tarnwell"


# ------------------------------------------------------------ what is sent on

HOP_FIELDS = {b"connection", b"keep-alive", b"te", b"trailer", b"transfer-encoding", b"upgrade",
              b"proxy-connection", b"content-length", b"via", b"x-forwarded-for"}


def forwarded(head, body_length=None, chunked=False):
    """The head the upstream must get for the client's `head`: HTTP/1.1, the
    fields but hop-by-hop ones and those Connection names, Via,
    X-Forwarded-For and the proxy's own framing."""
    lines = head.split(b"\r\n")
    method, target, version = lines[0].split(b" ", 2)
    fields = [line.split(b": ", 1) for line in lines[1:] if line]
    named = {t.strip().lower() for name, value in fields if name.lower() == b"connection" for t in value.split(b",")}
    kept = [(n, v) for n, v in fields if n.lower() not in HOP_FIELDS and n.lower() not in named]
    minor = b"0" if version == b"HTTP/1.0" else b"1"
    kept.append((b"Via", b"1." + minor + b" tarnwell"))
    kept.append((b"X-Forwarded-For", HOST.encode()))
    if chunked:
        kept.append((b"Transfer-Encoding", b"chunked"))
    elif body_length:
        kept.append((b"Content-Length", str(body_length).encode()))
    return b" ".join((method, target, b"HTTP/1.1")) + b"\r\n" + b"".join(n + b": " + v + b"\r\n" for n, v in kept) + \
        b"\r\n"


def check_proxied_echo(resp, head, body_length=0, connection=None, chunked=False):
    """`resp` is the echo server's answer, through the proxy, to the client's `head`."""
    echo = expected_echo(forwarded(head, body_length, chunked))
    check_equal(resp.status, 200, "status")
    check_equal(resp.header("via"), VIA, "Via")
    check_equal(resp.header("content-length"), str(len(echo)), "Content-Length")
    check_equal(resp.header("request-body-length"), str(body_length), "Request-Body-Length")
    check_equal(resp.header("connection"), connection, "Connection")
    check_equal(resp.body, echo, "echo")


# -------------------------------------------------------------- raw answers

class Answer:
    def __init__(self, status, headers, body, complete):
        self.status, self.headers, self.body, self.complete = status, headers, body, complete

    def header(self, name):
        return self.headers.get(name.lower())


class ProxyConnection(Connection):
    """A raw client that also reads chunked and close-delimited answers, and
    answers cut short (`complete` False: the proxy closed or reset first)."""

    def _more(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        self.buf += chunk
        return bool(chunk)

    def answer(self, head=False):
        while b"\r\n\r\n" not in self.buf:
            check(self._more(), f"connection closed before a whole head; got {self.buf[:200]!r}")
        raw, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = raw.split(b"\r\n")
        m = re.fullmatch(rb"HTTP/1\.1 (\d{3}) ([^\r\n]*)", lines[0])
        check(m, f"bad status line {lines[0]!r}")
        status = int(m.group(1))
        self.reason = m.group(2).decode("latin-1")
        headers = {}
        for line in lines[1:]:
            name, sep, value = line.partition(b": ")
            check(sep and name.lower().decode() not in headers, f"header line {line!r}")
            headers[name.lower().decode()] = value.decode()
        if head or status < 200 or status in (204, 304):
            return Answer(status, headers, b"", True)
        if headers.get("transfer-encoding") == "chunked":
            body = b""
            while True:
                while b"\r\n" not in self.buf:
                    if not self._more():
                        return Answer(status, headers, body, False)
                size_line, self.buf = self.buf.split(b"\r\n", 1)
                size = int(size_line, 16)
                while len(self.buf) < size + 2:
                    if not self._more():
                        return Answer(status, headers, body + self.buf[:size], False)
                check_equal(self.buf[size:size + 2], b"\r\n", "end of chunk data")
                body, self.buf = body + self.buf[:size], self.buf[size + 2:]
                if size == 0:
                    return Answer(status, headers, body, True)
        if "content-length" in headers:
            length = int(headers["content-length"])
            while len(self.buf) < length:
                if not self._more():
                    break
            body, self.buf = self.buf[:length], self.buf[length:]
            return Answer(status, headers, body, len(body) == length)
        check_equal(headers.get("connection"), "close", "Connection of a close-delimited answer")
        while self._more():
            pass
        body, self.buf = self.buf, b""
        return Answer(status, headers, body, True)


# ------------------------------------------------------------ fake upstream

class Fields(dict):
    """A request's fields by lower-case name, each the value of its first
    line, and in `lines` every (name, value) line as it came."""

    def __init__(self):
        super().__init__()
        self.lines = []


# Fields the proxy writes itself, or that frame or route a request: never
# more than one line of each.
ONE_LINE = {b"host", b"content-length", b"transfer-encoding", b"via", b"x-forwarded-for", b"connection"}


def read_request(f):
    """One request from the buffered socket file `f`, as the proxy frames it:
    (request line, Fields, body), or None at the end."""
    line = f.readline()
    if not line:
        return None
    check(line.endswith(b"\r\n"), f"request line {line!r}")
    headers = Fields()
    while True:
        field = f.readline()
        check(field.endswith(b"\r\n"), f"field line {field!r}")
        if field == b"\r\n":
            break
        name, _, value = field[:-2].partition(b": ")
        headers.lines.append((name, value))
        if name.lower() in headers:
            check(name.lower() not in ONE_LINE, f"the proxy sent {name!r} twice")
            continue
        headers[name.lower()] = value
    body = b""
    if headers.get(b"transfer-encoding") == b"chunked":
        while True:
            size = int(f.readline()[:-2], 16)
            data = f.read(size)
            check_equal(len(data), size, "chunk data")  # short: the proxy closed mid-body
            body += data
            check_equal(f.read(2), b"\r\n", "end of chunk")
            if size == 0:
                break
    elif b"content-length" in headers:
        length = int(headers[b"content-length"])
        body = f.read(length)
        check_equal(len(body), length, "body")
    return line[:-2], headers, body


class FakeUpstream:
    """An upstream in this process on 127.0.0.1, port 0. Each connection runs
    `handler(conn, f, upstream)` in its own thread; by default every request
    is answered with `answer_plainly`. Counts connections and records each
    request as (connection number, index on that connection, request)."""

    def __init__(self, handler=None):
        self.handler = handler or serve_plainly
        self.listener = socket.create_server((HOST, 0))
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.requests = []
        self.lock = threading.Lock()
        self.open = []
        self.thread = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.listener.close()
        for conn in self.open:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.settimeout(WAIT)
            with self.lock:
                self.connections += 1
                number = self.connections
                self.open.append(conn)
            threading.Thread(target=self._serve, args=(conn, number), daemon=True).start()

    def _serve(self, conn, number):
        f = conn.makefile("rb")
        index = 0

        def next_request():
            nonlocal index
            try:
                req = read_request(f)
            except (OSError, ValueError, Failure):
                return None
            if req is not None:
                index += 1
                with self.lock:
                    self.requests.append((number, index, req))
            return req

        try:
            self.handler(conn, next_request)
        except OSError:
            pass
        finally:
            f.close()

    def request_count(self):
        with self.lock:
            return len(self.requests)


def plain_answer(req, extra=b""):
    line, _, body = req
    text = line + b"\nbody " + str(len(body)).encode() + b" " + hashlib.sha256(body).hexdigest().encode() + b"\n"
    return b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(text)).encode() + b"\r\n" + extra + b"\r\n" + text


def serve_plainly(conn, next_request):
    while (req := next_request()) is not None:
        conn.sendall(plain_answer(req))


def expected_plain(line, body=b""):
    return line + b"\nbody " + str(len(body)).encode() + b" " + hashlib.sha256(body).hexdigest().encode() + b"\n"


class Proxy(Server):
    def __init__(self, path, upstream_port, *args, env=None):
        super().__init__(path, "--upstream", f"{HOST}:{upstream_port}", *args, env=env)


# ------------------------------------------------------------------ clients

@contextlib.contextmanager
def group_clients(args):
    """Real clients through the proxy to the echo server."""
    with Server(args.echo_server) as echo, Proxy(args.proxy, echo.port, *args.extra) as proxy:
        base = f"http://{HOST}:{proxy.port}"
        host = f"Host: {HOST}:{proxy.port}"

        via_and_for = f"{host}\nUser-Agent: t\nVia: 1.1 tarnwell\nX-Forwarded-For: {HOST}\n"

        def curl_get_and_head():
            out = curl("-A", "t", f"{base}/hello?x=1").stdout.decode()
            check_equal(out, f"GET /hello?x=1 HTTP/1.1\nAccept: */*\n{via_and_for}", "echo")
            out = curl("-A", "t", "--head", f"{base}/h").stdout.decode()
            echo_text = f"HEAD /h HTTP/1.1\nAccept: */*\n{via_and_for}"
            check(out.startswith("HTTP/1.1 200 OK\r\n"), out)
            check(f"\r\nContent-Length: {len(echo_text)}\r\n" in out, f"the HEAD answer's Content-Length: {out!r}")
            check(out.endswith("\r\n\r\n"), f"a HEAD answer has no body: {out!r}")

        def curl_uploads():
            out = curl("-A", "t", "-D", "-", "--data-binary", "field=value&x=y", f"{base}/form").stdout.decode()
            check("\r\nRequest-Body-Length: 15\r\n" in out and "\nContent-Length: 15\n" in out, out)
            data = bytes(range(256)) * 400
            proc = curl("-v", "-D", "-", "--expect100-timeout", str(WAIT * 2), "-T", "-", f"{base}/stream",
                        input=data)
            out = proc.stdout.decode(errors="replace")
            check("< HTTP/1.1 100 Continue" in proc.stderr.decode(), "no 100 Continue relayed")
            check(f"\r\nRequest-Body-Length: {len(data)}\r\n" in out, out)
            check("\nTransfer-Encoding: chunked\n" in out and "\nExpect: 100-continue\n" in out, out)

        def curl_one_connection():
            out = curl("-w", "%{num_connects} %{http_code}\n", "-o", "/dev/null", "-o", "/dev/null", "-o",
                       "/dev/null", f"{base}/1", f"{base}/2", f"{base}/3").stdout.decode()
            check_equal(out, "1 200\n0 200\n0 200\n", "connections made and statuses")

        def wget_get_and_post():
            wget = tool("wget")
            out = run([wget, "-q", "-O", "-", "-T", str(WAIT), "-t", "1", "-U", "t", f"{base}/w?q=1"]).stdout
            check(out.startswith(b"GET /w?q=1 HTTP/1.1\n") and b"\nVia: 1.1 tarnwell\n" in out, out)
            out = run([wget, "-q", "-O", "-", "-S", "-T", str(WAIT), "-t", "1", "--post-data", "abc",
                       f"{base}/wp"]).stderr.decode()
            check("Request-Body-Length: 3" in out and "Via: 1.1 tarnwell" in out, out)

        def http_client_many_on_one_connection():
            conn = http.client.HTTPConnection(HOST, proxy.port, timeout=WAIT)
            try:
                first_socket = None
                for i in range(200):
                    method = ("GET", "POST", "HEAD", "PUT")[i % 4]
                    body = b"x" * i if method in ("POST", "PUT") else None
                    chunked = i % 8 == 1
                    conn.request(method, f"/item/{i}", body=iter([body]) if chunked else body,
                                 headers={"X-Index": str(i), "Connection": "X-Index"} if i % 3 == 0
                                 else {"X-Index": str(i)}, encode_chunked=chunked)
                    resp = conn.getresponse()
                    data = resp.read()
                    first_socket = first_socket or conn.sock
                    check(conn.sock is first_socket, f"request {i} went on a new connection")
                    check_equal(resp.status, 200, f"status of request {i}")
                    check_equal(resp.getheader("Request-Body-Length"), str(len(body or b"")), f"body length {i}")
                    if method != "HEAD":
                        check(data.startswith(f"{method} /item/{i} HTTP/1.1\n".encode()), data)
                        # A field the client's Connection names goes no further.
                        check_equal(f"\nX-Index: {i}\n".encode() in data, i % 3 != 0, f"X-Index in {data!r}")
            finally:
                conn.close()

        def node_fetch_and_request():
            script = r"""
const http = require('http');
const port = Number(process.argv[1]);
const agent = new http.Agent({keepAlive: true, maxSockets: 1});
function go(method, path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port, method, path, agent,
                              headers: body === undefined ? {} : {'Content-Type': 'text/plain'}}, res => {
      let data = '';
      res.on('data', d => data += d);
      res.on('end', () => resolve([res.statusCode, res.headers['request-body-length'], data]));
    });
    req.on('error', reject);
    if (body !== undefined) { req.write(body.slice(0, 3)); req.write(body.slice(3)); }
    req.end();
  });
}
(async () => {
  const out = [];
  out.push(await go('GET', '/node/1'));
  out.push(await go('POST', '/node/2', 'hello node'));  // written in two pieces: chunked
  const r = await fetch(`http://127.0.0.1:${port}/fetch`, {method: 'PUT', body: 'fetched'});
  out.push([r.status, r.headers.get('request-body-length'), await r.text()]);
  console.log(JSON.stringify(out));
  agent.destroy();
})().catch(e => { console.error(e); process.exit(1); });
"""
            out = run([tool("node"), "-e", script, str(proxy.port)]).stdout.decode()
            results = json.loads(out)
            check_equal([(s, n) for s, n, _ in results], [(200, "0"), (200, "10"), (200, "7")], "status, length")
            check(results[1][2].startswith("POST /node/2 HTTP/1.1\n") and
                  "\nTransfer-Encoding: chunked\n" in results[1][2], results[1][2])
            check(results[2][2].startswith("PUT /fetch HTTP/1.1\n"), results[2][2])

        def pipelined_requests_answered_in_order():
            heads = [get(b"/p/%d" % i) for i in range(20)]
            post = get(b"/p/post", b"Content-Length: 5")
            with Connection(proxy.port) as conn:
                conn.send(b"".join(heads[:10]) + post + b"hello" + b"".join(heads[10:]))
                for head in heads[:10]:
                    check_proxied_echo(conn.response(), head)
                check_proxied_echo(conn.response(), post, 5)
                for head in heads[10:]:
                    check_proxied_echo(conn.response(), head)

        def pipelined_answers_come_in_one_write():
            # Answers wait for the requests already read behind them, each of
            # which takes a trip to the upstream: read one by one, ten answers
            # would take ten reads.
            heads = [get(b"/g/%d" % i) for i in range(10)]
            with Connection(proxy.port) as conn:
                conn.send(b"".join(heads))
                for head in heads:
                    check_proxied_echo(conn.response(), head)
                check(conn.reads <= 2, f"{conn.reads} reads for ten pipelined answers")

        def many_clients_each_get_their_own_answers():
            # 50 connections at once, 20 requests each, through the pools of
            # every thread: each answer echoes its own request's target.
            errors = []

            def client(n):
                try:
                    with Connection(proxy.port) as conn:
                        for i in range(20):
                            head = get(b"/c/%d/%d" % (n, i), b"X-Client: %d" % n)
                            conn.send(head)
                            check_proxied_echo(conn.response(), head)
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(f"client {n}: {e}")

            threads = [threading.Thread(target=client, args=(n,)) for n in range(50)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(WAIT * 3)
            check(not errors, "; ".join(errors[:3]))

        def hop_by_hop_fields_stay_behind():
            head = get(b"/hop", b"Connection: keep-alive, X-Secret", b"X-Secret: 1", b"Keep-Alive: 300", b"TE: trailers",
                       b"Proxy-Connection: keep-alive", b"Trailer: X", b"Via: 1.0 earlier",
                       b"X-Forwarded-For: 10.1.2.3", b"X-Kept: yes")
            with Connection(proxy.port) as conn:
                conn.send(head)
                resp = conn.response()
                check_equal(resp.status, 200, "status")
                lines = resp.body.split(b"\n")
                for gone in (b"Connection", b"X-Secret", b"Keep-Alive", b"TE", b"Proxy-Connection", b"Trailer"):
                    check(not any(line.startswith(gone + b": ") for line in lines), f"{gone!r} forwarded: {resp.body!r}")
                check(b"X-Kept: yes" in lines, resp.body)
                check(b"Via: 1.0 earlier, 1.1 tarnwell" in lines, resp.body)
                check(b"X-Forwarded-For: 10.1.2.3, 127.0.0.1" in lines, resp.body)

        def http_1_0_clients():
            with Connection(proxy.port) as conn:
                head = get(b"/old", version=b"HTTP/1.0")
                conn.send(head)
                resp = conn.response()
                check_equal((resp.status, resp.header("connection")), (200, "close"), "status, Connection")
                check(resp.body.startswith(b"GET /old HTTP/1.1\n") and b"\nVia: 1.0 tarnwell\n" in resp.body,
                      resp.body)
                check(conn.closed_by_server(), "an HTTP/1.0 client's connection stayed open")
            with Connection(proxy.port) as conn:
                head = get(b"/old", b"Connection: keep-alive", version=b"HTTP/1.0")
                for _ in range(2):
                    conn.send(head)
                    check_equal(conn.response().header("connection"), "keep-alive", "Connection")

        def connect_and_upgrade_are_not_implemented():
            for head in (b"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
                         get(b"/ws", b"Connection: Upgrade", b"Upgrade: websocket")):
                with Connection(proxy.port) as conn:
                    conn.send(head + get(b"/behind"))
                    resp = conn.response()
                    check_equal((resp.status, resp.header("connection")), (501, "close"), "status, Connection")
                    check(conn.closed_by_server(), "the request behind was answered")

        def client_faults_are_answered_and_never_forwarded():
            for data, status in ((b"GET / HTTP/1.1\r\n\r\n", 400),
                                 (get(b"/", b"Content-Length: 1", b"Transfer-Encoding: chunked"), 400),
                                 (get(b"/", b"Content-Length: 99999999999"), 413),
                                 (get(b"/", b"Expect: nothing"), 417),
                                 (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505)):
                with Connection(proxy.port) as conn:
                    conn.send(data)
                    resp = conn.response()
                    check_equal((resp.status, resp.header("connection")), (status, "close"), f"{data!r}")
                    check(resp.header("via") is None, "the answer came from the upstream")

        yield proxy, [curl_get_and_head, curl_uploads, curl_one_connection, wget_get_and_post,
                http_client_many_on_one_connection, node_fetch_and_request, pipelined_requests_answered_in_order,
                pipelined_answers_come_in_one_write,
                many_clients_each_get_their_own_answers,
                hop_by_hop_fields_stay_behind, http_1_0_clients, connect_and_upgrade_are_not_implemented,
                client_faults_are_answered_and_never_forwarded]


# ----------------------------------------------------------- upstream faults

OK_2 = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"

# name, what the upstream sends for the request, what it does then ("serve":
# goes on serving on that connection, "close", "reset"), what the client gets
# (a status: that answer and the end of its connection; "cut": never a whole
# answer, but a 502 or a 200 head and then a connection cut before the body's
# end, as the faulty bytes come in the read with the head or after it; or
# bytes: the body of a 200 on a connection that stays), and whether the proxy may use that upstream
# connection again.
FAULTS = [
    ("status_code_of_two_digits", b"HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", "serve", 502, False),
    ("status_code_below_100", b"HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\nok", "serve", 502, False),
    ("no_status_line", b"ok\r\n\r\n", "serve", 502, False),
    ("bare_lf_line_ends", b"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "serve", 502, False),
    ("content_length_and_transfer_encoding",
     b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "serve", 502, False),
    ("two_content_lengths", b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", "serve", 502,
     False),
    ("content_length_2x", b"HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nok", "serve", 502, False),
    ("folded_field", b"HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\nContent-Length: 2\r\n\r\nok", "serve", 502, False),
    ("switch_unasked", b"HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\nUpgrade: x\r\n\r\n", "serve",
     502, False),
    ("head_too_large", b"HTTP/1.1 200 OK\r\n" + b"X-Big: " + b"b" * 70_000 + b"\r\nContent-Length: 2\r\n\r\nok",
     "serve", 502, False),
    ("chunk_line_ended_by_bare_lf", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\nok\r\n0\r\n\r\n",
     "serve", "cut", False),
    ("close_mid_body", b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "close", "cut", False),
    ("close_mid_chunked_body", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "close", "cut",
     False),
    ("close_before_answering", b"", "close", 502, False),
    ("reset_before_answering", b"", "reset", 502, False),
    ("reset_mid_head", b"HTTP/1.1 200 OK\r\nContent-Le", "reset", 502, False),
    ("bytes_after_the_answer", OK_2 + b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nsmuggled", "serve", b"ok", False),
    ("connection_close", b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", "serve", b"ok",
     False),
    ("http_1_0_answer", b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "serve", b"ok", False),
    ("body_to_the_close", b"HTTP/1.1 200 OK\r\n\r\nall of it", "close", b"all of it", False),
    ("unasked_100_continue", b"HTTP/1.1 100 Continue\r\n\r\n" + OK_2, "serve", b"ok", True),
    # An interim answer that claims a body: the final one behind it is
    # passed on, and the connection ends after it.
    ("early_hints_with_chunked", b"HTTP/1.1 103 Early Hints\r\nTransfer-Encoding: chunked\r\n\r\n" + OK_2,
     "serve", b"ok", False),
    ("continue_with_content_length", b"HTTP/1.1 100 Continue\r\nContent-Length: 7\r\n\r\n" + OK_2, "serve",
     b"ok", False),
    ("continue_with_content_length_0", b"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n" + OK_2, "serve",
     b"ok", True),
    ("early_hints_then_answer", b"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + OK_2, "serve", b"ok", True),
    ("empty_line_before_status_line", b"\r\n" + OK_2, "serve", b"ok", True),
    # Read, but not written on as read: a reason holding a control byte goes
    # on empty; two Host lines cannot go on at all.
    ("control_byte_in_reason", b"HTTP/1.1 200 O\x01K\r\nContent-Length: 2\r\n\r\nok", "serve", b"ok", True),
    ("two_host_lines_in_answer", b"HTTP/1.1 200 OK\r\nHost: a\r\nHost: b\r\nContent-Length: 2\r\n\r\nok", "serve",
     502, False),
    ("chunked_with_extension_and_trailer",
     b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", "serve",
     b"abcde", True),
    ("plain", OK_2, "serve", b"ok", True),
]

# A 204 that claims a body, then, a moment later, what it claims: a whole
# answer of its own, which a proxy that trusts the connection hands to the
# next request sent on it. (name: head, body, whether the connection ends)
SMUGGLED_200 = b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\nX-Smuggled: yes\r\n\r\nsmuggled"
NO_CONTENT = {
    b"length": (b"HTTP/1.1 204 No Content\r\nContent-Length: %d\r\n\r\n" % len(SMUGGLED_200), SMUGGLED_200, True),
    b"chunked": (b"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n",
                 b"%x\r\n" % len(SMUGGLED_200) + SMUGGLED_200 + b"\r\n0\r\n\r\n", True),
    b"unreadable_length": (b"HTTP/1.1 204 No Content\r\nContent-Length: 8x\r\n\r\n", SMUGGLED_200, True),
    b"length_0": (b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", b"", False),
}

# Set by the fake upstream once the proxy has closed the connection on which
# it sent an answer nobody asked for.
idle_talk_heard = threading.Event()

# Cookies whose commas no reader may split them at: a date's, one before
# what looks like the next cookie's name, one inside quotes.
COOKIES = [b"a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT", b"pref=a, b=c; Path=/", b'q="x, y=z"']


def serve_faults(conn, next_request):
    served = 0
    while (req := next_request()) is not None:
        target = req[0].split(b" ")[1]
        served += 1
        if target == b"/cookies":
            conn.sendall(b"HTTP/1.1 200 OK\r\n" + b"".join(b"Set-Cookie: " + c + b"\r\n" for c in COOKIES) +
                         b"Content-Length: 2\r\n\r\nok")
            continue
        if target.startswith(b"/no-content/"):
            head, body, _ = NO_CONTENT[target.split(b"/")[2]]
            conn.sendall(head)
            if body:
                # Apart from the head, so that it comes after the proxy has
                # read the answer as whole.
                time.sleep(0.05)
                conn.sendall(body)
            continue
        if target == b"/talks-when-idle":
            conn.sendall(plain_answer(req))
            time.sleep(0.1)  # most likely idle in the pool by now; past the answer's end either way
            conn.sendall(SMUGGLED_200)
            if conn.recv(1) == b"":
                idle_talk_heard.set()
            return
        if target == b"/first-only" and served > 1:
            conn.close()  # as an upstream closing a kept-alive connection just as a request comes
            return
        for name, data, then, _, _ in FAULTS:
            if target == b"/fault/" + name.encode():
                conn.sendall(data)
                if then == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                if then != "serve":
                    conn.close()
                    return
                break
        else:
            conn.sendall(plain_answer(req))


@contextlib.contextmanager
def group_upstream_faults(args):
    # One thread: one pool, so the connection a request goes out on is the
    # one the last request came back on, unless the proxy dropped it.
    with FakeUpstream(serve_faults) as upstream, Proxy(args.proxy, upstream.port, "--threads", "1") as proxy:
        def record_of(target):
            for number, index, (line, _, _) in reversed(upstream.requests):
                if line.split(b" ")[1] == target:
                    return number, index
            raise Failure(f"the upstream never got {target!r}")

        def case(name, data, then, outcome, reusable):
            def run_case():
                target = b"/fault/" + name.encode()
                with ProxyConnection(proxy.port) as conn:
                    conn.send(get(target))
                    answer = conn.answer()
                    while answer.status in (100, 103):
                        answer = conn.answer()
                    if isinstance(outcome, int):
                        check_equal((answer.status, answer.header("connection")), (outcome, "close"),
                                    "status, Connection")
                        check(answer.header("via") is None, "an upstream's answer reached the client")
                        check(conn.closed_by_server(), "the client's connection stayed open")
                    elif outcome == "cut":
                        check(answer.status == 502 or (answer.status == 200 and not answer.complete),
                              f"an answer cut short reached the client as {answer.status} {answer.body!r}")
                        check(conn.closed_by_server(), "the client's connection stayed open")
                    else:
                        check_equal((answer.status, answer.body, answer.complete), (200, outcome, True), "answer")
                        if answer.header("connection") != "close":
                            conn.send(get(b"/next"))
                            check_equal(conn.answer().body, expected_plain(b"GET /next HTTP/1.1"),
                                        "the client's next answer")
                fault = record_of(target)
                with ProxyConnection(proxy.port) as conn:
                    conn.send(get(b"/after"))
                    check_equal(conn.answer().body, expected_plain(b"GET /after HTTP/1.1"), "answer after")
                after = record_of(b"/after")
                check_equal(after[0] == fault[0], reusable, "the upstream connection was used again")
            return run_case

        cases = []
        for name, data, then, outcome, reusable in FAULTS:
            run_case = case(name, data, then, outcome, reusable)
            run_case.__name__ = name
            cases.append(run_case)

        def pooled_connection_closed_under_a_request():
            # The upstream takes the request on a kept-alive connection and
            # closes it: a GET is sent again on a new connection, once; a POST
            # is not, since the upstream may have acted on it.
            for method, status in ((b"GET", 200), (b"POST", 502)):
                with ProxyConnection(proxy.port) as conn:
                    conn.send(get(b"/warm"))
                    conn.answer()
                    before = upstream.connections
                    conn.send(get(b"/first-only", b"Content-Length: 0", method=method))
                    check_equal(conn.answer().status, status, f"status for {method!r}")
                    if status == 200:
                        check_equal(upstream.connections, before + 1, "connections opened for the retry")
        cases.append(pooled_connection_closed_under_a_request)

        def set_cookie_lines_stay_apart():
            # Each Set-Cookie line reaches the client on its own, byte for
            # byte and in order, whatever commas it holds.
            with ProxyConnection(proxy.port) as conn:
                conn.send(get(b"/cookies"))
                while b"\r\n\r\n" not in conn.buf:
                    check(conn._more(), "no answer")
                head = conn.buf.split(b"\r\n\r\n", 1)[0]
                lines = [line[len(b"Set-Cookie: "):] for line in head.split(b"\r\n") if line.startswith(b"Set-Cookie: ")]
                check_equal(lines, COOKIES, "Set-Cookie lines")
        cases.append(set_cookie_lines_stay_apart)

        def cookie_lines_reach_the_upstream_as_sent():
            # Three Cookie lines go on as three, not folded into one with
            # ", ", which would make their pairs a different list.
            cookies = [b"a=1", b"b=2, c=3", b'd="x; y"']
            with ProxyConnection(proxy.port) as conn:
                conn.send(get(b"/cookie-lines", *(b"Cookie: " + c for c in cookies), b"X-Between: 1"))
                check_equal(conn.answer().status, 200, "status")
            for _, _, (line, headers, _) in reversed(upstream.requests):
                if line.split(b" ")[1] == b"/cookie-lines":
                    sent = [(n, v) for n, v in headers.lines if n.lower() in (b"cookie", b"x-between")]
                    check_equal(sent, [(b"Cookie", c) for c in cookies] + [(b"X-Between", b"1")], "field lines")
                    return
            raise Failure("the upstream never got /cookie-lines")
        cases.append(cookie_lines_reach_the_upstream_as_sent)

        def a_fault_behind_pipelined_answers_leaves_them_whole():
            # The answers to the requests of one read wait for each other: a
            # fault in the last must not take the ones before it along.
            with ProxyConnection(proxy.port) as conn:
                conn.send(get(b"/fault/plain") + get(b"/fault/chunk_line_ended_by_bare_lf"))
                check_equal(conn.answer().body, b"ok", "the first answer")
                answer = conn.answer()
                check(answer.status == 502 or not answer.complete, f"second answer {answer.status} {answer.body!r}")
                check(conn.closed_by_server(), "the connection stayed open")
        cases.append(a_fault_behind_pipelined_answers_leaves_them_whole)

        def no_content_claiming_a_body_ends_the_upstream_connection():
            # The request behind a 204 that claims a body, pipelined or sent
            # after it, gets its own answer from a new upstream connection; a
            # 204 with Content-Length: 0 keeps it.
            n = 0
            for kind, (_, _, claims) in NO_CONTENT.items():
                for pipelined in (True, False):
                    n += 1
                    first, second = b"/no-content/" + kind, b"/behind/%d" % n
                    with ProxyConnection(proxy.port) as conn:
                        conn.send(get(first) + (get(second) if pipelined else b""))
                        answer = conn.answer()
                        what = f"{kind.decode()}, {'pipelined' if pipelined else 'sequential'}"
                        check_equal((answer.status, answer.header("connection"), answer.header("content-length"),
                                     answer.header("transfer-encoding")), (204, None, None, None), what)
                        if not pipelined:
                            conn.send(get(second))
                        answer = conn.answer()
                        check_equal((answer.status, answer.body, answer.header("x-smuggled")),
                                    (200, expected_plain(b"GET " + second + b" HTTP/1.1"), None), what)
                    check_equal(record_of(second)[0] != record_of(first)[0], claims,
                                f"{what}: the request behind went on a new upstream connection")
        cases.append(no_content_claiming_a_body_ends_the_upstream_connection)

        def bytes_on_an_idle_connection_end_it():
            # What an upstream sends unasked after an answer closes that
            # connection at once, not only when a request would take it.
            idle_talk_heard.clear()
            with ProxyConnection(proxy.port) as conn:
                conn.send(get(b"/talks-when-idle"))
                check_equal(conn.answer().body, expected_plain(b"GET /talks-when-idle HTTP/1.1"), "answer")
                check(idle_talk_heard.wait(WAIT), "the proxy kept the connection open")
                conn.send(get(b"/after-idle-talk"))
                answer = conn.answer()
                check_equal((answer.body, answer.header("x-smuggled")),
                            (expected_plain(b"GET /after-idle-talk HTTP/1.1"), None), "the next answer")
            check(record_of(b"/after-idle-talk")[0] != record_of(b"/talks-when-idle")[0],
                  "the connection that talked unasked was used again")
        cases.append(bytes_on_an_idle_connection_end_it)

        yield proxy, cases


# ---------------------------------------------------------------- smuggling

@contextlib.contextmanager
def group_smuggling(args):
    """Each case of the corpus with a valid request pipelined behind it. A
    refused case is answered with its status and closes the connection, and
    the upstream gets no whole request from it; an accepted one reaches the
    upstream as one request with its body, and the request behind it after."""
    second = get(b"/second")
    with FakeUpstream() as upstream, Proxy(args.proxy, upstream.port, *args.extra) as proxy:
        def case(request, status, payload):
            def run_case():
                before = upstream.request_count()
                with ProxyConnection(proxy.port) as conn:
                    conn.send(request + second)
                    answer = conn.answer()
                    if status is not None:
                        check_equal((answer.status, answer.header("connection")), (status, "close"),
                                    "status, Connection")
                        check(conn.closed_by_server(), "the request behind was answered")
                        time.sleep(0.05)  # what the upstream may still be reading
                        check_equal(upstream.request_count(), before, "whole requests the upstream got")
                        return
                    # Empty lines before the request line are skipped, not forwarded.
                    method, target, version = request.lstrip(b"\r\n").split(b"\r\n", 1)[0].split(b" ", 2)
                    check_equal(answer.status, 200, "status")
                    check_equal(answer.body, expected_plain(method + b" " + target + b" HTTP/1.1", payload), "answer")
                    if version == b"HTTP/1.0":
                        check(conn.closed_by_server(), "the proxy did not close after HTTP/1.0")
                        expected = 1
                    else:
                        check_equal(conn.answer().body, expected_plain(b"GET /second HTTP/1.1"), "second answer")
                        expected = 2
                    check_equal(upstream.request_count(), before + expected, "requests the upstream got")
            return run_case

        yield proxy, named_cases(case, smuggling_cases())


# ---------------------------------------------------------- real responses

RESPONSES = pathlib.Path(__file__).resolve().parent.parent / "data" / "responses"
FRAMING_FIELDS = {"connection", "keep-alive", "transfer-encoding", "content-length", "trailer", "upgrade"}


def response_cases():
    """name, the request as captured, its answer's bytes as a real server sent
    them, and the reading of its one final answer, for every case of
    tests/data/responses/ with one final answer and no tunnel."""
    cases = []
    for expect in sorted(RESPONSES.glob("*/*.expect")):
        blocks = []
        for text in expect.read_text().strip("\n").split("\n\n"):
            block = {"fields": []}
            for line in text.split("\n"):
                key, _, value = line.partition(": ")
                if key == "field":
                    block["fields"].append(value.partition(": ")[0].lower())
                else:
                    block[key] = value
            blocks.append(block)
        finals = [b for b in blocks if int(b["status"]) >= 200 or b["tunnel"] == "1"]
        # A malformed request is the proxy's to refuse, before any upstream.
        if len(finals) != 1 or finals[0]["tunnel"] == "1" or expect.stem in ("bad_request", "error_400_malformed"):
            continue
        name = f"{expect.parent.name}/{expect.stem}"
        cases.append((name, expect.with_suffix(".request").read_bytes(), expect.with_suffix(".http").read_bytes(),
                      finals[0]))
    check(cases, f"no case in {RESPONSES}")
    return cases


def serve_captured(cases):
    answers = {name.encode(): (data, final) for name, _, data, final in cases}

    def serve(conn, next_request):
        while (req := next_request()) is not None:
            data, final = answers.get(req[1].get(b"x-case"), (None, None))
            if data is None:
                conn.sendall(plain_answer(req))
                continue
            conn.sendall(data)
            if final["keep_alive"] != "1":
                conn.close()
                return
    return serve


@contextlib.contextmanager
def group_responses(args):
    """What real servers answered, replayed by a fake upstream: each answer
    reaches the client with its status, reason, fields and body, and a client
    connection that may go on carries the next request."""
    cases = response_cases()
    with FakeUpstream(serve_captured(cases)) as upstream, Proxy(args.proxy, upstream.port, *args.extra) as proxy:
        def case(name, request, _, final):
            def run_case():
                line, _, rest = request.partition(b"\r\n")
                with ProxyConnection(proxy.port) as conn:
                    conn.send(line + b"\r\nX-Case: " + name.encode() + b"\r\n" + rest)
                    answer = conn.answer(head=final["method"] == "HEAD")
                    while answer.status < 200:
                        answer = conn.answer(head=final["method"] == "HEAD")
                    check_equal((answer.status, conn.reason, len(answer.body), answer.complete),
                                (int(final["status"]), final["reason"], int(final["body_size"]), True),
                                "status, reason, body size, complete")
                    via = answer.header("via") or ""
                    check(via.endswith("1.1 tarnwell" if final["version"] == "HTTP/1.1" else "1.0 tarnwell"), via)
                    for field in final["fields"]:
                        if field not in FRAMING_FIELDS:
                            check(answer.header(field) is not None, f"{field} missing")
                    if answer.header("connection") != "close":
                        conn.send(get(b"/next"))
                        check_equal(conn.answer().body, expected_plain(b"GET /next HTTP/1.1"), "next answer")
            return run_case

        yield proxy, named_cases(case, [(name, name, *rest) for name, *rest in cases])


# ------------------------------------------------------------ real upstreams

NODE_UPSTREAM = r"""
const http = require('http');
const crypto = require('crypto');
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const n = Number(url.searchParams.get('n') || 0);
  if (url.pathname === '/chunked') {
    res.writeHead(200, {'Content-Type': 'application/octet-stream'});
    let sent = 0;
    const piece = Buffer.alloc(16384, 'c');
    const more = () => {
      while (sent < n) {
        const p = piece.subarray(0, Math.min(piece.length, n - sent));
        sent += p.length;
        if (!res.write(p)) return res.once('drain', more);
      }
      res.end();
    };
    return more();
  }
  if (url.pathname === '/204') { res.writeHead(204, {'Content-Type': 'text/plain'}); return res.end(); }
  if (url.pathname === '/304') { res.writeHead(304, {'ETag': '"x"'}); return res.end(); }
  if (url.pathname === '/text') {
    res.setHeader('Content-Length', 16);  // Node leaves it out of a HEAD answer otherwise
    return res.end(req.method === 'HEAD' ? undefined : 'hello from node\n');
  }
  const hash = crypto.createHash('sha256');
  let length = 0;
  req.on('data', d => { length += d.length; hash.update(d); });
  req.on('end', () => res.end(JSON.stringify({
    method: req.method, url: req.url, length, sha256: hash.digest('hex'),
    te: req.headers['transfer-encoding'] || null, cl: req.headers['content-length'] || null,
    via: req.headers['via'], xff: req.headers['x-forwarded-for']})));
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => console.log('listening on 127.0.0.1:' + server.address().port));
process.on('SIGTERM', () => process.exit(0));
"""


class NodeUpstream(Server):
    def __init__(self):
        super().__init__(tool("node"))
        self.command = [tool("node"), "-e", NODE_UPSTREAM]


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class NginxUpstream:
    """Debian's nginx serving the files of a directory, on a port picked here."""

    def __init__(self, root):
        self.root = root
        self.dir = tempfile.TemporaryDirectory()
        self.proc = None
        self.port = None

    def __enter__(self):
        nginx = tool("nginx")
        d = self.dir.name
        for _ in range(5):
            port = free_port()
            with open(f"{d}/nginx.conf", "w") as f:
                f.write(f"""daemon off; master_process off; worker_processes 1;
pid {d}/nginx.pid; error_log {d}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fastcgi;
    uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
    keepalive_requests 100000;
    server {{ listen {HOST}:{port}; root {self.root}; location / {{ }} }}
}}
""")
            self.proc = subprocess.Popen([nginx, "-p", d, "-c", f"{d}/nginx.conf", "-e", f"{d}/error.log"],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection((HOST, port), timeout=WAIT).close()
                    self.port = port
                    return self
                except ConnectionRefusedError:
                    time.sleep(0.05)
            self.kill()
        raise Failure(f"nginx did not start: {pathlib.Path(d, 'error.log').read_text()}")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(WAIT)

    def __exit__(self, *exc):
        self.kill()
        self.dir.cleanup()


@contextlib.contextmanager
def group_upstreams(args):
    """Real clients through the proxy to nginx serving files, then to Node's
    http server, whose parser is not ours."""
    files = tempfile.TemporaryDirectory()
    small = b"small file\n"
    large = os.urandom(3 * 1024 * 1024 + 17)
    pathlib.Path(files.name, "small.txt").write_bytes(small)
    pathlib.Path(files.name, "large.bin").write_bytes(large)
    with files, NginxUpstream(files.name) as nginx, NodeUpstream() as node, \
            Proxy(args.proxy, nginx.port, *args.extra) as to_nginx, Proxy(args.proxy, node.port, *args.extra) as to_node:
        n_base = f"http://{HOST}:{to_nginx.port}"
        j_base = f"http://{HOST}:{to_node.port}"

        def nginx_files_with_curl_and_wget():
            check_equal(curl(f"{n_base}/small.txt").stdout, small, "small file")
            check_equal(curl(f"{n_base}/large.bin").stdout, large, "large file")
            out = run([tool("wget"), "-q", "-O", "-", "-T", str(WAIT), "-t", "1", f"{n_base}/large.bin"]).stdout
            check(out == large, "large file through wget")
            out = curl("--head", f"{n_base}/large.bin").stdout.decode()
            check(f"\r\nContent-Length: {len(large)}\r\n" in out and out.endswith("\r\n\r\n"), out)
            check("\r\nVia: 1.1 tarnwell\r\n" in out, out)

        def nginx_conditional_range_and_missing():
            conn = http.client.HTTPConnection(HOST, to_nginx.port, timeout=WAIT)
            try:
                conn.request("GET", "/small.txt")
                resp = conn.getresponse()
                etag = resp.getheader("ETag")
                check_equal((resp.status, resp.read()), (200, small), "GET")
                first = conn.sock
                for headers, status, body in (({"If-None-Match": etag}, 304, b""),
                                              ({"Range": "bytes=2-6"}, 206, small[2:7]),
                                              ({}, 200, small)):
                    conn.request("GET", "/small.txt", headers=headers)
                    resp = conn.getresponse()
                    check_equal((resp.status, resp.read()), (status, body), f"answer to {headers}")
                conn.request("GET", "/missing")
                resp = conn.getresponse()
                check_equal(resp.status, 404, "missing file")
                resp.read()
                conn.request("HEAD", "/small.txt")
                resp = conn.getresponse()
                check_equal((resp.status, resp.getheader("Content-Length"), resp.read()),
                            (200, str(len(small)), b""), "HEAD")
                check(conn.sock is first, "the client's connection did not stay")
            finally:
                conn.close()

        def nginx_pipelined():
            with ProxyConnection(to_nginx.port) as conn:
                conn.send(get(b"/small.txt") * 5 + get(b"/missing") + get(b"/small.txt", method=b"HEAD") +
                          get(b"/small.txt"))
                for _ in range(5):
                    check_equal(conn.answer().body, small, "file")
                check_equal(conn.answer().status, 404, "missing")
                answer = conn.answer(head=True)
                check_equal((answer.status, answer.header("content-length")), (200, str(len(small))), "HEAD")
                check_equal(conn.answer().body, small, "after the HEAD")

        def node_chunked_download():
            n = 1_000_003
            out = curl("-D", "-", f"{j_base}/chunked?n={n}").stdout
            head, _, body = out.partition(b"\r\n\r\n")
            check(b"\r\nTransfer-Encoding: chunked\r\n" in head + b"\r\n", head)
            check_equal(body, b"c" * n, "chunked body")
            # An HTTP/1.0 client knows no chunks: the body runs to the close.
            with ProxyConnection(to_node.port) as conn:
                conn.send(get(b"/chunked?n=100000", version=b"HTTP/1.0"))
                answer = conn.answer()
                check_equal((answer.header("connection"), answer.body), ("close", b"c" * 100000), "HTTP/1.0 answer")

        def node_uploads_and_continue():
            data = os.urandom(2_000_000)
            digest = hashlib.sha256(data).hexdigest()
            for extra in (["--data-binary", "@-"], ["-T", "-"], ["-H", "Transfer-Encoding: chunked",
                                                                  "--data-binary", "@-"]):
                proc = curl("-v", "--expect100-timeout", str(WAIT * 2), *extra, f"{j_base}/upload", input=data)
                got = json.loads(proc.stdout)
                check_equal((got["length"], got["sha256"]), (len(data), digest), f"upload with {extra}")
                check_equal((got["via"], got["xff"]), (VIA, HOST), "Via, X-Forwarded-For")
                if "-T" in extra:
                    check("< HTTP/1.1 100 Continue" in proc.stderr.decode(), "Node's 100 Continue not relayed")
                    check_equal(got["te"], "chunked", "Transfer-Encoding")

        def node_no_body_answers_keep_the_connection():
            with ProxyConnection(to_node.port) as conn:
                for target, status in ((b"/204", 204), (b"/304", 304), (b"/text", 200)):
                    conn.send(get(target))
                    answer = conn.answer()
                    check_equal(answer.status, status, f"status of {target!r}")
                    check(answer.header("connection") is None, "the connection closes")
                    check(answer.header("content-length") is None or status != 204, "Content-Length on 204")
                conn.send(get(b"/text", method=b"HEAD"))
                answer = conn.answer(head=True)
                check_equal(answer.header("content-length"), "16", "HEAD's Content-Length")
                conn.send(get(b"/text"))
                check_equal(conn.answer().body, b"hello from node\n", "after the HEAD")

        yield [to_nginx, to_node], [nginx_files_with_curl_and_wget, nginx_conditional_range_and_missing, nginx_pipelined,
                        node_chunked_download, node_uploads_and_continue, node_no_body_answers_keep_the_connection]


# ----------------------------------------------------------------- timeouts

TIMEOUT_MS = 300


def serve_slowly(conn, next_request):
    """/silent is never answered; /slow is answered after half a second."""
    while (req := next_request()) is not None:
        target = req[0].split(b" ")[1]
        if target == b"/silent":
            conn.recv(1)  # until the proxy gives up and closes
            return
        if target == b"/slow":
            time.sleep(0.5)
        conn.sendall(plain_answer(req))


@contextlib.contextmanager
def group_timeouts(args):
    with FakeUpstream(serve_slowly) as upstream, \
            Proxy(args.proxy, upstream.port, *args.extra, "--timeout-ms", str(TIMEOUT_MS)) as proxy:
        def timed_out(conn, status, since):
            answer = conn.answer()
            took = time.monotonic() - since
            check_equal((answer.status, answer.header("connection")), (status, "close"), "status, Connection")
            check(TIMEOUT_MS / 1000 * 0.9 <= took < TIMEOUT_MS / 1000 * 5, f"answered after {took:.2f} s")
            check(conn.closed_by_server(), "the connection stayed open")

        def silent_upstream_is_a_gateway_timeout():
            with ProxyConnection(proxy.port) as conn:
                start = time.monotonic()
                conn.send(get(b"/silent"))
                timed_out(conn, 504, start)
            still_answers()

        def stalled_client_head_and_body():
            with ProxyConnection(proxy.port) as conn:
                start = time.monotonic()
                conn.send(b"GET / HTTP/1.1\r\nHo")
                timed_out(conn, 408, start)
            before = upstream.request_count()
            with ProxyConnection(proxy.port) as conn:
                conn.send(get(b"/body", b"Content-Length: 10") + b"abc")
                start = time.monotonic()
                timed_out(conn, 408, start)
            check_equal(upstream.request_count(), before, "whole requests the upstream got")

        def an_answer_slower_than_the_timeout_is_a_gateway_timeout():
            # Its late bytes must reach nobody: the next request gets its own.
            with ProxyConnection(proxy.port) as conn:
                start = time.monotonic()
                conn.send(get(b"/slow"))
                timed_out(conn, 504, start)
            time.sleep(0.4)
            still_answers()

        def idle_keep_alive_closes_silently():
            with ProxyConnection(proxy.port) as conn:
                conn.send(get(b"/x"))
                check_equal(conn.answer().status, 200, "status")
                time.sleep(TIMEOUT_MS / 1000 * 2)
                check(conn.closed_by_server(), "an idle connection stayed open, or got an answer")

        def still_answers():
            with ProxyConnection(proxy.port) as conn:
                conn.send(get(b"/still"))
                check_equal(conn.answer().body, expected_plain(b"GET /still HTTP/1.1"), "answer")

        yield proxy, [silent_upstream_is_a_gateway_timeout, stalled_client_head_and_body,
                      an_answer_slower_than_the_timeout_is_a_gateway_timeout, idle_keep_alive_closes_silently,
                      still_answers]


# ------------------------------------------------------------- command line

@contextlib.contextmanager
def group_command_line(args):
    with FakeUpstream(serve_slowly) as upstream, Proxy(args.proxy, upstream.port, *args.extra) as proxy:
        def usage_errors():
            up = f"{HOST}:{upstream.port}"
            for bad in ([], ["--upstream", "x"], ["--upstream", f"{HOST}:"], ["--upstream", ":80"],
                        ["--upstream", f"{HOST}:0"], ["--upstream", f"{HOST}:65536"], ["--upstream", "[::1:80"],
                        ["--upstream", up, "--max-body", "x"], ["--upstream", up, "--max-body", "-1"],
                        ["--upstream", up, "--threads", "0"], ["--upstream", up, "--port", "x"],
                        ["--upstream", up, "--bogus", "1"], ["--upstream"], ["--upstream", up, "extra"]):
                proc = subprocess.run([args.proxy, *bad], capture_output=True, timeout=WAIT)
                check_equal(proc.returncode, 2, f"exit status for {bad}")
                check_equal(proc.stdout, b"", f"standard output for {bad}")
                check(re.fullmatch(rb"usage: tarnwell_proxy --upstream HOST:PORT [^\n]*\n", proc.stderr),
                      f"{bad}: {proc.stderr!r}")

        def port_in_use():
            proc = subprocess.run([args.proxy, "--upstream", f"{HOST}:{upstream.port}", "--address", HOST, "--port",
                                   str(proxy.port)], capture_output=True, timeout=WAIT)
            check_equal((proc.returncode, proc.stdout), (1, b""), "exit status, standard output")
            check(re.fullmatch(rb"[^\n]+\n", proc.stderr), f"one line on standard error: {proc.stderr!r}")

        def upstream_refusing_is_a_bad_gateway():
            with Proxy(args.proxy, free_port(), *args.extra) as other:
                with ProxyConnection(other.port) as conn:
                    conn.send(get(b"/"))
                    check_equal(conn.answer().status, 502, "status")
                other.stop()

        def max_body_is_what_frame_gets():
            with Proxy(args.proxy, upstream.port, *args.extra, "--max-body", "10") as other:
                for length, status in ((10, 200), (11, 413)):
                    with ProxyConnection(other.port) as conn:
                        conn.send(get(b"/b", b"Content-Length: %d" % length) + b"x" * length)
                        check_equal(conn.answer().status, status, f"status for {length} bytes")
                other.stop()

        def sigterm_answers_the_request_in_flight():
            with Proxy(args.proxy, upstream.port, *args.extra) as other:
                idle, busy = ProxyConnection(other.port), ProxyConnection(other.port)
                idle.send(get(b"/"))
                check_equal(idle.answer().status, 200, "status")
                busy.send(get(b"/slow"))
                time.sleep(0.1)
                other.proc.send_signal(signal.SIGTERM)
                other.refuses_connections()
                check(idle.closed_by_server(), "an idle connection stayed open")
                answer = busy.answer()
                check_equal((answer.status, answer.header("connection")), (200, "close"), "the answer in flight")
                for conn in (idle, busy):
                    conn.sock.close()
                other.exited("SIGTERM")

        yield proxy, [usage_errors, port_in_use, upstream_refusing_is_a_bad_gateway, max_body_is_what_frame_gets,
                      sigterm_answers_the_request_in_flight]


# ------------------------------------------------------------- large bodies

def serve_large(conn, next_request):
    """GET /download/N: N bytes with Content-Length; GET /chunked/N: N bytes in
    64 KiB chunks; POST: counts the body as it comes, without keeping it."""
    f = conn.makefile("rb")
    piece = b"d" * (1 << 20)
    while True:
        line = f.readline()
        if not line:
            return
        headers = {}
        while (field := f.readline()) != b"\r\n":
            if not field:
                return
            name, _, value = field[:-2].partition(b": ")
            headers[name.lower()] = value
        target = line.split(b" ")[1]
        if target.startswith(b"/download/") or target.startswith(b"/chunked/"):
            n = int(target.rsplit(b"/", 1)[1])
            chunked = target.startswith(b"/chunked/")
            conn.sendall(b"HTTP/1.1 200 OK\r\n" + (b"Transfer-Encoding: chunked" if chunked else
                                                   b"Content-Length: %d" % n) + b"\r\n\r\n")
            while n:
                p = piece[:min(n, len(piece))]
                conn.sendall(b"%x\r\n" % len(p) + p + b"\r\n" if chunked else p)
                n -= len(p)
            if chunked:
                conn.sendall(b"0\r\n\r\n")
            continue
        count = 0
        if b"content-length" in headers:
            left = int(headers[b"content-length"])
            buf = bytearray(1 << 20)
            while left:
                n = f.readinto(memoryview(buf)[:min(left, len(buf))])
                if not n:
                    return
                count += n
                left -= n
        text = b"%d" % count
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(text) + text)


class PeakMemory:
    """Samples a process's resident memory every 10 ms while in the block."""

    def __init__(self, server):
        self.server, self.peak, self.done = server, 0, threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)

    def _sample(self):
        while not self.done.wait(0.01):
            self.peak = max(self.peak, self.server.resident_kib())

    def __enter__(self):
        self.start = self.server.resident_kib()
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join(WAIT)


@contextlib.contextmanager
def group_large_bodies(args):
    """A 1 GiB download and upload (less under ThreadSanitizer, whose every
    touched byte costs) keep the proxy's resident memory flat."""
    size = (1 << 30) if args.sanitizer != "thread" else (256 << 20)
    limit_kib = 8 * 1024
    with FakeUpstream(serve_large) as upstream, \
            Proxy(args.proxy, upstream.port, *args.extra, "--max-body", str(size), "--timeout-ms", "20000") as proxy:
        def report(what, memory, seconds):
            grown = memory.peak - memory.start
            print(f"     {what}: {size >> 20} MiB in {seconds:.1f} s, resident {memory.start} KiB, "
                  f"peak {memory.peak} KiB (+{grown})")
            check(grown < limit_kib, f"resident memory grew by {grown} KiB")

        def download(kind):
            def run_case():
                with ProxyConnection(proxy.port) as conn, PeakMemory(proxy) as memory:
                    start = time.monotonic()
                    conn.send(get(b"/%s/%d" % (kind, size)))
                    while b"\r\n\r\n" not in conn.buf:
                        check(conn._more(), "no answer head")
                    head, _, rest = conn.buf.partition(b"\r\n\r\n")
                    received = len(rest)
                    buf = bytearray(1 << 20)
                    while True:
                        n = conn.sock.recv_into(buf)
                        if not n:
                            break
                        received += n
                        if kind == b"download" and received == size:
                            break
                        if kind == b"chunked" and bytes(buf[max(0, n - 5):n]) == b"0\r\n\r\n":
                            break
                    seconds = time.monotonic() - start
                overhead = 0 if kind == b"download" else received - size
                check(received >= size and overhead < size // 1000 + 100, f"{received} bytes for {size}")
                report(kind.decode(), memory, seconds)
            run_case.__name__ = f"{kind.decode()} of 1 GiB or less"
            return run_case

        def upload():
            with ProxyConnection(proxy.port) as conn, PeakMemory(proxy) as memory:
                start = time.monotonic()
                conn.send(get(b"/upload", b"Content-Length: %d" % size))
                piece = b"u" * (1 << 20)
                for _ in range(size >> 20):
                    conn.sock.sendall(piece)
                answer = conn.answer()
                seconds = time.monotonic() - start
            check_equal(answer.body, b"%d" % size, "bytes the upstream got")
            report("upload", memory, seconds)

        yield proxy, [download(b"download"), download(b"chunked"), upload]


# --------------------------------------------------------------------- load

@contextlib.contextmanager
def group_load(args):
    with Server(args.echo_server) as echo, Proxy(args.proxy, echo.port, *args.extra) as proxy:
        def wrk_three_seconds():
            out = run([tool("wrk"), "-t", "2", "-c", "64", "-d", "3s", "--timeout", "5s",
                       f"http://{HOST}:{proxy.port}/"], timeout=WAIT * 3).stdout.decode()
            print(out)
            m = re.search(r"(\d+) requests in", out)
            check(m and int(m.group(1)) > 0, "no request was answered")
            check("Socket errors" not in out, "socket errors")
            check("Non-2xx or 3xx" not in out, "answers other than 200")
        yield proxy, [wrk_three_seconds]


# --------------------------------------------------------------------- main

GROUPS = {
    "clients": group_clients,
    "upstreams": group_upstreams,
    "upstream_faults": group_upstream_faults,
    "responses": group_responses,
    "smuggling": group_smuggling,
    "timeouts": group_timeouts,
    "command_line": group_command_line,
    "large_bodies": group_large_bodies,
    "load": group_load,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proxy", required=True)
    parser.add_argument("--echo-server", required=True)
    parser.add_argument("--threads", default="1")
    parser.add_argument("--sanitizer", choices=("none", "address", "thread"), default="none",
                        help="what the proxy was built with")
    parser.add_argument("group", choices=sorted(GROUPS))
    args = parser.parse_args()
    args.extra = ["--threads", args.threads]

    with GROUPS[args.group](args) as (proxies, cases):
        proxies = proxies if isinstance(proxies, list) else [proxies]
        passed, failed = run_cases(cases)
        for proxy in proxies:
            try:
                proxy.stop()
                passed += 1
                print("ok   SIGTERM at the end: exit 0, nothing on standard error")
            except Failure as e:
                failed += 1
                print(f"FAIL SIGTERM at the end: {e}")
                print(f"proxy's standard error:\n{proxy.errors()}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
