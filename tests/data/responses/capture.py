#!/usr/bin/python3
"""Captures what real HTTP servers send back, byte for byte, into this folder.

Starts Debian's nginx, Apache, HAProxy, Varnish and h2o and small Python
(http.server) and Node (http) servers, each on 127.0.0.1 on a port the system
picked, with configurations written into a temporary directory; sends each
case's request on a raw socket; saves NAME.request, NAME.http and NAME.expect
under <server>/; stops every process it started. It stops nothing else.

Run as root (Apache, h2o and Varnish drop to their own users):
    /usr/bin/python3 tests/data/responses/capture.py [server ...]
Needs the Debian packages nginx, apache2, haproxy, varnish, h2o, python3 and
nodejs installed (it installs nothing). The .expect files are this script's
own reading of the captured bytes (see `read_answers`), cross-checked against
Python's http.client.
"""

import http.client
import io
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = ["nginx", "apache", "haproxy", "varnish", "h2o", "python", "node"]
NODE = shutil.which("node") or "/usr/bin/node"
PYTHON = "/usr/bin/python3"  # Debian's, whose http.server is captured

START_TIMEOUT = 15.0    # a server must accept connections within this
CASE_TIMEOUT = 10.0     # a whole exchange
CONTINUE_WAIT = 1.0     # how long an Expect: 100-continue request waits before sending its body
GRACE = 0.3             # after the last answer, how long to watch for stray bytes


# ---------------------------------------------------------------- documents

SMALL = (b"<!DOCTYPE html>\n<html><head><title>small</title></head>\n"
         b"<body><p>A small page for the response corpus.</p></body></html>\n")


def big_text():
    lines = []
    i = 0
    while sum(len(l) for l in lines) < 8192:
        lines.append(b"line %04d of a larger text file, served whole, gzipped or chunked.\n" % i)
        i += 1
    return b"".join(lines)[:8192]


BIG = big_text()

# ---------------------------------------------------------------- programs

NODE_SERVER = r"""
const http = require('http');
const fs = require('fs');
const small = fs.readFileSync(process.argv[3]);
const etag = '"small-1"';
const modified = 'Mon, 02 Jan 2023 03:04:05 GMT';
const server = http.createServer((req, res) => {
  const url = req.url;
  if (url === '/small') {
    if (req.headers['if-none-match'] === etag) {
      res.writeHead(304, {'ETag': etag, 'Content-Type': 'text/html'});
      return res.end();
    }
    res.writeHead(200, {'Content-Type': 'text/html', 'Content-Length': small.length,
                        'ETag': etag, 'Last-Modified': modified, 'Cache-Control': 'max-age=60'});
    return res.end(small);
  }
  if (url === '/chunked') {  // no length: Node chunks for HTTP/1.1, closes for HTTP/1.0
    res.setHeader('Content-Type', 'text/plain');
    res.write('first piece\n');
    setTimeout(() => { res.write('second piece\n'); res.end('last piece\n'); }, 50);
    return;
  }
  if (url === '/close') {
    res.setHeader('Content-Type', 'text/plain');
    res.setHeader('Connection', 'close');
    res.write('no length, connection close\n');
    return setTimeout(() => res.end('the end\n'), 50);
  }
  if (url === '/close-no-te') {  // the application removes Transfer-Encoding: the body runs to the close
    res.setHeader('Content-Type', 'text/plain');
    res.removeHeader('Transfer-Encoding');
    res.write('no length, no chunking\n');
    return setTimeout(() => res.end('the end\n'), 50);
  }
  if (url === '/reasonless') { res.writeHead(299, ''); return res.end('empty reason\n'); }
  if (url === '/custom') { res.writeHead(799, 'Custom Code'); return res.end('code 799\n'); }
  if (url === '/lower') {
    const body = 'lower-case names\n';
    res.writeHead(200, {'content-type': 'text/plain', 'content-length': body.length, 'x-lower': 'yes'});
    return res.end(body);
  }
  if (url === '/nocontent') { res.writeHead(204, {'Content-Type': 'text/plain'}); return res.end(); }
  if (url === '/redirect') {
    const body = 'Moved to /small\n';
    res.writeHead(301, {'Location': '/small', 'Content-Type': 'text/plain', 'Content-Length': body.length});
    return res.end(body);
  }
  if (url === '/redirect-empty') {  // headers flushed before the body is known: an empty chunked body
    res.writeHead(302, {'Location': '/small'});
    res.flushHeaders();
    return setTimeout(() => res.end(), 20);
  }
  if (url === '/upload') {
    let n = 0;
    req.on('data', (d) => { n += d.length; });
    req.on('end', () => { const b = 'got ' + n + ' bytes\n';
      res.writeHead(201, {'Content-Type': 'text/plain', 'Content-Length': b.length}); res.end(b); });
    return;
  }
  res.writeHead(404, {'Content-Type': 'text/plain'});
  res.end('not found\n');
});
// An upgrade's 101 is the application's own bytes in Node; what a proxy in
// front makes of it is the point.
server.on('upgrade', (req, socket) => {
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: ' + req.headers['upgrade'] +
               '\r\nConnection: Upgrade\r\n\r\n');
  socket.on('data', (d) => socket.write(d));
});
server.keepAliveTimeout = 5000;
server.listen(Number(process.argv[2]), '127.0.0.1');
"""

