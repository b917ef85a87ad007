#!/usr/bin/env python3
"""Drives tarnwell_echo_server as its users meet it, one group of cases per run.

    drive_echo_server.py --server PATH [--threads N] GROUP

Each group starts the server on 127.0.0.1, port 0, reads the port from its
`listening on` line, runs its cases and stops the server with SIGTERM: it must
exit 0 with nothing on standard error (a sanitizer report fails the group).
Real clients (curl, wget, http.client, wrk) send what clients send; raw
sockets send what no client can be made to. Every socket operation and every
subprocess has a timeout and the server is killed on the way out, so a run
never hangs. Prints one line per case and `N passed, N failed` at the end.
"""

import argparse
import asyncio
import http.client
import os
import pathlib
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

WAIT = 10.0  # seconds: the bound on any single wait for the server
HOST = "127.0.0.1"


class Failure(Exception):
    pass


class Skip(Exception):
    """The case means nothing in this build; the message says why."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def named_cases(make, table):
    """One test function per row of `table`, named by its first column."""
    cases = []
    for name, *args in table:
        run_case = make(*args)
        run_case.__name__ = name
        cases.append(run_case)
    return cases


# ---------------------------------------------------------------- the server

class Server:
    """The program on port 0; leaving the `with` block always ends it."""

    def __init__(self, path, *args, descriptors=None, env=None):
        """`descriptors`: the server's limit on open files; `env`: added to its environment."""
        self.command = [path, "--address", HOST, "--port", "0", *args]
        self.stderr = tempfile.TemporaryFile()
        self.proc = None
        self.port = None
        self.descriptors = descriptors
        self.env = {**os.environ, **env} if env else None

    def __enter__(self):
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (self.descriptors, self.descriptors))
                 if self.descriptors else None)
        self.proc = subprocess.Popen(self.command, stdout=subprocess.PIPE, stderr=self.stderr, preexec_fn=limit,
                                     env=self.env)
        line = read_line(self.proc.stdout, WAIT)
        m = re.fullmatch(rb"listening on 127\.0\.0\.1:(\d+)\n", line)
        if not m:
            self.kill()
            raise Failure(f"expected 'listening on {HOST}:PORT', got {line!r}; stderr: {self.errors()!r}")
        self.port = int(m.group(1))
        return self

    def __exit__(self, *exc):
        self.kill()
        self.stderr.close()

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(WAIT)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self, sig=signal.SIGTERM, within=WAIT, errors=""):
        """Sends `sig`; checks the exit is 0, within `within` seconds, with
        `errors` on standard error. Returns the seconds it took."""
        start = time.monotonic()
        self.proc.send_signal(sig)
        self.exited(sig.name, within, errors)
        return time.monotonic() - start

    def exited(self, after, within=WAIT, errors=""):
        try:
            code = self.proc.wait(within)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running {within} s after {after}")
        check_equal(code, 0, f"exit status after {after}")
        check_equal(self.errors(), errors, "standard error")

    def refuses_connections(self):
        """Waits until the server no longer accepts. A connection made before
        that is closed by the server, unanswered."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                socket.create_connection((HOST, self.port), timeout=WAIT).close()
            except (ConnectionRefusedError, ConnectionResetError):  # reset: the listener closed mid-handshake
                return
        raise Failure("still accepting")

    def cpu_seconds(self):
        """User and system time the server has used so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def resident_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"\nVmRSS:\s+(\d+) kB", f.read()).group(1))


