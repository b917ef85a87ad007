#!/usr/bin/python3
"""Captures the request heads of the client mix: about 150 heads that real
HTTP clients send (curl, wget, Python's http.client and urllib, Node's http
and fetch, headless Chromium), varied the way real traffic varies: methods,
targets with queries, cookies, credentials, ranges, conditional requests,
uploads, content types, keep-alive and close, header orders and letter cases.
One file per head, NNN_client_what.http, the head's exact bytes through the
CR LF CR LF; the parser_compare rows cycle through them and
tests/client_mix_test.cpp parses every one.

Every client talks only to the server this script runs on 127.0.0.1, on a
port the system picks (the heads hold it; nothing else about them should
change from one capture to the next but the clients' versions). The server
keeps connections open, reads and drops bodies (Content-Length or chunked,
answering Expect: 100-continue), and answers what makes the clients send more
of what real traffic holds: cookies to send back, a 401 with a Basic
challenge, a redirect, ETag and Last-Modified to revalidate, a page of
subresources for the browser.

Run as root, from anywhere (it installs missing Debian packages, Chromium
among them):
    /usr/bin/python3 tests/data/clients/mix/capture.py
It replaces every NNN_*.http file of this folder. Review the diff, then run
tests/client_mix_test.cpp and the parser_compare checks.
"""
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"
PACKAGES = {"curl": "curl", "wget": "wget", "node": "nodejs", "chromium": "chromium"}
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--disable-extensions", "--disable-default-apps", "--mute-audio"]
LIMIT = 65536


