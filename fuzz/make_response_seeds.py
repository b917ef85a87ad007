#!/usr/bin/env python3
"""Writes the seeds of fuzz_response (fuzz/corpus/fuzz_response/): answers a
client reads, valid and not, each under two cut plans, and the captured
answers of tests/data/responses/ when they are there. Files named
regression_* are kept.

A seed is what fuzz_response reads: byte 0 the method (bits 0-1: GET, HEAD,
CONNECT, POST), the index of the maximum body size (bits 2-4) and a 300-byte
head bound (bit 5); bytes 1-2 the length of the first section (little-endian);
the first section and then the main one, each a cut plan as split_input in
fuzz_support.hpp reads it, then the bytes."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "fuzz_response")
CAPTURED = os.path.join(ROOT, "tests", "data", "responses")

GET, HEAD, CONNECT, POST = 0, 1, 2, 3
DEFAULT_MAX, MAX_16 = 7, 2
SMALL_HEAD = 0x20
PLANS = {"bytewise": b"\x00", "mixed": b"\x13\x03\x07\x40"}  # one byte per call; 6, 14, 128 bytes in turn
FIRST = b"HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 2\r\n\r\nok"

NGINX = (b"HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Thu, 17 Dec 2026 23:32:31 GMT\r\n"
         b"Content-Type: text/html\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello")

VALID = {
    "length": (GET, DEFAULT_MAX, NGINX),
    "head_answer": (HEAD, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nContent-Length: 612\r\n\r\n"),
    "chunked_trailers": (GET, DEFAULT_MAX,
                         b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"5;a=1\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n"),
    "chunked_past_max": (GET, MAX_16,
                         b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n11\r\n"),
    "until_close": (GET, DEFAULT_MAX, b"HTTP/1.0 200 OK\r\nServer: SimpleHTTP\r\n\r\nto the close"),
    "until_close_coding": (GET, MAX_16, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n0123456789abcdefXYZ"),
    "interim": (POST, DEFAULT_MAX, b"\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"),
    "early_hints": (GET, DEFAULT_MAX, b"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"),
    "switching": (GET, DEFAULT_MAX, b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\nraw"),
    "connect": (CONNECT, DEFAULT_MAX, b"HTTP/1.1 200 Connection established\r\n\r\nraw"),
    "no_reason": (GET, DEFAULT_MAX, b"HTTP/1.1 299 \r\nContent-length: 0\r\n\r\n"),
    "no_sp": (GET, DEFAULT_MAX, b"HTTP/1.1 204\r\nContent-Type: text/plain\r\n\r\n"),  # refused
    "not_modified": (GET, DEFAULT_MAX, b"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"),
    "odd_code": (GET, DEFAULT_MAX, b"HTTP/1.1 999 Weird\r\nA:\t b \t\r\nA: c\r\n\r\n"),
    "ows": (GET, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nContent-Length: \t 3 \t\r\n\r\nabc"),
    "small_bound": (GET | SMALL_HEAD, DEFAULT_MAX, NGINX),
    "over_small_bound": (GET | SMALL_HEAD, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nX: " + b"v" * 300 + b"\r\n\r\n"),
    "bare_lf": (GET, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nA: 1\nB: 2\r\n\r\n"),
    "lone_cr": (GET, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nA: 1\rB: 2\r\n\r\n"),
    "obs_fold": (GET, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nA: 1\r\n\t2\r\n\r\n"),
    "space_before_colon": (GET, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello"),
    "te_and_cl": (GET, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"),
    "two_lengths": (GET, DEFAULT_MAX, b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n"),
}


def section(plan, data):
    return plan + data


def seed(flags, max_index, plan, data):
    first = section(b"\x00", FIRST)
    return bytes([flags | (max_index << 2), len(first) & 0xFF, len(first) >> 8]) + first + section(plan, data)


def captured():
    """The captured answers, one seed per case, as the answer to its first method."""
    found = {}
    if not os.path.isdir(CAPTURED):
        return found
    for server in sorted(os.listdir(CAPTURED)):
        folder = os.path.join(CAPTURED, server)
        if not os.path.isdir(folder):
            continue
        for file in sorted(os.listdir(folder)):
            if not file.endswith(".http"):
                continue
            name = file[:-5]
            method = GET
            expect = os.path.join(folder, name + ".expect")
            if os.path.exists(expect):
                with open(expect, "rb") as f:
                    for line in f:
                        if line.startswith(b"method: "):
                            method = {b"HEAD": HEAD, b"CONNECT": CONNECT, b"POST": POST}.get(line[8:].strip(), GET)
                            break
            with open(os.path.join(folder, file), "rb") as f:
                data = f.read()
            if len(data) <= 16000:
                found["captured_%s_%s" % (server, name)] = (method, DEFAULT_MAX, data)
    return found


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if not name.startswith("regression_"):
            os.remove(os.path.join(OUT, name))
    seeds = dict(VALID)
    seeds.update(captured())
    for name, (flags, max_index, data) in sorted(seeds.items()):
        for plan_name, plan in PLANS.items():
            with open(os.path.join(OUT, "%s.%s" % (name, plan_name)), "wb") as f:
                f.write(seed(flags, max_index, plan, data))


if __name__ == "__main__":
    main()