def read_line(pipe, timeout):
    """One line from `pipe`, waiting at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            break
        byte = os.read(pipe.fileno(), 1)  # unbuffered: select sees what is left
        if not byte:
            break
        line += byte
    return line


# ------------------------------------------------------------- raw sockets

class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower())


class Connection:
    """A raw client socket that sends bytes as given and parses answers."""

    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=WAIT)
        self.buf = b""
        self.reads = 0  # that returned bytes

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Failure(f"connection closed; unparsed bytes {self.buf[:200]!r}")
        self.reads += 1
        self.buf += chunk

    def response(self, head=False):
        """The next answer; `head`: it answers a HEAD, so it has no body."""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        raw, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = raw.split(b"\r\n")
        m = re.fullmatch(rb"HTTP/1\.1 (\d{3}) [^\r\n]+", lines[0])
        check(m, f"bad status line {lines[0]!r}")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(b": ")
            check(name.lower().decode() not in headers, f"header {name!r} twice")
            headers[name.lower().decode()] = value.decode()
        status = int(m.group(1))
        length = 0 if head or status == 100 else int(headers.get("content-length", "0"))
        while len(self.buf) < length:
            self._fill()
        body, self.buf = self.buf[:length], self.buf[length:]
        return Response(status, headers, body)

    def closed_by_server(self):
        """True when the server closes with nothing more sent."""
        try:
            rest = self.sock.recv(65536)
        except ConnectionResetError:
            return not self.buf
        except socket.timeout:
            return False
        return rest == b"" and not self.buf


def expected_echo(head):
    """What the server must echo for a well-formed head: the request line, then
    one line per name in byte order, repeated names folded with ", "."""
    lines = head.split(b"\r\n")
    method, target, version = lines[0].split(b" ", 2)
    fields = {}
    for line in lines[1:]:
        if not line:
            break
        name, value = line.split(b": ", 1)
        fields[name] = fields[name] + b", " + value if fields.get(name) else value
    out = b" ".join((method, target, version)) + b"\n"
    return out + b"".join(name + b": " + value + b"\n" for name, value in sorted(fields.items()))


def check_echo(resp, head, body_length=0, connection=None, is_head=False):
    """`resp` is the 200 answer to `head` (a request head, CR LF CR LF included)."""
    echo = expected_echo(head)
    check_equal(resp.status, 200, "status")
    check_equal(resp.header("content-type"), "text/plain", "Content-Type")
    check_equal(resp.header("content-length"), str(len(echo)), "Content-Length")
    check_equal(resp.header("request-body-length"), str(body_length), "Request-Body-Length")
    check_equal(resp.header("connection"), connection, "Connection")
    check_equal(resp.body, b"" if is_head else echo, "echo")


def get(target, *lines, version=b"HTTP/1.1", method=b"GET"):
    """A request head with `Host` and the extra header lines given."""
    head = method + b" " + target + b" " + version + b"\r\nHost: test\r\n"
    return head + b"".join(line + b"\r\n" for line in lines) + b"\r\n"


def still_serves(port):
    with Connection(port) as c:
        c.send(get(b"/still-there"))
        check_echo(c.response(), get(b"/still-there"))


# ------------------------------------------------------------------ clients

def run(command, timeout=WAIT * 3, input=None):
    proc = subprocess.run(command, capture_output=True, timeout=timeout, input=input)
    check(proc.returncode == 0, f"{command[0]} exited {proc.returncode}: {proc.stderr.decode(errors='replace')}")
    return proc


def tool(name):
    path = shutil.which(name)
    check(path, f"{name} is not installed (scripts/setup.sh installs it)")
    return path


def curl(*args, input=None):
    return run([tool("curl"), "--silent", "--show-error", "--max-time", str(WAIT), *args], input=input)


def group_clients(port, args):
    base = f"http://{HOST}:{port}"
    host = f"Host: {HOST}:{port}"

    def curl_get():
        out = curl("-A", "t", f"{base}/hello?x=1").stdout
        check_equal(out.decode(), f"GET /hello?x=1 HTTP/1.1\nAccept: */*\n{host}\nUser-Agent: t\n", "echo")

    def curl_head():
        out = curl("-A", "t", "--head", f"{base}/h").stdout.decode()
        echo = f"HEAD /h HTTP/1.1\nAccept: */*\n{host}\nUser-Agent: t\n"
        check(out.startswith("HTTP/1.1 200 OK\r\n"), f"status: {out!r}")
        check(f"\r\nContent-Length: {len(echo)}\r\n" in out, f"Content-Length of the echo: {out!r}")
        check(out.endswith("\r\n\r\n"), f"a HEAD answer has no body: {out!r}")

    def curl_post():
        out = curl("-A", "t", "-D", "-", "--data-binary", "field=value&x=y", f"{base}/form").stdout.decode()
        check("\r\nRequest-Body-Length: 15\r\n" in out, out)
        check(out.endswith("\nPOST /form HTTP/1.1\nAccept: */*\nContent-Length: 15\n"
                           f"Content-Type: application/x-www-form-urlencoded\n{host}\nUser-Agent: t\n"), out)

    def curl_post_expect_continue():
        # curl waits up to --expect100-timeout for the 100, then sends anyway:
        # a server that never sends it makes this run into --max-time.
        with tempfile.NamedTemporaryFile() as f:
            f.write(b"b" * 100_000)
            f.flush()
            proc = curl("-v", "-D", "-", "--expect100-timeout", str(WAIT * 2), "-H", "Expect: 100-continue",
                        "--data-binary", f"@{f.name}", f"{base}/upload")
        out = proc.stdout.decode()
        check("< HTTP/1.1 100 Continue" in proc.stderr.decode(), "no 100 Continue")
        check("\r\nRequest-Body-Length: 100000\r\n" in out, out)
        check("\nExpect: 100-continue\n" in out, out)

    def curl_chunked_uploads():
        # -T - streams standard input as a chunked PUT, asking for a 100
        # Continue first; a chunked POST from a file sends it at once.
        data = bytes(range(256)) * 400
        proc = curl("-v", "-D", "-", "--expect100-timeout", str(WAIT * 2), "-T", "-", f"{base}/stream", input=data)
        out = proc.stdout.decode(errors="replace")
        check("< HTTP/1.1 100 Continue" in proc.stderr.decode(), "no 100 Continue")
        check(f"\r\nRequest-Body-Length: {len(data)}\r\n" in out, out)
        check("\nPUT /stream HTTP/1.1\n" in out and "\nTransfer-Encoding: chunked\n" in out, out)
        out = curl("-D", "-", "-H", "Transfer-Encoding: chunked", "--data-binary", "field=value",
                   f"{base}/form").stdout.decode()
        check("\r\nRequest-Body-Length: 11\r\n" in out and "\nTransfer-Encoding: chunked\n" in out, out)

    def http_client_chunked_then_more_on_one_connection():
        conn = http.client.HTTPConnection(HOST, port, timeout=WAIT)
        try:
            pieces = [b"abc", b"x" * 5000, b"de"]
            conn.request("POST", "/chunks", body=iter(pieces), encode_chunked=True)
            resp = conn.getresponse()
            data = resp.read()
            check_equal(resp.status, 200, "status")
            check_equal(resp.getheader("Request-Body-Length"), str(sum(map(len, pieces))), "body length")
            check(b"\nTransfer-Encoding: chunked\n" in data, data)
            first_socket = conn.sock
            conn.request("GET", "/after")
            resp = conn.getresponse()
            check(resp.read().startswith(b"GET /after HTTP/1.1\n"), "answer after the chunked body")
            check(conn.sock is first_socket, "the connection did not stay open")
        finally:
            conn.close()

    def curl_one_connection():
        out = curl("-w", "%{num_connects} %{http_code}\n", "-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null",
                   f"{base}/1", f"{base}/2", f"{base}/3").stdout.decode()
        check_equal(out, "1 200\n0 200\n0 200\n", "connections made and statuses")

    def wget_get_and_post():
        wget = tool("wget")
        out = run([wget, "-q", "-O", "-", "-T", str(WAIT), "-t", "1", "-U", "t", f"{base}/w?q=1"]).stdout.decode()
        lines = out.splitlines()
        check_equal(lines[0], "GET /w?q=1 HTTP/1.1", "request line")
        check(host in lines and "User-Agent: t" in lines, out)
        names = [line.split(": ", 1)[0] for line in lines[1:]]
        check_equal(names, sorted(names), "headers in byte order of names")
        out = run([wget, "-q", "-O", "-", "-S", "-T", str(WAIT), "-t", "1", "--post-data", "abc",
                   f"{base}/wp"]).stderr.decode()
        check("Request-Body-Length: 3" in out, out)

    def http_client_many_on_one_connection():
        conn = http.client.HTTPConnection(HOST, port, timeout=WAIT)
        try:
            first_socket = None
            for i in range(200):
                method = ("GET", "POST", "HEAD", "PUT")[i % 4]
                body = b"x" * i if method in ("POST", "PUT") else None
                conn.request(method, f"/item/{i}", body=body, headers={"X-Index": str(i)})
                resp = conn.getresponse()
                data = resp.read()
                first_socket = first_socket or conn.sock
                check(conn.sock is first_socket, f"request {i} went on a new connection")
                check_equal(resp.status, 200, f"status of request {i}")
                check_equal(resp.getheader("Request-Body-Length"), str(len(body or b"")), f"body length {i}")
                if method == "HEAD":
                    check_equal(data, b"", "HEAD body")
                else:
                    check(data.startswith(f"{method} /item/{i} HTTP/1.1\n".encode()), data)
                    check(f"\nX-Index: {i}\n".encode() in data, data)
        finally:
            conn.close()

    def node_fetch_sends_host_in_lower_case():
        # Node's fetch writes every field name in lower case, as load balancers
        # and HTTP/2 gateways do: the head is served all the same.
        script = ("fetch(process.argv[1]).then(async r => {"
                  " process.stdout.write(r.status + '\\n' + await r.text()); })"
                  ".catch(e => { console.error(e); process.exit(1); })")
        out = run([tool("node"), "-e", script, f"{base}/fetched?a=1"]).stdout.decode()
        check(out.startswith("200\nGET /fetched?a=1 HTTP/1.1\n"), out)
        check(f"\nhost: {HOST}:{port}\n" in out, f"lower-case host in the echo: {out!r}")

    def every_spelling_of_host_on_one_connection():
        with Connection(port) as conn:
            for name in (b"Host", b"host", b"HOST", b"hOsT", b"hosT"):
                head = b"GET /h HTTP/1.1\r\n" + name + b": h.test\r\nX: 1\r\n\r\n"
                conn.send(head)
                check_echo(conn.response(), head)
            # An empty Host beside a spelling with a value: two Host lines.
            conn.send(b"GET /h HTTP/1.1\r\nHost: \r\nhost: h.test\r\n\r\n")
            resp = conn.response()
            check_equal((resp.status, resp.body), (400, b"Multiple Host\n"), "an empty Host and a host")
            check(conn.closed_by_server(), "the server did not close")

    return [curl_get, curl_head, curl_post, curl_post_expect_continue, curl_chunked_uploads,
            http_client_chunked_then_more_on_one_connection, curl_one_connection,
            wget_get_and_post, http_client_many_on_one_connection, node_fetch_sends_host_in_lower_case,
            every_spelling_of_host_on_one_connection]


# ------------------------------------------------------------------ framing

# Between two writes of a framing case: read the 100 Continue before sending on.
CONTINUE = object()


# name, the writes a client makes (each a separate send, with a pause between;
# CONTINUE in their midst waits for the interim answer), the answers in order:
# (head they answer, body length, Connection header), then whether the
# connection stays open.
def framing_cases():
    a, b, c = get(b"/a"), get(b"/b"), get(b"/c")
    post = get(b"/post", b"Content-Length: 11")
    smuggle = get(b"/inner")
    carrier = get(b"/carrier", b"Content-Length: " + str(len(smuggle)).encode())
    head = get(b"/h", method=b"HEAD")
    expect = get(b"/e", b"Content-Length: 4", b"Expect: 100-CONTINUE")
    chunked = get(b"/ch", b"Transfer-Encoding: chunked")
    chunks = b"5;n=v\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
    expect_chunked = get(b"/ech", b"Transfer-Encoding: chunked", b"Expect: 100-continue")
    return [
        ("three pipelined heads in one write", [a + b + c], [(a, 0, None), (b, 0, None), (c, 0, None)], True),
        ("a head one byte at a time", [bytes([x]) for x in a], [(a, 0, None)], True),
        ("head and body split across writes", [post[:7], post[7:-1], post[-1:] + b"hello", b" world"],
         [(post, 11, None)], True),
        ("a body and the next head in one write", [post + b"hello world" + a], [(post, 11, None), (a, 0, None)], True),
        ("a body holding a request is not parsed", [carrier + smuggle, b], [(carrier, len(smuggle), None),
                                                                            (b, 0, None)], True),
        ("HEAD then GET pipelined", [head + a], [(head, 0, None), (a, 0, None)], True),
        ("Content-Length 0", [get(b"/z", b"Content-Length: 0") + a],
         [(get(b"/z", b"Content-Length: 0"), 0, None), (a, 0, None)], True),
        ("Content-Length with leading zeros", [get(b"/l", b"Content-Length: 0003") + b"xyz" + a],
         [(get(b"/l", b"Content-Length: 0003"), 3, None), (a, 0, None)], True),
        ("Content-Length in lower case", [get(b"/lc", b"content-length: 2") + b"ab" + a],
         [(get(b"/lc", b"content-length: 2"), 2, None), (a, 0, None)], True),
        ("Content-Length with OWS around it", [get(b"/ows", b"Content-Length: \t 2 ") + b"ab" + a],
         [(get(b"/ows", b"Content-Length: \t 2 "), 2, None), (a, 0, None)], True),
        ("empty lines before the first request", [b"\r\n\r\n" + a], [(a, 0, None)], True),
        ("a CR LF after a POST body, before the next request", [post + b"hello world\r\n" + a],
         [(post, 11, None), (a, 0, None)], True),
        ("a CR LF after a POST body, the next request later", [post + b"hello world\r\n", a],
         [(post, 11, None), (a, 0, None)], True),
        ("a CR LF after a POST body cut between CR and LF", [post + b"hello world\r", b"\n" + a],
         [(post, 11, None), (a, 0, None)], True),
        ("empty lines between pipelined requests", [a + b"\r\n" + b + b"\r\n\r\n" + c],
         [(a, 0, None), (b, 0, None), (c, 0, None)], True),
        ("repeated names folded in order", [get(b"/f", b"X-A: 1", b"X-B: 2", b"X-A: 3")],
         [(get(b"/f", b"X-A: 1", b"X-B: 2", b"X-A: 3"), 0, None)], True),
        ("Expect: 100-continue with the body held back", [expect, CONTINUE, b"body"], [(expect, 4, None)], True),
        ("Expect: 100-continue with the body in the same write", [expect + b"body"], [(expect, 4, None)], True),
        ("a chunked body and the next head in one write", [chunked + chunks + a], [(chunked, 11, None), (a, 0, None)],
         True),
        ("a chunked body one byte at a time", [bytes([x]) for x in chunked + chunks], [(chunked, 11, None)], True),
        ("trailers after the last chunk", [chunked + b"5\r\nhello\r\n0\r\nX-Sum: 5\r\nConnection: close\r\n\r\n" + a],
         [(chunked, 5, None), (a, 0, None)], True),
        ("Expect: 100-continue before a chunked body", [expect_chunked, CONTINUE, chunks], [(expect_chunked, 11, None)],
         True),
        ("Upgrade is ignored", [get(b"/u", b"Connection: Upgrade", b"Upgrade: websocket") + a],
         [(get(b"/u", b"Connection: Upgrade", b"Upgrade: websocket"), 0, None), (a, 0, None)], True),
        ("HTTP/1.1 with Connection: close", [get(b"/x", b"Connection: close") + a],
         [(get(b"/x", b"Connection: close"), 0, "close")], False),
        ("close among other tokens, any case", [get(b"/x", b"Connection: Upgrade , CLOSE")],
         [(get(b"/x", b"Connection: Upgrade , CLOSE"), 0, "close")], False),
        ("HTTP/1.0 closes", [get(b"/x", version=b"HTTP/1.0")], [(get(b"/x", version=b"HTTP/1.0"), 0, "close")],
         False),
        ("HTTP/1.0 with keep-alive stays",
         [get(b"/k", b"Connection: Keep-Alive", version=b"HTTP/1.0") + a],
         [(get(b"/k", b"Connection: Keep-Alive", version=b"HTTP/1.0"), 0, "keep-alive"), (a, 0, None)], True),
    ]


def group_framing(port, args):
    def case(writes, answers, stays_open):
        def run_case():
            with Connection(port) as conn:
                for i, data in enumerate(writes):
                    if data is CONTINUE:
                        # The server has seen the head, and not the body, only
                        # once it has answered 100: no pause can promise that.
                        resp = conn.response()
                        check_equal((resp.status, resp.body), (100, b""), "interim answer")
                        continue
                    if i:
                        # Makes separate reads on the server's side likely, no
                        # more: the answers are the same however the bytes
                        # arrive, so the case holds whatever the timing.
                        time.sleep(0.002)
                    conn.send(data)
                for head, body_length, connection in answers:
                    is_head = head.startswith(b"HEAD ")
                    check_echo(conn.response(head=is_head), head, body_length, connection, is_head)
                if stays_open:
                    conn.send(get(b"/next"))
                    check_echo(conn.response(), get(b"/next"))
                else:
                    check(conn.closed_by_server(), "the server did not close")
        return run_case

    def pipelined_answers_come_in_one_write():
        # Written one by one, each answer after the first would wait for the
        # client's delayed ACK (40 ms a batch) unless Nagle is off; gathered,
        # they leave in one send and arrive in one piece.
        heads = [get(b"/p/%d" % i) for i in range(8)]
        with Connection(port) as conn:
            conn.send(b"".join(heads))
            for head in heads:
                check_echo(conn.response(), head)
            check_equal(conn.reads, 1, "reads that brought the eight answers")

    def chunked_body_cut_at_every_offset():
        # Each cut in its own connection, a pause between the two writes: the
        # cut falls inside a size, an extension, a CR LF, the data, a trailer.
        head = get(b"/cut", b"Transfer-Encoding: chunked")
        body = b"5;ext=\"q;\"\r\nhello\r\n06\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"
        after = get(b"/after")
        message = head + body + after
        for cut in range(len(head), len(head) + len(body) + 1):
            with Connection(port) as conn:
                conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                conn.send(message[:cut])
                time.sleep(0.002)  # as in the table above: separate reads are likely, the answers the same
                conn.send(message[cut:])
                check_echo(conn.response(), head, 11)
                check_echo(conn.response(), after)

    return named_cases(case, framing_cases()) + [pipelined_answers_come_in_one_write,
                                                 chunked_body_cut_at_every_offset]


# ---------------------------------------------------------------- smuggling

SMUGGLING = pathlib.Path(__file__).resolve().parent.parent / "data" / "smuggling"


def smuggling_cases():
    """name, request bytes, expected status (None: accepted), payload."""
    cases = []
    for path in sorted(SMUGGLING.glob("*.http")):
        expectation, request = path.read_bytes().split(b"\n", 1)
        m = re.fullmatch(rb"expect (?:(\d{3})|ok(?: (.*))?)", expectation)
        check(m, f"{path.name}: first line {expectation!r}")
        status = int(m.group(1)) if m.group(1) else None
        cases.append((path.stem, request, status, m.group(2) or b""))
    check(cases, f"no case in {SMUGGLING}")
    return cases


def group_smuggling(port, args):
    """Each case of the corpus with a valid request pipelined behind it: a
    refused case is answered with its status and nothing after it is read as a
    request; an accepted one is answered, and then the request behind it."""
    second = get(b"/second")

    def case(request, status, payload):
        def run_case():
            with Connection(port) as conn:
                conn.send(request + second)
                resp = conn.response()
                if status is not None:
                    check_equal((resp.status, resp.header("connection")), (status, "close"), "status, Connection")
                    check(conn.closed_by_server(), "the request behind was answered, or the server did not close")
                    return
                check_equal(resp.status, 200, "status")
                check_equal(resp.header("request-body-length"), str(len(payload)), "Request-Body-Length")
                # Empty lines before the request line are skipped, not echoed.
                request_line = re.sub(rb"\A(\r\n)+", b"", request).split(b"\r\n", 1)[0]
                check(resp.body.startswith(request_line + b"\n"), f"echo {resp.body[:100]!r}")
                if request_line.endswith(b" HTTP/1.0"):
                    check_equal(resp.header("connection"), "close", "Connection")
                    check(conn.closed_by_server(), "the server did not close after HTTP/1.0")
                else:
                    check_echo(conn.response(), second)
        return run_case

    return named_cases(case, smuggling_cases())


# ------------------------------------------------------------------- errors

def sized_head(size):
    """A head of exactly `size` bytes in short header lines."""
    head = get(b"/big")
    line = b"X-%06d: " + b"v" * 40 + b"\r\n"
    count = (size - len(head) - 100) // len(line % 0)
    lines = b"".join(line % n for n in range(count))
    pad = b"X-Pad: " + b"p" * (size - len(head) - len(lines) - len(b"X-Pad: \r\n")) + b"\r\n"
    out = head[:-2] + lines + pad + b"\r\n"
    assert len(out) == size
    return out


# name, bytes, status and message line of the answer. Every error answer says
# Connection: close and the server closes after it.
def error_cases():
    too_big = b"Content-Length over the limit"
    bad_length = b"Invalid Content-Length"
    several = b"Multiple Content-Length"
    return [
        ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400, b"Invalid request line1"),
        ("a bad method token", b"G(T / HTTP/1.1\r\nHost: x\r\n\r\n", 400, b"Invalid method token."),
        ("a header line without ': '", b"GET / HTTP/1.1\r\nHost:x\r\n\r\n", 400, b"Invalid header line"),
        ("no Host in any spelling", b"GET / HTTP/1.1\r\nX-Host: x\r\n\r\n", 400, b"Incomplete Request"),
        ("a 20,000-byte header line", get(b"/", b"X-Long: " + b"a" * 20_000), 431, b"Maximum header size exceeded."),
        ("a head of 70,000 bytes in short lines", sized_head(70_000), 431, b"Request head larger than 65536 bytes"),
        ("a head of 65,537 bytes", sized_head(65_537), 431, b"Request head larger than 65536 bytes"),
        ("65,538 bytes of empty lines before a head", b"\r\n" * 32_769 + get(b"/"), 431,
         b"Request head larger than 65536 bytes"),
        ("empty lines and a head of 65,537 bytes in all", b"\r\n" * 4 + sized_head(65_529), 431,
         b"Request head larger than 65536 bytes"),
        ("a coding other than chunked", get(b"/", b"Transfer-Encoding: gzip, chunked") + b"0\r\n\r\n", 501,
         b"Unsupported Transfer-Encoding"),
        ("transfer-encoding in lower case beside Content-Length",
         get(b"/", b"Content-Length: 5", b"transfer-encoding: chunked") + b"0\r\n\r\n", 400,
         b"Transfer-Encoding with Content-Length"),
        ("a version the parser stores unchecked", get(b"/v", version=b"COFFEE/9"), 400, b"Invalid HTTP version"),
        ("HTTP/2.0 in an HTTP/1 head", get(b"/v", version=b"HTTP/2.0"), 505, b"HTTP version not supported"),
        ("an Expect other than 100-continue", get(b"/", b"Content-Length: 2", b"Expect: 200-ok") + b"ab", 417,
         b"Unsupported Expect"),
        ("CONNECT to a target that is no authority", b"CONNECT /x HTTP/1.1\r\nHost: example.test\r\n\r\n", 400,
         b"Invalid CONNECT target"),
        ("CONNECT", b"CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n", 501,
         b"CONNECT is not supported"),
        ("Content-Length twice, folded by the parser", get(b"/", b"Content-Length: 5", b"Content-Length: 5"), 400,
         several),
        ("Content-Length in two spellings", get(b"/", b"Content-Length: 5", b"content-length: 5"), 400, several),
        ("Content-Length with a sign", get(b"/", b"Content-Length: +5"), 400, bad_length),
        ("Content-Length negative", get(b"/", b"Content-Length: -1"), 400, bad_length),
        ("Content-Length empty, then a value on a line of its own",
         get(b"/", b"Content-Length: ", b"Content-Length: 5") + b"hello", 400, several),
        ("Content-Length with a space inside", get(b"/", b"Content-Length: 5 5"), 400, bad_length),
        ("a form feed in a value", get(b"/", b"X: a\x0cb"), 400, b"Invalid header value"),
        ("an empty field name", get(b"/", b": b"), 400, b"Invalid header name"),
        ("the authority form on GET", b"GET x:80 HTTP/1.1\r\nHost: x\r\n\r\n", 400, b"Invalid request target"),
        ("the asterisk form on GET", b"GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400, b"Invalid request target"),
        ("CONNECT with a body", b"CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\nContent-Length: 5\r\n\r\nhello", 400,
         b"CONNECT with a body"),
        ("a line before the request line starting with a space", b" a b\r\n" + get(b"/"), 400,
         b"Invalid request line"),
        ("a bare LF before the request line", b"\n" + get(b"/"), 400, b"Invalid method token."),
        ("a CR before the request line", b"\r" + get(b"/"), 400, b"Invalid method token."),
        ("Content-Length as a list", get(b"/", b"Content-Length: 5,5"), 400, several),
        ("Content-Length in hex", get(b"/", b"Content-Length: 0x10"), 400, bad_length),
        ("Content-Length empty", get(b"/", b"Content-Length: "), 400, bad_length),
        ("Content-Length one past 1 MiB", get(b"/", b"Content-Length: 1048577"), 413, too_big),
        ("Content-Length of 30 digits", get(b"/", b"Content-Length: " + b"9" * 30), 413, too_big),
    ]


def group_errors(port, args):
    def case(data, status, message):
        def run_case():
            with Connection(port) as conn:
                conn.send(data)
                resp = conn.response()
                check_equal(resp.status, status, "status")
                check_equal(resp.body, message + b"\n", "message")
                check_equal(resp.header("connection"), "close", "Connection")
                check(conn.closed_by_server(), "the server did not close")
        return run_case

    cases = named_cases(case, error_cases())

    def limits_are_inclusive():
        with Connection(port) as conn:
            head = sized_head(65_536)
            conn.send(head)
            check_echo(conn.response(), head)
            head = get(b"/", b"Content-Length: 1048576")
            conn.send(head + b"m" * 1048576)
            check_echo(conn.response(), head, 1048576)
            head = get(b"/", b"Content-Length: " + b"0" * 40 + b"2")
            conn.send(head + b"ok")
            check_echo(conn.response(), head, 2)

    def answer_survives_a_client_still_sending():
        # Like many clients, this one sends the whole body before it reads. A
        # server that closed at once with the body unread would reset the
        # connection: the send fails and the 413 is lost.
        with Connection(port) as conn:
            body_size = 8 * 1024 * 1024
            conn.send(get(b"/", b"Content-Length: %d" % body_size) + b"z" * body_size)
            resp = conn.response()
            check_equal((resp.status, resp.body), (413, b"Content-Length over the limit\n"), "answer")

    def clients_leaving_mid_head_and_mid_body():
        for data in (b"GET /half HTTP/1.1\r\nHo", get(b"/", b"Content-Length: 10") + b"abc"):
            with Connection(port) as conn:
                conn.send(data)
            with Connection(port) as conn:
                conn.send(data)
                # Linger 0: the close sends a reset instead of a FIN.
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        still_serves(port)

    def still_serves_after_all_that():
        still_serves(port)

    return cases + [limits_are_inclusive, answer_survives_a_client_still_sending, clients_leaving_mid_head_and_mid_body,
                    still_serves_after_all_that]


# ----------------------------------------------------------------- timeouts

TIMEOUT_MS = 300


def group_timeouts(port, args):
    def timed_out(conn, since):
        resp = conn.response()
        elapsed = time.monotonic() - since
        check_equal((resp.status, resp.body, resp.header("connection")), (408, b"Request Timeout\n", "close"),
                    "answer")
        check(conn.closed_by_server(), "the server did not close")
        check(elapsed >= TIMEOUT_MS / 1000 * 0.9, f"answered 408 after {elapsed:.3f} s")

    def stalled_head():
        with Connection(port) as conn:
            start = time.monotonic()
            conn.send(b"GET /stall HTTP/1.1\r\nHo")
            timed_out(conn, start)

    def stalled_body():
        with Connection(port) as conn:
            start = time.monotonic()
            conn.send(get(b"/", b"Content-Length: 10") + b"abc")
            timed_out(conn, start)

    def stalled_body_after_continue():
        with Connection(port) as conn:
            conn.send(get(b"/", b"Content-Length: 10", b"Expect: 100-continue"))
            check_equal(conn.response().status, 100, "interim answer")
            timed_out(conn, time.monotonic())

    def trickled_head_is_not_extended():
        # One byte every 20 ms until the answer comes: a deadline restarted by
        # each read would never pass. Trickling goes on for as long as any wait
        # is bounded, so a slow machine only delays the 408.
        with Connection(port) as conn:
            start = time.monotonic()
            conn.send(b"GET /trickle HTTP/1.1\r\nX: ")
            while time.monotonic() - start < WAIT:
                if select.select([conn.sock], [], [], 0.02)[0]:
                    break
                try:
                    conn.send(b"a")
                except (BrokenPipeError, ConnectionResetError):
                    break
            check(time.monotonic() - start < WAIT, "no answer while the client trickled")
            timed_out(conn, start)

    def trickled_empty_lines_are_a_slow_head():
        # Empty lines before a request line run on a head's deadline from the
        # first of them: a client sending CR LF pairs forever is cut off too,
        # here after a request on the same connection.
        with Connection(port) as conn:
            conn.send(get(b"/first"))
            check_echo(conn.response(), get(b"/first"))
            start = time.monotonic()
            while time.monotonic() - start < WAIT:
                if select.select([conn.sock], [], [], 0.02)[0]:
                    break
                try:
                    conn.send(b"\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    break
            check(time.monotonic() - start < WAIT, "no answer while the client sent empty lines")
            timed_out(conn, start)

    def idle_keep_alive_closes_silently():
        with Connection(port) as conn:
            conn.send(get(b"/"))
            check_echo(conn.response(), get(b"/"))
            check(conn.closed_by_server(), "an idle kept connection was not closed, or got bytes")

    def new_silent_connection_closes_silently():
        with Connection(port) as conn:
            check(conn.closed_by_server(), "a silent connection was not closed, or got bytes")

    def still_serves_after_all_that():
        still_serves(port)

    return [stalled_head, stalled_body, stalled_body_after_continue, trickled_head_is_not_extended,
            trickled_empty_lines_are_a_slow_head, idle_keep_alive_closes_silently, new_silent_connection_closes_silently, still_serves_after_all_that]


# ---------------------------------------------------------- many connections

CONNECTIONS = 500
REQUESTS = 20


async def one_client(index, reader, writer):
    try:
        for r in range(REQUESTS):
            head = get(b"/c%d/r%d" % (index, r))
            writer.write(head)
            await writer.drain()
            status_and_headers = await reader.readuntil(b"\r\n\r\n")
            check(status_and_headers.startswith(b"HTTP/1.1 200 OK\r\n"), status_and_headers)
            length = int(re.search(rb"\r\nContent-Length: (\d+)\r\n", status_and_headers).group(1))
            body = await reader.readexactly(length)
            check_equal(body, expected_echo(head), f"echo of connection {index} request {r}")
    finally:
        writer.close()


async def many_clients(port):
    # Every connection is open before any request goes out.
    streams = await asyncio.gather(*(asyncio.open_connection(HOST, port) for _ in range(CONNECTIONS)))
    await asyncio.gather(*(one_client(i, reader, writer) for i, (reader, writer) in enumerate(streams)))


def group_many_connections(port, args):
    def connections_at_once_each_sending_requests():
        asyncio.run(asyncio.wait_for(many_clients(port), timeout=WAIT * 12))

    def still_serves_after_all_that():
        still_serves(port)

    connections_at_once_each_sending_requests.__name__ = f"{CONNECTIONS} connections at once, {REQUESTS} requests each"
    return [connections_at_once_each_sending_requests, still_serves_after_all_that]


# ------------------------------------------------------------- command line

def group_command_line(port, args):
    server = args.server

    def usage_errors():
        for bad in (["--threads", "0"], ["--threads", "x"], ["--threads", "-1"], ["--port", "x"],
                    ["--port", "65536"], ["--port", "80x"], ["--timeout-ms", "0"], ["--timeout-ms", "1.5"],
                    ["--address", "not-an-address"], ["--bogus", "1"], ["--port"], ["extra"]):
            proc = subprocess.run([server, *bad], capture_output=True, timeout=WAIT)
            check_equal(proc.returncode, 2, f"exit status for {bad}")
            check_equal(proc.stdout, b"", f"standard output for {bad}")
            check(re.fullmatch(rb"usage: tarnwell_echo_server [^\n]*\n", proc.stderr), f"{bad}: {proc.stderr!r}")

    def port_in_use():
        proc = subprocess.run([server, "--address", HOST, "--port", str(port)], capture_output=True, timeout=WAIT)
        check_equal(proc.returncode, 1, "exit status")
        check_equal(proc.stdout, b"", "standard output")
        check(re.fullmatch(rb"[^\n]+\n", proc.stderr), f"one line on standard error: {proc.stderr!r}")

    cases = [usage_errors, port_in_use]
    for sig in (signal.SIGINT, signal.SIGTERM):
        def graceful(sig=sig):
            # An idle connection, a new silent one, and a request whose body
            # the server is waiting for (the 100 Continue shows it has the head).
            with Server(server, *args.extra) as other:
                idle, silent, busy = (Connection(other.port) for _ in range(3))
                idle.send(get(b"/"))
                check_echo(idle.response(), get(b"/"))
                head = get(b"/slow", b"Content-Length: 4", b"Expect: 100-continue")
                busy.send(head)
                check_equal(busy.response().status, 100, "interim answer")
                other.proc.send_signal(sig)
                other.refuses_connections()
                for conn in (idle, silent):
                    check(conn.closed_by_server(), "a connection without a request stayed open")
                check_equal(other.proc.poll(), None, "exit with a request in progress")
                busy.send(b"body")
                check_echo(busy.response(), head, 4, "close")
                check(busy.closed_by_server(), "the server did not close after its last answer")
                for conn in (idle, silent, busy):
                    conn.sock.close()
                other.exited(sig.name)
        graceful.__name__ = f"{sig.name}: no new connection, idle ones closed, the request in progress answered, exit 0"
        cases.append(graceful)

    def second_signal_exits_at_once():
        with Server(server, *args.extra) as other:
            with Connection(other.port) as busy:
                busy.send(get(b"/slow", b"Content-Length: 4", b"Expect: 100-continue"))
                check_equal(busy.response().status, 100, "interim answer")
                other.proc.send_signal(signal.SIGTERM)
                other.refuses_connections()
                other.stop(signal.SIGINT)
                check(busy.closed_by_server(), "the connection in progress stayed open, or got an answer")

    return cases + [second_signal_exits_at_once]


# ---------------------------------------------------------------- resources

MAX_CONNECTIONS = 5


def hold_past_the_limit(port, limit, extra=3):
    """Opens `limit + extra` connections, each sending a request: the first
    `limit` are answered, the next is not until one of them closes. Returns
    the connections still open."""
    conns = [Connection(port) for _ in range(limit + extra)]
    for i, conn in enumerate(conns):
        conn.send(get(b"/held/%d" % i))
    for i, conn in enumerate(conns[:limit]):
        check_echo(conn.response(), get(b"/held/%d" % i))
    # An answer beyond the limit fails the case; its absence is only checked
    # for a moment, which can miss a fault but never fail a correct server.
    waiting = conns[limit]
    check(not select.select([waiting.sock], [], [], 0.2)[0], "answered beyond the connection limit")
    conns.pop(0).sock.close()
    check_echo(waiting.response(), get(b"/held/%d" % limit))
    return conns


def group_resources(port, args):
    server = args.server
    threads = int(args.threads)
    # The group's own server has a limit of its own; these start theirs without.
    own = ["--threads", args.threads]

    def max_connections():
        for conn in hold_past_the_limit(port, MAX_CONNECTIONS):
            conn.sock.close()
        still_serves(port)

    descriptors = 64

    def default_max_connections_fits_the_descriptor_limit():
        # The default leaves room for what the server holds beside its
        # connections: it never runs out, so it never logs.
        limit = descriptors - (3 + 1 + 1 + 3 * (threads + 1) + 8)
        with Server(server, *own, descriptors=descriptors) as other:
            for conn in hold_past_the_limit(other.port, limit):
                conn.sock.close()
            still_serves(other.port)
            other.stop()

    def out_of_descriptors_pauses_and_serves_again():
        # Past the descriptor limit accept fails at once, again and again: the
        # server must neither spin nor flood its standard error.
        if args.sanitizer == "address":
            raise Skip("UndefinedBehaviorSanitizer needs descriptors of its own to check a type, and reports "
                       "a fault it cannot check")
        with Server(server, *own, "--max-connections", "1000", descriptors=descriptors) as other:
            conns = [Connection(other.port) for _ in range(100)]
            for conn in conns:
                conn.send(get(b"/"))
            check_echo(conns[0].response(), get(b"/"))
            before = other.cpu_seconds()
            time.sleep(1.0)
            used = other.cpu_seconds() - before
            check(used < 0.3, f"{used:.2f} s of CPU in one second out of descriptors")
            for conn in conns:
                conn.sock.close()
            still_serves(other.port)
            # Once per time it runs out; ThreadSanitizer's own descriptors can
            # make that twice.
            errors = other.errors()
            check(re.fullmatch(r"(accept \(pausing\): Too many open files\n){1,3}", errors),
                  f"standard error: {errors!r}")
            other.stop(errors=errors)

    def idle_connection_gives_back_a_large_head():
        # Each connection sends one head, reads the answer and stays idle; the
        # next starts once it is. The memory that 100 idle connections after a
        # 60,000-byte head hold beyond 100 after a short one is what each keeps
        # of a large head: without giving back its buffers, over 120 KiB each.
        if args.sanitizer == "thread":
            raise Skip("ThreadSanitizer's shadow of every byte touched outweighs what is measured")
        # AddressSanitizer keeps freed memory out of use for a while; without
        # that, freed buffers are reused as in a plain build.
        env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"}
        big = sized_head(60_000)
        with Server(server, *own, env=env) as other:
            still_serves(other.port)
            grown = []
            conns = []
            for head in (get(b"/short"), big):
                before = other.resident_kib()
                for _ in range(100):
                    conns.append(Connection(other.port))
                    conns[-1].send(head)
                    check_echo(conns[-1].response(), head)
                grown.append(other.resident_kib() - before)
            for conn in conns:
                conn.sock.close()
            per_connection = (grown[1] - grown[0]) / 100
            check(per_connection < 32, f"{per_connection:.1f} KiB more per idle connection after a large head "
                                       f"({grown[0]} KiB for 100 short heads, {grown[1]} KiB for 100 large)")
            other.stop()

    return [max_connections, default_max_connections_fits_the_descriptor_limit,
            out_of_descriptors_pauses_and_serves_again, idle_connection_gives_back_a_large_head]


# --------------------------------------------------------------------- load

def group_load(port, args):
    def wrk_three_seconds():
        out = run([tool("wrk"), "-t", "2", "-c", "64", "-d", "3s", "--timeout", "5s", f"http://{HOST}:{port}/"],
                  timeout=WAIT * 3).stdout.decode()
        print(out)
        m = re.search(r"(\d+) requests in", out)
        check(m and int(m.group(1)) > 0, "no request was answered")
        check("Socket errors" not in out, "socket errors")
        check("Non-2xx or 3xx" not in out, "answers other than 200")

    return [wrk_three_seconds]


# --------------------------------------------------------------------- main

GROUPS = {
    "clients": ([], group_clients),
    "framing": ([], group_framing),
    "errors": ([], group_errors),
    "smuggling": ([], group_smuggling),
    "timeouts": (["--timeout-ms", str(TIMEOUT_MS)], group_timeouts),
    "many_connections": ([], group_many_connections),
    "command_line": ([], group_command_line),
    "resources": (["--max-connections", str(MAX_CONNECTIONS)], group_resources),
    "load": ([], group_load),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--threads", default="1")
    parser.add_argument("--sanitizer", choices=("none", "address", "thread"), default="none",
                        help="what the server was built with")
    parser.add_argument("group", choices=sorted(GROUPS))
    args = parser.parse_args()
    server_args, make_cases = GROUPS[args.group]
    args.extra = ["--threads", args.threads, *server_args]

    passed = failed = 0
    with Server(args.server, *args.extra) as server:
        for case in make_cases(server.port, args):
            name = case.__name__.replace("_", " ")
            start = time.monotonic()
            try:
                case()
                passed += 1
                print(f"ok   {name} ({time.monotonic() - start:.2f} s)")
            except Skip as e:
                print(f"skip {name}: {e}")
            except Exception as e:  # noqa: BLE001 - any error fails the case, the others still run
                failed += 1
                print(f"FAIL {name}: {type(e).__name__}: {e}")
            sys.stdout.flush()
        try:
            server.stop()
            passed += 1
            print("ok   SIGTERM at the end: exit 0, nothing on standard error")
        except Failure as e:
            failed += 1
            print(f"FAIL SIGTERM at the end: {e}")
        if failed:
            print(f"server's standard error:\n{server.errors()}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