def install_missing():
    missing = [pkg for cmd, pkg in PACKAGES.items() if shutil.which(cmd) is None]
    if not missing:
        return
    print("capture: installing " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-q"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing], check=True, env=env)


# The browser's pages. The first sets cookies, loads a style sheet, a script,
# images and a frame; its script then sends the requests a web application
# sends (fetch and XMLHttpRequest: JSON, a form, an upload, a range, a
# beacon) and navigates to the second, which submits a form.
PAGE = b"""<!doctype html>
<html><head><title>mix</title>
<link rel="stylesheet" href="/static/css/site.css?v=3">
<script src="/static/js/app.js" defer></script>
</head><body>
<img src="/static/img/logo.png" alt="">
<img src="/images/photo.jpg?w=640&amp;h=480" alt="">
<iframe src="/embed/widget?id=42"></iframe>
</body></html>
"""
APP_JS = b"""
async function run() {
  await fetch('/api/v1/items?page=2&sort=desc', {headers: {'Accept': 'application/json'}});
  await fetch('/api/v1/items', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                body: JSON.stringify({name: 'lamp', qty: 2})});
  await fetch('/api/v1/items/17', {method: 'PUT', headers: {'Content-Type': 'application/json',
                                   'X-Requested-With': 'XMLHttpRequest'}, body: '{"qty":3}'});
  await fetch('/api/v1/items/17', {method: 'DELETE'});
  await fetch('/api/v1/session', {method: 'PATCH', headers: {'Authorization': 'Bearer eyJhbGciOiJIUzI1NiJ9.e30.x'},
                                  body: 'ttl=3600'});
  const form = new FormData();
  form.append('title', 'holiday');
  form.append('file', new Blob(['0123456789'], {type: 'text/plain'}), 'notes.txt');
  await fetch('/upload', {method: 'POST', body: form});
  await fetch('/search', {method: 'POST', body: new URLSearchParams({q: 'red shoes', size: '42'})});
  await fetch('/media/clip.mp4', {headers: {'Range': 'bytes=0-65535'}});
  await fetch('/static/data.json', {cache: 'no-store'});
  await fetch('/api/v1/profile', {credentials: 'include', headers: {'If-None-Match': '"p-7"'}});
  await new Promise(done => {
    const x = new XMLHttpRequest();
    x.open('POST', '/api/v1/events?src=xhr');
    x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
    x.onloadend = done;
    x.send('event=click&target=buy');
  });
  navigator.sendBeacon('/beacon?t=1', 'visible');
  await new Promise(r => setTimeout(r, 300));
  location.href = '/browser/form';
}
// The second visit only revalidates what the first loaded, then says so.
if (location.search.includes('again'))
  window.addEventListener('load', () => fetch('/browser/end'));
else
  run();
"""
FORM_PAGE = b"""<!doctype html>
<html><body>
<form id="f" method="post" action="/browser/submit?step=2">
<input name="user" value="ada"><input name="remember" value="on">
</form>
<script>document.getElementById('f').submit();</script>
</body></html>
"""
SUBMITTED_PAGE = b"""<!doctype html>
<html><body><script>location.href = '/browser/page?again=1';</script></body></html>
"""


class Server:
    """Records every head it reads, under the label of the capture running,
    and answers it."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.heads = []
        self.done = threading.Event()
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def take(self):
        with self.lock:
            heads, self.heads = self.heads, []
            return heads

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        conn.settimeout(20)
        data = b""
        try:
            with conn:
                while True:
                    while b"\r\n\r\n" not in data and len(data) < LIMIT:
                        piece = conn.recv(65536)
                        if not piece:
                            return
                        data += piece
                    end = data.find(b"\r\n\r\n")
                    if end < 0:
                        return
                    head, data = data[:end + 4], data[end + 4:]
                    with self.lock:
                        self.heads.append(head)
                    lines = head.decode("latin-1").split("\r\n")
                    method, target = lines[0].split(" ")[:2]
                    fields = {}
                    for line in lines[1:]:
                        if ": " in line:
                            name, value = line.split(": ", 1)
                            fields.setdefault(name.lower(), value)
                    if fields.get("expect", "").lower() == "100-continue":
                        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                    data = self.drop_body(conn, data, fields)
                    if method == "CONNECT":
                        conn.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
                        continue  # the tunnel's requests come next, read as heads too
                    close = self.answer(conn, method, target, fields)
                    if close or fields.get("connection", "").lower() == "close" or "HTTP/1.0" in lines[0]:
                        return
        except (OSError, ValueError):
            return

    def drop_body(self, conn, data, fields):
        def need(n):
            nonlocal data
            while len(data) < n:
                piece = conn.recv(65536)
                if not piece:
                    raise ValueError("body cut")
                data += piece

        if "chunked" in fields.get("transfer-encoding", "").lower():
            while True:
                while b"\r\n" not in data:
                    need(len(data) + 1)
                line, rest = data.split(b"\r\n", 1)
                size = int(line.split(b";")[0], 16)
                data = rest
                if size == 0:
                    while b"\r\n\r\n" not in b"\r\n" + data:
                        need(len(data) + 1)
                    cut = (b"\r\n" + data).find(b"\r\n\r\n")
                    return data[cut + 2:]
                need(size + 2)
                data = data[size + 2:]
        length = int(fields.get("content-length", "0") or "0")
        need(length)
        return data[length:]

    def answer(self, conn, method, target, fields):
        path = target.split("?")[0]
        if target.startswith("http://"):
            path = "/" + target.split("/", 3)[3].split("?")[0] if target.count("/") >= 3 else "/"
        status, extra, body, ctype = "200 OK", [], b"ok\n", "text/plain"
        if path.startswith("/private") and "authorization" not in fields:
            status, extra = "401 Unauthorized", ['WWW-Authenticate: Basic realm="mix"']
        elif path.startswith("/old"):
            status, extra = "302 Found", ["Location: /new/place?from=old"]
        elif path.startswith("/login"):
            extra = ["Set-Cookie: sid=31d4d96e407aad42; Path=/; HttpOnly",
                     "Set-Cookie: lang=en-US; Path=/"]
        elif path == "/browser/page":
            body, ctype = PAGE, "text/html; charset=utf-8"
            extra = ["Set-Cookie: sid=31d4d96e407aad42; Path=/", "Set-Cookie: theme=dark; Path=/",
                     "Cache-Control: no-cache"]
        elif path == "/browser/end":
            self.done.set()
        elif path == "/static/js/app.js":
            body, ctype = APP_JS, "text/javascript"
        elif path == "/browser/form":
            body, ctype = FORM_PAGE, "text/html"
        elif path == "/browser/submit":
            body, ctype = SUBMITTED_PAGE, "text/html"
        elif path.endswith(".css"):
            body, ctype = b"body{margin:0}\n", "text/css"
        elif path.endswith(".json"):
            body, ctype = b"{}\n", "application/json"
        if path.startswith("/static") or path.startswith("/images") or path.startswith("/api/v1/profile"):
            extra += ['ETag: "v1"', "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT", "Cache-Control: no-cache"]
        if method == "HEAD":
            payload = b""
        else:
            payload = body
        response = ["HTTP/1.1 " + status, "Content-Type: " + ctype, "Content-Length: %d" % len(body)] + extra
        conn.sendall(("\r\n".join(response) + "\r\n\r\n").encode() + payload)
        return False


def slug(head):
    """A short name for a head of a capture that sends several: its method
    and the last word of its path."""
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    method, target = line.split(" ")[:2]
    words = [w for w in re.split(r"[^A-Za-z0-9]+", target.split("?")[0]) if w]
    return method.lower() + ("_" + words[-1].lower() if words else "")


class Capture:
    def __init__(self, server, scratch):
        self.server = server
        self.scratch = scratch
        self.files = []
        self.base = "http://127.0.0.1:%d" % server.port

    def run(self, client, what, command, stdin=None, expect=1, wait=None, timeout=60):
        """Runs `command` (an argument URL, or URL/path, stands for the
        server's address) and keeps the heads the server read meanwhile: `expect` of
        them, at least. A capture of several heads names each by its own
        request."""
        args = [self.base + a[3:] if a == "URL" or a.startswith("URL/") else a for a in command]
        self.server.take()
        self.server.done.clear()
        proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=self.scratch,
                                start_new_session=True)
        try:
            if wait is None:
                _, err = proc.communicate(stdin, timeout=timeout)
                if proc.returncode != 0:
                    sys.exit("capture: %s %s failed (%d): %s" % (client, what, proc.returncode, err.decode()))
            else:
                if not wait(timeout):
                    sys.exit("capture: %s %s did not finish" % (client, what))
                time.sleep(0.5)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        time.sleep(0.05)
        heads = self.server.take()
        if len(heads) < expect:
            sys.exit("capture: %s %s sent %d heads, %d expected" % (client, what, len(heads), expect))
        if len(heads) == 1:
            self.save(client, what, heads[0])
            return
        # Several connections arrive in no fixed order: name and number them
        # in the order of their request lines, each head once.
        seen, names = set(), {}
        for head in sorted(heads, key=lambda h: (h.split(b"\r\n", 1)[0], h)):
            if head in seen:
                continue
            seen.add(head)
            name = what + "_" + slug(head)
            names[name] = names.get(name, 0) + 1
            self.save(client, name if names[name] == 1 else "%s_%d" % (name, names[name]), head)

    def save(self, client, what, head):
        name = "%03d_%s_%s.http" % (len(self.files) + 1, client, what)
        self.files.append((name, head))


def node(script):
    return ["node", "-e", script, "URL"]


def py(script):
    return [PYTHON, "-c", script, "URL"]


def capture_all(c, scratch):
    (scratch / "photo.jpg").write_bytes(os.urandom(3000))
    (scratch / "notes.txt").write_bytes(b"0123456789\n" * 10)
    (scratch / "payload.json").write_bytes(b'{"items": [1, 2, 3]}\n')
    (scratch / "cookies.txt").write_text(
        "# Netscape HTTP Cookie File\n"
        "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\t31d4d96e407aad42\n"
        "127.0.0.1\tFALSE\t/\tFALSE\t0\tcart\t3-items\n")

    # curl: one request per command unless it is given several.
    curl = ["curl", "-sS", "-o", "/dev/null"]
    c.run("curl", "get", curl + ["URL/"])
    c.run("curl", "get_query", curl + ["URL/products?category=books&page=3&per_page=50"])
    c.run("curl", "head", curl + ["-I", "URL/downloads/app-1.2.3.tar.gz"])
    c.run("curl", "post_form", curl + ["-d", "user=ada&pass=s3cret", "URL/login"])
    c.run("curl", "post_json", curl + ["-H", "Content-Type: application/json", "-H", "Accept: application/json",
                                       "--data-binary", "@payload.json", "URL/api/v1/orders"])
    c.run("curl", "post_multipart", curl + ["-F", "title=holiday", "-F", "photo=@photo.jpg", "URL/upload"])
    c.run("curl", "put_upload", curl + ["-T", "notes.txt", "URL/files/notes.txt"])
    c.run("curl", "put_chunked", curl + ["-T", "-", "-H", "Content-Type: application/octet-stream",
                                         "URL/files/stream.bin"], stdin=b"x" * 5000)
    c.run("curl", "delete", curl + ["-X", "DELETE", "URL/api/v1/orders/991"])
    c.run("curl", "patch", curl + ["-X", "PATCH", "-H", "Content-Type: application/merge-patch+json",
                                   "-d", '{"status":"shipped"}', "URL/api/v1/orders/991"])
    c.run("curl", "options_star", curl + ["-X", "OPTIONS", "--request-target", "*", "URL/"])
    c.run("curl", "basic_auth", curl + ["-u", "ada:lovelace", "URL/private/report?year=2023"])
    c.run("curl", "bearer", curl + ["-H", "Authorization: Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.sig",
                                    "URL/api/v1/me"])
    c.run("curl", "range", curl + ["-r", "0-1023", "URL/media/video.mp4"])
    c.run("curl", "range_two", curl + ["-r", "0-99,200-299", "URL/media/video.mp4"])
    c.run("curl", "if_none_match", curl + ["-H", 'If-None-Match: "v1"', "URL/static/app.css"])
    c.run("curl", "if_modified_since", curl + ["-z", "Mon, 01 Jan 2024 00:00:00 GMT", "URL/static/app.css"])
    c.run("curl", "compressed", curl + ["--compressed", "URL/index.html"])
    c.run("curl", "cookie", curl + ["-b", "sid=31d4d96e407aad42; theme=dark", "URL/account"])
    c.run("curl", "cookie_lines", curl + ["-H", "Cookie: sid=31d4d96e407aad42", "-H", "Cookie: theme=dark",
                                          "-H", "Cookie: ab_test=B", "URL/account/settings"])
    c.run("curl", "cookie_jar", curl + ["-b", "cookies.txt", "URL/cart"])
    c.run("curl", "user_agent_referer", curl + ["-A", "Mozilla/5.0 (compatible; MixBot/2.1; +http://example.com/bot)",
                                                "-e", "http://example.com/start", "URL/robots.txt"])
    c.run("curl", "http10", curl + ["--http1.0", "URL/legacy/status"])
    c.run("curl", "close", curl + ["-H", "Connection: close", "URL/health"])
    c.run("curl", "redirect", curl + ["-L", "URL/old/place"], expect=2)
    c.run("curl", "keep_alive", curl + ["URL/a/1", "-o", "/dev/null", "URL/a/2?x=y", "-o", "/dev/null",
                                        "URL/a/3"], expect=3)
    c.run("curl", "proxy_absolute", curl + ["-x", "URL", "http://example.com/catalog?item=7"])
    c.run("curl", "proxy_connect", curl + ["-p", "-x", "URL", "http://example.org/tunnelled?via=connect"],
          expect=2)
    c.run("curl", "custom_headers", curl + ["-H", "X-Request-ID: 9f1c2d3e-4b5a-6978-8a9b-0c1d2e3f4a5b",
                                            "-H", "X-Forwarded-For: 203.0.113.7, 198.51.100.2",
                                            "-H", "X-Forwarded-Proto: https", "-H", "Accept-Language: de-DE,de;q=0.9",
                                            "-H", "Cache-Control: max-age=0", "URL/api/v2/search?q=caf%C3%A9"])
    c.run("curl", "no_accept", curl + ["-H", "Accept:", "-H", "User-Agent:", "URL/bare"])
    c.run("curl", "expect_large", curl + ["-H", "Content-Type: text/csv", "--data-binary", "@photo.jpg",
                                          "URL/import?format=csv"])
    c.run("curl", "long_cookie", curl + ["-b", "; ".join("c%d=%s" % (i, "v" * (i % 7 + 8)) for i in range(24)),
                                         "URL/dashboard"])
    c.run("curl", "json", curl + ["--json", '{"op":"add","path":"/tags/-","value":"x"}', "URL/api/v1/patches"])
    c.run("curl", "websocket", curl + ["-H", "Connection: Upgrade", "-H", "Upgrade: websocket",
                                       "-H", "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                       "-H", "Origin: http://127.0.0.1", "URL/ws/chat?room=lobby"])
    c.run("curl", "h2c_upgrade", curl + ["--http2", "URL/stream/events"])
    c.run("curl", "tr_encoding", curl + ["--tr-encoding", "URL/archive/2023.log"])
    c.run("curl", "oauth2", curl + ["--oauth2-bearer", "mF_9.B5f-4.1JqM", "URL/api/v1/me/photos?size=large"])
    c.run("curl", "data_urlencode", curl + ["-G", "--data-urlencode", "q=fish & chips", "--data-urlencode",
                                            "near=St. Ives", "URL/search"])
    c.run("curl", "post_empty", curl + ["-X", "POST", "-H", "Content-Length: 0", "URL/api/v1/ping"])

    # wget
    wget = ["wget", "-q", "-O", "/dev/null", "--tries=1"]
    c.run("wget", "get", wget + ["URL/"])
    c.run("wget", "get_query", wget + ["URL/feed.xml?format=rss&limit=20"])
    c.run("wget", "post_data", wget + ["--post-data=name=ada&lang=en", "URL/subscribe"])
    c.run("wget", "post_file", wget + ["--header=Content-Type: application/json", "--post-file=payload.json",
                                       "URL/api/v1/orders"])
    c.run("wget", "put", wget + ["--method=PUT", "--body-data=hello", "URL/files/hello.txt"])
    c.run("wget", "delete", wget + ["--method=DELETE", "URL/api/v1/orders/12"])
    c.run("wget", "head", wget + ["--spider", "URL/downloads/big.iso"])
    c.run("wget", "auth_challenge", wget + ["--user=ada", "--password=lovelace", "URL/private/data"], expect=2)
    c.run("wget", "auth_no_challenge", wget + ["--auth-no-challenge", "--user=ada", "--password=lovelace",
                                               "URL/private/data?direct=1"])
    c.run("wget", "referer_agent", wget + ["--referer=http://example.com/", "-U", "Mozilla/5.0 (X11; Linux x86_64)",
                                           "URL/page.html"])
    c.run("wget", "no_cache", wget + ["--no-cache", "URL/news"])
    c.run("wget", "cookies", wget + ["--load-cookies=cookies.txt", "URL/cart"])
    c.run("wget", "header_cookie", wget + ["--header=Cookie: sid=31d4d96e407aad42; theme=dark", "URL/account"])
    c.run("wget", "no_keep_alive", wget + ["--no-http-keep-alive", "URL/status"])
    c.run("wget", "compression", wget + ["--compression=gzip", "URL/index.html"])
    c.run("wget", "redirect", wget + ["URL/old/doc"], expect=2)
    c.run("wget", "bearer_json", wget + ["--header=Accept: application/json",
                                         "--header=Authorization: Bearer 2YotnFZFEjr1zCsicMWpAA",
                                         "--post-data=<q><id>5</id></q>", "--header=Content-Type: text/xml",
                                         "URL/rpc?method=lookup"])
    (scratch / "partial.bin").write_bytes(b"p" * 100)
    c.run("wget", "continue", ["wget", "-q", "-c", "-O", "partial.bin", "--tries=1", "URL/media/partial.bin"])

    # Python's http.client: the caller writes the headers, in its order and
    # letter case.
    c.run("python_http_client", "get", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.request("GET", "/api/v1/status?verbose=1")
c.getresponse().read()
"""))
    c.run("python_http_client", "keep_alive", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
for path, headers in [("/feed?page=1", {"Accept": "application/atom+xml"}),
                      ("/feed?page=2", {"Accept": "application/atom+xml", "If-None-Match": '"f2"'}),
                      ("/feed?page=3", {"accept": "application/atom+xml", "cache-control": "no-cache"})]:
    c.request("GET", path, headers=headers)
    c.getresponse().read()
"""), expect=3)
    c.run("python_http_client", "post_json", py("""
import http.client, json, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.request("POST", "/api/v1/orders", body=json.dumps({"sku": "A-1", "qty": 1}),
          headers={"Content-Type": "application/json", "Accept": "application/json", "X-Api-Key": "k-123"})
c.getresponse().read()
"""))
    c.run("python_http_client", "put_chunked", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.request("PUT", "/files/log.txt", body=iter([b"line 1\\n", b"line 2\\n"]), encode_chunked=True,
          headers={"Content-Type": "text/plain; charset=utf-8", "Transfer-Encoding": "chunked"})
c.getresponse().read()
"""))
    c.run("python_http_client", "lower_case", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.request("GET", "/v1/objects/bucket/key.bin", headers={"user-agent": "aws-cli/2.0 Python/3.11",
          "x-amz-date": "20240101T000000Z", "x-amz-content-sha256": "UNSIGNED-PAYLOAD",
          "authorization": "AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/s3/aws4_request, "
                           "SignedHeaders=host;x-amz-date, Signature=fe5f80f77d5fa3beca038a248ff027"})
c.getresponse().read()
"""))
    c.run("python_http_client", "putheader", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.putrequest("GET", "/account?tab=orders", skip_accept_encoding=True)
c.putheader("Cookie", "sid=31d4d96e407aad42")
c.putheader("Cookie", "theme=dark")
c.putheader("Accept", "text/html")
c.putheader("X-Empty", "")
c.endheaders()
c.getresponse().read()
"""))
    c.run("python_http_client", "skip_host", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.putrequest("HEAD", "/downloads/tool.zip", skip_host=True)
c.putheader("User-Agent", "updater/4.2")
c.putheader("Host", "downloads.example.com")
c.putheader("Connection", "close")
c.endheaders()
c.getresponse().read()
"""))
    c.run("python_http_client", "range_conditional", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c.request("GET", "/media/track.flac", headers={"Range": "bytes=1048576-", "If-Range": '"t-99"',
          "Accept": "audio/*"})
c.getresponse().read()
"""))
    c.run("python_http_client", "methods", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
for method, path, body, headers in [
        ("DELETE", "/api/v1/tokens/5", None, {"Authorization": "Token 0123456789abcdef"}),
        ("PATCH", "/api/v1/users/8", '{"email":"a@b.c"}', {"Content-Type": "application/json"}),
        ("OPTIONS", "/api/v1/users", None, {"Origin": "http://example.com",
                                            "Access-Control-Request-Method": "PUT",
                                            "Access-Control-Request-Headers": "content-type, x-token"})]:
    c.request(method, path, body=body, headers=headers)
    c.getresponse().read()
"""), expect=3)
    c.run("python_http_client", "upload_form", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
body = (b"--b0undary\\r\\nContent-Disposition: form-data; name=\\"f\\"; filename=\\"a.txt\\"\\r\\n\\r\\nabc\\r\\n"
        b"--b0undary--\\r\\n")
c.request("POST", "/upload?album=7", body=body,
          headers={"Content-Type": "multipart/form-data; boundary=b0undary", "Expect": "100-continue"})
c.getresponse().read()
"""))
    c.run("python_http_client", "http10", py("""
import http.client, sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(u.hostname, u.port)
c._http_vsn, c._http_vsn_str = 10, "HTTP/1.0"
# http.client writes no Host on HTTP/1.0; the monitors that speak it do.
c.request("GET", "/legacy/index.cgi?id=3", headers={"Host": "%s:%d" % (u.hostname, u.port),
                                                   "User-Agent": "legacy-monitor/0.9"})
c.getresponse().read()
"""))

    # Python's urllib: its own headers, in its own order.
    c.run("python_urllib", "get", py("""
import sys, urllib.request
urllib.request.urlopen(sys.argv[1] + "/docs/guide.html?section=4").read()
"""))
    c.run("python_urllib", "post_form", py("""
import sys, urllib.parse, urllib.request
data = urllib.parse.urlencode({"q": "red shoes", "size": "42"}).encode()
urllib.request.urlopen(sys.argv[1] + "/search", data=data).read()
"""))
    c.run("python_urllib", "put_json", py("""
import sys, urllib.request
r = urllib.request.Request(sys.argv[1] + "/api/v1/items/3", data=b'{"qty": 4}', method="PUT",
                           headers={"Content-Type": "application/json", "Accept": "application/json"})
urllib.request.urlopen(r).read()
"""))
    c.run("python_urllib", "basic_auth", py("""
import sys, urllib.request
m = urllib.request.HTTPPasswordMgrWithDefaultRealm()
m.add_password(None, sys.argv[1], "ada", "lovelace")
urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(m)).open(sys.argv[1] + "/private/files").read()
"""), expect=2)
    c.run("python_urllib", "cookies", py("""
import http.cookiejar, sys, urllib.request
o = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
o.open(sys.argv[1] + "/login?next=/home").read()
o.open(sys.argv[1] + "/home").read()
"""), expect=2)
    c.run("python_urllib", "redirect", py("""
import sys, urllib.request
urllib.request.urlopen(sys.argv[1] + "/old/report?id=5").read()
"""), expect=2)
    c.run("python_urllib", "headers", py("""
import sys, urllib.request
r = urllib.request.Request(sys.argv[1] + "/api/v1/feed?since=2024-01-01T00%3A00%3A00Z", headers={
    "User-Agent": "feedreader/1.0 (+http://example.com)", "Accept": "application/json",
    "Accept-Language": "fr-FR,fr;q=0.8,en;q=0.5", "If-Modified-Since": "Mon, 01 Jan 2024 00:00:00 GMT"})
urllib.request.urlopen(r).read()
"""))
    c.run("python_urllib", "if_none_match", py("""
import sys, urllib.request
r = urllib.request.Request(sys.argv[1] + "/static/bundle.js", headers={"If-None-Match": 'W/"b-1f"',
                           "Cache-Control": "max-age=0"})
urllib.request.urlopen(r).read()
"""))
    c.run("python_urllib", "head", py("""
import sys, urllib.request
urllib.request.urlopen(urllib.request.Request(sys.argv[1] + "/downloads/app.dmg", method="HEAD")).read()
"""))
    c.run("python_urllib", "delete", py("""
import sys, urllib.request
r = urllib.request.Request(sys.argv[1] + "/api/v1/items/3?hard=true", method="DELETE",
                           headers={"Authorization": "Bearer abc.def.ghi"})
urllib.request.urlopen(r).read()
"""))

    # Node's http: header names as the caller spells them.
    c.run("node_http", "get", node("""
const http = require("http");
http.get(process.argv[1] + "/api/v1/status", res => { res.resume(); res.on("end", () => process.exit(0)); });
"""))
    c.run("node_http", "post_json", node("""
const http = require("http");
const body = JSON.stringify({user: "ada", roles: ["admin", "dev"]});
const req = http.request(process.argv[1] + "/api/v1/users", {method: "POST",
  headers: {"Content-Type": "application/json", "Content-Length": Buffer.byteLength(body)}},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
req.end(body);
"""))
    c.run("node_http", "chunked", node("""
const http = require("http");
const req = http.request(process.argv[1] + "/ingest?stream=logs", {method: "POST",
  headers: {"content-type": "application/x-ndjson"}},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
req.write('{"a":1}\\n'); req.write('{"b":2}\\n'); req.end();
"""))
    c.run("node_http", "lower_case", node("""
const http = require("http");
http.get(process.argv[1] + "/graphql?query=%7Bme%7Bid%7D%7D", {headers: {
  "accept": "application/graphql-response+json, application/json", "user-agent": "apollo-client/3.9",
  "x-request-id": "req-5521", "accept-encoding": "gzip, br"}},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
"""))
    c.run("node_http", "cookie_array", node("""
const http = require("http");
http.get(process.argv[1] + "/account", {headers: {"Cookie": ["sid=31d4d96e407aad42", "theme=dark"]}},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
"""))
    c.run("node_http", "auth", node("""
const http = require("http");
const u = new URL(process.argv[1]);
http.get({host: u.hostname, port: u.port, path: "/private/stats?range=7d", auth: "ada:lovelace"},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
"""))
    c.run("node_http", "no_agent", node("""
const http = require("http");
http.get(process.argv[1] + "/health", {agent: false},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
"""))
    c.run("node_http", "keep_alive", node("""
const http = require("http");
const agent = new http.Agent({keepAlive: true, maxSockets: 1});
const paths = ["/items?offset=0", "/items?offset=20", "/items?offset=40"];
(function next(i) {
  if (i === paths.length) { agent.destroy(); return; }
  http.get(process.argv[1] + paths[i], {agent, headers: {"If-None-Match": '"page-' + i + '"'}},
    res => { res.resume(); res.on("end", () => next(i + 1)); });
})(0);
"""), expect=3)
    c.run("node_http", "put_range", node("""
const http = require("http");
const req = http.request(process.argv[1] + "/files/blob.bin", {method: "PUT", headers: {
  "Content-Range": "bytes 0-9/20", "Content-Length": 10, "Content-Type": "application/octet-stream"}},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
req.end("0123456789");
"""))
    c.run("node_http", "set_header", node("""
const http = require("http");
const req = http.request(process.argv[1] + "/api/v1/jobs/42", {method: "DELETE"},
  res => { res.resume(); res.on("end", () => process.exit(0)); });
req.setHeader("X-CSRF-Token", "b8c4e1f0");
req.setHeader("Referer", "http://127.0.0.1/jobs");
req.setHeader("Accept", "*/*");
req.end();
"""))
    c.run("node_http", "expect", node("""
const http = require("http");
const req = http.request(process.argv[1] + "/upload/big?part=1", {method: "POST",
  headers: {"Expect": "100-continue", "Content-Length": 4, "Content-Type": "application/octet-stream"}});
req.on("continue", () => req.end("abcd"));
req.on("response", res => { res.resume(); res.on("end", () => process.exit(0)); });
"""))
    c.run("node_http", "head", node("""
const http = require("http");
http.request(process.argv[1] + "/downloads/setup.exe", {method: "HEAD"},
  res => { res.resume(); res.on("end", () => process.exit(0)); }).end();
"""))

    c.run("node_http", "websocket_upgrade", node("""
const http = require("http");
const req = http.request(process.argv[1] + "/socket?EIO=4&transport=websocket", {headers: {
  "Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
  "Sec-WebSocket-Key": "x3JJHMbDL1EzLkh9GBhXDw==", "Sec-WebSocket-Extensions": "permessage-deflate; client_max_window_bits"}});
req.on("response", res => { res.resume(); res.on("end", () => process.exit(0)); });
req.on("upgrade", () => process.exit(0));
req.end();
"""))
    c.run("node_http", "options", node("""
const http = require("http");
http.request(process.argv[1] + "/api/v1/uploads", {method: "OPTIONS", headers: {"Origin": "http://example.com",
  "Access-Control-Request-Method": "POST"}}, res => { res.resume(); res.on("end", () => process.exit(0)); }).end();
"""))

    # Node's fetch: names in lower case, its own order.
    c.run("node_fetch", "get", node("""
fetch(process.argv[1] + "/api/v1/articles?tag=http&limit=10").then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "post_json", node("""
fetch(process.argv[1] + "/api/v1/comments", {method: "POST", headers: {"Content-Type": "application/json"},
  body: JSON.stringify({post: 9, text: "nice"})}).then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "form_data", node("""
const f = new FormData(); f.append("name", "ada"); f.append("file", new Blob(["hello"]), "hello.txt");
fetch(process.argv[1] + "/upload", {method: "POST", body: f}).then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "url_encoded", node("""
fetch(process.argv[1] + "/oauth/token", {method: "POST", body: new URLSearchParams({
  grant_type: "client_credentials", client_id: "app", scope: "read write"})})
  .then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "auth_range", node("""
fetch(process.argv[1] + "/media/episode-12.mp3", {headers: {"Authorization": "Bearer t0k3n",
  "Range": "bytes=500-999"}}).then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "conditional", node("""
fetch(process.argv[1] + "/static/logo.svg", {headers: {"If-None-Match": '"v1", "v0"',
  "If-Modified-Since": "Mon, 01 Jan 2024 00:00:00 GMT"}}).then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "put_stream", node("""
const body = new ReadableStream({start(c) { c.enqueue(new TextEncoder().encode("part")); c.close(); }});
fetch(process.argv[1] + "/files/streamed.txt", {method: "PUT", body, duplex: "half"})
  .then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "delete", node("""
fetch(process.argv[1] + "/api/v1/comments/77", {method: "DELETE", headers: {"X-Requested-With": "fetch"}})
  .then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "patch_cookie", node("""
fetch(process.argv[1] + "/api/v1/settings", {method: "PATCH", headers: {"Cookie": "sid=31d4d96e407aad42; theme=dark",
  "Content-Type": "application/json"}, body: '{"theme":"light"}'}).then(r => r.text()).then(() => process.exit(0));
"""))
    c.run("node_fetch", "head", node("""
fetch(process.argv[1] + "/downloads/data.csv", {method: "HEAD"}).then(() => process.exit(0));
"""))
    c.run("node_fetch", "redirect", node("""
fetch(process.argv[1] + "/old/api?v=1").then(r => r.text()).then(() => process.exit(0));
"""), expect=2)
    c.run("node_fetch", "keep_alive", node("""
(async () => {
  for (const p of ["/poll?cursor=a1", "/poll?cursor=b2"])
    await (await fetch(process.argv[1] + p, {headers: {"Accept": "text/event-stream"}})).text();
  process.exit(0);
})();
"""), expect=2)

    # Chromium: a page, its subresources, a web application's requests, a
    # form, and the page again with the cookies it set and revalidation.
    profile = scratch / "chromium-profile"
    c.run("chromium", "visit",
          ["chromium", *CHROMIUM_FLAGS, "--user-data-dir=" + str(profile), "URL/browser/page?utm_source=mix"],
          expect=20, wait=c.server.done.wait, timeout=90)
    c.run("chromium", "dump_dom_fr",
          ["chromium", *CHROMIUM_FLAGS, "--user-data-dir=" + str(scratch / "chromium-fr"), "--lang=fr-FR",
           "--accept-lang=fr-FR,fr", "--dump-dom", "URL/docs/index.html?lang=fr"])


def main():
    install_missing()
    server = Server()
    with tempfile.TemporaryDirectory() as tmp:
        c = Capture(server, pathlib.Path(tmp))
        capture_all(c, pathlib.Path(tmp))
    for old in HERE.glob("[0-9][0-9][0-9]_*.http"):
        old.unlink()
    for name, head in c.files:
        (HERE / name).write_bytes(head)
    print("capture: %d heads in %s" % (len(c.files), HERE))


if __name__ == "__main__":
    main()
