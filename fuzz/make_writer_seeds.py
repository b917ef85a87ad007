#!/usr/bin/env python3
"""Writes the seeds of fuzz_writer (fuzz/corpus/fuzz_writer/): call sequences
that write whole messages of each kind, and a few that the writer must
refuse part of. Files named regression_* are kept.

A seed is what fuzz_writer reads: byte 0 the size of the pieces for the cut
read (less one), byte 1 where the two-way cut falls (in 256ths), then calls:
an operation byte (low four bits: the call, high four: a choice) and its
arguments, strings as a length byte and the bytes."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "fuzz_writer")


def text(s):
    b = s.encode("latin-1") if isinstance(s, str) else s
    return bytes([len(b)]) + b


def request_line(method, target, minor=1):
    return bytes([0 | (minor << 4)]) + text(method) + text(target)


def status_line(code, reason, minor=1):
    return bytes([1 | (minor << 4)]) + bytes([code & 0xFF, code >> 8]) + text(reason)


def field(name, value):
    return b"\x02" + text(name) + text(value)


def content_length(n):
    return b"\x13" + n.to_bytes(8, "little")


CHUNKED = b"\x04"


def end(method=""):
    return b"\x05" + text(method)


START = b"\x06"


def write(data):
    return b"\x07" + text(data)


def trailer(name, value):
    return b"\x08" + text(name) + text(value)


FINISH = b"\x09"

SEEDS = {
    "request_get": request_line("GET", "/") + field("Host", "example.com") + end(),
    "request_chunked_trailers": request_line("POST", "/upload") + field("Host", "h") + CHUNKED
    + field("Expect", "100-continue") + end() + START + write("hello") + write("\r\n0\r\n\r\n")
    + trailer("Checksum", "abc") + FINISH,
    "request_length": request_line("PUT", "http://h/x", 0) + field("Host", "h")
    + field("Connection", "keep-alive") + content_length(3) + end() + START + write("abc") + FINISH,
    "request_upgrade": request_line("GET", "/chat") + field("Host", "h") + field("Connection", "Upgrade")
    + field("Upgrade", "websocket") + field("upgrade", "") + end(),
    "request_connect": request_line("CONNECT", "h:443") + field("Host", "h:443") + content_length(0) + end(),
    "response_length": status_line(200, "OK") + field("Content-Type", "text/plain") + content_length(5)
    + end("GET") + START + write("hel") + write("lo") + FINISH,
    "response_close": status_line(200, "", 0) + end("GET") + START + write("to the close") + FINISH,
    "response_head": status_line(200, "OK") + content_length(1234) + end("HEAD") + START + write("x") + FINISH,
    "response_101": status_line(101, "Switching Protocols") + field("Connection", "upgrade")
    + field("Upgrade", "websocket") + end("GET") + START + write("tunnel bytes"),
    "response_chunked": status_line(599, " \tx ") + CHUNKED + field("Set-Cookie", "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT")
    + end("POST") + START + write("a") + trailer("T", "v") + trailer("Host", "x") + FINISH,
    "refusals": field("Host", "h") + request_line("GET", "/a b") + request_line("GET", "/") + field("X", " v")
    + field("Host", "") + field("Host", "a,b") + field("Content-Length", "1") + field("Host", "h")
    + content_length(2) + CHUNKED + end() + START + write("abc") + FINISH + write("ab") + FINISH + FINISH,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if not name.startswith("regression_"):
            os.remove(os.path.join(OUT, name))
    for name, calls in SEEDS.items():
        for label, head in {"whole": b"\x00\x80", "pieces": b"\x06\x40"}.items():
            with open(os.path.join(OUT, f"{name}.{label}"), "wb") as f:
                f.write(head + calls)


if __name__ == "__main__":
    main()