PYTHON_SERVER = r"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def body(self, code, reason, data, ctype='text/plain', names=('Content-Type', 'Content-Length')):
        self.send_response(code, reason)
        self.send_header(names[0], ctype)
        self.send_header(names[1], str(len(data)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(data)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        if self.path == '/reasonless':
            return self.body(299, '', b'empty reason\n')
        if self.path == '/custom':
            return self.body(799, 'Custom Code', b'code 799\n')
        if self.path == '/lower':
            return self.body(200, None, b'lower-case names\n', names=('content-type', 'content-length'))
        if self.path == '/nocontent':
            self.send_response(204)
            self.send_header('Content-Type', 'text/plain')
            self.end_headers()
            return
        if self.path == '/chunked':
            self.send_response(200)
            self.send_header('Content-Type', 'text/plain')
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            if self.command != 'HEAD':
                for piece in (b'first piece\n', b'second piece\n'):
                    self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
                    self.wfile.flush()
                self.wfile.write(b'0\r\n\r\n')
            return
        if self.path == '/close':
            self.send_response(200)
            self.send_header('Content-Type', 'text/plain')
            self.send_header('Connection', 'close')
            self.end_headers()
            if self.command != 'HEAD':
                self.wfile.write(b'no length: read until the server closes\n')
            self.close_connection = True
            return
        self.body(404, None, b'not found\n')

    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        got = self.rfile.read(n)
        self.body(201, None, b'got %d bytes\n' % len(got))

    def log_message(self, *args):
        pass

ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
"""

APACHE_CGI_CHUNKED = """#!/bin/sh
printf 'Content-Type: text/plain\\n\\n'
# More than Apache collects before it must send: it cannot know the length.
i=0
while [ $i -lt 100 ]; do printf 'line %03d of the first piece, written before a pause\\n' $i; i=$((i+1)); done
sleep 0.5
printf 'second piece\\n'
"""

APACHE_CGI_NOCONTENT = """#!/bin/sh
printf 'Status: 204 No Content\\nContent-Type: text/plain\\n\\n'
"""

APACHE_CGI_UPLOAD = """#!/bin/sh
n=$(head -c "${CONTENT_LENGTH:-0}" | wc -c)
printf 'Status: 201 Created\\nContent-Type: text/plain\\n\\ngot %s bytes\\n' "$n"
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    if mode is not None:
        os.chmod(path, mode)


class Started:
    """The processes this script started, each stopped by its own id."""

    def __init__(self):
        self.procs = []

    def run(self, name, args, log, **kw):
        out = open(log, "wb")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, **kw)
        self.procs.append((name, proc))
        return proc

    def stop(self):
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                # Its own process group (start_new_session): the server and the
                # workers it forked, nothing else.
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(timeout=10)
        self.procs = []


def wait_listening(port, proc, name, log):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit("capture: %s exited at start:\n%s" % (name, open(log).read()))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("capture: %s did not listen on %d within %ss" % (name, port, START_TIMEOUT))


# ---------------------------------------------------------------- servers

def start_all(tmp, started, wanted):
    docroot = os.path.join(tmp, "www")
    write(os.path.join(docroot, "small.html"), SMALL)
    write(os.path.join(docroot, "big.txt"), BIG)
    write(os.path.join(docroot, "dir", "index.html"), SMALL)
    # Fixed times, so that If-Modified-Since cases answer 304 on every capture.
    for f in ("small.html", "big.txt", "dir/index.html"):
        os.utime(os.path.join(docroot, f), (1672628645, 1672628645))  # 2023-01-02 03:04:05 UTC
    os.chmod(tmp, 0o755)
    for d, _, _ in os.walk(docroot):
        os.chmod(d, 0o755)
    ports = {}

    def need(name):
        return name in wanted

    # Node: the back-end of HAProxy, Varnish and nginx's proxied location too.
    if any(need(s) for s in ("node", "haproxy", "varnish", "nginx", "h2o", "apache")):
        ports["node"] = p = free_port()
        write(os.path.join(tmp, "server.js"), NODE_SERVER)
        log = os.path.join(tmp, "node.log")
        proc = started.run("node", [NODE, os.path.join(tmp, "server.js"), str(p),
                                    os.path.join(docroot, "small.html")], log)
        wait_listening(p, proc, "node", log)

    if need("python"):
        ports["python"] = p = free_port()
        write(os.path.join(tmp, "handler.py"), PYTHON_SERVER)
        log = os.path.join(tmp, "python.log")
        proc = started.run("python", [PYTHON, os.path.join(tmp, "handler.py"), str(p)], log)
        wait_listening(p, proc, "python", log)
        # Python's stock file server, as `python3 -m http.server` runs it (HTTP/1.0).
        ports["python-stock"] = p = free_port()
        log = os.path.join(tmp, "python-stock.log")
        proc = started.run("python-stock", [PYTHON, "-m", "http.server", "--bind", "127.0.0.1",
                                            "--directory", docroot, str(p)], log)
        wait_listening(p, proc, "python-stock", log)

    if need("nginx"):
        ports["nginx"] = p = free_port()
        conf = os.path.join(tmp, "nginx.conf")
        write(conf, f"""
daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {tmp}/nginx-body;
    proxy_temp_path {tmp}/nginx-proxy;
    fastcgi_temp_path {tmp}/nginx-fastcgi;
    uwsgi_temp_path {tmp}/nginx-uwsgi;
    scgi_temp_path {tmp}/nginx-scgi;
    types {{ text/html html; text/plain txt; }}
    default_type application/octet-stream;
    gzip on;
    gzip_types text/plain;
    gzip_min_length 20;
    server {{
        listen 127.0.0.1:{p};
        root {docroot};
        location = /nocontent {{ return 204; }}
        location = /moved {{ return 301 /small.html; }}
        location = /found {{ return 302 /small.html; }}
        location /node/ {{
            proxy_pass http://127.0.0.1:{ports['node']}/;
            proxy_http_version 1.1;
            proxy_buffering off;
        }}
    }}
}}
""")
        log = os.path.join(tmp, "nginx.log")
        proc = started.run("nginx", ["/usr/sbin/nginx", "-c", conf, "-p", tmp], log)
        wait_listening(p, proc, "nginx", log)

    if need("apache"):  # (its CONNECT case tunnels to Node, started above)
        ports["apache"] = p = free_port()
        mods = "/usr/lib/apache2/modules"
        cgi = os.path.join(tmp, "cgi-bin")
        write(os.path.join(cgi, "chunked"), APACHE_CGI_CHUNKED, 0o755)
        write(os.path.join(cgi, "nocontent"), APACHE_CGI_NOCONTENT, 0o755)
        write(os.path.join(cgi, "upload"), APACHE_CGI_UPLOAD, 0o755)
        os.chmod(cgi, 0o755)
        conf = os.path.join(tmp, "apache.conf")
        modules = ["mpm_prefork", "authz_core", "authz_host", "mime", "dir", "alias", "cgi", "filter", "deflate",
                   "proxy", "proxy_connect"]
        loads = "\n".join(f"LoadModule {m}_module {mods}/mod_{m}.so" for m in modules)
        write(conf, f"""
ServerRoot {tmp}
{loads}
ServerName 127.0.0.1
Listen 127.0.0.1:{p}
PidFile {tmp}/apache.pid
DefaultRuntimeDir {tmp}
ErrorLog {tmp}/apache-error.log
User www-data
Group www-data
StartServers 1
MinSpareServers 1
MaxSpareServers 2
TypesConfig /etc/mime.types
DocumentRoot {docroot}
DirectoryIndex index.html
<Directory />
    Require all granted
</Directory>
ScriptAlias /cgi-bin/ {cgi}/
Redirect 301 /moved /small.html
Redirect 302 /found /small.html
AddOutputFilterByType DEFLATE text/plain
# A forward proxy for CONNECT to the Node server only: the 2xx that opens a tunnel.
ProxyRequests On
AllowCONNECT {ports['node']}
<Proxy *>
    Require ip 127.0.0.1
</Proxy>
""")
        log = os.path.join(tmp, "apache.log")
        proc = started.run("apache", ["/usr/sbin/apache2", "-f", conf, "-DFOREGROUND"], log)
        wait_listening(p, proc, "apache", log)

    if need("h2o"):
        ports["h2o"] = p = free_port()
        conf = os.path.join(tmp, "h2o.conf")
        write(conf, f"""
user: www-data
error-log: {tmp}/h2o-error.log
listen:
  host: 127.0.0.1
  port: {p}
hosts:
  default:
    paths:
      /moved:
        redirect:
          status: 301
          url: /small.html
      /found:
        redirect:
          status: 302
          url: /small.html
      /node:
        proxy.reverse.url: http://127.0.0.1:{ports['node']}/
      /:
        file.dir: {docroot}
        compress: ON
""")
        log = os.path.join(tmp, "h2o.log")
        proc = started.run("h2o", ["/usr/bin/h2o", "-c", conf], log)
        wait_listening(p, proc, "h2o", log)

    if need("haproxy"):
        ports["haproxy"] = p = free_port()
        down = free_port()  # nothing listens there: the "down" back-end
        conf = os.path.join(tmp, "haproxy.cfg")
        write(conf, f"""
global
    maxconn 64
defaults
    mode http
    timeout connect 1s
    timeout client 5s
    timeout server 5s
    timeout http-request 2s
frontend web
    bind 127.0.0.1:{p}
    http-request deny if {{ path /denied }}
    use_backend down if {{ path_beg /down }}
    default_backend node
backend node
    server n1 127.0.0.1:{ports['node']}
backend down
    server d1 127.0.0.1:{down}
""")
        log = os.path.join(tmp, "haproxy.log")
        proc = started.run("haproxy", ["/usr/sbin/haproxy", "-f", conf, "-db"], log)
        wait_listening(p, proc, "haproxy", log)

    if need("varnish"):
        ports["varnish"] = p = free_port()
        down = free_port()
        vcl = os.path.join(tmp, "varnish.vcl")
        write(vcl, f"""
vcl 4.1;
backend default {{ .host = "127.0.0.1"; .port = "{ports['node']}"; }}
backend down {{ .host = "127.0.0.1"; .port = "{down}"; .connect_timeout = 1s; }}
sub vcl_recv {{
    if (req.url ~ "^/down") {{ set req.backend_hint = down; }}
}}
""")
        workdir = os.path.join(tmp, "varnish")
        os.makedirs(workdir)
        os.chmod(workdir, 0o755)
        log = os.path.join(tmp, "varnish.log")
        proc = started.run("varnish", ["/usr/sbin/varnishd", "-F", "-a", f"127.0.0.1:{p}", "-f", vcl,
                                       "-n", workdir, "-s", "malloc,16m", "-T", "none"], log)
        wait_listening(p, proc, "varnish", log)
    return ports


# ---------------------------------------------------------------- cases

def get(path, host, extra="", method="GET", version="HTTP/1.1"):
    return f"{method} {path} {version}\r\nHost: {host}\r\n{extra}\r\n".encode()


def post(path, host, body, extra=""):
    return (f"POST {path} HTTP/1.1\r\nHost: {host}\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(body)}\r\n{extra}\r\n").encode(), body


IMS = "If-Modified-Since: Mon, 02 Jan 2023 03:04:05 GMT\r\n"
GZ = "Accept-Encoding: gzip\r\n"
CLOSE = "Connection: close\r\n"
UPLOAD = b"twenty bytes of body"


def cases_for(server, h, ports):
    """(name, request parts). Parts are sent in order; after a part that ends
    with an Expect: 100-continue head the capture waits for an interim answer."""
    c = []

    def add(name, *parts):
        c.append((name, list(parts)))

    if server == "nginx":
        add("get_small", get("/small.html", h))
        add("get_big", get("/big.txt", h))
        add("head_small", get("/small.html", h, method="HEAD"))
        add("not_modified_etag", None)  # filled from get_small's ETag below
        add("not_modified_since", get("/small.html", h, IMS))
        add("gzip_chunked", get("/big.txt", h, GZ))
        add("no_content", get("/nocontent", h))
        add("moved_301", get("/moved", h))
        add("found_302", get("/found", h))
        add("not_found", get("/missing", h))
        add("http10_get", get("/small.html", h, version="HTTP/1.0"))
        add("proxied_chunked", get("/node/chunked", h))
        add("proxied_http10_close", get("/node/chunked", h, version="HTTP/1.0"))
        add("expect_continue", *post("/node/upload", h, UPLOAD, "Expect: 100-continue\r\n"))
        add("pipelined", get("/small.html", h) + get("/small.html", h, method="HEAD") + get("/missing", h, CLOSE))
        add("bad_request", b"GET /small.html HTTP/1.1\r\nHost: " + h.encode() + b"\r\nBad Name: x\r\n\r\n")
    elif server == "apache":
        add("get_small", get("/small.html", h))
        add("head_small", get("/small.html", h, method="HEAD"))
        add("not_modified_etag", None)
        add("gzip_with_length", get("/big.txt", h, GZ))
        add("cgi_chunked", get("/cgi-bin/chunked", h))
        add("cgi_http10_close", get("/cgi-bin/chunked", h, version="HTTP/1.0"))
        add("cgi_no_content", get("/cgi-bin/nocontent", h))
        add("moved_301", get("/moved", h))
        add("not_found", get("/missing", h))
        add("expect_continue", *post("/cgi-bin/upload", h, UPLOAD, "Expect: 100-continue\r\n"))
        add("pipelined", get("/small.html", h) + get("/small.html", h, method="HEAD") + get("/missing", h, CLOSE))
        add("bad_request", b"GET /small.html HTTP/1.1\r\nHost: " + h.encode() + b"\r\nBad Name: x\r\n\r\n")
        node = f"127.0.0.1:{ports['node']}"
        add("connect_tunnel", f"CONNECT {node} HTTP/1.1\r\nHost: {node}\r\n\r\n".encode())
    elif server == "h2o":
        add("get_small", get("/small.html", h))
        add("head_small", get("/small.html", h, method="HEAD"))
        add("not_modified_etag", None)
        add("gzip_chunked", get("/big.txt", h, GZ))
        add("moved_301", get("/moved", h))
        add("not_found", get("/missing", h))
        add("http10_get", get("/small.html", h, version="HTTP/1.0"))
        add("proxied_chunked", get("/node/chunked", h))
        add("proxied_http10_close", get("/node/chunked", h, version="HTTP/1.0"))
        add("proxied_reasonless_299", get("/node/reasonless", h))
        add("expect_continue", *post("/node/upload", h, UPLOAD, "Expect: 100-continue\r\n"))
        add("pipelined", get("/small.html", h) + get("/small.html", h, method="HEAD") + get("/missing", h, CLOSE))
    elif server == "haproxy":
        add("get_small", get("/small", h))
        add("head_small", get("/small", h, method="HEAD"))
        add("not_modified_etag", get("/small", h, 'If-None-Match: "small-1"\r\n'))
        add("chunked", get("/chunked", h))
        add("http10_close", get("/chunked", h, version="HTTP/1.0"))
        add("reasonless_299", get("/reasonless", h))
        add("custom_799", get("/custom", h))
        add("expect_continue", *post("/upload", h, UPLOAD, "Expect: 100-continue\r\n"))
        add("redirect_empty_chunked", get("/redirect-empty", h))
        add("error_503_down", get("/down", h))
        add("upgrade_101", get("/ws", h, "Connection: Upgrade\r\nUpgrade: test\r\n"))
        add("error_403_denied", get("/denied", h))
        add("error_400_malformed", b"GET /small HTTP/1.1\r\nHost: " + h.encode() + b"\r\nBad Name: x\r\n\r\n")
    elif server == "varnish":
        add("get_small", get("/small", h))
        add("head_small", get("/small", h, method="HEAD"))
        add("not_modified_etag", get("/small", h, 'If-None-Match: "small-1"\r\n'))
        add("chunked", get("/chunked", h))
        add("http10_get", get("/small", h, version="HTTP/1.0"))
        add("http10_chunked_backend", get("/chunked", h, version="HTTP/1.0"))
        add("reasonless_299", get("/reasonless", h))
        add("no_content", get("/nocontent", h))
        add("expect_continue", *post("/upload", h, UPLOAD, "Expect: 100-continue\r\n"))
        add("redirect_empty_chunked", get("/redirect-empty", h))
        add("error_503_down", get("/down", h))
        add("bad_request", b"GET /small HTTP/1.1\r\nHost: " + h.encode() + b"\r\nBad Name: x\r\n\r\n")
    elif server == "python":
        s = h  # the HTTP/1.1 handler; STOCK is the stock file server
        add("stock_get_small", get("/small.html", "STOCK"))
        add("stock_head_small", get("/small.html", "STOCK", method="HEAD"))
        add("stock_not_modified_since", get("/small.html", "STOCK", IMS))
        add("stock_dir_redirect", get("/dir", "STOCK"))
        add("stock_not_found", get("/missing", "STOCK"))
        add("reasonless_299", get("/reasonless", s))
        add("custom_799", get("/custom", s))
        add("lower_case_names", get("/lower", s))
        add("no_content_with_type", get("/nocontent", s))
        add("chunked", get("/chunked", s))
        add("head_chunked", get("/chunked", s, method="HEAD"))
        add("close_delimited", get("/close", s))
        add("expect_continue", *post("/upload", s, UPLOAD, "Expect: 100-continue\r\n"))
        add("pipelined", get("/reasonless", s) + get("/nocontent", s) + get("/custom", s, CLOSE))
    elif server == "node":
        add("get_small", get("/small", h))
        add("head_small", get("/small", h, method="HEAD"))
        add("not_modified_with_type", get("/small", h, 'If-None-Match: "small-1"\r\n'))
        add("chunked", get("/chunked", h))
        add("head_chunked_no_length", get("/chunked", h, method="HEAD"))
        add("http10_close_delimited", get("/chunked", h, version="HTTP/1.0"))
        add("connection_close_chunked", get("/close", h))
        add("close_delimited", get("/close-no-te", h))
        add("reasonless_299", get("/reasonless", h))
        add("custom_799", get("/custom", h))
        add("lower_case_names", get("/lower", h))
        add("no_content_with_type", get("/nocontent", h))
        add("moved_301", get("/redirect", h))
        add("redirect_empty_chunked", get("/redirect-empty", h))
        add("not_found", get("/missing", h))
        add("expect_continue", *post("/upload", h, UPLOAD, "Expect: 100-continue\r\n"))
        add("upgrade_101", get("/ws", h, "Connection: Upgrade\r\nUpgrade: test\r\n"))
        add("pipelined", get("/small", h) + get("/small", h, method="HEAD") + get("/chunked", h, CLOSE))
    return c


# ---------------------------------------------------------------- reading

class Incomplete(Exception):
    pass


def methods_of(request):
    """The method of every request in the bytes sent, in order."""
    out = []
    pos = 0
    while pos < len(request):
        end = request.index(b"\r\n\r\n", pos) + 4
        head = request[pos:end]
        out.append(head.split(b" ", 1)[0].decode())
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        pos = end + length
    return out


def tokens(fields, name):
    out = []
    for n, v in fields:
        if n.lower() == name:
            out += [t.strip().lower() for t in v.split(",") if t.strip()]
    return out


def read_answers(data, methods, at_close):
    """This script's own reading of the answers in `data`: a list of blocks.
    Raises Incomplete when `data` does not yet hold them all (at_close: the
    server has closed, so a close-delimited body ends at the end of data)."""
    blocks = []
    pos = 0
    m = 0
    while m < len(methods):
        end = data.find(b"\r\n\r\n", pos)
        if end < 0:
            raise Incomplete()
        head = data[pos:end + 4]
        if b"\r\n" != head[-2:] or any(head[i] == 10 and head[i - 1] != 13 for i in range(1, len(head))):
            raise SystemExit("bare LF in a head")
        lines = head[:-4].split(b"\r\n")
        status_line = lines[0].decode("latin-1")
        version, _, rest = status_line.partition(" ")
        code, sp, reason = rest.partition(" ")
        if not sp:
            raise SystemExit("status line without the SP after the code: %r" % status_line)
        status = int(code)
        fields = []
        for line in lines[1:]:
            name, colon, value = line.decode("latin-1").partition(":")
            if not colon or name != name.strip() or not name:
                raise SystemExit("odd field line %r" % line)
            fields.append((name, value.strip(" \t")))
        method = methods[m]
        conn = tokens(fields, "connection")
        te = tokens(fields, "transfer-encoding")
        cls = [v for n, v in fields if n.lower() == "content-length"]
        tunnel = 0
        if method == "HEAD" or 100 <= status < 200 or status in (204, 304):
            kind = "none"
            if status == 101:
                tunnel = 1
        elif method == "CONNECT" and 200 <= status < 300:
            kind, tunnel = "none", 1
        elif te:
            if cls:
                raise SystemExit("Transfer-Encoding with Content-Length")
            kind = "chunked" if te[-1] == "chunked" else "until_close"
        elif cls:
            if len(cls) != 1 or not cls[0].isdigit():
                raise SystemExit("odd Content-Length %r" % cls)
            kind = "length"
        else:
            kind = "until_close"
        body_start = end + 4
        if kind == "none":
            body_end, body_size = body_start, 0
        elif kind == "length":
            body_size = int(cls[0])
            body_end = body_start + body_size
            if body_end > len(data):
                raise Incomplete()
        elif kind == "chunked":
            p = body_start
            body_size = 0
            while True:
                eol = data.find(b"\r\n", p)
                if eol < 0:
                    raise Incomplete()
                size = int(data[p:eol].split(b";")[0].strip(), 16)
                p = eol + 2
                if size == 0:
                    break
                if p + size + 2 > len(data):
                    raise Incomplete()
                if data[p + size:p + size + 2] != b"\r\n":
                    raise SystemExit("chunk data not followed by CR LF")
                body_size += size
                p += size + 2
            while True:  # trailer section
                eol = data.find(b"\r\n", p)
                if eol < 0:
                    raise Incomplete()
                line = data[p:eol]
                p = eol + 2
                if not line:
                    break
            body_end = p
        else:
            if not at_close:
                raise Incomplete()
            body_end = len(data)
            body_size = body_end - body_start
        keep_alive = 1
        if kind == "until_close" or "close" in conn or (version == "HTTP/1.0" and "keep-alive" not in conn):
            keep_alive = 0
        blocks.append({
            "method": method, "status": status, "reason": reason, "version": version, "kind": kind,
            "content_length": int(cls[0]) if kind == "length" else None, "keep_alive": keep_alive,
            "tunnel": tunnel, "head_size": len(head), "body_size": body_size, "fields": fields,
            "start": pos, "body_start": body_start, "end": body_end,
        })
        pos = body_end
        if not (100 <= status < 200 and status != 101):
            m += 1
        if not keep_alive or tunnel:
            break
    return blocks, pos


def expect_text(blocks):
    out = []
    for b in blocks:
        lines = [f"method: {b['method']}", f"status: {b['status']}", f"reason: {b['reason']}",
                 f"version: {b['version']}", f"kind: {b['kind']}"]
        if b["kind"] == "length":
            lines.append(f"content_length: {b['content_length']}")
        lines += [f"keep_alive: {b['keep_alive']}", f"tunnel: {b['tunnel']}",
                  f"head_size: {b['head_size']}", f"body_size: {b['body_size']}"]
        lines += [f"field: {n}: {v}" for n, v in b["fields"]]
        out.append("\n".join(lines) + "\n")
    return "\n".join(out)


class Unclosable(io.BytesIO):
    def close(self):  # http.client closes its file after each answer; the next one reads on
        pass


class FakeSocket:
    def __init__(self, data):
        self.file = Unclosable(data)

    def makefile(self, *args, **kw):
        return self.file


def cross_check(name, data, blocks):
    """Python's http.client must read the same final answers (it skips
    interim 100s itself and reads nothing of a 1xx otherwise)."""
    sock = FakeSocket(data)
    finals = [b for b in blocks if not (100 <= b["status"] < 200)]
    for b in finals:
        r = http.client.HTTPResponse(sock, method=b["method"])
        r.begin()
        body = r.read()
        problems = []
        if r.status != b["status"]:
            problems.append(("status", r.status, b["status"]))
        if r.reason != b["reason"].strip():
            problems.append(("reason", r.reason, b["reason"]))
        if len(body) != b["body_size"]:
            problems.append(("body", len(body), b["body_size"]))
        theirs = [(n, v.strip(" \t")) for n, v in r.getheaders()]
        if theirs != b["fields"]:
            problems.append(("fields", theirs, b["fields"]))
        if problems:
            raise SystemExit("%s: http.client reads differently: %r" % (name, problems))


# ---------------------------------------------------------------- capture

def exchange(port, parts, methods):
    """Sends the parts, reads until every answer is complete (then GRACE more
    for stray bytes) or the server closes. Returns (bytes, closed)."""
    deadline = time.monotonic() + CASE_TIMEOUT
    data = b""
    closed = False
    with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
        for i, part in enumerate(parts):
            s.sendall(part)
            if i + 1 < len(parts) and b"100-continue" in part:
                wait_until = time.monotonic() + CONTINUE_WAIT
                while time.monotonic() < wait_until and not closed:
                    s.settimeout(max(0.01, wait_until - time.monotonic()))
                    try:
                        got = s.recv(65536)
                    except socket.timeout:
                        break
                    if not got:
                        closed = True
                        break
                    data += got
                    if b"\r\n\r\n" in data:
                        break
        done_at = None
        while not closed:
            now = time.monotonic()
            if now > deadline:
                raise SystemExit("capture: no complete answer within %ss: %r" % (CASE_TIMEOUT, data[:300]))
            if done_at is not None and now >= done_at:
                break
            s.settimeout(0.2 if done_at is None else max(0.01, done_at - now))
            try:
                got = s.recv(65536)
            except socket.timeout:
                got = None
            except ConnectionResetError:
                # What arrived before the reset is all there is; say so, since
                # a reset can also throw away bytes the server had sent.
                print("  note: the server reset the connection after %d bytes" % len(data))
                closed = True
                break
            if got == b"":
                closed = True
                break
            if got:
                data += got
                if done_at is not None:
                    raise SystemExit("capture: bytes after the last answer: %r" % got)
            if done_at is None:
                try:
                    read_answers(data, methods, False)
                    done_at = time.monotonic() + GRACE
                except Incomplete:
                    pass
    return data, closed


def capture(server, ports, outdir):
    if server == "python":
        host = f"127.0.0.1:{ports['python']}"
    else:
        host = f"127.0.0.1:{ports[server]}"
    cases = cases_for(server, host, ports)
    os.makedirs(outdir, exist_ok=True)
    etag = None
    for name, parts in cases:
        port = ports[server]
        if server == "python" and name.startswith("stock_"):
            port = ports["python-stock"]
            parts = [p.replace(b"Host: STOCK", f"Host: 127.0.0.1:{port}".encode()) for p in parts]
        if parts == [None]:
            path = "/small.html"
            parts = [get(path, host, f"If-None-Match: {etag}\r\n")]
        request = b"".join(parts)
        methods = methods_of(request)
        data, closed = exchange(port, parts, methods)
        try:
            blocks, used = read_answers(data, methods, closed)
        except Incomplete:
            raise SystemExit("%s/%s: incomplete answer: %r" % (server, name, data[-300:]))
        if used != len(data):
            raise SystemExit("%s/%s: %d bytes after the answers: %r" % (server, name, len(data) - used, data[used:]))
        finals = sum(1 for b in blocks if not (100 <= b["status"] < 200 and b["status"] != 101))
        if finals != len(methods):
            print(f"  note: {server}/{name}: {finals} answers to {len(methods)} requests (the server closed)")
        cross_check(f"{server}/{name}", data, blocks)
        if name == "get_small":
            etag = next((v for n, v in blocks[0]["fields"] if n.lower() == "etag"), None)
        for ext, content in ((".request", request), (".http", data), (".expect", expect_text(blocks).encode())):
            write(os.path.join(outdir, name + ext), content)
        print(f"  {server}/{name}: " + ", ".join(f"{b['status']} {b['kind']}" for b in blocks))


def main():
    if os.geteuid() != 0:
        raise SystemExit("capture: run as root (Apache, h2o and Varnish switch to their own users)")
    wanted = sys.argv[1:] or SERVERS
    for w in wanted:
        if w not in SERVERS:
            raise SystemExit("capture: unknown server %r (one of %s)" % (w, " ".join(SERVERS)))
    tmp = tempfile.mkdtemp(prefix="tarnwell-responses-")
    started = Started()
    try:
        ports = start_all(tmp, started, wanted)
        for server in wanted:
            print(server)
            outdir = os.path.join(HERE, server)
            if os.path.isdir(outdir):
                shutil.rmtree(outdir)
            capture(server, ports, outdir)
    finally:
        started.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
