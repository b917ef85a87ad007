#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the heads below
and the captured client heads in tests/data/clients/*.http.

The heads are the benchmark's canned requests, the heads of the request-case
table in tests/request_cases_test.cpp, a few hostile shapes, and every real
client's head. fuzz_paths takes a head as it is; fuzz_consume and
fuzz_consume2 read a cut plan first (see split_input in fuzz_support.hpp), so
each head is written there once per plan in PLANS. fuzz_reuse takes two heads
(see fuzz_reuse.cpp): the pairs in REUSE_PAIRS, each on both paths.

Run from anywhere: python3 fuzz/make_seeds.py. It rewrites every seed it
makes and leaves alone the files named regression_*: the inputs of past
findings, copied there by hand (see fuzz/README.md).
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent
CLIENTS = ROOT.parent / "tests" / "data" / "clients"

FIREFOX = (b"GET / HTTP/1.1\r\n"
           b"Host: 127.0.0.1:5000\r\n"
           b"User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10.7; rv:10.0) Gecko/20100101 Firefox/10.0\r\n"
           b"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           b"Accept-Language: en-us,en;q=0.5\r\n"
           b"Accept-Encoding: gzip, deflate\r\n"
           b"Connection: keep-alive, Upgrade\r\n"
           b"Sec-WebSocket-Version: 8\r\n"
           b"Sec-WebSocket-Origin: http://example.com\r\n"
           b"Sec-WebSocket-Key: tR7mWq2LxZ0vNc5KbYp8Hg==\r\n"
           b"Pragma: no-cache\r\n"
           b"Cache-Control: no-cache\r\n"
           b"Upgrade: websocket\r\n"
           b"\r\n")

HEADS = {
    "canned_simplest": b"GET / HTTP/1.1\r\nHost: www.example.com\r\n\r\n",
    "canned_firefox": FIREFOX,
    # The request-case table.
    "case_after_head": b"GET / HTTP/1.1\r\nHost: h\r\n\r\nNext: x\r\n\r\n",
    "case_no_headers": b"GET / HTTP/1.1\r\n\r\n",
    "case_host_empty": b"GET / HTTP/1.1\r\nHost: \r\n\r\n",
    "case_host_lower": b"GET / HTTP/1.1\r\nhost: h\r\n\r\n",
    "case_host_twice": b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
    "case_one_word": b"GET\r\nHost: h\r\n\r\n",
    "case_two_words": b"GET /\r\nHost: h\r\n\r\n",
    "case_lone_space": b" \r\nHost: h\r\n\r\n",
    "case_tabs": b"GET\t/\tHTTP/1.1\r\nHost: h\r\n\r\n",
    "case_fourth_word": b"GET / HTTP/1.1 extra\r\nHost: h\r\n\r\n",
    "case_two_spaces": b"GET  / HTTP/1.1\r\nHost: h\r\n\r\n",
    "case_ends_at_space": b"GET / \r\nHost: h\r\n\r\n",
    "case_any_version": b"BREW /pot?x=1#f COFFEE/9\r\nHost: h\r\n\r\n",
    "case_parenthesis": b"G(T / HTTP/1.1\r\nHost: h\r\n\r\n",
    "case_high_method": b"G\xc3\x89T / HTTP/1.1\r\nHost: h\r\n\r\n",
    "case_leading_space": b" / HTTP/1.1\r\nHost: h\r\n\r\n",
    "case_request_bare_lf": b"GET / HTTP/1.1\nHost: h\r\n\r\n",
    "case_leading_empty_line": b"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
    "case_only_terminator": b"\r\n\r\n",
    "case_leading_bare_lf": b"\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
    "case_no_separator": b"GET / HTTP/1.1\r\nHost: h\r\nNoSeparator\r\n\r\n",
    "case_colon_no_space": b"GET / HTTP/1.1\r\nHost: h\r\nName:value\r\n\r\n",
    "case_late_separator": b"GET / HTTP/1.1\r\nHost: h\r\nX:a: b\r\n\r\n",
    "case_name_space": b"GET / HTTP/1.1\r\nBad Name: v\r\nHost: h\r\n\r\n",
    "case_untrimmed": b"GET / HTTP/1.1\r\nHost: h\r\nA:  two \r\nB: x: y\r\n\r\n",
    "case_empty_name": b"GET / HTTP/1.1\r\n: v\r\nHost: h\r\n\r\n",
    "case_odd_value": b"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\x00\xff\r\n\r\n",
    "case_header_bare_lf": b"GET / HTTP/1.1\r\nX: a\nHost: h\r\n\r\n",
    "case_bare_lf_empty_line": b"GET / HTTP/1.1\r\nHost: h\r\nX: a\n\r\nY: b\r\n\r\n",
    # Hostile shapes.
    "only_crs": b"\r" * 64,
    "only_lfs": b"\n" * 64,
    "crlf_pairs": b"\r\n" * 32,
    "spaces_request_line": b" " * 64 + b"\r\nHost: h\r\n\r\n",
    "nul_everywhere": b"G\x00T /\x00 HTTP/1.1\x00\r\nHo\x00st: \x00\r\n\r\n",
    "unfinished": b"GET / HTTP/1.1\r\nHost: h\r\nX: ",
    "empty": b"",
    # What frame refuses and the parser takes: framing fields overwritten over
    # an empty line, control bytes, target forms, a skipped line, CONNECT
    # with a body; and empty lines for leading_empty_lines to skip.
    "cl_empty_then_value": b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: \r\nContent-Length: 5\r\n\r\nhello",
    "te_empty_then_chunked": b"POST / HTTP/1.1\r\nHost: h\r\ntransfer-encoding: \r\ntransfer-encoding: chunked\r\n\r\n",
    "host_empty_then_value": b"GET / HTTP/1.1\r\nHost: \r\nHost: h\r\n\r\n",
    "control_bytes": b"GET / HTTP/1.1\r\nHost: h\r\nX: a\x0c\x0b\x7f\x1f\tb\r\n\r\n",
    "cl_ows": b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: \t 5 \r\n\r\nhello",
    "target_authority": b"GET h:80 HTTP/1.1\r\nHost: h\r\n\r\n",
    "target_asterisk": b"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
    "target_absolute": b"GET HTTP://h/\xc3\xbc?q=\xc3\xbc HTTP/1.1\r\nHost: h\r\n\r\n",
    "target_urn": b"GET urn:a HTTP/1.1\r\nHost: h\r\n\r\n",
    "skipped_line": b" a b\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
    "connect_body": b"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nContent-Length: 5\r\n\r\nhello",
    "empty_lines_then_head": b"\r\n\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
    "empty_line_then_cr": b"\r\n\rGET / HTTP/1.1\r\nHost: h\r\n\r\n",
    "empty_line_then_lf": b"\r\n\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
    # A head of exactly 16000 bytes: the largest one call may carry.
    "limit_16000": (lambda pre, post: pre + b"v" * (16000 - len(pre) - len(post)) + post)(
        b"GET / HTTP/1.1\r\nHost: h\r\nX: ", b"\r\n\r\n"),
}

# Cut plans for fuzz_consume and fuzz_consume2: one byte per call; chunks of
# 1, 7 and 64 bytes in turn; 128-byte chunks with an empty call between them.
PLANS = {
    "bytewise": b"\x00",
    "mixed": b"\x03\x01\x07\x40",
    "empty_calls": b"\x72\x01\x00",
}

TARGETS = ("fuzz_consume", "fuzz_consume2", "fuzz_paths", "fuzz_reuse")

# First head, second head: the second repeats, drops or empties names of the
# first, or the first threw or stopped mid-line.
REUSE_PAIRS = [
    ("canned_firefox", "canned_simplest"),
    ("canned_simplest", "canned_firefox"),
    ("canned_firefox", "canned_firefox"),
    ("case_untrimmed", "case_host_empty"),
    ("case_host_twice", "case_no_headers"),
    ("case_name_space", "canned_firefox"),
    ("unfinished", "canned_simplest"),
    ("limit_16000", "case_untrimmed"),
    ("client_curl_post", "client_wget"),
    ("client_node_fetch", "client_python_urllib"),
    ("empty_value", "empty_value_again"),
    ("framing_fields", "framing_fields_over_empty"),
    ("framing_fields_over_empty", "framing_fields"),
    ("framing_fields", "framing_fields"),
    ("cl_empty_then_value", "cl_empty_then_value"),
    ("skipped_line", "canned_simplest"),
]

REUSE_HEADS = {
    "empty_value": b"GET / HTTP/1.1\r\nHost: h\r\nA: \r\nB: x\r\nE: e\r\nZ: z\r\n\r\n",
    "empty_value_again": b"GET / HTTP/1.1\r\nB: \r\nHost: h\r\nC: \r\nB: y\r\nE: \r\n\r\n",
    # Kept entries revived with values (never two lines) and, the other way,
    # framing fields sent empty and then again within one head.
    "framing_fields": b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
    "framing_fields_over_empty": (b"POST / HTTP/1.1\r\nContent-Length: \r\nHost: \r\nHost: h\r\n"
                                  b"Content-Length: 5\r\nTransfer-Encoding: \r\nX: 1\r\n\r\n"),
}


# Response heads for fuzz_reuse's flag bit 4: interim and final answers, the
# framing fields kept, revived and sent over an empty line of their own.
RESPONSE_HEADS = {
    "response_nginx": (b"HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Thu, 17 Dec 2026 23:32:31 GMT\r\n"
                       b"Content-Type: text/html\r\nContent-Length: 615\r\nConnection: keep-alive\r\n\r\n"),
    "response_continue": b"HTTP/1.1 100 Continue\r\n\r\n",
    "response_chunked": b"HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, chunked\r\nServer: x\r\n\r\n",
    "response_over_empty": b"HTTP/1.1 200 OK\r\nContent-Length:\r\nServer: \r\nContent-Length: 5\r\n\r\n",
    "response_unfinished": b"HTTP/1.1 404 Not Fo",
}

RESPONSE_REUSE_PAIRS = [
    ("response_nginx", "response_continue"),
    ("response_continue", "response_nginx"),
    ("response_nginx", "response_nginx"),
    ("response_chunked", "response_over_empty"),
    ("response_over_empty", "response_nginx"),
    ("response_unfinished", "response_chunked"),
]


def reuse_seed(flags, first, first_plan, second, second_plan):
    section = first_plan + first
    return bytes([flags]) + len(section).to_bytes(2, "little") + section + second_plan + second


def main():
    heads = dict(HEADS)
    for path in sorted(CLIENTS.glob("*.http")):
        heads["client_" + path.stem] = path.read_bytes()
    for target in TARGETS:
        out = ROOT / "corpus" / target
        out.mkdir(parents=True, exist_ok=True)
        for old in out.iterdir():
            if not old.name.startswith("regression_"):
                old.unlink()
        if target == "fuzz_reuse":
            both = {**heads, **REUSE_HEADS}
            for first, second in REUSE_PAIRS:
                for flags in range(16):
                    seed = reuse_seed(flags, both[first], PLANS["mixed"], both[second], PLANS["bytewise"])
                    (out / f"{first}.{second}.{flags}").write_bytes(seed)
            for first, second in RESPONSE_REUSE_PAIRS:
                for flags in range(16, 32):
                    seed = reuse_seed(flags, RESPONSE_HEADS[first], PLANS["mixed"], RESPONSE_HEADS[second],
                                      PLANS["bytewise"])
                    (out / f"{first}.{second}.{flags}").write_bytes(seed)
            print(f"{out.relative_to(ROOT.parent)}: {len(list(out.iterdir()))} seeds")
            continue
        for name, head in heads.items():
            if target == "fuzz_paths":
                (out / name).write_bytes(head)
            else:
                for plan_name, plan in PLANS.items():
                    (out / f"{name}.{plan_name}").write_bytes(plan + head)
        print(f"{out.relative_to(ROOT.parent)}: {len(list(out.iterdir()))} seeds")


if __name__ == "__main__":
    main()
