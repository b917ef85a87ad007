#!/usr/bin/env python3
"""Writes the seeds of fuzz_body (fuzz/corpus/fuzz_body/) from the bodies of
the smuggling corpus (tests/data/smuggling/) and a few valid bodies, each
under two cut plans. Files named regression_* are kept.

A seed is what fuzz_body reads: byte 0 the framing kind (bits 0-1) and the
index of the maximum body size (bits 2-4), bytes 1-2 the content length
(little-endian), then a cut plan as split_input in fuzz_support.hpp reads it,
then the body."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "fuzz_body")
SMUGGLING = os.path.join(ROOT, "tests", "data", "smuggling")

NONE, LENGTH, CHUNKED = 0, 1, 2
DEFAULT_MAX, MAX_16 = 7, 2
PLANS = {"bytewise": b"\x00", "mixed": b"\x13\x03\x07\x40"}  # one byte per call; 6, 14, 128 bytes in turn

VALID = {
    "chunked_two": (CHUNKED, DEFAULT_MAX, 0, b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nGET / HTTP/1.1\r\n"),
    "chunked_extensions": (CHUNKED, DEFAULT_MAX, 0, b"5;a=1 ; b = \"q\\\"\"\r\nhello\r\n0;x\r\n\r\n"),
    "chunked_trailers": (CHUNKED, DEFAULT_MAX, 0, b"1\r\nx\r\n0\r\nX-A: 1\r\nx-a:2 \r\nX-A:\t3\r\n\r\nNEXT"),
    "chunked_at_max": (CHUNKED, MAX_16, 0, b"10\r\n0123456789abcdef\r\n0\r\n\r\n"),
    "chunked_past_max": (CHUNKED, MAX_16, 0, b"8\r\n01234567\r\n9\r\n012345678\r\n0\r\n\r\n"),
    "length": (LENGTH, DEFAULT_MAX, 5, b"helloGET / HTTP/1.1\r\n"),
    "none": (NONE, DEFAULT_MAX, 0, b"GET / HTTP/1.1\r\n"),
    # Right at the bounds: 16384 bytes of extensions, a 16000-byte trailer section.
    "extensions_at_bound": (CHUNKED, DEFAULT_MAX, 0,
                            (b"1;" + b"e" * 4094 + b"\r\nx\r\n") * 4 + b"1;eeee\r\nx\r\n0\r\n\r\n"),
    "trailers_at_bound": (CHUNKED, DEFAULT_MAX, 0, b"0\r\nX: " + b"v" * 15993 + b"\r\n\r\n"),
}


def seed(kind, max_index, length, plan, body):
    return bytes([kind | (max_index << 2), length & 0xFF, length >> 8]) + plan + body


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if not name.startswith("regression_"):
            os.remove(os.path.join(OUT, name))
    seeds = dict(VALID)
    for file in sorted(os.listdir(SMUGGLING)):
        if not file.endswith(".http"):
            continue
        with open(os.path.join(SMUGGLING, file), "rb") as f:
            request = f.read().split(b"\n", 1)[1]
        # Empty lines before the request line are not the head's end.
        while request.startswith(b"\r\n"):
            request = request[2:]
        head, sep, body = request.partition(b"\r\n\r\n")
        if not sep:
            continue
        length = re.search(rb"(?i)\r\ncontent-length: *([0-9]+)\r\n", head + b"\r\n")
        if length and not re.search(rb"(?i)transfer-encoding", head) and int(length.group(1)) < 65536:
            seeds["smuggling_" + file[:-5]] = (LENGTH, DEFAULT_MAX, int(length.group(1)), body)
        else:
            seeds["smuggling_" + file[:-5]] = (CHUNKED, DEFAULT_MAX, 0, body)
    for name, (kind, max_index, length, body) in seeds.items():
        for plan_name, plan in PLANS.items():
            with open(os.path.join(OUT, name + "." + plan_name), "wb") as f:
                f.write(seed(kind, max_index, length, plan, body))


if __name__ == "__main__":
    main()
